// workflow parse, workflow fmt and workflow items audit.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "cli/paths.hpp"
#include "core/atomic_write.hpp"
#include "core/journal.hpp"
#include "core/doc_lookup.hpp"
#include "core/file_read.hpp"
#include "core/outcome.hpp"
#include "core/text.hpp"
#include "core/workflow/doc.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/items.hpp"
#include "core/workflow/parse.hpp"
#include "core/workspace.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;

fs::path project_root(const Args& args) { return to_abs_lexical(args.get_or("root", ".")); }

// The Feature and Step JSON documents directly under docs/.vorn/draft and
// docs/.vorn/steps, in path order; the error of a folder that cannot be listed.
Result<std::vector<fs::path>> collect_json_paths_for_fmt(const fs::path& root) {
  auto out = workflow_doc::list_document_files(root, [](const fs::path& p) {
    const std::string name = p.filename().string();
    return text::is_valid_utf8(name) && text::ends_with(name, ".json") &&
           (text::starts_with(name, "F-VORN-") || text::starts_with(name, "S-VORN-")) && name.size() > 7 + 5;
  });
  if (!out) return out;
  std::stable_sort(out->begin(), out->end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  return out;
}

// The project lock of a command that rewrites documents, or the refusal naming the lock
// file as the guarded apply does.
Result<journal::Lock> lock_for_writes(const fs::path& root) {
  auto l = journal::lock_project(root);
  if (l) return l;
  return journal::lock_refusal(l.failure());
}

// Temporary files a killed writer left in the document folders go before new ones are
// written (also when this run writes nothing there).
void sweep_document_folders(const fs::path& root) {
  for (const char* dir : {"docs/.vorn/draft", "docs/.vorn/steps"}) atomic_write::sweep_beneath(root, dir);
}

Status workflow_parse_cmd(const Args& args, Io& io) {
  const fs::path root = project_root(args);
  // Writing documents holds the project lock, as every other writer does, so that no
  // apply runs between this command's reads and its renames.
  // The documents of --all are listed before the lock is taken: a folder that cannot be
  // listed refuses the run with nothing written.
  std::optional<std::vector<fs::path>> candidates;
  if (args.flag("all")) {
    auto listed = workflow_parse::markdown_documents(root);
    if (!listed) return listed.failure();
    candidates = std::move(*listed);
  }
  std::optional<journal::Lock> lock;
  if (args.flag("apply")) {
    auto l = lock_for_writes(root);
    if (!l) return l.failure();
    lock.emplace(std::move(*l));
  }
  if (candidates) {
    const Json report = workflow_parse::parse_all_from_md(root, *candidates, args.flag("apply"));
    io.print_json(report);
    if (report.value("status", "") != "ok") return err("parse-all-failed");
    return {};
  }
  auto from = args.get("from-md");
  if (!from) return err("specify --from-md <path> or --all");
  if (args.flag("apply")) {
    std::optional<fs::path> out;
    if (auto o = args.get("out")) out = fs::path(*o);
    auto written = workflow_parse::write_parsed_json(root, fs::path(*from), out);
    if (!written) return err("parse-failed: " + written.error());
    Json report = Json::object();
    report["status"] = "ok";
    report["written"] = text::sanitize_utf8(written->string());
    io.print_json(report);
    return {};
  }
  auto doc = workflow_parse::parse_from_md(root, fs::path(*from));
  if (!doc) return err("parse-failed: " + doc.error());
  io.print(workflow_fmt::to_canonical_string(*doc));
  io.print("\n");
  return {};
}

Status workflow_fmt_cmd(const Args& args, Io& io) {
  const fs::path root = project_root(args);
  std::vector<fs::path> paths;
  if (auto id = args.get("id")) {
    auto found = doc_lookup::find_document_path(root, *id);
    if (!found) return found.failure();
    if (*found) paths.push_back(**found);
  } else {
    auto listed = collect_json_paths_for_fmt(root);
    if (!listed) return listed.failure();
    paths = std::move(*listed);
  }
  const bool check = args.flag("check");
  bool failed = false;
  // Rewriting documents holds the project lock, so no apply is between its renames.
  std::optional<journal::Lock> lock;
  if (!check && !paths.empty()) {
    auto l = lock_for_writes(root);
    if (!l) return l.failure();
    lock.emplace(std::move(*l));
    sweep_document_folders(root);
  }
  // Every document is read and formatted, and every target looked at, before the first
  // write: a document that does not parse, or one that cannot be replaced, leaves all of
  // them as they were.
  std::vector<std::pair<fs::path, std::string>> writes;
  const workspace::LocalFs project(root);
  for (const auto& p : paths) {
    file_read::FileRead read = project.read_file(p);
    if (!read.ok()) {
      if (read.failure == file_read::Failure::outside_root || read.error == 0) return err(file_read::failure_text(read, p));
      return err(std::error_code(read.error, std::generic_category()).message());
    }
    const std::string* bytes = &read.bytes;
    Json doc;
    std::string error;
    if (!parse_json(*bytes, doc, error)) return err(error);
    Json prepared = workflow_fmt::prepare_document(std::move(doc));
    if (check) {
      if (!workflow_fmt::is_canonical(*bytes, prepared)) {
        io.err += "not canonical: " + text::sanitize_utf8(p.string()) + "\n";
        failed = true;
      }
      continue;
    }
    if (auto c = atomic_write::check_target(root, p, atomic_write::WriteUse::replace); !c) return c;
    writes.emplace_back(p, workflow_fmt::to_canonical_string(prepared));
  }
  // A failed write names the document as the other writers of the project do.
  atomic_write::WriteOptions opts;
  opts.system_error_only = true;
  for (const auto& [p, content] : writes) {
    auto st = atomic_write::write_file(root, p, content, opts);
    if (!st) {
      if (is_blocked_target(st.kind())) return st;
      const std::string rel = text::sanitize_utf8(p.lexically_relative(root).generic_string());
      return write_failed_at(rel, st.failure());
    }
  }
  if (failed) return err("fmt-check-failed");
  return {};
}

Status workflow_items_audit_cmd(const Args& args, Io& io) {
  if (!args.flag("prose-blob")) return err("items audit requires --prose-blob");
  auto audit = workflow_items::items_audit_prose(project_root(args));
  if (!audit) return audit.failure();
  io.print_json(*audit);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow parse", workflow_parse_cmd);
VORN_REGISTER_HANDLER("workflow fmt", workflow_fmt_cmd);
VORN_REGISTER_HANDLER("workflow items audit", workflow_items_audit_cmd);

}  // namespace vorn::cli
