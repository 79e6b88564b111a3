/*
 * Asks leads_outside about relative paths in a prepared tree of links and expects true when a link
 * on the way leads out, be it the last part or a folder before it: dir-out and dir-out/any.jsonl
 * both give true.
 */
#include "core/hooks/project_files.hpp"

#include <gtest/gtest.h>

#include "support/outside_link.hpp"

using namespace vorn;
using namespace vorn::hooks_project_files;

TEST(ProjectFiles, LinksThatLeadOutOfTheProject) {
  test::LinkTree t;
  // A path with nothing at its end, such as missing.txt, still counts as inside.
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
  for (const auto& c : cases) EXPECT_EQ(leads_outside(t.root, c.rel), c.outside) << c.rel;
  // No project on disk: nothing to lead out of.
  EXPECT_FALSE(leads_outside(t.tmp.path() / "no-such-project", "abs-out"));
}
