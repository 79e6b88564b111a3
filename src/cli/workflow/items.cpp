// workflow items migrate: one controlled change per prose or legacy-body section slot.
#include "cli/cli.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/applied.hpp"
#include "core/workflow/items.hpp"

namespace vorn::cli {

namespace {

Status workflow_items_migrate(const Args& args, Io& io) {
  const auto root = workflow::project_root(args);
  auto changes = workflow_items::items_migrate(root, args.get("id"), args.get("section"));
  if (!changes) return changes.failure();
  if (!args.flag("apply")) {
    std::vector<Json> proposals;
    for (const auto& c : *changes) {
      auto proposal = c.to_proposal_json();
      if (!proposal) return proposal.failure();
      proposals.push_back(std::move(*proposal));
    }
    for (const auto& p : proposals) io.print_json(p);
    return {};
  }
  auto confirm = args.get("confirm");
  if (!confirm) return err("--apply requires --confirm");
  auto run = workflow_applied::apply_each(root, *changes, *confirm);
  // The applied changes stay when the ledger cannot follow them; their reports say so.
  for (auto& each : run.results) {
    if (!run.ledger_refreshed && each.applied()) each.report["ledgerRefreshed"] = false;
    io.print_json(each.report);
  }
  if (run.failure) return *run.failure;
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow items migrate", workflow_items_migrate);

}  // namespace vorn::cli
