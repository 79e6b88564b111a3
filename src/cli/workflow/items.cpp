// workflow items migrate: one controlled change per prose or legacy-body section slot.
#include "cli/cli.hpp"
#include "cli/printer.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/items.hpp"

namespace vorn::cli {

namespace {

Status workflow_items_migrate(const Args& args, Io& io) {
  const auto root = workflow::project_root(args);
  auto changes = workflow_items::items_migrate(root, args.get("id"), args.get("section"));
  if (!changes) return changes.failure();
  return emit_controlled_each(io, root, *changes, args.flag("apply"), args.get("confirm"));
}

}  // namespace

VORN_REGISTER_HANDLER("workflow items migrate", workflow_items_migrate);

}  // namespace vorn::cli
