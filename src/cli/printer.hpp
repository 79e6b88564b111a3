#pragma once
// The one place where the front end shows or carries out a controlled change, one or the
// several of one command, and prints a report that carries its failure.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "core/apply.hpp"
#include "core/outcome.hpp"

namespace vorn::cli {

// Without `apply`: prints the proposal (pretty JSON and "\n") and succeeds; `confirm` is
// ignored. With `apply` but no `confirm`: prints nothing and fails naming the current
// token. With both: runs the guarded apply with what follows it
// (workflow_applied::apply_change), prints its report and fails with its failure:
// "[vorn-workflow] {reason}" for a change not applied (a refusal of the change's recheck
// fails with its own text, as the same check does before the apply), or the ledger's
// error when the ledger could not follow an applied workflow change (the report then
// says `"ledgerRefreshed": false`).
Status emit_controlled(Io& io, apply::ControlledChange change, bool apply, const std::optional<std::string>& confirm);

// The same for several changes of one command under the project `root`. Without `apply`:
// prints each proposal. With `apply` but no `confirm`: prints nothing and fails. With
// both: applies them with the one token (workflow_applied::apply_each), prints each
// change's report (an applied one says `"ledgerRefreshed": false` when the ledger could
// not follow; the applied changes stay) and fails with the run's failure.
Status emit_controlled_each(Io& io, const std::filesystem::path& root, const std::vector<apply::ControlledChange>& changes,
                            bool apply, const std::optional<std::string>& confirm);

// Prints a report (pretty) and fails with the failure it carries, if any.
Status print_outcome(Io& io, const Reported& outcome);

}  // namespace vorn::cli
