// The local-directory intake store through its own interface: blob names taken in the
// same millisecond, and a fallback data directory that is not the user's own.
#include "core/intake/stores/local_fs.hpp"
#include "core/intake/operations.hpp"
#include "core/intake/submission.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "core/json.hpp"
#include "support/nobody.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"
#include "support/tree.hpp"

using namespace vorn;
namespace fs = std::filesystem;
namespace lfs = vorn::intake_stores_local_fs;
namespace ops = vorn::intake_operations;

namespace {

struct Dir {
  vorn::test::TempDir tmp{"vorn-local-fs"};
  fs::path base = tmp.path();
};


uint64_t now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

std::string blob_name(uint64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "blob-%llx", static_cast<unsigned long long>(ms));
  return buf;
}

const char* kSuggestion =
    R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"Make it faster","context":"ctx",)"
    R"("suggestion":{"generalizableMethod":"m"}})";

}  // namespace

// The blob names of the coming milliseconds are taken before the upload: it must not
// replace any of them, and must wait for a millisecond whose name is free (it starts
// inside the taken window, so its first names are all taken).
TEST(LocalFsIntakeStore, BlobNameTakenInTheSameMillisecondWaitsForTheNext) {
  Dir d;
  const fs::path root = d.base / "data";
  ASSERT_TRUE(lfs::ensure_layout(root).ok());
  std::map<std::string, std::string> taken;
  const uint64_t from = now_ms();
  uint64_t to = from;
  auto take_until = [&](uint64_t end) {
    for (; to < end; ++to) {
      const std::string name = blob_name(to);
      taken[name] = "taken " + name;
      std::ofstream(root / "blobs" / name, std::ios::binary) << taken[name];
    }
  };
  take_until(from + 40);
  // A slow machine: the window stays ahead of the clock when the upload starts.
  while (now_ms() + 10 >= to) take_until(to + 40);

  auto r = lfs::put_blob(root, "new bytes", "text/plain");
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string id = *r;
  EXPECT_EQ(taken.count(id), 0u) << id;
  ASSERT_EQ(id.rfind("blob-", 0), 0u);
  EXPECT_GE(std::stoull(id.substr(5), nullptr, 16), to) << id;  // waited past the taken names
  EXPECT_EQ(vorn::test::slurp(root / "blobs" / id), "new bytes");
  for (const auto& [name, bytes] : taken) EXPECT_EQ(vorn::test::slurp(root / "blobs" / name), bytes) << name;
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(root / "blobs")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, taken.size() + 1);  // no temporary file left

  // Two uploads in a row get two names.
  auto a = lfs::put_blob(root, "a", "text/plain");
  auto b = lfs::put_blob(root, "b", "text/plain");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
}

// A store on the fallback directory refuses, in every one of its eight operations, a
// directory that is a symbolic link or not the user's own, before it reads or writes
// anything there: the directory keeps every byte (no audit line, no lock file).
TEST(LocalFsIntakeStore, FallbackDirectoryNotOwnedIsRefusedByEveryOperation) {
  Dir d;
  const fs::path mine = d.base / "mine";
  {
    lfs::LocalFsIntakeStore fill(mine);
    auto s = vorn::intake_submission::submit(fill, *parse_json(kSuggestion), {});
    ASSERT_TRUE(s.ok()) << s.error();
  }
  fs::create_directory_symlink(mine, d.base / "link");
  std::vector<fs::path> refused = {d.base / "link"};
  if (::geteuid() == 0) {
    fs::copy(mine, d.base / "theirs", fs::copy_options::recursive);
    ::chown((d.base / "theirs").c_str(), vorn::test::kNobody, vorn::test::kNobody);
    refused.push_back(d.base / "theirs");
  }

  using Op = std::function<Result<Json>(lfs::LocalFsIntakeStore&)>;
  const std::vector<std::pair<const char*, Op>> ops = {
      {"submit", [](lfs::LocalFsIntakeStore& s) { return vorn::intake_submission::submit(s, *parse_json(kSuggestion), {}); }},
      {"get", [](lfs::LocalFsIntakeStore& s) { return ops::get(s, "INT-VORN-001"); }},
      {"list", [](lfs::LocalFsIntakeStore& s) { return ops::list(s, intake_store::ListFilter{}); }},
      {"report", [](lfs::LocalFsIntakeStore& s) { return ops::report(s, intake_store::ListFilter{}); }},
      {"upload_blob", [](lfs::LocalFsIntakeStore& s) { return ops::upload_blob(s, "bytes", "text/plain"); }},
      {"export_proposal", [](lfs::LocalFsIntakeStore& s) { return ops::export_proposal(s, "INT-VORN-001"); }},
      {"triage_proposal", [](lfs::LocalFsIntakeStore& s) { return ops::triage_proposal(s, "INT-VORN-001"); }},
      {"mark_status", [](lfs::LocalFsIntakeStore& s) { return ops::mark_status(s, "INT-VORN-001", "closed"); }},
  };
  for (const auto& dir : refused) {
    const auto target_before = vorn::test::tree_snapshot(mine);
    const auto before = vorn::test::tree_snapshot(dir);
    lfs::LocalFsIntakeStore store(dir, /*check_owner=*/true);
    for (const auto& [name, op] : ops) {
      auto r = op(store);
      ASSERT_FALSE(r.ok()) << name << " " << dir;
      EXPECT_EQ(r.error(), "intake data directory not owned by the current user: " + dir.string()) << name;
      EXPECT_EQ(vorn::test::tree_snapshot(dir), before) << name << " " << dir;
    }
    EXPECT_EQ(vorn::test::tree_snapshot(mine), target_before) << dir;
  }
  // The user's own directory is served, and every operation works there.
  lfs::LocalFsIntakeStore own(mine, /*check_owner=*/true);
  for (const auto& [name, op] : ops) {
    auto r = op(own);
    EXPECT_TRUE(r.ok()) << name << ": " << r.error();
  }
}
