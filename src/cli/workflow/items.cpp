// workflow items migrate: one controlled change per prose or legacy-body section slot.
#include "cli/cli.hpp"
#include "cli/printer.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/items.hpp"
#include "core/workflow/write.hpp"

namespace vorn::cli {

namespace {

// A change whose token was not the one given: the others' refusals say more.
bool is_token_mismatch(const Json& result) {
  return result.value("blockedReason", "") == "blocked-with-reason(confirmation-mismatch)";
}

Status workflow_items_migrate(const Args& args, Io& io) {
  const auto root = workflow::project_root(args);
  auto changes = workflow_items::items_migrate(root, args.get("id"), args.get("section"));
  if (!changes) return changes.failure();
  if (!args.flag("apply")) {
    for (const auto& c : *changes) io.print_json(c.to_proposal_json());
    return {};
  }
  auto confirm = args.get("confirm");
  if (!confirm) return err("--apply requires --confirm");
  std::optional<Json> first_refusal;
  bool any_applied = false;
  std::vector<Json> results;
  for (const auto& c : *changes) {
    results.push_back(c.apply(*confirm, "cli"));
    if (results.back().value("result", "") == "applied") any_applied = true;
    else if (!first_refusal || is_token_mismatch(*first_refusal)) first_refusal = results.back();
  }
  // The applied changes stay when the ledger cannot follow them; their results say so.
  auto ledger_failed = workflow_write::post_write_ledger(root);
  for (auto& result : results) {
    if (ledger_failed && result.value("result", "") == "applied") result["ledgerRefreshed"] = false;
    io.print_json(result);
  }
  if (ledger_failed && any_applied) return ledger_refresh_failure(*ledger_failed);
  // Every change refused or failed: the run changed nothing it was asked to.
  if (!any_applied && first_refusal) return err(apply_failure_text(*first_refusal));
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow items migrate", workflow_items_migrate);

}  // namespace vorn::cli
