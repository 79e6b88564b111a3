#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>

#include "core/workspace.hpp"
#include "support/temp_dir.hpp"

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
  EXPECT_EQ(sorted_names(fs_.list_dir(t.root / "docs")),
            (std::vector<std::string>{r + "/docs/a.md", r + "/docs/blank.md", r + "/docs/dangling", r + "/docs/sub"}));
  // Through a directory link, entries come under the link's path.
  EXPECT_EQ(sorted_names(fs_.list_dir(t.root / "docs-link")).front(), r + "/docs-link/a.md");
  EXPECT_TRUE(fs_.list_dir(t.root / "docs/a.md").empty());
  EXPECT_TRUE(fs_.list_dir(t.root / "missing").empty());
  EXPECT_TRUE(fs_.list_dir(t.root / "empty").empty());
}

TEST(Workspace, ListDirOfARelativePathYieldsRelativePaths) {
  Tree t;
  workspace::LocalFs fs_;
  fs::path old = fs::current_path();
  fs::current_path(t.root);
  auto got = sorted_names(fs_.list_dir("docs"));
  fs::current_path(old);
  EXPECT_EQ(got, (std::vector<std::string>{"docs/a.md", "docs/blank.md", "docs/dangling", "docs/sub"}));
}

TEST(Workspace, ReadBytesOfADirectoryIsAbsent) {
  Tree t;
  EXPECT_EQ(workspace::read_bytes(t.root / "docs"), std::nullopt);
  EXPECT_EQ(workspace::read_bytes(t.root / "bin.dat"), std::string("ok\xff"));
}

}  // namespace
