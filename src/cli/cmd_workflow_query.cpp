// The workflow command `query`: one value of one document, or a filtered node list.
#include "cli/cli.hpp"
#include "cli/paths.hpp"
#include "core/workflow_query.hpp"
#include "core/workspace.hpp"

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
  auto root = to_abs_lexical(args.get_or("root", "."));
  if (id && path) {
    io.print_json(workflow_query::query_document(root, *id, *path));
    return {};
  }
  if (id && !filter) return err("query requires --id and --path, or --filter");
  std::optional<std::string> kind, status;
  filter_pair(filter, kind, status);
  workspace::LocalFs local;
  io.print_json(workflow_query::query_filter(local, root, kind, status, args.all("fields")));
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow query", workflow_query_cmd);

}  // namespace vorn::cli
