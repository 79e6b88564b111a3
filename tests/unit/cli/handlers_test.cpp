// Every leaf of the command grammar reaches a handler. The entry treats a leaf without one
// as a fault of the program (it aborts), so a missing registration shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/grammar.hpp"

namespace grammar = vorn::cli::grammar;

namespace {

// The command paths of the leaves under `node` ("workflow section set"), the lazily built
// family tables built as the command line builds them.
void leaves(const grammar::Cmd& node, const std::string& path, std::vector<std::string>& out) {
  const grammar::Cmd built = node.build ? node.build() : grammar::Cmd();
  const grammar::Cmd& cmd = node.build ? built : node;
  if (!cmd.is_group()) {
    out.push_back(path);
    return;
  }
  for (const auto& sub : cmd.subs) leaves(sub, path + " " + sub.name, out);
}

}  // namespace

TEST(CliHandlers, EveryGrammarLeafHasAHandler) {
  std::vector<std::string> paths;
  for (const auto& family : grammar::root().subs) leaves(family, family.name, paths);
  // The walk reaches into the lazily built families and down to the deepest leaves.
  for (const char* known : {"hook", "route resolve", "workflow section set", "workflow propose-feature"})
    EXPECT_NE(std::find(paths.begin(), paths.end(), known), paths.end()) << known;
  for (const auto& p : paths) EXPECT_NE(vorn::cli::find_handler(p), nullptr) << "vorn " << p;
}
