// The workflow migrations: the layout ones (migrate-layout flattens the Archive folders,
// migrate-layout-v3 moves docs/workflow into docs/.vorn and docs/research), the schema
// ones (migrate-schema-v4, migrate-schema-v5) and the umbrella migrate-schema. Each
// prints its report; an applied migration with a refused or failed write (listed in the
// report's `failedWrites`) fails.
#include <filesystem>

#include "cli/cli.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/migrate.hpp"

namespace vorn::cli {

namespace {

using Migration = Result<Reported> (*)(const workspace::WorkspaceReader& reader, const std::filesystem::path& root,
                                      bool apply);

// The one handler of every migration: run it on the project, print its report, fail on
// its first failed write.
template <Migration migrate>
Status run_migration(const Args& args, Io& io) {
  return workflow::print_outcome(io, migrate(workflow::project_fs(args), workflow::project_root(args), args.flag("apply")));
}

// --all runs the whole version-5 migration; a single --id is not migrated yet and only
// answers a fixed report saying so, whatever --apply says.
Status run_migrate_schema(const Args& args, Io& io) {
  if (args.flag("all")) return run_migration<workflow_migrate::migrate_schema_v5>(args, io);
  auto id = args.get("id");
  if (!id) return err("migrate-schema requires --id or --all");
  Json report = Json::object();
  report["report"] = "workflow-migrate-schema";
  report["status"] = "ok";
  report["id"] = *id;
  report["message"] = "single-id migrate dispatches to v5 tree migrate when --all; use --all for now";
  workflow::print_pretty(io, report);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow migrate-layout", run_migration<workflow_migrate::migrate_layout>);
VORN_REGISTER_HANDLER("workflow migrate-layout-v3", run_migration<workflow_migrate::migrate_layout_v3>);
VORN_REGISTER_HANDLER("workflow migrate-schema-v4", run_migration<workflow_migrate::migrate_schema_v4>);
VORN_REGISTER_HANDLER("workflow migrate-schema-v5", run_migration<workflow_migrate::migrate_schema_v5>);
VORN_REGISTER_HANDLER("workflow migrate-schema", run_migrate_schema);

}  // namespace vorn::cli
