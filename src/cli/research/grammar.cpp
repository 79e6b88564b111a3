// Grammar of `research`, `docs` and `terminology`.
#include "cli/grammar.hpp"

namespace vorn::cli::grammar {

// Builds the command trees of three top-level commands, each a Cmd whose nested entries carry a
// name, an optional help text and their options. Command and subcommand names together form the
// text a handler is registered under, such as "research ledger", so a rename has to be made in
// both places. Rules between options are left to the handlers: the ledger flags --rebuild and
// --incremental are both accepted here and refused together there.
Cmd research_grammar() {
  return Cmd{"research", nullptr, {}, {},
             {
                 Cmd{"ledger", nullptr,
                     {
                         root_dot(),
                         flag("rebuild").help("Full rebuild of research-ledger.json"),
                         flag("incremental").help("Incremental update for one research id"),
                         text("id", "ID").help("Research id for --incremental"),
                         flag("apply").help("Write ledger to docs/.vorn/"),
                     }},
                 Cmd{"render-ledger", nullptr,
                     {root_dot(), path("out", "OUT").help("Write docs/research/README.md instead of stdout")}},
             }};
}

// tree-report demands an explicit --root, while build takes the shared root_dot option.
Cmd docs_grammar() {
  return Cmd{"docs", nullptr, {}, {},
             {
                 Cmd{"build",
                     "Build human-readable projection (mdBook \u2192 docs-site/); does not authorize agent prose edits",
                     {root_dot()}},
                 Cmd{"tree-report", nullptr, {root_dir("root", "ROOT").req()}},
             }};
}

// The defaults of add-draft ("", "unknown", "manual") repeat the fallbacks in its handler, so
// change both together.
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
