/*
 * Checks how the intake data directory and the store kind are chosen from environment variables,
 * and which fallback directories are refused. The tables drive the real process environment
 * through a guard made anew for each row, so one row's variables are restored before the next
 * begins. The ownership test works on real directories and a symbolic link instead.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/intake/store.hpp"
#include "support/nobody.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// Sets or unsets environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    save(name);
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  void save(const char* name) {
    // Only the first value seen for a name is kept, so setting a variable twice still restores
    // what was there before the test. The optional keeps an unset variable apart from an empty
    // one.
    for (auto& s : saved_)
      if (s.first == name) return;
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(IntakeDataDir, EnvironmentOrder) {
  struct Case {
    const char* data_dir;
    const char* home;
    const char* want;
    bool fallback;
  };
  // A null pointer unsets the variable, while an empty string sets it to nothing. An empty data
  // directory therefore counts as given: the path is empty and not the fallback, even with no
  // HOME.
  const Case cases[] = {
      {nullptr, "/home/u", "/home/u/.vorn/intake", false},
      {nullptr, "/home/u/", "/home/u/.vorn/intake", false},
      {nullptr, nullptr, "/tmp/vorn-intake", true},
      {"rel/dir", "/home/u", "rel/dir", false},
      {"", nullptr, "", false},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("VORN_INTAKE_DATA_DIR", c.data_dir);
    env.set("HOME", c.home);
    EXPECT_EQ(intake_store::data_dir().string(), c.want);
    EXPECT_EQ(intake_store::data_dir_is_fallback(), c.fallback);
  }
}

TEST(IntakeDataDir, FallbackDirectoryMustBeOwnDirectory) {
  const vorn::test::TempDir tmp{"vorn-intake-owner"};
  fs::path base = tmp.path();
  fs::create_directories(base / "mine");
  fs::create_directories(base / "theirs");
  fs::create_symlink(base / "mine", base / "link");
  // Giving a directory away needs root, so for other users only the link case below shows a
  // refusal.
  bool can_chown = ::geteuid() == 0 && ::chown((base / "theirs").c_str(), vorn::test::kNobody, vorn::test::kNobody) == 0;

  EXPECT_FALSE(intake_store::check_fallback_dir(base / "mine"));
  EXPECT_FALSE(intake_store::check_fallback_dir(base / "absent"));
  // The link is refused although its target is the user's own directory, and the message names the
  // link, not the target.
  EXPECT_EQ(intake_store::check_fallback_dir(base / "link").value_or(""),
            "intake data directory not owned by the current user: " + (base / "link").string());
  if (can_chown) {
    EXPECT_EQ(intake_store::check_fallback_dir(base / "theirs").value_or(""),
              "intake data directory not owned by the current user: " + (base / "theirs").string());
  }
}

TEST(IntakeStoreSelection, Texts) {
  struct Case {
    const char* value;
    const char* want;  // "" for the local store
  };
  // The name is lower-cased but not trimmed: "LOCAL" selects the local store, while " Local" is
  // refused and shown as " local" with its space.
  const Case cases[] = {
      {nullptr, ""}, {"", ""}, {"LOCAL", ""}, {"S3", "VORN_INTAKE_S3_BUCKET required for s3 store"},
      {"pg", "VORN_INTAKE_DATABASE_URL required for postgres store"},
      {"POSTGRES", "VORN_INTAKE_DATABASE_URL required for postgres store"},
      {"postgresql", "unsupported VORN_INTAKE_STORE: postgresql"}, {" Local", "unsupported VORN_INTAKE_STORE:  local"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("VORN_INTAKE_STORE", c.value);
    env.set("VORN_INTAKE_DATABASE_URL", nullptr);
    env.set("VORN_INTAKE_S3_BUCKET", nullptr);
    auto s = intake_store::intake_store_from_env(fs::path("/nonexistent/intake"));
    EXPECT_EQ(s ? std::string() : s.error(), c.want) << (c.value ? c.value : "(unset)");
  }
  // Choosing the local store must not create its directory.
  EXPECT_FALSE(fs::exists("/nonexistent/intake"));
}

}  // namespace
