// Grammar of `route` and `skill`.
#include "cli/grammar.hpp"

namespace vorn::cli::grammar {

// Declares the options of the routing and skill commands. --root has no default here because the
// route handlers read its absence as the choice of the embedded plugin root.
Cmd route_grammar() {
  return Cmd{"route", nullptr, {}, {},
             {
                 Cmd{"resolve", nullptr, {text("prompt", "PROMPT").req(), root_dir("root", "ROOT")}},
                 Cmd{"coverage-report", nullptr, {root_dir("root", "ROOT"), path("matrix", "MATRIX")}},
             }};
}

Cmd skill_grammar() {
  return Cmd{"skill", nullptr, {}, {},
             {
                 Cmd{"get", nullptr, {text("name", "NAME").req(), flag("include-references")}},
             }};
}

}  // namespace vorn::cli::grammar
