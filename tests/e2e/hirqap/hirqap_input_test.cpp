// What `hir-qap validate` and `hir-qap project` do with a --file that is not a plain
// readable file: they refuse at once, never block on a FIFO, never read a device without
// end, and never read past the input cap.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "support/timing.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(HirQapInput, SpecialAndOversizedFilesAreRefused) {
  TempDir d;
  const fs::path fifo = d.path() / "q.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(d.path() / "dir.json");
  const fs::path big = d.path() / "big.json";
  {
    // A sparse file one byte over the 64 MiB cap.
    d.write("big.json", "");
    fs::resize_file(big, (size_t{64} << 20) + 1);
  }
  struct Row {
    std::string file;
    std::string err;
  };
  const std::vector<Row> rows = {
      {fifo.string(), "not a regular file: " + fifo.string() + "\n"},
      {"/dev/zero", "not a regular file: /dev/zero\n"},
      {(d.path() / "dir.json").string(), "not a regular file: " + (d.path() / "dir.json").string() + "\n"},
      {big.string(), "input too large: " + big.string() + "\n"},
  };
  for (const auto& row : rows) {
    for (const std::vector<std::string>& cmd :
         {std::vector<std::string>{"hir-qap", "validate", "--file", row.file},
          std::vector<std::string>{"hir-qap", "project", "--to", "markdown", "--file", row.file}}) {
      // No read of the input at all: a blocked open or an endless read would run into
      // this deadline (scaled), far below the harness's own.
      vorn::e2e::RunOptions o;
      o.deadline = vorn::test::scaled(std::chrono::seconds(20));
      auto r = run_vorn(cmd, o);
      EXPECT_EQ(r.status, 1) << cmd[1] << " " << row.file;
      EXPECT_EQ(r.out, "") << cmd[1] << " " << row.file;
      EXPECT_EQ(r.err, row.err) << cmd[1];
    }
  }
}

TEST(HirQapInput, LinkToAFileIsRead) {
  TempDir d;
  fs::create_symlink(fs::path(VORN_FIXTURES) / "hirqap/question-valid.json", d.path() / "q.json");
  auto r = run_vorn({"hir-qap", "validate", "--file", (d.path() / "q.json").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
