/*
 * Reads files and descriptors under a size cap and checks the bytes, the kind of failure and its
 * text. One folder holds an entry of each kind: plain files, a subfolder, a FIFO, and links to a
 * file, to the FIFO and to nothing. Paths go through both the call that reports a failure kind and
 * the one that returns a Result, which must agree. Descriptor reads are fed through a pipe by a
 * child process, so that input larger than the pipe arrives while the reader is at work.
 */
#include "core/file_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "support/temp_dir.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// tmp stands before root because root is initialised from it. The links are made with absolute
// targets, so they resolve whatever the working directory is.
struct Dir {
  vorn::test::TempDir tmp{"file-read"};
  fs::path root = tmp.path();
  Dir() {
    fs::create_directories(root / "sub");
    std::ofstream(root / "a.txt") << "hello\n";
    // Opening the stream is enough to create the file, with no bytes in it.
    std::ofstream(root / "empty.txt");
    std::ofstream(root / "ten.txt") << "0123456789";
    ::mkfifo((root / "fifo").c_str(), 0600);
    fs::create_symlink(root / "a.txt", root / "link");
    fs::create_symlink(root / "fifo", root / "fifo-link");
    fs::create_symlink(root / "gone", root / "dangling");
  }
};

TEST(FileRead, KindsOfEntryAndTheirTexts) {
  Dir d;
  struct Case {
    std::string name;
    size_t cap;
    file_read::Failure failure;
    const char* bytes;
    std::string text;  // failure_text, "" on success
  };
  // Links are followed before the kind is judged, so one to a file reads and one to the FIFO is
  // refused. A path that runs through a plain file, as "a.txt/x" does, counts as missing but keeps
  // its own system message.
  const Case cases[] = {
      {"a.txt", file_read::kInputCap, file_read::Failure::none, "hello\n", ""},
      {"empty.txt", file_read::kInputCap, file_read::Failure::none, "", ""},
      {"link", file_read::kInputCap, file_read::Failure::none, "hello\n", ""},
      {"ten.txt", 10, file_read::Failure::none, "0123456789", ""},  // exactly the cap
      {"ten.txt", 9, file_read::Failure::too_large, "", "input too large: " + (d.root / "ten.txt").string()},
      {"ten.txt", 0, file_read::Failure::none, "0123456789", ""},  // no cap
      {"missing", file_read::kInputCap, file_read::Failure::missing, "", "No such file or directory (os error 2)"},
      {"dangling", file_read::kInputCap, file_read::Failure::missing, "", "No such file or directory (os error 2)"},
      {"a.txt/x", file_read::kInputCap, file_read::Failure::missing, "", "Not a directory (os error 20)"},
      {"sub", file_read::kInputCap, file_read::Failure::not_regular, "", "not a regular file: " + (d.root / "sub").string()},
      // A FIFO with no writer: the open must not wait for one.
      {"fifo", file_read::kInputCap, file_read::Failure::not_regular, "", "not a regular file: " + (d.root / "fifo").string()},
      {"fifo-link", file_read::kInputCap, file_read::Failure::not_regular, "",
       "not a regular file: " + (d.root / "fifo-link").string()},
  };
  for (const auto& c : cases) {
    auto r = file_read::read_file(d.root / c.name, {c.cap});
    EXPECT_EQ(r.failure, c.failure) << c.name;
    // On failure the bytes must be empty: ten.txt read with a cap of 9 hands back none of its
    // first nine bytes.
    EXPECT_EQ(r.bytes, c.bytes) << c.name;
    EXPECT_EQ(file_read::failure_text(r, d.root / c.name), c.text) << c.name;
    auto res = file_read::read_file_or_error(d.root / c.name, {c.cap});
    // An empty text stands for success, so the same column decides whether the Result must be ok.
    EXPECT_EQ(res.ok(), c.text.empty()) << c.name;
    if (!res.ok()) {
      EXPECT_EQ(res.error(), c.text) << c.name;
    }
  }
}

TEST(FileRead, EndlessDevicesAreRefusedWithoutReading) {
  // /dev/zero never ends: reading it would grow memory without bound.
  auto r = file_read::read_file("/dev/zero");
  // The failure is not_regular and not too_large: the refusal rests on the kind of file, not on
  // the number of bytes read.
  EXPECT_EQ(r.failure, file_read::Failure::not_regular);
  EXPECT_TRUE(r.bytes.empty());
}

TEST(FileRead, DescriptorReadsStopPastTheCap) {
  struct Case {
    std::string input;
    size_t cap;
    bool too_large;
  };
  const Case cases[] = {
      {"", 4, false}, {"abcd", 4, false}, {"abcde", 4, false}, {std::string(200000, 'x'), 100000, true},
      {std::string(200000, 'x'), 0, false},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Small inputs fit in the pipe; the large one is written by a child so the reader
    // sees it arrive in pieces.
    pid_t pid = ::fork();
    // The child gives up its copy of the read end first. If it kept it, a write into the full pipe
    // would block forever once the parent stopped reading at the cap, and waitpid would hang. It
    // leaves by _exit so that it runs none of the test program's exit handlers.
    if (pid == 0) {
      ::close(fds[0]);
      size_t off = 0;
      while (off < c.input.size()) {
        // A write may take only part of the data, so off moves on by what was accepted.
        ssize_t n = ::write(fds[1], c.input.data() + off, c.input.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    // The parent's write end is closed before this, since the read meets the end of input only
    // when no process holds that end open. The read end is then closed before waitpid, which
    // releases a child still writing.
    auto r = file_read::read_fd(fds[0], c.cap);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A cap of 0 means no cap: 200000 bytes come back whole with cap 0 and are too large with cap
    // 100000.
    bool over = c.cap && c.input.size() > c.cap;
    EXPECT_EQ(r.failure == file_read::Failure::too_large, over) << c.input.size() << " cap " << c.cap;
    if (!over) {
      EXPECT_EQ(r.bytes, c.input);
    }
  }
}

}  // namespace
