#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/beneath.hpp"
#include "core/in_place.hpp"
#include "core/hash.hpp"
#include "core/workspace.hpp"
#include "support/nobody.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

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

TEST(AtomicWrite, WritesThroughATemporaryAndCreatesTheRoot) {
  vorn::test::TempDir d{"atomic-write"};
  fs::path root = d.path() / "fresh/root";
  ASSERT_TRUE(atomic_write::write_file(root, "a/b.json", "{}").ok());
  EXPECT_EQ(workspace::read_bytes(root / "a/b.json"), "{}");
  ASSERT_TRUE(atomic_write::write_file(root, "a/b.json", "{\"x\":1}").ok());
  EXPECT_EQ(workspace::read_bytes(root / "a/b.json"), "{\"x\":1}");
  for (const auto& e : fs::recursive_directory_iterator(d.path()))
    EXPECT_EQ(e.path().filename().string().find("vorn-tmp-"), std::string::npos) << e.path();
}

// The unconfined writer of user files: the old mode is kept, a link (also a relative
// chain) stays and its file is replaced; without follow_link the link itself is replaced.
TEST(AtomicWrite, UnconfinedKeepsModeAndLinks) {
  vorn::test::TempDir d{"atomic-write"};
  atomic_write::WriteOptions opts;
  opts.keep_mode = true;
  opts.follow_link = true;
  fs::create_directories(d.path() / "real");
  std::ofstream(d.path() / "real/f.json") << "old";
  ::chmod((d.path() / "real/f.json").c_str(), 0640);
  fs::create_directories(d.path() / "links");
  fs::create_symlink("../real/f.json", d.path() / "links/one");
  fs::create_symlink("one", d.path() / "links/two");
  ASSERT_TRUE(atomic_write::write_unconfined(d.path() / "links/two", "new", opts).ok());
  EXPECT_TRUE(fs::is_symlink(d.path() / "links/two"));
  EXPECT_TRUE(fs::is_symlink(d.path() / "links/one"));
  EXPECT_EQ(workspace::read_bytes(d.path() / "real/f.json"), "new");
  struct stat st;
  ASSERT_EQ(::stat((d.path() / "real/f.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A missing file and its parents are created.
  ASSERT_TRUE(atomic_write::write_unconfined(d.path() / "n/e/w.json", "x", opts).ok());
  EXPECT_EQ(workspace::read_bytes(d.path() / "n/e/w.json"), "x");
  // Without follow_link the link is replaced by a file.
  ASSERT_TRUE(atomic_write::write_unconfined(d.path() / "links/one", "plain", atomic_write::WriteOptions{}).ok());
  EXPECT_FALSE(fs::is_symlink(d.path() / "links/one"));
  EXPECT_EQ(workspace::read_bytes(d.path() / "real/f.json"), "new");
  // A parent that is a file fails, with the system's text only when asked.
  std::ofstream(d.path() / "plainfile") << "p";
  auto s = atomic_write::write_unconfined(d.path() / "plainfile/x.json", "x", opts);
  ASSERT_FALSE(s.ok());
  opts.system_error_only = false;
  s = atomic_write::write_unconfined(d.path() / "plainfile/x.json", "x", opts);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("write " + (d.path() / "plainfile/x.json").string() + ": ", 0), 0u) << s.error();
  for (const auto& e : fs::recursive_directory_iterator(d.path()))
    EXPECT_EQ(e.path().filename().string().find("vorn-tmp-"), std::string::npos) << e.path();
}

TEST(AtomicWrite, RefusesAnEscapeWithTheBlockedText) {
  vorn::test::TempDir d{"atomic-write"};
  auto s = atomic_write::write_file(d.path() / "root", "../x.json", "{}");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "blocked-with-reason(path-outside-root): ../x.json");
  EXPECT_FALSE(fs::exists(d.path() / "x.json"));
}

// No writer replaces a FIFO, a device node (where the test may make one) or a directory
// at its target: the confined writer, the unconfined one following links, and the
// confined one asked to refuse links to such nodes; the node stays, nothing is written.
TEST(AtomicWrite, NodesThatAreNotRegularFilesAreNeverReplaced) {
  vorn::test::TempDir d{"atomic-write"};
  const fs::path root = d.path() / "root";
  fs::create_directories(root / "adir");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  std::vector<std::string> nodes = {"adir", "fifo"};
  if (::geteuid() == 0 && ::mknod((root / "dev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) nodes.push_back("dev");
  auto kind = [](const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  };
  for (const auto& n : nodes) {
    const mode_t before = kind(root / n);
    fs::create_symlink(root / n, root / ("to-" + n));
    auto confined = atomic_write::write_file(root, n, "x");
    EXPECT_EQ(confined.error(), "blocked-with-reason(target-not-regular): " + n);
    atomic_write::WriteOptions follow;
    follow.follow_link = true;
    auto unconfined = atomic_write::write_unconfined(root / ("to-" + n), "x", follow);
    EXPECT_EQ(unconfined.error(), beneath::kNotRegular) << n;
    auto direct = atomic_write::write_unconfined(root / n, "x", atomic_write::WriteOptions{});
    EXPECT_EQ(direct.error(), beneath::kNotRegular) << n;
    atomic_write::WriteOptions out;
    out.refuse_link_to_non_regular = true;
    auto linked = atomic_write::write_file(root, "to-" + n, "x", out);
    EXPECT_EQ(linked.error(), "blocked-with-reason(target-not-regular): to-" + n);
    // An append neither blocks on a FIFO nor writes into a device.
    auto appended = in_place::open_append(root, n, 2);
    EXPECT_EQ(appended.kind(), ErrorKind::target_not_regular) << n;
    EXPECT_EQ(appended.error(), beneath::kNotRegular) << n;
    EXPECT_EQ(kind(root / n), before) << n;
    EXPECT_EQ(kind(root / ("to-" + n)), static_cast<mode_t>(S_IFLNK)) << n;
    // Without being asked, a link is replaced by the file (the node it named untouched).
    ASSERT_TRUE(atomic_write::write_file(root, "to-" + n, "x").ok()) << n;
    EXPECT_EQ(kind(root / ("to-" + n)), static_cast<mode_t>(S_IFREG)) << n;
    EXPECT_EQ(kind(root / n), before) << n;
  }
}

// Both modes of the writer against missing and present parents, and links that stay
// inside the root or lead out of it.
TEST(AtomicWrite, ParentModesTable) {
  vorn::test::TempDir d{"atomic-write"};
  fs::path root = d.path() / "root";
  fs::create_directories(root / "in");
  fs::create_directories(d.path() / "out");
  fs::create_directory_symlink(d.path() / "out", root / "escape");
  fs::create_directory_symlink("in", root / "alias");
  struct Case {
    std::string path;
    bool create_parents;
    std::string error;  // empty: written
    std::string lands;  // the file written, relative to the root
  };
  const Case cases[] = {
      {"in/a.json", false, "", "in/a.json"},
      {"in/a.json", true, "", "in/a.json"},
      {"new/dir/a.json", true, "", "new/dir/a.json"},
      {"new2/a.json", false, "No such file or directory", ""},
      {"alias/b.json", false, "", "in/b.json"},
      {"escape/a.json", true, "blocked-with-reason(path-outside-root): escape/a.json", ""},
      {"escape/sub/a.json", true, "blocked-with-reason(path-outside-root): escape/sub/a.json", ""},
  };
  for (const auto& c : cases) {
    atomic_write::WriteOptions opts;
    opts.create_parents = c.create_parents;
    opts.system_error_only = true;
    Status s = atomic_write::write_file(root, c.path, "{}", opts);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.path << ": " << (s.ok() ? "" : s.error());
      EXPECT_EQ(workspace::read_bytes(root / c.lands), "{}") << c.path;
    } else {
      ASSERT_FALSE(s.ok()) << c.path;
      EXPECT_EQ(s.error(), c.error) << c.path;
    }
  }
  EXPECT_FALSE(fs::exists(root / "new2"));
  EXPECT_TRUE(fs::is_empty(d.path() / "out"));
  // Without the option the error keeps naming the write.
  Status plain = atomic_write::write_file(root, "in/a.json", "{}", atomic_write::WriteOptions{false, false});
  EXPECT_TRUE(plain.ok());
  Status missing = atomic_write::write_file(root, "nope/a.json", "{}", atomic_write::WriteOptions{false, false});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "write nope/a.json: No such file or directory");
}

// A staged write leaves no file beside its target until it is committed, and none after
// a discard; a temporary file left by a process that no longer runs is removed.
TEST(AtomicWrite, StagedWritesLeaveNoTemporaryFiles) {
  vorn::test::TempDir d{"atomic-write"};
  fs::path root = d.path() / "root";
  fs::create_directories(root / "dir");
  // A leftover of a dead process (pid 2^22 - 1 is above the default pid limit).
  std::ofstream(root / "dir/a.vorn-tmp-4194303-1-2") << "stale";
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root / "dir")) out.insert(e.path().filename().string());
    return out;
  };
  auto s = atomic_write::stage_beneath(root, "dir/a.json", "new");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(names(), std::set<std::string>{});
  ASSERT_TRUE(atomic_write::commit(*s).ok());
  EXPECT_EQ(names(), std::set<std::string>{"a.json"});
  auto t = atomic_write::stage_beneath(root, "dir/b.json", "new");
  ASSERT_TRUE(t.ok());
  atomic_write::discard(*t);
  EXPECT_EQ(names(), std::set<std::string>{"a.json"});
}

// Staged writes of a recorded change take the names picked for the note before they are
// named, and wait there for the holder of the lock: the sweep of leftovers removes a
// dead process's temporary file but never a recorded one, which is read only as itself.
TEST(AtomicWrite, RecordedStagedFilesWaitForTheHolderOfTheLock) {
  vorn::test::TempDir d{"atomic-write"};
  fs::path root = d.path() / "root";
  fs::create_directories(root / "dir");
  const std::string leftover = "a.vorn-tmp-4194303-1-2", waiting = "a.vorn-tmp-staged-4194303-1-2";
  std::ofstream(root / "dir" / leftover) << "stale";
  std::ofstream(root / "dir" / waiting) << "staged by a killed writer";
  auto a = atomic_write::stage_beneath(root, "dir/a.json", "new a");
  auto b = atomic_write::stage_beneath(root, "dir/b.json", "new b");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_FALSE(fs::exists(root / "dir" / leftover));
  EXPECT_TRUE(fs::exists(root / "dir" / waiting));

  const std::string na = atomic_write::recorded_name(*a), nb = atomic_write::recorded_name(*b);
  EXPECT_EQ(atomic_write::recorded_name(*a), na);
  EXPECT_EQ(na.rfind("a.vorn-tmp-staged-" + std::to_string(::getpid()) + "-", 0), 0u) << na;
  ASSERT_TRUE(atomic_write::name_recorded({&*a, &*b}).ok());
  EXPECT_EQ(vorn::test::slurp(root / "dir" / na), "new a");
  EXPECT_EQ(vorn::test::slurp(root / "dir" / nb), "new b");

  // A recorded file is read only as itself: a regular file of one link, by its recorded name.
  EXPECT_EQ(atomic_write::read_recorded(root, "dir/a.json", na).value(), "new a");
  EXPECT_FALSE(atomic_write::read_recorded(root, "dir/a.json", "a.json").ok());
  fs::create_hard_link(root / "dir" / nb, root / "elsewhere");
  EXPECT_EQ(atomic_write::read_recorded(root, "dir/b.json", nb).kind(), ErrorKind::target_not_regular);
  fs::remove(root / "elsewhere");
  atomic_write::remove_recorded(root, "dir/a.json", na);
  atomic_write::remove_recorded(root, "dir/b.json", nb);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(root / "dir")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{waiting}));
}

// The writer sweeps each directory once per process and knows a directory by its inode
// number. A directory removed after its sweep frees that number, and the file system
// gives it to the next new directory (ext4 does so at once): that directory must still
// be swept the first time it is written in, whatever number it got. Each round removes
// the swept directory and makes a new one at the same place with a leftover of a dead
// process in it; the round's write must remove the leftover.
TEST(AtomicWrite, ANewDirectoryIsSweptEvenWhenItReusesAnInodeNumber) {
  vorn::test::TempDir d{"atomic-write"};
  fs::path root = d.path() / "root";
  std::set<ino_t> seen;
  bool reused = false;
  for (int round = 0; round < 8; ++round) {
    fs::create_directories(root / "dir");
    struct stat st;
    ASSERT_EQ(::stat((root / "dir").c_str(), &st), 0);
    reused = reused || !seen.insert(st.st_ino).second;
    std::ofstream(root / "dir/a.vorn-tmp-4194303-9-9") << "stale";
    ASSERT_TRUE(atomic_write::write_file(root, "dir/a.json", "new").ok());
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root / "dir")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"a.json"}) << "round " << round << (reused ? " (inode number reused)" : "");
    fs::remove_all(root / "dir");
  }
}

}  // namespace

namespace {

std::set<std::string> names_below(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

}  // namespace

// A set of staged writes lands together; when a rename fails, the renames before it stay
// done, the temporary files after it are removed, and the count says how far it got.
TEST(AtomicWrite, CommitAllRenamesTheSetAndCleansUpAfterAFailure) {
  vorn::test::TempDir d{"atomic-write"};
  fs::path root = d.path() / "root";
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  std::ofstream(root / "a/x.json") << "old x";
  std::ofstream(root / "b/y.json") << "old y";
  {
    std::vector<atomic_write::Staged> set;
    for (auto [path, text] : {std::pair{"a/x.json", "new x"}, {"b/y.json", "new y"}}) {
      auto s = atomic_write::stage_beneath(root, path, text);
      ASSERT_TRUE(s.ok()) << s.error();
      set.push_back(std::move(*s));
    }
    size_t committed = 9;
    ASSERT_TRUE(atomic_write::commit_all(set, committed).ok());
    EXPECT_EQ(committed, 2u);
    EXPECT_EQ(vorn::test::slurp(root / "a/x.json"), "new x");
    EXPECT_EQ(vorn::test::slurp(root / "b/y.json"), "new y");
    EXPECT_EQ(names_below(root), (std::set<std::string>{"a", "a/x.json", "b", "b/y.json"}));
  }
  {
    // The second target is a non-empty directory by the time of the renames.
    std::vector<atomic_write::Staged> set;
    for (auto [path, text] : {std::pair{"a/x.json", "newer x"}, {"b/z.json", "z"}, {"a/w.json", "w"}}) {
      auto s = atomic_write::stage_beneath(root, path, text);
      ASSERT_TRUE(s.ok()) << s.error();
      set.push_back(std::move(*s));
    }
    fs::create_directories(root / "b/z.json/inside");
    size_t committed = 9;
    auto st = atomic_write::commit_all(set, committed);
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(committed, 1u);
    EXPECT_EQ(vorn::test::slurp(root / "a/x.json"), "newer x");
    EXPECT_FALSE(fs::exists(root / "a/w.json"));
    EXPECT_EQ(names_below(root),
              (std::set<std::string>{"a", "a/x.json", "b", "b/y.json", "b/z.json", "b/z.json/inside"}));
  }
}

namespace {

// Every way the writer replaces a file: the write beneath a root, the unconfined write
// of a user's file (through a link at it too), the staged write by path, the staged write
// beneath a root committed alone or with others, and the staged write under its recorded
// name (the journal's).
struct Replacer {
  const char* name;
  std::function<Status(const fs::path& root, const fs::path& rel)> replace;
};

const std::vector<Replacer>& replacers() {
  static const std::vector<Replacer> all = {
      {"write_file", [](const fs::path& root, const fs::path& rel) { return atomic_write::write_file(root, rel, "new"); }},
      {"write_unconfined",
       [](const fs::path& root, const fs::path& rel) {
         atomic_write::WriteOptions o;
         o.keep_mode = true;
         o.follow_link = true;
         return atomic_write::write_unconfined(root / rel, "new", o);
       }},
      {"write_unconfined through a link",
       [](const fs::path& root, const fs::path& rel) {
         const fs::path link = (root / rel).parent_path() / "link";
         fs::create_symlink(rel.filename(), link);
         atomic_write::WriteOptions o;
         o.follow_link = true;
         return atomic_write::write_unconfined(link, "new", o);
       }},
      {"stage and commit",
       [](const fs::path& root, const fs::path& rel) -> Status {
         auto s = atomic_write::stage(root / rel, "new");
         if (!s) return s.failure();
         return atomic_write::commit(*s);
       }},
      {"stage_beneath and commit",
       [](const fs::path& root, const fs::path& rel) -> Status {
         auto s = atomic_write::stage_beneath(root, rel, "new");
         if (!s) return s.failure();
         return atomic_write::commit(*s);
       }},
      {"stage_beneath and commit_all",
       [](const fs::path& root, const fs::path& rel) -> Status {
         auto s = atomic_write::stage_beneath(root, rel, "new");
         if (!s) return s.failure();
         size_t done = 0;
         return atomic_write::commit_all({*s}, done);
       }},
      {"recorded name and commit_all",
       [](const fs::path& root, const fs::path& rel) -> Status {
         auto s = atomic_write::stage_beneath(root, rel, "new");
         if (!s) return s.failure();
         if (auto n = atomic_write::name_recorded({&*s}); !n) return n;
         size_t done = 0;
         return atomic_write::commit_all({*s}, done);
       }},
  };
  return all;
}

}  // namespace

// A file that root replaces keeps its owner and group, so that its owner can still read
// it; the mode stays where the writer keeps it.
TEST(AtomicWrite, ReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  for (const auto& r : replacers()) {
    vorn::test::TempDir t;
    const fs::path file = t.write("d/f.json", "old");
    ASSERT_EQ(::chown(file.c_str(), vorn::test::kNobody, vorn::test::kNobody), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    ASSERT_TRUE(r.replace(t.path(), "d/f.json").ok()) << r.name;
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << r.name;
    EXPECT_EQ(vorn::test::slurp(file), "new") << r.name;
    EXPECT_EQ(st.st_uid, vorn::test::kNobody) << r.name;
    EXPECT_EQ(st.st_gid, vorn::test::kNobody) << r.name;
    if (std::string(r.name) == "write_unconfined") {
      EXPECT_EQ(st.st_mode & 07777, 0640u) << r.name;
    }
  }
}

// A process that may not give a file away (here nobody replacing root's file in its own
// folder) still replaces it: the new file is its own.
TEST(AtomicWrite, ReplacedFileIsTheWritersWhereItMayNotGiveItAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
  for (const auto& r : replacers()) {
    vorn::test::TempDir t;
    const fs::path file = t.write("d/f.json", "old");
    vorn::test::give_tree(t.path());
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!vorn::test::drop_rights()) ::_exit(3);
      ::_exit(r.replace(t.path(), "d/f.json").ok() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << r.name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << r.name;
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << r.name;
    EXPECT_EQ(vorn::test::slurp(file), "new") << r.name;
    EXPECT_EQ(st.st_uid, vorn::test::kNobody) << r.name;
  }
}
