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
// workflow change stages what its apply derives in the same renames (the stamped
// canonical first document; for a promotion, the synced Feature), then updates the
// ledger; a ledger that cannot be written leaves the change applied, adds
// `"ledgerRefreshed": false` to the printed result and fails with
// ledger_refresh_failure.
Status emit_controlled(Io& io, apply::ControlledChange change, bool apply, const std::optional<std::string>& confirm);

// What is derived from an applied change after its renames: the ledger; for a change
// applied without emit_controlled's staging, also the Feature status of a promoted Step
// and the `updatedAt` stamp and canonical form of the first written document. Answers the
// error of a ledger that could not be written; every other failure inside is dropped.
std::optional<Error> refresh_after_apply(const apply::ControlledChange& change);

// The error of a ledger that could not be refreshed after an applied change:
// "write-failed: docs/.vorn/workflow-ledger.json: {error}" (a lock refusal, of kind
// lock_failed, as it is).
Error ledger_refresh_failure(const Error& error);

// The error text of a refused or failed apply result.
std::string apply_failure_text(const Json& result);

}  // namespace vorn::cli
