// Grammar of `validation`.
#include "cli/grammar.hpp"

namespace vorn::cli::grammar {

// Declares the options of the validation commands. --changed is accepted with any scope, but the
// handler heeds it only for "workflow-json".
Cmd validation_grammar() {
  return Cmd{"validation", nullptr, {}, {},
             {
                 Cmd{"explain", nullptr, {text("scope", "SCOPE").req()}},
                 Cmd{"run", nullptr,
                     {text("scope", "SCOPE").req(), root_dot(),
                      flag("changed").help("Validate only git-changed Tier-1 workflow JSON (workflow-json scope)")}},
             }};
}

}  // namespace vorn::cli::grammar
