#include "core/workflow/href.hpp"

#include <vector>

#include "core/apply.hpp"
#include "core/beneath.hpp"
#include "core/file_read.hpp"
#include "core/doc_lookup.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/workflow/applied.hpp"
#include "core/workflow/write.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_href {

namespace {

// The text of a file read as `r`: UTF-8, or the system's text for a failed read (one that
// may have found the file: its path `shown` and the system's text).
Result<std::string> utf8_of(file_read::FileRead r, const fs::path& file, const std::string& shown) {
  if (r.failure == file_read::Failure::io) return beneath::read_failure(shown, r.error);
  if (!r.ok()) return err(r.error ? file_read::os_error(r.error) : file_read::failure_text(r, file));
  if (!text::is_valid_utf8(r.bytes)) return err("stream did not contain valid UTF-8");
  return std::move(r.bytes);
}

// Only an extension of exactly "json": ".json" alone is a name without extension.
bool has_json_extension(const fs::path& p) { return p.extension() == ".json"; }

Json base_report() {
  Json r = Json::object();
  r["report"] = "workflow-href-fix";
  return r;
}

}  // namespace

std::string fix_md_hrefs(std::string_view text) {
  static const auto re = regex::Regex::must(R"re("href"\s*:\s*"([^"]+\.md)")re");
  std::string out;
  size_t last = 0;
  for (const auto& m : re.find_all(text)) {
    out.append(text.substr(last, m.start() - last));
    out.append("\"href\": \"").append(text::replace_all(m.str(1), ".md", ".json")).append("\"");
    last = m.end();
  }
  out.append(text.substr(last));
  return out;
}

namespace {

// The files named "*.json" directly in docs/.vorn/draft and then docs/.vorn/steps, in
// listing order. A folder linked out of the project holds none of its documents; one
// that is there and cannot be listed is the reader's error for it.
Result<std::vector<fs::path>> document_files(const workspace::LocalFs& project, const fs::path& root) {
  std::vector<fs::path> files;
  for (const char* dir : {"docs/.vorn/draft", "docs/.vorn/steps"}) {
    const fs::path d = root / dir;
    auto names = project.list_names(d);
    if (!names) return names.failure();
    for (const auto& name : *names) {
      if (!text::is_valid_utf8(name)) return doc_lookup::name_not_utf8(dir, name);
      fs::path p = d / name;
      if (has_json_extension(p)) files.push_back(std::move(p));
    }
  }
  return files;
}

// One change per file of `files` whose text the rewrite changes.
Result<std::vector<apply::ControlledChange>> changes_of(const workspace::LocalFs& project, const fs::path& root,
                                                        const std::vector<fs::path>& files) {
  std::vector<apply::ControlledChange> changes;
  for (const auto& p : files) {
    // Read confined to the project: a document linked out of it is none of its own.
    // A FIFO in the folder reads as empty instead of hanging the run; a directory fails
    // with the system's text for it.
    file_read::Options opts;
    opts.fifo_reads_empty = true;
    file_read::FileRead read = project.read_file(p, opts);
    if (read.failure == file_read::Failure::outside_root) continue;
    auto content = utf8_of(std::move(read), p, paths::rel(root, p));
    if (!content) return content.failure();
    std::string fixed = fix_md_hrefs(*content);
    if (fixed == *content) continue;
    changes.push_back(workflow_write::write_change(root, paths::rel(root, p), std::move(fixed), "workflow.href-fix"));
  }
  return changes;
}

}  // namespace

Result<Reported> href_fix_report(const fs::path& root, bool apply, const std::optional<std::string>& confirm) {
  const workspace::LocalFs project(root);
  auto files = document_files(project, root);
  if (!files) return files.failure();
  Reported out{base_report(), std::nullopt};
  Json& report = out.report;
  auto changes = changes_of(project, root, *files);
  if (!changes) {
    report["status"] = "fail";
    report["error"] = secrets::mask_text(changes.error());
    // The ledger is refreshed by every applied run, also one that found nothing to apply;
    // the run's own failure is the one it reports, the ledger's beside it in the report.
    if (apply) {
      if (auto ledger = workflow_write::post_write_ledger(root)) report["ledgerRefreshed"] = false;
    }
    out.failure = err(std::string(workflow_applied::kTag) + changes.error());
    return out;
  }
  report["status"] = "ok";
  if (changes->empty()) {
    report["changes"] = 0;
    report["message"] = "no .md href found";
    // A ledger that could not be refreshed fails the run: it never answers "ok".
    if (apply) {
      if (auto ledger = workflow_write::post_write_ledger(root)) {
        report["status"] = "fail";
        report["ledgerRefreshed"] = false;
        report["error"] = secrets::mask_text(ledger->message);
        out.failure = workflow_applied::ledger_failure(*ledger);
      }
    }
    return out;
  }
  report["mode"] = apply ? "apply" : "dry-run";
  report["changes"] = changes->size();
  if (!apply) {
    Json list = Json::array();
    for (const auto& c : *changes) {
      auto proposal = c.to_proposal_json();
      if (!proposal) return proposal.failure();
      list.push_back(std::move(*proposal));
    }
    report["proposals"] = std::move(list);
    return out;
  }
  auto run = workflow_applied::apply_each(root, *changes, confirm.value_or(""));
  Json results = Json::array();
  for (auto& each : run.results) results.push_back(std::move(each.report));
  report["results"] = std::move(results);
  // The applied changes stay when the ledger cannot follow them; the report says so.
  if (!run.ledger_refreshed) report["ledgerRefreshed"] = false;
  out.failure = std::move(run.failure);
  return out;
}

}  // namespace vorn::workflow_href
