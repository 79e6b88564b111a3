#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>

#include "core/atomic_write.hpp"
#include "core/workspace.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

struct Dir {
  fs::path base;
  Dir() {
    base = fs::temp_directory_path() /
           ("atomic-write-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(base);
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

TEST(AtomicWrite, TempNameForms) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    const char* target;
    std::string tmp;
  };
  const Case cases[] = {
      {"d/S-VORN-0001-x.json", "d/S-VORN-0001-x.vorn-tmp-" + pid + "-7"},
      {"d/Makefile", "d/Makefile.vorn-tmp-" + pid + "-7"},
      {"d/.env", "d/.env.vorn-tmp-" + pid + "-7"},
      {"d/a.tar.gz", "d/a.tar.vorn-tmp-" + pid + "-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(atomic_write::temp_path_for(c.target, "7").string(), c.tmp);
}

TEST(AtomicWrite, ConfineTable) {
  Dir d;
  fs::path root = d.base / "root";
  fs::create_directories(root / "in");
  fs::create_directories(d.base / "out");
  fs::create_directory_symlink(d.base / "out", root / "escape");
  fs::create_directory_symlink(root / "in", root / "alias");
  fs::create_symlink(d.base / "nowhere", root / "dangling");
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
  for (const auto& c : cases) EXPECT_EQ(atomic_write::confine(root, c.path, false).ok(), c.ok) << c.path;
  EXPECT_FALSE(atomic_write::confine(root, (d.base / "out/a").string(), false).ok());
  EXPECT_TRUE(atomic_write::confine(root, (root / "in/a").string(), true).ok());
  EXPECT_FALSE(atomic_write::confine(root, (d.base / "out/a").string(), true).ok());
}

TEST(AtomicWrite, WritesThroughATemporaryAndCreatesTheRoot) {
  Dir d;
  fs::path root = d.base / "fresh/root";
  ASSERT_TRUE(atomic_write::write_file(root, "a/b.json", "{}").ok());
  EXPECT_EQ(workspace::read_bytes(root / "a/b.json"), "{}");
  ASSERT_TRUE(atomic_write::write_file(root, "a/b.json", "{\"x\":1}").ok());
  EXPECT_EQ(workspace::read_bytes(root / "a/b.json"), "{\"x\":1}");
  for (const auto& e : fs::recursive_directory_iterator(d.base))
    EXPECT_EQ(e.path().filename().string().find("vorn-tmp-"), std::string::npos) << e.path();
}

TEST(AtomicWrite, RefusesAnEscapeWithTheBlockedText) {
  Dir d;
  auto s = atomic_write::write_file(d.base / "root", "../x.json", "{}");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "blocked-with-reason(path-outside-root): ../x.json");
  EXPECT_FALSE(fs::exists(d.base / "x.json"));
}

TEST(AtomicWrite, AppendRefusesASymlinkTarget) {
  Dir d;
  fs::path root = d.base / "root";
  fs::create_directories(root);
  std::ofstream(d.base / "victim") << "v\n";
  fs::create_symlink(d.base / "victim", root / "log.jsonl");
  EXPECT_FALSE(atomic_write::append_file(root, "log.jsonl", "x\n").ok());
  EXPECT_EQ(workspace::read_bytes(d.base / "victim"), "v\n");
  ASSERT_TRUE(atomic_write::append_file(root, "logs/a.jsonl", "1\n").ok());
  ASSERT_TRUE(atomic_write::append_file(root, "logs/a.jsonl", "2\n").ok());
  EXPECT_EQ(workspace::read_bytes(root / "logs/a.jsonl"), "1\n2\n");
}

}  // namespace
