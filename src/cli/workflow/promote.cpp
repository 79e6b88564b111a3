// The workflow command that promotes a reviewed Step.
#include "cli/cli.hpp"
#include "cli/workflow/frame.hpp"
#include "core/utc_time.hpp"
#include "core/workflow/promote.hpp"

namespace vorn::cli {

namespace {

Status run_promote(const Args& args, Io& io) {
  std::optional<std::string> summary;
  if (args.has("validation-summary")) summary = args.get_or("validation-summary", "");
  // Without --promoted-at the promotion records today's UTC date.
  std::string promoted_at = args.has("promoted-at") ? args.get_or("promoted-at", "")
                                                     : utc_time::now_millis_text().substr(0, 10);
  auto change = workflow_promote::promote_change(workflow::project_fs(args), workflow::project_root(args),
                                                 args.get_or("target", ""), summary, promoted_at);
  // A Steps folder that cannot be listed is the reader's error as every command gives it:
  // no precondition of the Step was found to fail.
  if (!change && change.kind() == ErrorKind::unlistable) return change.failure();
  if (!change) return err("blocked-with-reason(promote-precondition): " + change.error());
  return workflow::emit_change(args, io, std::move(*change));
}

}  // namespace

VORN_REGISTER_HANDLER("workflow promote", run_promote);

}  // namespace vorn::cli
