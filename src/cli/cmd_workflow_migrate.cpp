// The workflow schema migrations: migrate-schema-v4 and migrate-schema-v5. Each prints its
// report and succeeds whatever the report holds.
#include "cli/cli.hpp"
#include "core/atomic_write.hpp"
#include "core/workflow_migrate.hpp"
#include "core/workspace.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;

fs::path migrate_root(const Args& args) {
  fs::path root = args.get_or("root", ".");
  if (root.is_relative()) root = fs::current_path() / root;
  return atomic_write::lexically_normal(root);
}

Status run_migrate_schema_v4(const Args& args, Io& io) {
  workspace::LocalFs local;
  io.print_json(workflow_migrate::migrate_schema_v4(local, migrate_root(args), args.flag("apply")));
  return {};
}

Status run_migrate_schema_v5(const Args& args, Io& io) {
  workspace::LocalFs local;
  io.print_json(workflow_migrate::migrate_schema_v5(local, migrate_root(args), args.flag("apply")));
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow migrate-schema-v4", run_migrate_schema_v4);
VORN_REGISTER_HANDLER("workflow migrate-schema-v5", run_migrate_schema_v5);

}  // namespace vorn::cli
