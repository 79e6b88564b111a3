// workflow migrate-design: the read-only inventory of leftover "plan" stage tokens.
#include "cli/cli.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/design.hpp"

namespace vorn::cli {

namespace {

Status run_migrate_design(const Args& args, Io& io) {
  auto inventory = workflow_design::migrate_design_inventory(workflow::project_root(args));
  if (!inventory) return inventory.failure();
  workflow::print_pretty(io, *inventory);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow migrate-design", run_migrate_design);

}  // namespace vorn::cli
