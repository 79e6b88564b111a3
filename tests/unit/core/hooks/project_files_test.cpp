#include "core/hooks/project_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.hpp"

using namespace vorn;
using namespace vorn::hooks_project_files;

namespace {

// A project directory and a directory beside it, standing for the rest of the machine.
struct Tree {
  test::TempDir tmp{"project-files"};
  fs::path base = tmp.path(), project, elsewhere;
  Tree() {
    project = base / "project";
    elsewhere = base / "elsewhere";
    fs::create_directories(project / "docs/sub");
    fs::create_directories(elsewhere / "dir");
    std::ofstream(project / "own.txt") << "own\n";
    std::ofstream(project / "docs/sub/deep.txt") << "deep\n";
    std::ofstream(elsewhere / "credentials") << "aws_secret_access_key=zq-outside\n";
    std::ofstream(project / "latin1.txt") << "caf\xe9\n";
    ::mkfifo((project / "fifo").c_str(), 0600);
    fs::create_symlink("own.txt", project / "rel-inside");
    fs::create_symlink(project / "own.txt", project / "abs-inside");
    fs::create_symlink("rel-inside", project / "chain-inside");
    fs::create_symlink(elsewhere / "credentials", project / "abs-out");
    fs::create_symlink("../elsewhere/credentials", project / "rel-out");
    fs::create_symlink("rel-out", project / "chain-out");
    fs::create_symlink(elsewhere / "not-yet", project / "dangling-out");
    fs::create_symlink("gone", project / "dangling-inside");
    fs::create_symlink(elsewhere / "dir", project / "dir-out");
    fs::create_symlink("docs/sub", project / "dir-inside");
  }
};

}  // namespace

TEST(ProjectFiles, LinksThatLeadOutOfTheProject) {
  Tree t;
  struct Case {
    const char* rel;
    bool outside;
  } cases[] = {
      {"own.txt", false},           {"missing.txt", false},         {"docs/sub/deep.txt", false},
      {"rel-inside", false},        {"abs-inside", false},          {"chain-inside", false},
      {"dangling-inside", false},   {"dir-inside/deep.txt", false}, {"fifo", false},
      {"abs-out", true},            {"rel-out", true},              {"chain-out", true},
      {"dangling-out", true},       {"dir-out/any.jsonl", true},    {"dir-out", true},
      {"docs/../rel-out", true},
  };
  for (const auto& c : cases) EXPECT_EQ(leads_outside(t.project, c.rel), c.outside) << c.rel;
  // No project on disk: nothing to lead out of.
  EXPECT_FALSE(leads_outside(t.base / "no-such-project", "abs-out"));
}
