// Grammar of `hir-qap`.
#include "cli/grammar.hpp"

namespace vorn::cli::grammar {

// Declares two leaves that take their document from --file or --stdin; the grammar requires
// neither, so a call without both is refused later by the handlers' shared reader.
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
