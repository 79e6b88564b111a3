/*
 * Audits the paths that the workflow ledger records for promoted steps and returns one JSON
 * report. The ledger is read and parsed first, and a failure there ends the audit with a single
 * finding. Otherwise the entries are judged one by one into a shared list, from which status and
 * counts are derived at the end. Failed reads become findings, so the caller has no separate error
 * to handle.
 */
#include "core/workflow/closure.hpp"

#include "core/text.hpp"

namespace vorn::workflow_closure {

namespace {

const char* const kLedgerRel = "docs/.vorn/workflow-ledger.json";

Json summary(size_t n) { return Json{{"errors", n}, {"warnings", 0}, {"total", n}}; }

}  // namespace

Json finding_json(Finding f) { return workflow_validate::finding_json(std::move(f)); }

Json audit(const workspace::WorkspaceReader& reader, const std::filesystem::path& root) {
  Json r = Json::object();
  r["report"] = "workflow-closure-integrity";
  // A path may hold bytes that are not valid UTF-8, which would make serialising the report fail.
  const std::string root_text = text::sanitize_utf8(root.string());
  auto read = workspace::read_text_or_failure(reader, root / kLedgerRel, kLedgerRel);
  if (!read) {
    r["root"] = root_text;
    r["status"] = "fail";
    r["summary"] = summary(1);
    r["findings"] = Json::array({workflow_closure::finding_json(workflow_validate::read_failed_finding(kLedgerRel, read.failure()))});
    return r;
  }
  auto ledger = parse_json(read->value_or(""));
  if (!ledger) {
    r["root"] = root_text;
    r["status"] = "fail";
    r["summary"] = summary(1);
    r["findings"] = Json::array({workflow_closure::finding_json(
        Finding{"ledger-missing", kLedgerRel, "workflow-ledger.json missing or invalid",
                "Run `vorn workflow ledger --rebuild --apply`."})});
    return r;
  }
  auto entries = ledger->is_object() ? ledger->find("entries") : ledger->end();
  if (!ledger->is_object() || entries == ledger->end() || !entries->is_object()) {
    r["status"] = "fail";
    r["findings"] = Json::array();
    return r;
  }
  Json findings = Json::array();
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    const Json& e = it.value();
    if (!e.is_object()) continue;
    auto kind = e.find("kind"), status = e.find("status"), path = e.find("path");
    // Other entries are passed over without a finding. Each iterator is compared with end before
    // it is read.
    if (kind == e.end() || *kind != "step" || status == e.end() || *status != "promoted" || path == e.end() ||
        !path->is_string())
      continue;
    const std::string& id = it.key();
    const std::string p = path->get<std::string>();
    // An entry gives at most one finding, the first that fits: `docs/.vorn/steps/Archive/a.json`
    // is reported for Archive although its prefix is accepted. The disk is consulted only for
    // paths that pass both text tests.
    if (text::contains(p, "/Archive/"))
      findings.push_back(workflow_closure::finding_json(
          Finding{"promoted-step-archive-path", kLedgerRel,
                  "Promoted step `" + id + "` ledger path still points to Archive: `" + p + "`",
                  "Run migrate-layout and rebuild ledger."}));
    else if (!text::starts_with(p, "docs/.vorn/steps/"))
      findings.push_back(workflow_closure::finding_json(Finding{
          "promoted-step-invalid-path", kLedgerRel, "Promoted step `" + id + "` path not under Steps/: `" + p + "`",
          "Fix Step location or rebuild ledger."}));
    else if (auto there = reader.regular_file(root / p); !there)
      findings.push_back(workflow_closure::finding_json(workflow_validate::read_failed_finding(p, there.failure())));
    else if (!*there && !reader.exists(root / p))
      findings.push_back(workflow_closure::finding_json(Finding{
          "ledger-path-missing", kLedgerRel, "Ledger entry `" + id + "` points to missing file: `" + p + "`",
          "Restore Step JSON or rebuild ledger."}));
  }
  r["root"] = root_text;
  r["status"] = findings.empty() ? "report-only" : "fail";
  // Counted before the list is moved into the report below.
  r["summary"] = summary(findings.size());
  r["findings"] = std::move(findings);
  return r;
}

}  // namespace vorn::workflow_closure
