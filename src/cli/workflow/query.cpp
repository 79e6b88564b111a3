// The workflow command `query`: one value of one document, or a filtered node list.
#include "cli/cli.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/query.hpp"

namespace vorn::cli {

namespace {

// "status=VALUE" filters by status, any other "NAME=VALUE" by kind; the value runs from the
// first "=" to the next one (or the end). A filter without "=" filters nothing.
void filter_pair(const std::optional<std::string>& filter, std::optional<std::string>& kind,
                 std::optional<std::string>& status) {
  if (!filter) return;
  size_t eq = filter->find('=');
  if (eq == std::string::npos) return;
  size_t next = filter->find('=', eq + 1);
  std::string value = filter->substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
  if (filter->rfind("status=", 0) == 0)
    status = std::move(value);
  else
    kind = std::move(value);
}

Status workflow_query_cmd(const Args& args, Io& io) {
  auto id = args.get("id");
  auto path = args.get("path");
  auto filter = args.get("filter");
  auto root = workflow::project_root(args);
  if (id && path) {
    auto answer = workflow_query::query_document(root, *id, *path);
    if (!answer) return answer.failure();
    workflow::print_pretty(io, *answer);
    return {};
  }
  if (id && !filter) return err("query requires --id and --path, or --filter");
  std::optional<std::string> kind, status;
  filter_pair(filter, kind, status);
  auto found = workflow_query::query_filter(workflow::project_fs(args), root, kind, status, args.all("fields"));
  if (!found) return found.failure();
  workflow::print_pretty(io, *found);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow query", workflow_query_cmd);

}  // namespace vorn::cli
