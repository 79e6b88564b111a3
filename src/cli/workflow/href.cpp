// workflow href fix: rewrites `.md` hrefs of the JSON documents to `.json`, one
// controlled change per document file.
#include "cli/cli.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/href.hpp"

namespace vorn::cli {

namespace {

Status workflow_href_fix(const Args& args, Io& io) {
  // --dry-run wins over --apply: a run asked to be dry never writes.
  const bool apply = args.flag("apply") && !args.flag("dry-run");
  return workflow::print_outcome(io, workflow_href::href_fix_report(workflow::project_root(args), apply, args.get("confirm")));
}

}  // namespace

VORN_REGISTER_HANDLER("workflow href fix", workflow_href_fix);

}  // namespace vorn::cli
