// Grammar of `boundary`, `docs`, `feedback`, `env`, `validation` and `terminology`.
#include "cli/grammar.hpp"

namespace vorn::cli::grammar {

Cmd boundary_grammar() {
  return Cmd{"boundary", nullptr, {}, {}, {Cmd{"check", nullptr, {path("root", "ROOT")}}}};
}

Cmd docs_grammar() {
  return Cmd{"docs", nullptr, {}, {},
             {
                 Cmd{"build",
                     "Build human-readable projection (mdBook \u2192 docs-site/); does not authorize agent prose edits",
                     {root_dot()}},
                 Cmd{"tree-report", nullptr, {path("root", "ROOT").req()}},
             }};
}

Cmd feedback_grammar() {
  return Cmd{"feedback", nullptr, {}, {},
             {Cmd{"check", nullptr, {path("root", "ROOT").req(), flag("include-archive")}}}};
}

Cmd env_grammar() { return Cmd{"env", nullptr, {}, {}, {Cmd{"preflight", nullptr, {root_dot()}}}}; }

Cmd validation_grammar() {
  return Cmd{"validation", nullptr, {}, {},
             {
                 Cmd{"explain", nullptr, {text("scope", "SCOPE").req()}},
                 Cmd{"run", nullptr,
                     {text("scope", "SCOPE").req(), root_dot(),
                      flag("changed").help("Validate only git-changed Tier-1 workflow JSON (workflow-json scope)")}},
             }};
}

Cmd terminology_grammar() {
  return Cmd{"terminology", nullptr, {}, {},
             {
                 Cmd{"report", nullptr, {root_dot()}},
                 Cmd{"add-draft", nullptr,
                     {
                         text("term", "TERM").req(),
                         text("summary", "SUMMARY").def(""),
                         repeat("source", "SOURCE"),
                         repeat("authority", "AUTHORITY"),
                         text("scope", "SCOPE").def("unknown"),
                         text("source-type", "SOURCE_TYPE").def("manual"),
                     }},
             }};
}

}  // namespace vorn::cli::grammar
