/*
 * Checks the workflow tree and the ledger, and gathers what is wrong into one report. audit drives
 * the work: it walks the legacy folder, probes for retired files, adds the dual-format findings
 * and then compares the ledger's step plans with its entries. The helpers share one `findings`
 * vector, whose order becomes the report's order. A path that cannot be looked at becomes a
 * finding and the audit goes on, while a folder that cannot be listed ends it with an error and no
 * report.
 */
#include "core/workflow/layout.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "core/beneath.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/doc_lookup.hpp"

namespace vorn::workflow_layout {

namespace {

const char* const kLedgerRel = "docs/.vorn/workflow-ledger.json";

// The mode of what stands at `p` (links followed): 0 when nothing is there (ENOENT,
// ENOTDIR, a loop of links); a look that failed otherwise is its read-failed error, `p`
// shown relative to `root`.
Result<unsigned> mode_at(const fs::path& root, const fs::path& p) {
  struct stat st;
  // The mode of an existing object carries its type bits, so it is not 0, which leaves 0 free to
  // mean "not there".
  if (::stat(p.c_str(), &st) == 0) return static_cast<unsigned>(st.st_mode);
  // Saved at once, because later calls may overwrite errno.
  const int e = errno;
  if (beneath::is_absent(e) || e == ELOOP) return 0u;
  return beneath::read_failure(paths::rel(root, p), e);
}

// The mode of `p` for a check; a look that failed is its read-failed finding in `findings`
// and the mode 0 (nothing to check there), never a quiet "not there".
unsigned mode_or_finding(const fs::path& root, const fs::path& p, std::vector<Finding>& findings) {
  // With mode 0 both S_ISREG and S_ISDIR are false, so callers skip the path without a test of
  // their own.
  auto mode = mode_at(root, p);
  if (mode) return *mode;
  findings.push_back(workflow_validate::read_failed_finding(paths::rel(root, p), mode.failure()));
  return 0;
}
// Asking can add a finding as well as answer, so asking twice about one unreadable path would
// report it twice.
bool is_file(const fs::path& root, const fs::path& p, std::vector<Finding>& findings) {
  return S_ISREG(mode_or_finding(root, p, findings));
}
bool is_dir(const fs::path& root, const fs::path& p, std::vector<Finding>& findings) {
  return S_ISDIR(mode_or_finding(root, p, findings));
}

// The entries of `dir` (joined to it); the error of a folder that is there and cannot be
// listed shows it relative to the root.
Result<std::vector<fs::path>> list(const fs::path& root, const fs::path& dir) {
  auto names = workspace::list_names(dir, paths::rel(root, dir));
  if (!names) return names.failure();
  std::vector<fs::path> out;
  for (const auto& n : *names) out.push_back(dir / n);
  return out;
}

Status scan(const fs::path& root, const fs::path& dir, const regex::Regex& pattern, std::vector<Finding>& findings,
            std::set<fs::path>& seen) {
  // A directory reached twice (a symbolic link cycle) is scanned once.
  std::error_code ec;
  // Resolving links gives one key per real directory: a link inside `docs/workflow` that points
  // back to it yields the path already in `seen`, and the recursion stops there.
  fs::path canon = fs::canonical(dir, ec);
  if (ec) {
    // A folder whose path cannot be resolved for want of rights is not passed over.
    if (workspace::nothing_to_list(ec.value())) return {};
    return workspace::unlistable(paths::rel(root, dir), ec.value());
  }
  if (!seen.insert(canon).second) return {};
  auto listed = list(root, dir);
  if (!listed) return listed.failure();
  for (const auto& entry : *listed) {
    // Links are followed here, so linked directories are entered too; that is why `seen` is
    // needed.
    const unsigned mode = mode_or_finding(root, entry, findings);
    if (S_ISDIR(mode)) {
      // An error from a subfolder ends the whole walk; findings already added stay in the vector.
      if (Status st = scan(root, entry, pattern, findings, seen); !st) return st;
      continue;
    }
    std::string name = entry.filename().string();
    // UTF-8 is checked first, so the pattern and the report only get valid text; other names are
    // skipped.
    if (S_ISREG(mode) && text::is_valid_utf8(name) && pattern.is_match(name))
      findings.push_back(Finding{"legacy-workflow-residual", paths::rel(root, entry),
                                 "Production workflow JSON must not remain under `docs/workflow/` after layout v3 migration",
                                 "Run `vorn workflow migrate-layout-v3 --apply`."});
  }
  return {};
}

Finding ledger_finding(const char* code, std::string message, const char* fix) {
  return Finding{code, kLedgerRel, std::move(message), fix};
}

}  // namespace

Json finding_json(Finding f) { return workflow_validate::finding_json(std::move(f)); }

Status scan_legacy_dir(const fs::path& root, const fs::path& dir, const regex::Regex& pattern,
                       std::vector<Finding>& findings) {
  // Fresh for each call, so separate scans do not hide directories from one another.
  std::set<fs::path> seen;
  return scan(root, dir, pattern, findings, seen);
}

Result<std::vector<LayoutFinding>> audit_tier1_dual_format(const workspace::WorkspaceReader& reader,
                                                           const fs::path& root) {
  // At least four digits are needed: `F-VORN-0012-login.md` matches, `F-VORN-12.md` does not.
  static const auto md = regex::Regex::must(R"(^(F|S)-VORN-\d{4}.*\.md$)");
  std::vector<LayoutFinding> out;
  for (const char* d : {"docs/.vorn/draft", "docs/.vorn/steps"}) {
    fs::path dir = root / d;
    // Listing comes before the folder check, so a listing failure ends the call instead of
    // becoming a finding.
    auto listed = list(root, dir);
    if (!listed) return listed.failure();
    // A folder or an entry that could not be looked at is its read-failed finding, never
    // one that is not there.
    if (!is_dir(root, dir, out)) continue;
    const std::string dir_rel = paths::rel(root, dir);
    for (const auto& entry : *listed) {
      std::string name = entry.filename().string();
      // Tested before the file type, so such a name ends the call even when it belongs to a
      // folder.
      if (!text::is_valid_utf8(name)) return doc_lookup::name_not_utf8(dir_rel, name);
      if (!is_file(root, entry, out)) continue;
      // A matching Markdown file is reported even without a JSON twin. With `S-VORN-0001.md` and
      // `S-VORN-0001.json` side by side there are two findings, one from each branch; `notes.md`
      // beside `notes.json` gives only the second kind.
      if (md.is_match(name)) {
        out.push_back(Finding{"tier1-dual-format", dir_rel + "/" + name,
                              "Tier-1 production Markdown `" + name + "` must not coexist with JSON canonical",
                              "Remove the .md file; Tier-1 canonical extension is .json."});
      } else if (name.size() >= 5 && text::ends_with(name, ".json")) {
        // Only the last extension changes, so `a.b.json` looks for `a.b.md`.
        fs::path twin = entry;
        twin.replace_extension("md");
        // Three outcomes: a failed look is a finding, a twin that is there is a finding, and no
        // twin adds nothing. The failure must be tested before the value is read.
        auto twin_there = reader.regular_file(twin);
        if (!twin_there)
          out.push_back(workflow_validate::read_failed_finding(dir_rel + "/" + twin.filename().string(),
                                                               twin_there.failure()));
        else if (*twin_there)
          out.push_back(Finding{"tier1-dual-format", dir_rel + "/" + name,
                                "Dual-format basename: `" + name + "` and `" + twin.filename().string() + "` both exist",
                                "Delete the .md copy; keep .json as Tier-1 canonical."});
      }
    }
  }
  return out;
}

Result<Json> audit(const workspace::WorkspaceReader& reader, const fs::path& root) {
  std::vector<Finding> findings;
  const fs::path legacy = root / "docs/workflow";
  if (is_dir(root, legacy, findings)) {
    static const auto pattern = regex::Regex::must(R"(^(F|S)-VORN-\d{4}.*\.json$)");
    if (Status st = scan_legacy_dir(root, legacy, pattern, findings); !st) return st.failure();
  }
  // Needs no legacy folder: when that is absent the lookup yields mode 0 and nothing is added.
  if (is_file(root, legacy / "promoted-registry.md", findings))
    findings.push_back(Finding{"legacy-registry-residual", "docs/workflow/promoted-registry.md",
                               "promoted-registry.md is retired; use workflow-ledger.json",
                               "Run `vorn workflow migrate-layout-v3 --apply`."});
  if (is_file(root, root / "docs/.vorn/workflow-index.json", findings))
    findings.push_back(Finding{"legacy-index-residual", "docs/.vorn/workflow-index.json",
                               "workflow-index.json is retired; use workflow-ledger.json",
                               "Delete workflow-index.json after ledger migration."});
  if (fs::path p = legacy / ".vorn/workflow-index.json"; is_file(root, p, findings))
    findings.push_back(Finding{"legacy-index-residual", paths::rel(root, p),
                               "workflow-index.json is retired; use workflow-ledger.json",
                               "Run `vorn workflow migrate-layout-v3 --apply`."});
  auto dual = audit_tier1_dual_format(reader, root);
  // The error replaces the report, so the findings gathered so far are not returned.
  if (!dual) return dual.failure();
  for (auto& f : *dual) findings.push_back(std::move(f));

  // An unreadable ledger is that finding, never a project without one.
  auto read = workspace::read_text_or_failure(reader, root / kLedgerRel, kLedgerRel);
  if (!read) findings.push_back(workflow_validate::read_failed_finding(kLedgerRel, read.failure()));
  // Empty both for a missing ledger and for a failed read; either way the checks below are
  // skipped, and only the failed read has left a finding.
  if (const std::optional<std::string> bytes = read ? std::move(*read) : std::nullopt) {
    auto ledger = parse_json(*bytes);
    if (!ledger) {
      findings.push_back(ledger_finding("ledger-invalid-json", "workflow-ledger.json is not valid JSON",
                                        "Run `vorn workflow ledger --rebuild --apply`."));
    } else if (auto entries = ledger->is_object() ? ledger->find("entries") : ledger->end();
               ledger->is_object() && entries != ledger->end() && entries->is_object()) {
      // A ledger that parses but has no `entries` object adds no finding. Step entries are not
      // walked themselves, only looked up from the plans of features.
      for (auto it = entries->begin(); it != entries->end(); ++it) {
        const Json& e = it.value();
        if (!e.is_object()) continue;
        auto kind = e.find("kind");
        if (kind == e.end() || *kind != "feature") continue;
        const Json::json_pointer steps_ptr("/stepPlan/steps");
        // contains() is false when a level of the path is missing, so at() cannot throw here.
        if (!e.contains(steps_ptr) || !e.at(steps_ptr).is_array()) continue;
        const Json& steps = e.at(steps_ptr);
        const std::string& fid = it.key();
        auto st = e.find("status");
        // A draft may name steps that have no entry yet and needs no complete order; the source
        // check below applies to it all the same.
        const bool draft = st != e.end() && *st == "draft";
        for (const auto& s : steps) {
          if (!s.is_string()) continue;
          const std::string sid = s.get<std::string>();
          auto step = entries->find(sid);
          if (step != entries->end()) {
            // Stays null when the step entry is not an object or lacks the member; both count as a
            // mismatch, as does a value that is not a string.
            const Json* src = nullptr;
            if (step->is_object())
              if (auto sf = step->find("sourceFeatureId"); sf != step->end()) src = &*sf;
            if (!src || !src->is_string() || src->get<std::string>() != fid)
              findings.push_back(ledger_finding("step-plan-source-mismatch",
                                                "Step `" + sid + "` sourceFeatureId does not match Feature `" + fid + "`",
                                                "Fix sourceFeature.id in Step JSON and rebuild ledger."));
          } else if (!draft) {
            findings.push_back(ledger_finding("step-plan-orphan",
                                              "Feature `" + fid + "` stepPlan references missing step `" + sid + "`",
                                              "Ensure Step document exists and rebuild ledger."));
          }
        }
        // An empty plan has nothing to order, so it is left out.
        if (!draft && !steps.empty()) {
          const Json::json_pointer order_ptr("/stepPlan/computedOrder");
          // A missing order, or one that is not an array, counts as length 0 and so fails for this
          // non-empty plan.
          size_t order = e.contains(order_ptr) && e.at(order_ptr).is_array() ? e.at(order_ptr).size() : 0;
          // Only lengths are compared: 3 planned steps with 1 in computedOrder is a finding, while
          // 3 and 3 pass whatever they hold. Plan elements that are not strings were skipped above
          // but count here.
          if (order != steps.size())
            findings.push_back(ledger_finding(
                "step-plan-cycle", "Feature `" + fid + "` stepPlan has cycle or invalid DAG (computedOrder length mismatch)",
                "Fix Step dependencies or step-breakdown order."));
        }
      }
    }
  }

  Json r = Json::object();
  r["report"] = "workflow-layout";
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry.
  r["root"] = text::sanitize_utf8(root.string());
  r["status"] = findings.empty() ? "report-only" : "fail";
  // Each finding counts as an error, so 2 findings give errors 2, warnings 0, total 2 and the
  // status "fail".
  r["summary"] = Json{{"errors", findings.size()}, {"warnings", 0}, {"total", findings.size()}};
  Json a = Json::array();
  for (auto& f : findings) a.push_back(workflow_layout::finding_json(std::move(f)));
  r["findings"] = std::move(a);
  return r;
}

}  // namespace vorn::workflow_layout
