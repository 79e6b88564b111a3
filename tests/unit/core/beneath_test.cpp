// The confinement of paths to the project root.
#include "core/beneath.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

TEST(Beneath, ConfineTable) {
  vorn::test::TempDir d{"beneath"};
  fs::path root = d.path() / "root";
  fs::create_directories(root / "in");
  fs::create_directories(d.path() / "out");
  fs::create_directory_symlink(d.path() / "out", root / "escape");
  fs::create_directory_symlink(root / "in", root / "alias");
  fs::create_symlink(d.path() / "nowhere", root / "dangling");
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"in/a.json", true},          {"new/dir/a.json", true}, {"alias/a.json", true},
      {"./in/../in/a.json", true},  {"../root2/a.json", false}, {"in/../../a.json", false},
      {"escape/a.json", false},     {"escape/x/y.json", false}, {"dangling/a.json", false},
      {"", false},                  {".", false},
  };
  for (const auto& c : cases) EXPECT_EQ(beneath::confine(root, c.path, false).ok(), c.ok) << c.path;
  EXPECT_FALSE(beneath::confine(root, (d.path() / "out/a").string(), false).ok());
  EXPECT_TRUE(beneath::confine(root, (root / "in/a").string(), true).ok());
  EXPECT_FALSE(beneath::confine(root, (d.path() / "out/a").string(), true).ok());
}

}  // namespace
