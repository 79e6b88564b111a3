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

struct Dir {
  vorn::test::TempDir tmp{"in-place"};
  fs::path base = tmp.path();
};

TEST(InPlace, AppendRefusesASymlinkTarget) {
  Dir d;
  fs::path root = d.base / "root";
  fs::create_directories(root);
  std::ofstream(d.base / "victim") << "v\n";
  fs::create_symlink(d.base / "victim", root / "log.jsonl");
  EXPECT_FALSE(in_place::append_file(root, "log.jsonl", "x\n").ok());
  EXPECT_EQ(workspace::read_bytes(d.base / "victim"), "v\n");
  ASSERT_TRUE(in_place::append_file(root, "logs/a.jsonl", "1\n").ok());
  ASSERT_TRUE(in_place::append_file(root, "logs/a.jsonl", "2\n").ok());
  EXPECT_EQ(workspace::read_bytes(root / "logs/a.jsonl"), "1\n2\n");
}

// The room for an append is checked against the file-size limit and allocated ahead
// without changing the file.
TEST(InPlace, ReserveChecksTheFileSizeLimitAndKeepsTheFile) {
  Dir d;
  const fs::path root = d.base / "root";
  ASSERT_TRUE(in_place::append_file(root, "log.jsonl", "one\n").ok());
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
