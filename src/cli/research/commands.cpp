// `research ledger`, `research render-ledger`, `docs tree-report`, `terminology report`
// and `terminology add-draft`.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli/cli.hpp"
#include "cli/paths.hpp"
#include "core/atomic_write.hpp"
#include "core/outcome.hpp"
#include "core/research/add_term.hpp"
#include "core/research/docs.hpp"
#include "core/research/ledger.hpp"
#include "core/research/terminology.hpp"
#include "core/workspace.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;

// The project root of --root (the current directory by default), made absolute; the
// entry has refused a root that is not an existing directory.
fs::path root_of(const Args& args) { return to_abs_lexical(args.get_or("root", ".")); }

// The failed-write form of the research ledger (a lock that could not be taken
// included): the prefix, then the writer's error, which the printed report holds too.
Error research_write_failure(const Error& error) { return prefixed("research-ledger-write-failed: ", error); }

Status research_ledger_cmd(const Args& args, Io& io) {
  const bool rebuild = args.flag("rebuild");
  const bool incremental = args.flag("incremental");
  const bool apply = args.flag("apply");
  auto id = args.get("id");
  if (rebuild && incremental) return err("use either --rebuild or --incremental, not both");
  if (!rebuild && incremental && !id) return err("--id R-VORN-#### is required with --incremental");
  if (!rebuild && !incremental && !apply) return err("specify --rebuild or --incremental with --apply");

  const fs::path root = root_of(args);
  const workspace::LocalFs reader(root);
  if (incremental) {
    auto r = research_ledger::update_ledger_incremental_text(reader, root, *id, apply);
    if (!r) return r.failure();  // a folder that cannot be listed, before any report
    io.print(r->text);
    io.print("\n");
    if (apply && r->write_error) return research_write_failure(*r->write_error);
    return {};
  }
  auto rebuilt = research_ledger::rebuild_ledger(reader, root, rebuild ? apply : true);
  if (!rebuilt) return rebuilt.failure();
  io.print_json(rebuilt->report);
  // A failed write is the one failing outcome; not-found and metadata failures are reports.
  if (apply && rebuilt->failure) return research_write_failure(*rebuilt->failure);
  return {};
}

// Writes the README text to `out` as typed, into the directory that path names, which
// must exist already. The error is the system's description alone.
Status write_out(const fs::path& out, const std::string& content) {
  fs::path dir = out.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    if (ec) return err(ec.message());
    return err(std::strerror(fs::exists(dir, ec) ? ENOTDIR : ENOENT));
  }
  if (out.filename().empty() || out.filename() == "." || out.filename() == "..") return err(std::strerror(EISDIR));
  atomic_write::WriteOptions opts;
  opts.refuse_link_to_non_regular = true;
  auto st = atomic_write::write_file(fs::absolute(dir, ec), out.filename(), content, opts);
  if (st) return {};
  // A device, FIFO, socket or directory named by --out (or by a link there) stays as it is.
  if (st.kind() == ErrorKind::target_not_regular)
    return err(ErrorKind::target_not_regular, "not a regular file: " + out.string());
  // The shared writer prefixes "write {path}: "; only the system's text is shown.
  const std::string& msg = st.error();
  size_t colon = msg.rfind(": ");
  if (st.kind() == ErrorKind::write_failed && colon != std::string::npos)
    return err(ErrorKind::write_failed, msg.substr(colon + 2));
  return st;
}

Status research_render_ledger(const Args& args, Io& io) {
  const fs::path root = root_of(args);
  const workspace::LocalFs reader(root);
  std::vector<research_ledger::Finding> left_out;
  auto rendered = research_ledger::render_ledger(reader, root, &left_out);
  if (!rendered) return rendered.failure();
  const std::string& readme = *rendered;
  // A document the table leaves out (over the read limit) is named, never dropped in silence.
  for (const auto& f : left_out) io.err += f.message + "\n";
  auto out = args.get("out");
  if (!out) {
    io.print(readme);
    return {};
  }
  auto st = write_out(fs::path(*out), readme);
  if (!st) return st;
  Json answer = Json::object();
  answer["written"] = *out;
  io.print_compact(answer);
  return {};
}

Status docs_tree_report(const Args& args, Io& io) {
  const fs::path root = root_of(args);
  const workspace::LocalFs reader(root);
  auto reported = research_docs::tree_report(reader, root);
  if (!reported) return reported.failure();
  const Json& report = *reported;
  io.print_json(report);
  auto s = report.find("status");
  if (s != report.end() && s->is_string() && s->get<std::string>() == "fail")
    return err("[vorn-docs] FAIL: docs tree has error-level findings");
  return {};
}

Status terminology_report(const Args& args, Io& io) {
  const fs::path root = root_of(args);
  const workspace::LocalFs reader(root);
  Json report = research_terminology::report(reader, root);
  io.print_json(report);
  auto s = report.find("summary");
  if (s != report.end() && s->is_object()) {
    auto h = s->find("hardFail");
    if (h != s->end() && h->is_boolean() && h->get<bool>())
      return err("[vorn-terminology] FAIL: terminology governance has errors");
  }
  return {};
}

Status terminology_add_draft(const Args& args, Io& io) {
  research_add_term::AddTermInput in;
  in.term = args.get_or("term", "");
  in.summary = args.get_or("summary", "");
  in.sources = args.all("source");
  in.authorities = args.all("authority");
  in.scope = args.get_or("scope", "unknown");
  in.source_type = args.get_or("source-type", "manual");
  auto proposal = research_add_term::build_add_term_proposal(in);
  if (!proposal) return proposal.failure();
  io.print_json(*proposal);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("research ledger", research_ledger_cmd);
VORN_REGISTER_HANDLER("research render-ledger", research_render_ledger);
VORN_REGISTER_HANDLER("docs tree-report", docs_tree_report);
VORN_REGISTER_HANDLER("terminology report", terminology_report);
VORN_REGISTER_HANDLER("terminology add-draft", terminology_add_draft);

}  // namespace vorn::cli
