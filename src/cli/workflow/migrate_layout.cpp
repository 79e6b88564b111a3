// The workflow layout migrations: migrate-layout (flatten the Archive folders) and
// migrate-layout-v3 (move docs/workflow into docs/.vorn and docs/research). Each prints
// its report; an applied migration with a refused or failed write (listed in the report's
// `failedWrites`) fails.
#include "cli/cli.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/migrate.hpp"

namespace vorn::cli {

namespace {

Status run_migrate_layout(const Args& args, Io& io) {
  return workflow::print_outcome(io, workflow_migrate::migrate_layout(workflow::project_fs(args),
                                                                      workflow::project_root(args), args.flag("apply")));
}

Status run_migrate_layout_v3(const Args& args, Io& io) {
  return workflow::print_outcome(
      io, workflow_migrate::migrate_layout_v3(workflow::project_fs(args), workflow::project_root(args),
                                              args.flag("apply")));
}

}  // namespace

VORN_REGISTER_HANDLER("workflow migrate-layout", run_migrate_layout);
VORN_REGISTER_HANDLER("workflow migrate-layout-v3", run_migrate_layout_v3);

}  // namespace vorn::cli
