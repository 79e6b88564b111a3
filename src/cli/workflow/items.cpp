// workflow items migrate: one controlled change per prose or legacy-body section slot.
#include "cli/cli.hpp"
#include "cli/printer.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/items.hpp"
#include "core/workflow/write.hpp"

namespace vorn::cli {

namespace {

Status workflow_items_migrate(const Args& args, Io& io) {
  const auto root = workflow::project_root(args);
  auto changes = workflow_items::items_migrate(root, args.get("id"), args.get("section"));
  if (!changes) return err(changes.error());
  if (!args.flag("apply")) {
    for (const auto& c : *changes) io.print_json(c.to_proposal_json());
    return {};
  }
  auto confirm = args.get("confirm");
  if (!confirm) return err("--apply requires --confirm");
  std::optional<Json> first_refusal;
  bool any_applied = false;
  for (const auto& c : *changes) {
    Json result = c.apply(*confirm, "cli");
    io.print_json(result);
    if (result.value("result", "") == "applied") any_applied = true;
    else if (!first_refusal) first_refusal = result;
  }
  workflow_write::post_write_ledger(root);
  // Every change refused or failed: the run changed nothing it was asked to.
  if (!any_applied && first_refusal) return err(apply_failure_text(*first_refusal));
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow items migrate", workflow_items_migrate);

}  // namespace vorn::cli
