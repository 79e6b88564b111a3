// The confinement of paths to the project root.
#include "core/beneath.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/workspace.hpp"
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

// Every entry below `dir`, links not followed.
std::set<std::string> entries_below(const fs::path& dir) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    out.insert(fs::relative(it->path(), dir).string());
  return out;
}

// The folders a/b/c made beneath a root with something put at one level first: a link
// out of the root (to a folder there, or dangling into one that is not) is refused and
// nothing is made outside; a link that stays inside is followed; a file is the system's
// error. The folders it makes get the mode asked for, and the answer is the deepest one.
TEST(Beneath, MakeDirsBeneathTable) {
  enum class Put { kNothing, kLinkOut, kDanglingOut, kLinkInside, kFile };
  struct Case {
    const char* level;  // where the thing is put ("" for nothing)
    Put put;
    std::string error;  // empty: made
  };
  const Case cases[] = {
      {"", Put::kNothing, ""},
      {"a", Put::kLinkOut, "path-outside-root"},
      {"a/b", Put::kLinkOut, "path-outside-root"},
      {"a/b/c", Put::kLinkOut, "path-outside-root"},
      {"a", Put::kDanglingOut, "path-outside-root"},
      {"a/b", Put::kDanglingOut, "path-outside-root"},
      {"a/b/c", Put::kDanglingOut, "path-outside-root"},
      {"a", Put::kLinkInside, ""},
      {"a/b", Put::kLinkInside, ""},
      {"a/b", Put::kFile, "Not a directory"},
  };
  for (const auto& c : cases) {
    vorn::test::TempDir d{"beneath-dirs"};
    const fs::path root = d.path() / "root", outside = d.path() / "outside";
    fs::create_directories(root / "elsewhere");
    fs::create_directories(outside / "there");
    const fs::path at = root / c.level;
    if (c.put != Put::kNothing) fs::create_directories(at.parent_path());
    switch (c.put) {
      case Put::kNothing: break;
      case Put::kLinkOut: fs::create_directory_symlink(outside / "there", at); break;
      case Put::kDanglingOut: fs::create_symlink(outside / "missing", at); break;
      case Put::kLinkInside: fs::create_directory_symlink(fs::relative(root / "elsewhere", at.parent_path()), at); break;
      case Put::kFile: std::ofstream(at.string()) << "x"; break;
    }
    const auto outside_before = entries_below(outside);
    beneath::Fd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(top);
    auto made = beneath::make_dirs_beneath(top.fd, "a/b/c", 0700);
    const std::string label = std::string(c.level) + " " + std::to_string(int(c.put));
    EXPECT_EQ(entries_below(outside), outside_before) << label;
    if (!c.error.empty()) {
      ASSERT_FALSE(made.ok()) << label;
      EXPECT_EQ(made.error(), c.error) << label;
      continue;
    }
    ASSERT_TRUE(made.ok()) << label << ": " << made.error();
    struct stat got, want;
    ASSERT_EQ(::fstat(made->fd, &got), 0);
    ASSERT_EQ(::stat((root / "a/b/c").c_str(), &want), 0) << label;
    EXPECT_EQ(got.st_ino, want.st_ino) << label;
    EXPECT_EQ(want.st_mode & 0777, 0700u) << label;
  }
}

// A folder with no root around it is made beneath its nearest existing ancestor, which is
// taken as named (a link to it is the user's own and is followed); below it, a link that
// leads out of that ancestor to a folder that is not there makes nothing.
TEST(Beneath, MakeDirsWithoutARoot) {
  vorn::test::TempDir d{"beneath-dirs"};
  const fs::path base = d.path() / "base", outside = d.path() / "outside";
  fs::create_directories(base);
  fs::create_directories(outside / "real");
  auto made = beneath::make_dirs(base / "x/y", 0700);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(fs::is_directory(base / "x/y"));
  struct stat st;
  ASSERT_EQ(::stat((base / "x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Made again: the folders are there, nothing changes.
  EXPECT_TRUE(beneath::make_dirs(base / "x/y").ok());

  fs::create_directory_symlink(outside / "real", base / "linked");
  ASSERT_TRUE(beneath::make_dirs(base / "linked/z").ok());
  EXPECT_TRUE(fs::is_directory(outside / "real/z"));

  fs::create_symlink(outside / "gone", base / "dangling");
  auto refused = beneath::make_dirs(base / "dangling/z");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "path-outside-root");
  EXPECT_FALSE(fs::exists(outside / "gone"));
}


// The kernel refuses a walk beneath the root that takes a ".." (a link's target may hold
// one) whenever a rename anywhere on the machine raced it; every read and write beneath
// the root follows such a link inside the root all the same, while renames run outside it.
TEST(Beneath, LinksThroughParentsAreFollowedWhileRenamesRaceElsewhere) {
  vorn::test::TempDir d{"beneath-race"};
  const fs::path root = d.path() / "root", busy = d.path() / "busy";
  d.write("root/keep/target.jsonl", "kept\n");
  fs::create_directories(root / "docs/research/Friction");
  fs::create_directories(root / "docs/a/b");
  fs::create_directories(busy);
  fs::create_symlink("../../../keep/target.jsonl", root / "docs/research/Friction/inbox.jsonl");
  fs::create_directory_symlink("../../../keep", root / "docs/a/b/kept");
  d.write("busy/x", "");

  std::atomic<bool> stop{false};
  std::thread renamer([&] {
    while (!stop.load()) {
      ::rename((busy / "x").c_str(), (busy / "y").c_str());
      ::rename((busy / "y").c_str(), (busy / "x").c_str());
    }
  });
  // The bare walk, beside the program's: how often the kernel refused it.
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root_fd, 0);
  auto bare_walk_refused = [&] {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, root_fd, "docs/research/Friction/inbox.jsonl", &how, sizeof how);
    if (fd >= 0) ::close(static_cast<int>(fd));
    return fd < 0 && errno == EAGAIN;
  };

  const workspace::LocalFs fs_reader(root);
  const fs::path inbox = root / "docs/research/Friction/inbox.jsonl";
  struct Op {
    const char* name;
    std::function<bool()> ok;
  };
  const std::vector<Op> ops = {
      {"read_beneath", [&] {
         auto r = beneath::read_beneath(root, inbox);
         return r && *r == std::optional<std::string>("kept\n");
       }},
      {"read_range_beneath", [&] {
         auto r = beneath::read_range_beneath(root, inbox, 0, 4);
         return r && r->has_value();
       }},
      {"LocalFs::read_text", [&] { return fs_reader.read_text(inbox) == std::optional<std::string>("kept\n"); }},
      {"LocalFs::exists", [&] { return fs_reader.exists(inbox); }},
      {"LocalFs::is_file", [&] { return fs_reader.is_file(inbox); }},
      {"LocalFs::is_dir through a folder link", [&] { return fs_reader.is_dir(root / "docs/a/b/kept"); }},
      {"open_dir_beneath through a folder link", [&] {
         auto fd = beneath::open_dir_beneath(root, root / "docs/a/b/kept/x.json", false);
         if (fd.ok()) ::close(*fd);
         return fd.ok();
       }},
      {"write_file through a folder link", [&] {
         return atomic_write::write_file(root, root / "docs/a/b/kept/written.json", "{}").ok();
       }},
  };
  int refused = 0, walks = 0;
  for (const auto& op : ops) {
    int failed = 0;
    for (int i = 0; i < 2000; ++i) {
      failed += op.ok() ? 0 : 1;
      ++walks;
      refused += bare_walk_refused() ? 1 : 0;
    }
    EXPECT_EQ(failed, 0) << op.name;
  }
  stop = true;
  renamer.join();
  ::close(root_fd);
  EXPECT_EQ(d.read("root/keep/target.jsonl"), "kept\n");
  EXPECT_EQ(d.read("root/keep/written.json"), "{}");
  std::cout << "[ renames  ] the kernel refused " << refused << " of " << walks << " bare walks" << std::endl;
  if (refused == 0) GTEST_SKIP() << "no rename raced a walk";
}

}  // namespace
