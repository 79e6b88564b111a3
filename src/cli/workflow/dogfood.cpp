// workflow dogfood report: writes the placeholder metrics file of one task.
#include "cli/cli.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/dogfood.hpp"

namespace vorn::cli {

namespace {

Status workflow_dogfood_report_cmd(const Args& args, Io& io) {
  auto answer = workflow_dogfood::dogfood_report(workflow::project_root(args), args.get_or("task", ""));
  if (!answer) return answer.failure();
  workflow::print_pretty(io, *answer);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow dogfood report", workflow_dogfood_report_cmd);

}  // namespace vorn::cli
