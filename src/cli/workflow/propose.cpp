// The workflow commands that propose a new Feature or Step document.
#include "cli/cli.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/propose.hpp"

namespace vorn::cli {

namespace {

// No option is checked here: a missing --feature-id, --title or --summary goes on as an empty
// string, while --owner becomes "unknown" and --next-handoff "design".
Status run_propose_feature(const Args& args, Io& io) {
  return workflow::emit_change(
      args, io,
      workflow_propose::propose_feature(workflow::project_root(args), args.get_or("feature-id", ""),
                                        args.get_or("title", ""), args.get_or("owner", "unknown"),
                                        args.get_or("summary", ""), args.get_or("next-handoff", "design")));
}

// The options are passed by position, all as text, so their order must follow propose_step: the
// source feature comes before the title. Without --next-handoff a Step hands off to "implement",
// where a Feature goes to "design".
Status run_propose_step(const Args& args, Io& io) {
  return workflow::emit_change(
      args, io,
      workflow_propose::propose_step(workflow::project_root(args), args.get_or("step-id", ""),
                                     args.get_or("source-feature", ""), args.get_or("title", ""),
                                     args.get_or("owner", "unknown"), args.get_or("next-handoff", "implement")));
}

}  // namespace

VORN_REGISTER_HANDLER("workflow propose-feature", run_propose_feature);
VORN_REGISTER_HANDLER("workflow propose-step", run_propose_step);

}  // namespace vorn::cli
