// Controlled-change printer: dry run, confirmation and the guarded apply.
#include "cli/printer.hpp"

#include <optional>

#include "core/json.hpp"
#include "core/secrets.hpp"
#include "core/workflow/applied.hpp"
#include "core/workflow/ledger.hpp"

namespace vorn::cli {

Status emit_controlled(Io& io, apply::ControlledChange change, bool apply, const std::optional<std::string>& confirm) {
  if (!apply) {
    io.print_json(change.to_proposal_json());
    return {};
  }
  if (!confirm) return err("--apply requires --confirm <token>; dry-run token is " + change.confirmation_token());
  std::optional<workflow_ledger::LedgerStamp> stamp;
  workflow_applied::stage_derived(change, stamp);
  // A refusal of the check under the lock keeps the text the same check gives before it.
  std::optional<std::string> late_refusal;
  if (change.recheck) {
    change.recheck = [inner = std::move(change.recheck), &late_refusal](const apply::ControlledChange& c) {
      late_refusal = inner(c);
      return late_refusal;
    };
  }
  Json result = change.apply(*confirm, "cli");
  auto r = result.find("result");
  if (r == result.end() || !r->is_string() || r->get<std::string>() != "applied") {
    io.print_json(result);
    if (late_refusal && result.value("blockedReason", "") == secrets::mask_text(*late_refusal)) return err(*late_refusal);
    return workflow_applied::refusal(result);
  }
  // The change stays applied when the ledger cannot follow it; the answer says so, and
  // the command fails with the ledger's write error.
  auto failed = workflow_applied::refresh_derived(change, stamp);
  if (failed) result["ledgerRefreshed"] = false;
  io.print_json(result);
  if (failed) return *failed;
  return {};
}

}  // namespace vorn::cli
