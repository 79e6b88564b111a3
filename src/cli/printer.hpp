#pragma once
// The one place where the front end shows or carries out a controlled change.
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "core/apply.hpp"

namespace vorn::cli {

// Without `apply`: prints the proposal (pretty JSON and "\n") and succeeds; `confirm` is
// ignored. With `apply` but no `confirm`: prints nothing and fails naming the current
// token. With both: runs the guarded apply as actor "cli", prints its result, and fails
// with "[vorn-workflow] {reason}" unless the result is "applied" (a refusal of the
// change's recheck fails with its own text, as the same check does before the apply). A
// workflow change stages what its apply derives and then updates the ledger
// (workflow_applied); a ledger that cannot be written leaves the change applied, adds
// `"ledgerRefreshed": false` to the printed result and fails with the ledger's error.
Status emit_controlled(Io& io, apply::ControlledChange change, bool apply, const std::optional<std::string>& confirm);

}  // namespace vorn::cli
