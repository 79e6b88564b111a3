// The workflow command `plan-read`: the read plan as JSON or as its Markdown text.
#include "cli/cli.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/plan_read.hpp"

namespace vorn::cli {

namespace {

Status workflow_plan_read_cmd(const Args& args, Io& io) {
  const std::string format = args.get_or("format", "json");
  auto planned = workflow_plan_read::plan_read(workflow::project_fs(args), workflow::project_root(args),
                                               args.get_or("id", ""), format);
  if (!planned) return planned.failure();
  const Json& report = *planned;
  if (format == "markdown")
    workflow::print_markdown_member(io, report);
  else
    workflow::print_pretty(io, report);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow plan-read", workflow_plan_read_cmd);

}  // namespace vorn::cli
