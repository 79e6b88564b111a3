#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "core/workspace.hpp"
#include "support/temp_dir.hpp"
#include "support/joined_path_walk.hpp"
#include "support/nobody.hpp"
#include "support/outside_link.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

struct Tree {
  vorn::test::TempDir tmp{"workspace"};
  fs::path root = tmp.path();
  Tree() {
    fs::create_directories(root / "docs/sub");
    fs::create_directories(root / "empty");
    std::ofstream(root / "docs/a.md") << "\xEF\xBB\xBFhello\r\n";
    std::ofstream(root / "docs/blank.md");
    std::ofstream(root / "bin.dat", std::ios::binary) << "ok\xff";
    fs::create_symlink(root / "missing", root / "docs/dangling");
    fs::create_directory_symlink(root / "docs", root / "docs-link");
  }
};

// The text `run` answers, run in a child that has given up root where the test has it, so
// that permission bits stop it as they stop any other user; nothing when the child could
// not give up root.
std::optional<std::string> run_without_root(const std::function<std::string()>& run) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && !vorn::test::drop_rights()) ::_exit(2);
    const std::string report = run();
    (void)!::write(fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return report;
}

TEST(Workspace, OperationsTable) {
  Tree t;
  workspace::LocalFs fs_;
  struct Case {
    std::string path;
    bool exists, is_file, is_dir;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"docs/a.md", true, true, false, std::string("\xEF\xBB\xBFhello\r\n")},  // BOM and CRLF kept
      {"docs/blank.md", true, true, false, std::string()},
      {"bin.dat", true, true, false, std::nullopt},  // not UTF-8
      {"docs/dangling", false, false, false, std::nullopt},
      {"docs", true, false, true, std::nullopt},
      {"docs-link", true, false, true, std::nullopt},
      {"docs-link/a.md", true, true, false, std::string("\xEF\xBB\xBFhello\r\n")},
      {"nope", false, false, false, std::nullopt},
      {"docs/a.md/x", false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::path p = t.root / c.path;
    EXPECT_EQ(fs_.exists(p), c.exists) << c.path;
    EXPECT_EQ(fs_.is_file(p), c.is_file) << c.path;
    EXPECT_EQ(fs_.is_dir(p), c.is_dir) << c.path;
    EXPECT_EQ(fs_.read_text(p), c.text) << c.path;
  }
}

std::vector<std::string> sorted_names(const std::vector<fs::path>& v) {
  std::vector<std::string> out;
  for (const auto& p : v) out.push_back(p.string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Workspace, ListDir) {
  Tree t;
  workspace::LocalFs fs_;
  const std::string r = t.root.string();
  // A dangling link is listed although nothing else sees it.
  EXPECT_EQ(sorted_names(fs_.list_dir(t.root / "docs").value()),
            (std::vector<std::string>{r + "/docs/a.md", r + "/docs/blank.md", r + "/docs/dangling", r + "/docs/sub"}));
  // Through a directory link, entries come under the link's path.
  EXPECT_EQ(sorted_names(fs_.list_dir(t.root / "docs-link").value()).front(), r + "/docs-link/a.md");
  EXPECT_TRUE(fs_.list_dir(t.root / "docs/a.md").value().empty());
  EXPECT_TRUE(fs_.list_dir(t.root / "missing").value().empty());
  EXPECT_TRUE(fs_.list_dir(t.root / "empty").value().empty());
}

// A directory that is there and cannot be listed is an error, for every way of listing
// it; one that is not there (missing, a file, a dangling link) lists nothing. Root lists
// any directory, so the checks run in a child that has given up root where it had it.
TEST(Workspace, UnlistableDirectoryIsTheSystemsError) {
  vorn::test::TempDir tmp{"unlistable"};
  const fs::path root = tmp.path();
  fs::create_directories(root / "a/closed");
  std::ofstream(root / "a/closed/in.md") << "in";
  std::ofstream(root / "a/file.md") << "f";
  fs::create_symlink(root / "gone", root / "a/dangling");
  if (::geteuid() == 0) vorn::test::give_tree(root);
  ::chmod((root / "a/closed").c_str(), 0);
  const std::string abs = (root / "a/closed").string();
  struct Case {
    const char* what;
    std::function<std::optional<std::string>()> error;  // none: listed without error
    std::optional<std::string> want;
  };
  auto of = [](const auto& r) -> std::optional<std::string> {
    if (r) return std::nullopt;
    return r.error();
  };
  auto empty_listing = [](const auto& r) -> std::optional<std::string> {
    if (!r) return "error: " + r.error();
    if (!r->empty()) return "not empty";
    return std::nullopt;
  };
  const workspace::LocalFs confined(root);
  const workspace::LocalFs open_reader;
  const vorn::test::JoinedPathWalk joined;
  auto walk_all = [](const workspace::WorkspaceReader& r, const fs::path& start) {
    return r.walk(start, [](const workspace::WalkEntry&) { return true; });
  };
  const std::vector<Case> cases = {
      {"confined list_dir", [&] { return of(confined.list_dir(root / "a/closed")); }, "a/closed: Permission denied"},
      {"confined list_names", [&] { return of(confined.list_names(root / "a/closed")); }, "a/closed: Permission denied"},
      {"list_dir without a root", [&] { return of(open_reader.list_dir(root / "a/closed")); }, abs + ": Permission denied"},
      {"free list_names", [&] { return of(workspace::list_names(root / "a/closed")); }, abs + ": Permission denied"},
      {"free list_names, shown", [&] { return of(workspace::list_names(root / "a/closed", "x/closed")); },
       "x/closed: Permission denied"},
      {"confined descriptor walk", [&] { return of(walk_all(confined, root)); }, "a/closed: Permission denied"},
      {"descriptor walk without a root", [&] { return of(walk_all(open_reader, root)); }, abs + ": Permission denied"},
      {"joined-path walk", [&] { return of(walk_all(joined, root)); }, abs + ": Permission denied"},
      {"walk started at it", [&] { return of(walk_all(confined, root / "a/closed")); }, "a/closed: Permission denied"},
      {"missing", [&] { return empty_listing(confined.list_dir(root / "a/none")); }, std::nullopt},
      {"a file", [&] { return empty_listing(confined.list_dir(root / "a/file.md")); }, std::nullopt},
      {"a dangling link", [&] { return empty_listing(confined.list_dir(root / "a/dangling")); }, std::nullopt},
      {"below a file", [&] { return empty_listing(workspace::list_names(root / "a/file.md/x")); }, std::nullopt},
      {"walk of a missing folder", [&] { return of(walk_all(confined, root / "a/none")); }, std::nullopt},
  };
  const auto report = run_without_root([&] {
    std::string out;
    for (const auto& c : cases) {
      const auto got = c.error();
      if (got != c.want) out += std::string(c.what) + ": got " + got.value_or("<none>") + "\n";
    }
    return out;
  });
  ::chmod((root / "a/closed").c_str(), 0755);
  ASSERT_TRUE(report) << "the child could not give up root";
  EXPECT_EQ(*report, "");
}

TEST(Workspace, ListDirOfARelativePathYieldsRelativePaths) {
  Tree t;
  workspace::LocalFs fs_;
  fs::path old = fs::current_path();
  fs::current_path(t.root);
  auto got = sorted_names(fs_.list_dir("docs").value());
  fs::current_path(old);
  EXPECT_EQ(got, (std::vector<std::string>{"docs/a.md", "docs/blank.md", "docs/dangling", "docs/sub"}));
}

TEST(Workspace, ReadBytesOfADirectoryIsAbsent) {
  Tree t;
  EXPECT_EQ(workspace::read_bytes(t.root / "docs"), std::nullopt);
  EXPECT_EQ(workspace::read_bytes(t.root / "bin.dat"), std::string("ok\xff"));
}

// The reader confined to a project: links that stay inside are followed (relative,
// absolute, chained, out and back in), and everything a link leads to outside is absent
// for every call, as is a path that does not lie under the root.
TEST(WorkspaceConfined, LinksOutOfTheRootAreAbsent) {
  vorn::test::LinkTree t;
  const workspace::LocalFs reader(t.root);
  using F = file_read::Failure;
  struct Case {
    std::string rel;
    bool exists, is_file, is_dir;
    std::optional<std::string> text;
    F failure;
  } cases[] = {
      {"own.txt", true, true, false, "own\n", F::none},
      {"rel-inside", true, true, false, "own\n", F::none},
      {"abs-inside", true, true, false, "own\n", F::none},
      {"chain-inside", true, true, false, "own\n", F::none},
      {"out-and-back", true, true, false, "own\n", F::none},
      {"dir-inside/deep.txt", true, true, false, "deep\n", F::none},
      {"dir-inside", true, false, true, std::nullopt, F::not_regular},
      {"latin1.txt", true, true, false, std::nullopt, F::none},
      {"fifo", true, false, false, std::nullopt, F::not_regular},
      {"missing.txt", false, false, false, std::nullopt, F::missing},
      {"dangling-inside", false, false, false, std::nullopt, F::missing},
      {"abs-out", false, false, false, std::nullopt, F::outside_root},
      {"rel-out", false, false, false, std::nullopt, F::outside_root},
      {"chain-out", false, false, false, std::nullopt, F::outside_root},
      {"dir-out", false, false, false, std::nullopt, F::outside_root},
      {"dir-out/in.txt", false, false, false, std::nullopt, F::outside_root},
      {"docs/../rel-out", false, false, false, std::nullopt, F::outside_root},
      {"../outside/credentials", false, false, false, std::nullopt, F::outside_root},
      {"dangling-out", false, false, false, std::nullopt, F::missing},
  };
  for (const auto& c : cases) {
    const fs::path p = t.root / c.rel;
    EXPECT_EQ(reader.exists(p), c.exists) << c.rel;
    EXPECT_EQ(reader.is_file(p), c.is_file) << c.rel;
    EXPECT_EQ(reader.is_dir(p), c.is_dir) << c.rel;
    EXPECT_EQ(reader.read_text(p), c.text) << c.rel;
    EXPECT_EQ(reader.read_file(p).failure, c.failure) << c.rel;
  }
  EXPECT_EQ(reader.read_file(t.outside / "credentials").failure, F::outside_root);
  EXPECT_TRUE(reader.list_dir(t.root / "dir-out").value().empty());
  EXPECT_EQ(reader.list_dir(t.root / "dir-inside").value().size(), 1u);
  EXPECT_EQ(reader.list_names(t.root).value().size(), 15u);
  // The root given as a relative path, and paths relative to the current directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(t.tmp.path());
  const workspace::LocalFs relative("root");
  EXPECT_EQ(relative.read_text(fs::path("root") / "rel-inside"), "own\n");
  EXPECT_EQ(relative.read_text(t.root / "abs-inside"), "own\n");
  EXPECT_EQ(relative.read_text(fs::path("root") / "rel-out"), std::nullopt);
  fs::current_path(cwd);
  // A file over the read limit is told apart from an unreadable one.
  {
    std::ofstream big(t.root / "big.md", std::ios::binary);
    big.seekp(static_cast<std::streamoff>(file_read::kInputCap));
    big << 'x';
  }
  EXPECT_EQ(reader.read_file(t.root / "big.md").failure, F::too_large);
  EXPECT_EQ(reader.read_text(t.root / "big.md"), std::nullopt);
}

// The descriptor walk of a confined reader sees what its joined-path calls see: a link
// out of the root is nothing (never walked into, never read), one inside is followed.
TEST(WorkspaceConfined, WalkAnswersAsTheConfinedCalls) {
  vorn::test::LinkTree t;
  // The interface's own walk over the confined reader's calls.
  class JoinedConfined final : public workspace::WorkspaceReader {
   public:
    explicit JoinedConfined(const fs::path& root) : fs_(root) {}
    bool exists(const fs::path& p) const override { return fs_.exists(p); }
    bool is_file(const fs::path& p) const override { return fs_.is_file(p); }
    std::optional<std::string> read_text(const fs::path& p) const override { return fs_.read_text(p); }
    Result<std::vector<fs::path>> list_dir(const fs::path& p) const override { return fs_.list_dir(p); }
    bool is_dir(const fs::path& p) const override { return fs_.is_dir(p); }
    file_read::FileRead read_file(const fs::path& p) const override { return fs_.read_file(p); }

   private:
    workspace::LocalFs fs_;
  };
  std::vector<std::string> got, want;
  auto collect = [](std::vector<std::string>& out) {
    return [&out](const workspace::WalkEntry& e) {
      out.push_back(std::to_string(e.depth) + " " + std::string(e.name) + " " + std::to_string(static_cast<int>(e.kind)) +
                    " " + (e.dir.exists(e.name) ? "e " : "- ") + e.dir.read_text(e.name).value_or("<none>") + " " +
                    std::to_string(static_cast<int>(e.dir.read_file(e.name).failure)));
      return true;
    };
  };
  EXPECT_TRUE(workspace::LocalFs(t.root).walk(t.root, collect(got)));
  EXPECT_TRUE(JoinedConfined(t.root).walk(t.root, collect(want)));
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  for (const auto& line : got) EXPECT_EQ(line.find("zq-outside"), std::string::npos) << line;
  EXPECT_NE(std::find(got.begin(), got.end(), "0 abs-out 0 - <none> " + std::to_string(int(file_read::Failure::outside_root))), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "0 dir-out 0 - <none> " + std::to_string(int(file_read::Failure::outside_root))), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "0 abs-inside 1 e own\n 0"), got.end());
  // A start directory that leads out of the root is not walked at all.
  size_t met = 0;
  EXPECT_TRUE(workspace::LocalFs(t.root).walk(t.root / "dir-out", [&](const workspace::WalkEntry&) { return ++met, true; }));
  EXPECT_EQ(met, 0u);
}

// A folder held open reads each entry as the reader reads its joined path: links inside
// followed, links out of the root refused, every failure of the same kind; a folder that
// leads out of the root is not held at all.
TEST(WorkspaceConfined, HeldFolderReadsAsJoinedPaths) {
  vorn::test::LinkTree t;
  const workspace::LocalFs confined(t.root);
  const workspace::LocalFs unconfined;
  for (const workspace::LocalFs* reader : {&confined, &unconfined}) {
    for (const fs::path& folder : {t.root, t.root / "dir-inside"}) {
      auto held = reader->hold_dir(folder);
      ASSERT_NE(held, nullptr) << folder;
      auto names = workspace::list_names(folder).value();
      names.push_back("missing.txt");
      for (const auto& name : names) {
        const file_read::FileRead by_path = reader->read_file(folder / name);
        const file_read::FileRead by_name = held->read_file(name);
        EXPECT_EQ(by_name.failure, by_path.failure) << name;
        EXPECT_EQ(by_name.bytes, by_path.bytes) << name;
        EXPECT_EQ(held->read_text(name), reader->read_text(folder / name)) << name;
      }
    }
  }
  EXPECT_EQ(confined.hold_dir(t.root / "dir-out"), nullptr);
  EXPECT_EQ(confined.hold_dir(t.root / "missing"), nullptr);
  EXPECT_NE(unconfined.hold_dir(t.root / "dir-out"), nullptr);
  // A reader that holds no folders reads by path.
  EXPECT_EQ(vorn::test::JoinedPathWalk().hold_dir(t.root), nullptr);
}

using vorn::test::JoinedPathWalk;

// One line per entry met: depth, name, kind, and what the directory answers for it and
// for a twin name beside it, with the error of a look that failed after "!"; a walk that
// stops at a directory it cannot list ends with "error" and its error.
std::vector<std::string> trace(const workspace::WorkspaceReader& r, const fs::path& start) {
  std::vector<std::string> out;
  Status walked = r.walk(start, [&](const workspace::WalkEntry& e) {
    std::string line = std::to_string(e.depth) + " " + std::string(e.name) + " " +
                       std::to_string(static_cast<int>(e.kind)) + " " + (e.dir.exists(e.name) ? "e" : "-") +
                       (e.dir.exists(std::string(e.name.substr(0, e.name.rfind('.'))) + ".json") ? "j" : "-") + " " +
                       e.dir.read_text(e.name).value_or("<none>");
    if (e.failure) line += " ! " + e.failure->message;
    if (auto there = e.dir.present(e.name); !there) line += " ! " + there.error();
    out.push_back(std::move(line));
    return e.name != "skip";
  });
  if (!walked) out.push_back("error " + walked.error());
  return out;
}

std::vector<std::string> trace_lines(const std::vector<std::string>& v, const std::string& kind_of) {
  std::vector<std::string> out;
  for (const auto& l : v)
    if (l.find(kind_of) != std::string::npos) out.push_back(l);
  return out;
}

TEST(WorkspaceWalk, DescriptorWalkAnswersAsJoinedPaths) {
  vorn::test::TempDir tmp{"walk"};
  const fs::path root = tmp.path();
  const fs::path outside = root / "outside";
  fs::create_directories(outside / "deep");
  std::ofstream(outside / "secret.md") << "secret";
  const fs::path d = root / "proj/docs";
  fs::create_directories(d / "a/b/c");
  fs::create_directories(d / "skip/inner");
  std::ofstream(d / "skip/inner/x.md") << "never";
  std::ofstream(d / "a/one.md") << "one";
  std::ofstream(d / "a/one.json") << "{}";
  std::ofstream(d / "a/b/c/deep.md") << "deep";
  std::ofstream(d / "a/bin.md", std::ios::binary) << "ok\xff";
  fs::create_directory_symlink(d / "a", d / "dir-link");
  fs::create_directory_symlink(outside, d / "out-link");
  fs::create_symlink(outside / "secret.md", d / "file-out-link.md");
  fs::create_symlink(d / "gone", d / "dangling.md");
  ASSERT_EQ(::mkfifo((d / "fifo.md").c_str(), 0644), 0);
  std::ofstream(d / std::string("odd\xff\\name.md")) << "odd";
  fs::create_directories(d / "locked");
  std::ofstream(d / "locked/in.md") << "in";
  ::chmod((d / "locked").c_str(), 0);
  fs::create_directories(d / "listonly");
  std::ofstream(d / "listonly/in.md") << "in";
  ::chmod((d / "listonly").c_str(), 0444);

  workspace::LocalFs local;
  JoinedPathWalk joined;
  auto got = trace(local, d);
  auto want = trace(joined, d);
  ::chmod((d / "locked").c_str(), 0755);
  ::chmod((d / "listonly").c_str(), 0755);
  EXPECT_EQ(got, want);

  // What each kind of entry is seen as (the same in both walks, checked above).
  std::vector<std::string> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  auto has = [&](const std::string& line) { return std::find(sorted.begin(), sorted.end(), line) != sorted.end(); };
  EXPECT_TRUE(has("0 dir-link 3 e- <none>"));
  EXPECT_TRUE(has("0 out-link 3 e- <none>"));
  EXPECT_TRUE(has("0 file-out-link.md 1 e- secret"));
  EXPECT_TRUE(has("0 dangling.md 0 -- <none>"));
  EXPECT_TRUE(has("0 fifo.md 0 e- <none>"));
  EXPECT_TRUE(has("1 one.md 1 ej one"));
  EXPECT_TRUE(has("1 bin.md 1 e- <none>"));
  EXPECT_TRUE(has("3 deep.md 1 e- deep"));
  EXPECT_TRUE(has("0 odd\xff\\name.md 1 e- odd"));
  EXPECT_TRUE(has("0 skip 2 e- <none>"));
  EXPECT_TRUE(trace_lines(got, "never").empty());  // not walked into when the visitor says no
  if (::geteuid() != 0) {
    // Without permissions a directory cannot be listed: both walks stop there with the
    // system's error, never taking it for an empty one.
    EXPECT_EQ(got.back(), "error " + (d / "locked").string() + ": Permission denied");
  } else {
    EXPECT_TRUE(trace_lines(got, "error").empty());
  }
}

// An entry the walk lists and cannot look at (its folder may be read but not searched, or
// it is a link into a folder closed to the user) is met as unreadable with the read-failed
// error of its path, by every walk and by its directory's present, never as one that is
// no file; the walk goes on past it. Root looks at anything, so the walks run in a child
// that has given up root where it had it.
TEST(WorkspaceWalk, AnEntryThatCannotBeLookedAtIsMetAsUnreadable) {
  vorn::test::TempDir tmp{"unreadable"};
  const fs::path root = tmp.path();
  fs::create_directories(root / "a/listonly");
  fs::create_directories(root / "closed");
  std::ofstream(root / "a/listonly/in.md") << "in";
  std::ofstream(root / "closed/x.md") << "x";
  std::ofstream(root / "a/z.md") << "z";
  fs::create_symlink(root / "closed/x.md", root / "a/into-closed.md");
  fs::create_symlink(root / "gone", root / "a/dangling.md");
  if (::geteuid() == 0) vorn::test::give_tree(root);
  ::chmod((root / "a/listonly").c_str(), 0444);
  ::chmod((root / "closed").c_str(), 0);
  const workspace::LocalFs confined(root);
  const workspace::LocalFs open_reader;
  const vorn::test::JoinedPathWalk joined_confined(root);
  const vorn::test::JoinedPathWalk joined;
  const std::string abs = root.string() + "/";
  struct Case {
    const char* what;
    const workspace::WorkspaceReader& reader;
    std::string shown;  // what the errors show before the root-relative path
  };
  const Case cases[] = {
      {"confined descriptor walk", confined, ""},
      {"descriptor walk without a root", open_reader, abs},
      {"confined joined-path walk", joined_confined, ""},
      {"joined-path walk", joined, abs},
  };
  const auto report = run_without_root([&] {
    std::string out;
    for (const Case& c : cases) {
      std::vector<std::string> got;
      Status walked = c.reader.walk(root / "a", [&](const workspace::WalkEntry& e) {
        std::string line = std::string(e.name) + " " + std::to_string(static_cast<int>(e.kind));
        if (e.failure) line += " " + e.failure->message;
        auto there = e.dir.present(e.name);
        line += there ? (*there ? " there" : " not there") : " / " + there.error();
        got.push_back(std::move(line));
        return true;
      });
      if (!walked) got.push_back("error " + walked.error());
      std::sort(got.begin(), got.end());
      const std::string denied = ": Permission denied";
      const std::vector<std::string> want = {
          "dangling.md 0 not there",
          "in.md 4 read-failed: " + c.shown + "a/listonly/in.md" + denied + " / read-failed: " + c.shown +
              "a/listonly/in.md" + denied,
          "into-closed.md 4 read-failed: " + c.shown + "a/into-closed.md" + denied + " / read-failed: " + c.shown +
              "a/into-closed.md" + denied,
          "listonly 2 there",
          "z.md 1 there",
      };
      if (got != want) {
        out += std::string(c.what) + ":\n";
        for (const auto& l : got) out += "  " + l + "\n";
      }
    }
    return out;
  });
  ::chmod((root / "a/listonly").c_str(), 0755);
  ::chmod((root / "closed").c_str(), 0755);
  ASSERT_TRUE(report) << "the child could not give up root";
  EXPECT_EQ(*report, "");
}

TEST(WorkspaceWalk, PathsPastPathMaxFailAsJoinedPaths) {
  vorn::test::TempDir tmp{"walk"};
  const std::string name(200, 'n');
  fs::path p = tmp.path();
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // 25 levels of 201 bytes: the joined paths pass 4,096 bytes near the 20th level.
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    int f = ::openat(fd, "f.md", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(f, "x", 1), 1);
    ::close(f);
  }
  ::close(fd);
  workspace::LocalFs local;
  JoinedPathWalk joined;
  auto got = trace(local, p);
  EXPECT_EQ(got, trace(joined, p));
  size_t readable = 0;
  for (size_t i = 1; i <= 25; ++i) readable += p.native().size() + 201 * i + 5 < PATH_MAX;
  ASSERT_LT(readable, 25u);
  EXPECT_EQ(trace_lines(got, "f.md 1 e- x").size(), readable);
  // The entry past the limit is met as one that could not be looked at, never as nothing.
  const std::string past = name + " 4 -- <none> ! read-failed: " + p.string() + "/";
  ASSERT_EQ(trace_lines(got, past).size(), 1u);
  EXPECT_NE(trace_lines(got, past).front().find(": File name too long ! read-failed: "), std::string::npos);
  // Clean up below the limit, from the inside out.
  for (int i = 25; i > 0; --i) {
    fs::path rel;
    for (int k = 0; k < i; ++k) rel /= name;
    int dfd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY);
    for (const auto& c : rel) {
      int n = ::openat(dfd, c.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(dfd);
      dfd = n;
    }
    ::unlinkat(dfd, "f.md", 0);
    int parent = ::openat(dfd, "..", O_RDONLY | O_DIRECTORY);
    ::close(dfd);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    ::close(parent);
  }
}

TEST(WorkspaceWalk, DeeperThanTheDescriptorBudgetWalksOnByJoinedPaths) {
  vorn::test::TempDir tmp{"walk"};
  fs::path p = tmp.path();
  fs::path d = p;
  for (int i = 0; i < 150; ++i) {
    d /= "d";
    fs::create_directory(d);
    std::ofstream(d / "n.md") << i;
  }
  JoinedPathWalk joined;
  const auto want = trace(joined, p);
  ASSERT_EQ(want.size(), 300u);
  // In a child with a limit of 64 descriptors, so that the walk holds at most 32.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The test process may hold descriptors of its own (the writer keeps those of the
    // directories it swept); the child starts from the standard three.
    ::close_range(3, ~0U, 0);
    struct rlimit rl{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &rl);
    workspace::LocalFs local;
    ::_exit(trace(local, p) == want ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Each entry of a listed folder is typed as the listing gives it or, for a link, as the
// confined reader looks at it: a link that leads out to something there is `outside`, one
// that leads nowhere (inside or out) or to a directory is no file.
TEST(WorkspaceListing, EachEntryIsTypedAsTheConfinedReaderSeesIt) {
  vorn::test::LinkTree t;
  const workspace::LocalFs confined(t.root);
  using T = workspace::ListedType;
  const std::map<std::string, std::pair<bool, T>> want = {
      {"own.txt", {false, T::regular}},        {"latin1.txt", {false, T::regular}},
      {"docs", {false, T::other}},             {"fifo", {false, T::other}},
      {"rel-inside", {true, T::regular}},      {"abs-inside", {true, T::regular}},
      {"chain-inside", {true, T::regular}},    {"out-and-back", {true, T::regular}},
      {"dangling-inside", {true, T::other}},   {"dir-inside", {true, T::other}},
      {"abs-out", {true, T::outside}},         {"rel-out", {true, T::outside}},
      {"chain-out", {true, T::outside}},       {"dangling-out", {true, T::other}},
      {"dir-out", {true, T::outside}},
  };
  std::map<std::string, std::pair<bool, T>> got;
  const Status st = workspace::list_entries(confined, t.root, [&](const workspace::ListedEntry& e) -> Status {
    EXPECT_EQ(e.path(), (t.root / std::string(e.name)).string());
    auto type = workspace::entry_type(confined, e);
    if (!type) return type.failure();
    got[std::string(e.name)] = {e.link, *type};
    return {};
  });
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(got, want);
}

// No folder there for the reader (nothing, a file, a link out of the root or to nothing)
// lists nothing and no error; an error of the visitor ends the listing and is its answer.
TEST(WorkspaceListing, NoFolderListsNothingAndTheVisitorsErrorEndsTheListing) {
  vorn::test::RootAndOutside t;
  t.write("f/a.md", "a");
  t.write("f/b.md", "b");
  t.write("file.md", "x");
  t.link_out_dir("linked-out", "dir");
  t.tmp.write("outside/dir/c.md", "c");
  t.link_to("dangling", t.root / "gone");
  const workspace::LocalFs confined(t.root);
  for (const char* none : {"missing", "file.md", "file.md/below", "linked-out", "dangling"}) {
    size_t seen = 0;
    const Status st = workspace::list_entries(confined, t.root / none, [&](const workspace::ListedEntry&) -> Status {
      ++seen;
      return {};
    });
    EXPECT_TRUE(st) << none << ": " << st.error();
    EXPECT_EQ(seen, 0u) << none;
  }
  size_t seen = 0;
  const Status st = workspace::list_entries(confined, t.root / "f", [&](const workspace::ListedEntry& e) -> Status {
    ++seen;
    return err(ErrorKind::read_failed, "stopped at " + std::string(e.name));
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(seen, 1u);
  EXPECT_EQ(st.kind(), ErrorKind::read_failed);
  EXPECT_EQ(st.error().rfind("stopped at ", 0), 0u) << st.error();
}

}  // namespace
