#pragma once
// What an applied workflow change does next: the derived writes its apply stages with
// the change (the first document stamped and in canonical form; for a promoted Step,
// its Feature's status), the ledger refresh once the change is on disk, and the run of
// several changes applied with one token.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/apply.hpp"
#include "core/json.hpp"
#include "core/outcome.hpp"
#include "core/result.hpp"

namespace vorn::workflow_applied {

namespace fs = std::filesystem;

// The tag of a refused or failed apply of a workflow change.
inline constexpr std::string_view kTag = "[vorn-workflow] ";

// Whether the change's action belongs to the workflow family ("workflow.…").
bool is_workflow_action(std::string_view action);

// The guarded apply of one change by actor "cli" with the confirmation text given, and
// what follows it (apply_changes with `derive`). A workflow change stages what its apply
// derives in the same set of renames: the first write with `updatedAt` (and, for a new
// document, its placeholders) stamped at one time taken before the apply, in canonical
// form, so that the document is never on disk in its unrefreshed form; for
// "workflow.promote-step", the Feature rewritten to follow its Steps (a sync that fails
// leaves the promotion as proposed). A change of another family is applied as it stands,
// and no ledger follows it. The report is the apply's, with `"ledgerRefreshed": false`
// when the ledger could not follow (the change stays applied); the failure: that of a
// change not applied (not_applied), or the ledger's (ledger_failure).
Reported apply_change(apply::ControlledChange change, const std::string& confirm);

// The error of a ledger that could not follow an applied change:
// "write-failed: docs/.vorn/workflow-ledger.json: {error}".
Error ledger_failure(const Error& error);

// The error of a refused or failed apply: the tag, then the apply's reason, its kind kept
// ("apply failed" when the reason has no text).
Error refusal(const Error& reason);

// The error a command fails with for a change its apply did not apply: the recheck's
// refusal as it stands, else the apply's refusal (refusal).
Error not_applied(const apply::Applied& applied);

// How a run of changes is applied.
struct Run {
  bool derive = false;             // each change stages what its apply derives (apply_change)
  bool refresh_unchanged = false;  // the ledger is refreshed also when no workflow change applied
};

// What a run of changes did.
struct AppliedEach {
  std::vector<apply::Applied> results;  // each change's apply, in order
  // False when a change applied and the ledger could not follow.
  bool ledger_refreshed = true;
  // The run's error: the ledger's (ledger_failure) when a change applied and the ledger
  // could not follow; else, when no change applied, the one that says most (not_applied;
  // a token mismatch, the change not being the one whose token was given, yields to
  // any other).
  std::optional<Error> failure;
};

// The one apply of every family: changes applied one after the other with one token by
// actor "cli", then the ledger refreshed. From the first applied workflow change to the
// refresh the project lock stays held (each later change's apply takes it again inside
// that hold), so that no other writer comes between the changes and their ledger: once
// the lock is free again, the ledger holds them. The first change's apply takes the lock
// itself, so what it stages is written before the lock.
AppliedEach apply_changes(const fs::path& root, std::vector<apply::ControlledChange> changes,
                          const std::string& token, Run how);

// Changes applied with one token as they stand, then one ledger refresh (also when
// nothing applied): apply_changes with `refresh_unchanged`.
AppliedEach apply_each(const fs::path& root, const std::vector<apply::ControlledChange>& changes,
                       const std::string& token);

}  // namespace vorn::workflow_applied
