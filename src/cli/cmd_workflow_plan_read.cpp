// The workflow command `plan-read`: the read plan as JSON or as its Markdown text.
#include "cli/cli.hpp"
#include "cli/paths.hpp"
#include "core/workflow_plan_read.hpp"
#include "core/workspace.hpp"

namespace vorn::cli {

namespace {

Status workflow_plan_read_cmd(const Args& args, Io& io) {
  const std::string format = args.get_or("format", "json");
  workspace::LocalFs local;
  Json report = workflow_plan_read::plan_read(local, to_abs_lexical(args.get_or("root", ".")),
                                              args.get_or("id", ""), format);
  auto md = report.find("markdown");
  if (format == "markdown" && md != report.end() && md->is_string()) {
    io.print(md->get<std::string>());
    io.print("\n");
  } else {
    io.print_json(report);
  }
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow plan-read", workflow_plan_read_cmd);

}  // namespace vorn::cli
