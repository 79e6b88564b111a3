// The one write in place: no append through a link, room checked and reserved first.
#include "core/in_place.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "core/workspace.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// Appends one line the way the program's line writers do: opened with room for it, then
// appended.
Status append_line(const fs::path& root, const fs::path& rel, std::string_view line) {
  auto h = in_place::open_append(root, rel, line.size());
  if (!h) return h.failure();
  return in_place::append(*h, line);
}

TEST(InPlace, AppendRefusesASymlinkTarget) {
  vorn::test::TempDir d{"in-place"};
  fs::path root = d.path() / "root";
  fs::create_directories(root);
  std::ofstream(d.path() / "victim") << "v\n";
  fs::create_symlink(d.path() / "victim", root / "log.jsonl");
  auto refused = in_place::open_append(root, "log.jsonl", 2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.kind(), ErrorKind::target_not_regular);
  EXPECT_EQ(refused.error(), "target-not-regular");
  EXPECT_EQ(workspace::read_bytes(d.path() / "victim"), "v\n");
  EXPECT_TRUE(fs::is_symlink(root / "log.jsonl"));
  ASSERT_TRUE(append_line(root, "logs/a.jsonl", "1\n").ok());
  ASSERT_TRUE(append_line(root, "logs/a.jsonl", "2\n").ok());
  EXPECT_EQ(workspace::read_bytes(root / "logs/a.jsonl"), "1\n2\n");
}

// A path that leaves the root, by its text or through a directory link on the way, is
// refused before anything is made outside.
TEST(InPlace, AppendRefusesAPathOutsideTheRoot) {
  vorn::test::TempDir d{"in-place"};
  const fs::path root = d.path() / "root";
  fs::create_directories(root);
  fs::create_directories(d.path() / "out");
  fs::create_directory_symlink(d.path() / "out", root / "escape");
  for (const char* rel : {"../log.jsonl", "escape/log.jsonl", "escape/new/log.jsonl"}) {
    SCOPED_TRACE(rel);
    auto refused = in_place::open_append(root, rel, 2);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.kind(), ErrorKind::path_outside_root);
    EXPECT_EQ(refused.error(), "path-outside-root");
  }
  EXPECT_FALSE(fs::exists(d.path() / "log.jsonl"));
  EXPECT_TRUE(fs::is_empty(d.path() / "out"));
}

// The room for an append is checked against the file-size limit and allocated ahead
// without changing the file.
TEST(InPlace, ReserveChecksTheFileSizeLimitAndKeepsTheFile) {
  vorn::test::TempDir d{"in-place"};
  const fs::path root = d.path() / "root";
  ASSERT_TRUE(append_line(root, "log.jsonl", "one\n").ok());
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto h = in_place::open_append(root, "log.jsonl");
    if (!h) ::_exit(10);
    if (!in_place::reserve(*h, 4096)) ::_exit(11);  // no limit: fits
    struct rlimit lim{100, 100};
    ::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(12);
    if (!in_place::reserve(*h, 90)) ::_exit(13);  // 4 + 90 <= 100
    auto over = in_place::reserve(*h, 97);        // 4 + 97 > 100
    ::_exit(over.ok() ? 14 : over.error() == "File too large" ? 0 : 15);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(workspace::read_bytes(root / "log.jsonl"), "one\n");
}

}  // namespace
