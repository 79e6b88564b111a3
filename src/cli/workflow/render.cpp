// The workflow command `render`: one document as a Markdown page, or its report as JSON.
#include "cli/cli.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/render.hpp"

namespace vorn::cli {

namespace {

Status workflow_render_cmd(const Args& args, Io& io) {
  const std::string format = args.get_or("format", "md");
  auto rendered = workflow_render::render_document(workflow::project_root(args), args.get_or("id", ""), format);
  if (!rendered) return rendered.failure();
  const Json& report = *rendered;
  // Only the exact word "md" prints the page itself; every other format prints the report,
  // so "json" shows the page inside it and "html" the deferred answer.
  if (format == "md")
    workflow::print_markdown_member(io, report);
  else
    workflow::print_pretty(io, report);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow render", workflow_render_cmd);

}  // namespace vorn::cli
