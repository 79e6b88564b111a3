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
#include "core/result.hpp"
#include "core/workflow/ledger.hpp"

namespace vorn::workflow_applied {

namespace fs = std::filesystem;

// The tag of a refused or failed apply of a workflow change.
inline constexpr std::string_view kTag = "[vorn-workflow] ";

// Whether the change's action belongs to the workflow family ("workflow.…").
bool is_workflow_action(std::string_view action);

// Sets what the apply of a workflow change stages besides its own writes: the first
// write with `updatedAt` (and, for a new document, its placeholders) stamped at one time
// taken now, in canonical form, so that the document is never on disk in its unrefreshed
// form; for "workflow.promote-step", the Feature rewritten to follow its Steps (a sync
// that fails leaves the promotion as proposed). Under the apply's lock, once the change
// is on disk, `stamp` is set to which ledger file then stands; it must outlive the apply.
// A change of another family is left as it is.
void stage_derived(apply::ControlledChange& change, std::optional<workflow_ledger::LedgerStamp>& stamp);

// The ledger refresh after an applied workflow change (nothing for another family): left
// out when a later writer of the ledger already rebuilt it from documents holding the
// change (the ledger replaced since `stamp`). Answers the command's error when the
// ledger could not be written (ledger_failure).
std::optional<Error> refresh_derived(const apply::ControlledChange& change,
                                     const std::optional<workflow_ledger::LedgerStamp>& stamp);

// The error of a ledger that could not follow an applied change:
// "write-failed: docs/.vorn/workflow-ledger.json: {error}".
Error ledger_failure(const Error& error);

// The error of a refused or failed apply result: the tag, then its `blockedReason`
// ("apply failed" when it has none).
Error refusal(const Json& result);

// Changes applied one after the other with one token by actor "cli", then one ledger
// refresh (also when nothing applied).
struct AppliedEach {
  std::vector<Json> results;  // each change's apply result, in order
  // False when a change applied and the ledger could not follow.
  bool ledger_refreshed = true;
  // The run's error: the ledger's (ledger_failure) when a change applied and the ledger
  // could not follow; else, when no change applied, the refusal that says most (one
  // refused only for not being the change whose token was given yields to another's).
  std::optional<Error> failure;
};
AppliedEach apply_each(const fs::path& root, const std::vector<apply::ControlledChange>& changes,
                       const std::string& token);

}  // namespace vorn::workflow_applied
