// Grammar of `research` and `hir-qap`.
#include "cli/grammar.hpp"

namespace vorn::cli::grammar {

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

Cmd hir_qap_grammar() {
  return Cmd{"hir-qap", nullptr, {}, {},
             {
                 Cmd{"validate", nullptr, {path("file", "FILE"), flag("stdin"), flag("gate").help("Gate hard-fail mode")}},
                 Cmd{"project", nullptr,
                     {path("file", "FILE"), flag("stdin"), text("to", "TARGET").req(),
                      text("feature-id", "FEATURE_ID").help("Feature id for feature/receipt projection")}},
             }};
}

}  // namespace vorn::cli::grammar
