// workflow registry emit: exports the promoted documents to the promoted registry.
#include "cli/cli.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/registry.hpp"

namespace vorn::cli {

namespace {

// --confirm is accepted and compared with nothing: the export is a derived file.
Status workflow_registry_emit_cmd(const Args& args, Io& io) {
  auto emitted = workflow_registry::emit_registry(workflow::project_root(args), args.flag("apply"));
  if (!emitted) return emitted.failure();
  const Json& report = *emitted;
  workflow::print_pretty(io, report);
  if (auto st = report.find("status"); st != report.end() && *st == "fail") {
    return err("registry-write-failed: " + string_member_or(report, "error"));
  }
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow registry emit", workflow_registry_emit_cmd);

}  // namespace vorn::cli
