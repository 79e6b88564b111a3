// The workflow commands over the derived ledger: ledger, index, render-ledger, list,
// graph, get and get-section.
#include "cli/cli.hpp"
#include "cli/paths.hpp"
#include "core/atomic_write.hpp"
#include "core/outcome.hpp"
#include "core/workflow/ledger.hpp"
#include "core/workflow/registry.hpp"
#include "core/workspace.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;

fs::path project_root(const Args& args) { return to_abs_lexical(args.get_or("root", ".")); }

// Prints a ledger report; a ledger that could not be written (a lock that could not be
// taken included) fails the command with the prefix, then the report's `error`.
// A document folder that cannot be listed fails it before any report, with the reader's
// error as it stands.
Status print_ledger_report(const Result<Reported>& written, Io& io) {
  if (!written) return written.failure();
  io.print_json(written->report);
  if (written->failure) return prefixed("ledger-write-failed: ", *written->failure);
  return {};
}

Status run_ledger(const Args& args, Io& io, const char* refusal) {
  bool rebuild = args.flag("rebuild"), incremental = args.flag("incremental"), apply = args.flag("apply");
  if (rebuild && incremental) return err("use either --rebuild or --incremental, not both");
  fs::path root = project_root(args);
  const workspace::LocalFs local(root);
  if (rebuild) return print_ledger_report(workflow_ledger::rebuild_ledger(local, root, apply), io);
  if (incremental) return print_ledger_report(workflow_ledger::update_ledger_incremental(local, root, apply), io);
  if (apply) return print_ledger_report(workflow_ledger::rebuild_ledger(local, root, true), io);
  return err(refusal);
}

Status workflow_ledger_cmd(const Args& args, Io& io) {
  return run_ledger(args, io, "specify --rebuild or --incremental with --apply");
}

Status workflow_index_cmd(const Args& args, Io& io) {
  if (args.flag("emit-registry")) {
    if (!args.flag("dry-run"))
      return err("index --emit-registry requires --dry-run (registry apply is out of scope for F-0012)");
    auto emitted = workflow_registry::emit_registry(project_root(args), false);
    if (!emitted) return emitted.failure();
    io.print_json(*emitted);
    return {};
  }
  return run_ledger(args, io, "specify --rebuild, --incremental, and/or --emit-registry");
}

Status workflow_render_ledger_cmd(const Args& args, Io& io) {
  const workspace::LocalFs local(project_root(args));
  auto rendered = workflow_ledger::render_ledger(local, project_root(args));
  if (!rendered) return rendered.failure();
  const std::string& md = *rendered;
  auto out = args.get("out");
  if (!out) {
    io.print(md);
    return {};
  }
  // The --out file is the user's own target, relative to the current directory and
  // possibly outside the project: it is written in the directory it names, which must
  // exist (none is created); a failure is the system's own description.
  fs::path target = to_abs_lexical(fs::path(*out));
  atomic_write::WriteOptions opts;
  opts.create_parents = false;
  opts.system_error_only = true;
  opts.refuse_link_to_non_regular = true;
  if (Status st = atomic_write::write_file(target.parent_path(), target.filename(), md, opts); !st) {
    // A device, FIFO, socket or directory named by --out (or by a link there) stays as it is.
    if (st.kind() == ErrorKind::target_not_regular)
      return err(ErrorKind::target_not_regular, "not a regular file: " + *out);
    return st;
  }
  Json report = Json::object();
  report["written"] = *out;
  io.print_compact(report);
  return {};
}

Status workflow_list_cmd(const Args& args, Io& io) {
  const workspace::LocalFs local(project_root(args));
  auto nodes = workflow_ledger::list_nodes(local, project_root(args), args.get("status"));
  if (!nodes) return nodes.failure();
  io.print_json(*nodes);
  return {};
}

Status workflow_graph_cmd(const Args& args, Io& io) {
  const workspace::LocalFs local(project_root(args));
  auto g = workflow_ledger::graph(local, project_root(args));
  if (!g) return g.failure();
  io.print_compact(*g);
  return {};
}

Status workflow_get_cmd(const Args& args, Io& io) {
  auto meta = workflow_ledger::get_meta(project_root(args), args.get_or("id", ""));
  if (!meta) return meta.failure();
  io.print_json(*meta);
  return {};
}

Status workflow_get_section_cmd(const Args& args, Io& io) {
  auto section = workflow_ledger::get_section(project_root(args), args.get_or("id", ""), args.get_or("section", ""));
  if (!section) return section.failure();
  io.print_json(*section);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow ledger", workflow_ledger_cmd);
VORN_REGISTER_HANDLER("workflow index", workflow_index_cmd);
VORN_REGISTER_HANDLER("workflow render-ledger", workflow_render_ledger_cmd);
VORN_REGISTER_HANDLER("workflow list", workflow_list_cmd);
VORN_REGISTER_HANDLER("workflow graph", workflow_graph_cmd);
VORN_REGISTER_HANDLER("workflow get", workflow_get_cmd);
VORN_REGISTER_HANDLER("workflow get-section", workflow_get_section_cmd);

}  // namespace vorn::cli
