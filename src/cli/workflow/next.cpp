// The workflow command `next`: the ranked next action as JSON or as a Markdown summary.
#include "cli/cli.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/next.hpp"

namespace vorn::cli {

namespace {

Status workflow_next_cmd(const Args& args, Io& io) {
  workflow_next::NextOptions opts;
  opts.scope = args.get_or("scope", "all");
  opts.feature = args.get("feature");
  opts.limit = args.u64("limit").value_or(10);
  opts.include_deferred = args.flag("include-deferred");
  auto next = workflow_next::next_actionable(workflow::project_fs(args), workflow::project_root(args), opts);
  if (!next) return next.failure();
  const Json& report = *next;
  if (args.get_or("format", "json") == "markdown")
    workflow::print_raw(io, workflow_next::next_markdown(report));
  else
    workflow::print_pretty(io, report);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow next", workflow_next_cmd);

}  // namespace vorn::cli
