/*
 * Describes validation scopes by name and runs those that have a native check. Two constant tables
 * are searched separately by exact name: one holds descriptive text, the other pairs a check
 * function with the rule that judges its report. A run tries the native table first, calls the
 * check, applies the rule and wraps verdict and report together. A name without a native row falls
 * back to the description, marked as not executed. A check that returns an error skips both rule
 * and wrapper.
 */
#include "core/validation/validation.hpp"

#include <array>

#include "core/hirqap/validate.hpp"
#include "core/hooks/feedback.hpp"
#include "core/hooks/friction.hpp"
#include "core/intake/validate.hpp"
#include "core/research/docs.hpp"
#include "core/research/ledger.hpp"
#include "core/research/terminology.hpp"
#include "core/routing/coverage.hpp"
#include "core/workflow/closure.hpp"
#include "core/workflow/layout.hpp"
#include "core/workflow/lifecycle_audit.hpp"
#include "core/workflow/numbering.hpp"
#include "core/workflow/validate.hpp"

namespace vorn::validation {

namespace {

struct Scope {
  const char* name;
  const char* title;
  const char* source_script;
  // `N/A` in the rows that offer no npm command; explain passes that text on unchanged, so users
  // of the JSON must expect it.
  const char* npm;
  // An alias row gives the command of the scope it stands for: `workflow-archive` shows `--scope
  // workflow-layout`.
  const char* vorn;
  const char* expected_evidence;
};

// The size must equal the number of rows. A larger one would compile and leave rows of null
// pointers, which the comparisons and string copies below cannot take; a smaller one does not
// compile.
constexpr std::array<Scope, 28> kScopes = {{
    {"plugin-system", "Plugin system self-check orchestrator", "scripts/verify-plugin-system.mjs",
     "npm run verify:plugin-system", "vorn validation run --scope plugin-system",
     "All structural paths, manifest/MCP/hooks contracts and delegated sub-checks pass; final line reports all automated checks passed."},
    {"skill-router", "Skill router matrix and routing assertions", "scripts/test-skill-router.mjs",
     "npm run test:skill-router", "vorn validation run --scope skill-router",
     "routes.yaml validates, every skill maps to a route id, matrix cases match expected primary/companions and thresholds are met."},
    {"docs-tree", "Docs tree report-only governance checks", "scripts/check-docs-tree-report.mjs",
     "npm run check:docs-tree-report", "vorn docs tree-report --root .",
     "No error-level findings; `docs/ssot/` legacy-path-drift and raw-doc-reference-leak are errors; other warnings (missing-path, missing-link, guide-projection-policy-missing, non-ssot legacy-path-drift) are report-only."},
    {"feedback", "Plugin feedback ledger read-only check", "scripts/check-plugin-feedback.mjs", "npm run feedback:check",
     "vorn feedback check --root .",
     "Feedback corpus parses, no metadata/uniqueness/status issues, nextFeedbackId follows FB-VORN-### and archive candidates are listed."},
    {"friction", "Friction ledger merge/packet self-test harness", "scripts/check-friction-ledger.mjs",
     "npm run check:friction-ledger", "vorn validation run --scope friction",
     "Forbidden inbox keys throw, same-fingerprint inbox lines merge with occurrenceCount accumulation and the packet self-test passes."},
    {"routing-receipt", "Routing receipt contract check", "scripts/check-routing-receipt-contract.mjs",
     "npm run check:routing-receipt-contract", "vorn validation run --scope routing-receipt",
     "Routing receipt template and router SKILL.md agree on the required receipt fields and ordering."},
    {"fact-discipline", "Fact discipline rule check", "scripts/check-fact-discipline.mjs", "npm run check:fact-discipline",
     "vorn validation run --scope fact-discipline",
     "Plugin-layer documents declare facts within the allowed discipline; no project-layer fact leakage into plugin sources."},
    {"terminology", "Terminology governance validation suite", "scripts/check-terminology-validation-suite.mjs",
     "npm run check:terminology", "vorn validation run --scope terminology",
     "Terminology authority, signal schema, route lifecycle and research handoff checks all pass as an aggregated suite."},
    {"workflow-layout", "Workflow flat layout and ledger consistency", "native:workflow_layout", "N/A",
     "vorn validation run --scope workflow-layout",
     "No Archive/ production JSON; ledger stepPlan consistent; no legacy registry/index."},
    {"workflow-archive", "Workflow archive hygiene check (alias \u2192 workflow-layout)", "native:workflow_layout", "N/A",
     "vorn validation run --scope workflow-layout", "Alias of workflow-layout after layout v2 migration."},
    {"workflow-closure", "Workflow closure integrity check", "scripts/check-workflow-closure-integrity.mjs",
     "npm run check:workflow-closure-integrity", "vorn validation run --scope workflow-closure",
     "Promoted/closed workflow items have consistent registry entries and closure metadata."},
    {"five-stage-no-fake-stop", "Five-stage no-fake-stop contract check", "scripts/check-five-stage-no-fake-stop-contract.mjs",
     "npm run check:five-stage-no-fake-stop", "vorn validation run --scope five-stage-no-fake-stop",
     "Five-stage workflow skills do not declare premature/fake stop points that bypass downstream stages."},
    {"workflow-numbering", "Workflow Feature/Step/Research numbering hygiene", "scripts/check-workflow-research-numbering.mjs",
     "node scripts/check-workflow-research-numbering.mjs", "vorn validation run --scope workflow-numbering",
     "F-VORN-#### / S-VORN-#### / R-VORN-#### start at 0001, use four-digit zero-padded serials, are contiguous, unique, and match filename metadata; Step sourceFeature links resolve."},
    {"research-metadata", "Research appendix metadata and ledger consistency", "native:research_ledger", "N/A",
     "vorn validation run --scope research-metadata",
     "Every R-VORN-#### appendix has a valid research-metadata YAML block, consistent ids/status, and research-ledger.json matches when present."},
    {"workflow-closure-numbering", "Workflow research numbering hygiene (alias)", "scripts/check-workflow-research-numbering.mjs",
     "node scripts/check-workflow-research-numbering.mjs", "vorn validation run --scope workflow-numbering",
     "Alias of workflow-numbering: F/S/R-VORN-#### four-digit serial hygiene with no gaps or duplicates."},
    {"workflow-json", "Workflow JSON schema and graph integrity", "native:workflow_validate", "N/A",
     "vorn validation run --scope workflow-json",
     "All workflow JSON documents pass JSON Schema v1; markdown docs have status field; graph integrity holds."},
    {"hir-qap", "HIR-QAP canonical schema and Ostrel rules (advisory)", "native:hir_qap_validate", "N/A",
     "vorn validation run --scope hir-qap", "Golden HIR-QAP fixture passes schema + Ostrel supplemental rules; advisory only."},
    {"hir-qap-writeback", "HIR-QAP Feature writeback projection consistency", "native:hir_qap_validate", "N/A",
     "vorn validation run --scope hir-qap-writeback",
     "Feature hirQapReceiptRef projection consistent when present; legacy docs warning only."},
    {"hir-qap-gate", "HIR-QAP gate canonical hard-fail", "native:hir_qap_validate", "N/A",
     "vorn validation run --scope hir-qap-gate",
     "thread=gate canonical questions pass break-accepted/defer/telos Ostrel rules."},
    {"intake", "Intake JSON Schema and fixture validation (hard-fail)", "native:intake_validate", "N/A",
     "vorn validation run --scope intake", "fixtures/intake/*.json pass intake record schema; hard-fail on violation."},
    {"skills-structure", "VORN skills structural check", "scripts/check-vorn-skills.mjs", "npm run test:docs-ref",
     "vorn validation run --scope skills-structure",
     "Every skills/<id>/SKILL.md has required frontmatter, references resolve, and the skill index is consistent."},
    {"test-capability-boundaries", "Plugin vs project test capability boundary check",
     "scripts/check-test-capability-boundaries.mjs", "npm run test:test-capability",
     "vorn validation run --scope test-capability-boundaries",
     "Plugin-layer test methodology does not embed project-specific runner/command facts; boundary stays clean."},
    {"fact-discipline-integration", "Fact discipline integration check", "scripts/check-fact-discipline-integration.mjs",
     "node scripts/check-fact-discipline-integration.mjs", "vorn validation run --scope fact-discipline-integration",
     "End-to-end fact-discipline scenarios pass; no project-layer fact leakage across the integration surface."},
    {"python-command-convention", "Python command convention check", "scripts/check-python-command-convention.mjs",
     "node scripts/check-python-command-convention.mjs", "vorn validation run --scope python-command-convention",
     "Documented Python invocations follow the project convention (no forbidden bare `python` usages)."},
    {"design-stage-migration", "Design-stage migration residue check", "scripts/check-design-stage-migration.mjs",
     "npm run test:design-stage", "vorn validation run --scope design-stage-migration",
     "No residual legacy plan-stage tokens remain; design-stage rename invariants hold."},
    {"experimental-skill-maturity", "Experimental skill maturity report", "scripts/report-experimental-skill-maturity.mjs",
     "npm run report:experimental-maturity", "vorn validation run --scope experimental-skill-maturity",
     "Report lists experimental skills and their maturity signals; report-only, no hard failure."},
    {"plugin-usage-observations", "Plugin usage observations analysis", "scripts/analyze-plugin-usage-observations.mjs",
     "npm run report:usage-observations", "vorn validation run --scope plugin-usage-observations",
     "Aggregated usage observations summary; report-only, retired UO evidence handled per legacy policy."},
    {"terminology-capture", "Terminology signal capture (report-only scanner)", "scripts/capture-terminology-signals.mjs",
     "node scripts/capture-terminology-signals.mjs --jsonl", "vorn validation run --scope terminology-capture",
     "Emits report-only TS-VORN-### signals; forbidden surfaces/telemetry phrasing cause non-zero exit; never writes files."},
}};

// ---- hard-failure rules ----

bool is_string(const Json& report, const char* key, std::string_view value) {
  if (!report.is_object()) return false;
  auto it = report.find(key);
  // The type test comes before get_ref, which throws on a value of another type. A missing key, a
  // number or a null thus gives false.
  return it != report.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// Lenient rule: only the exact text `fail` fails the scope. A report with no status, or with
// `report-only`, passes.
bool status_fail(const Json& report) { return is_string(report, "status", "fail"); }

// Rule for scopes that only advise: whatever the report holds, the run says `pass`.
bool never(const Json&) { return false; }

// Strict rule, with the opposite default to status_fail: a report without a status fails, and so
// does one that says `pass` instead of `passed`.
bool not_passed(const Json& report) { return !is_string(report, "status", "passed"); }

// Takes the verdict from the nested `summary.hardFail` and ignores `status`. Only a boolean true
// counts: a missing summary, the number 1 or the text `true` leaves the scope passing.
bool summary_hard_fail(const Json& report) {
  if (!report.is_object()) return false;
  auto summary = report.find("summary");
  if (summary == report.end() || !summary->is_object()) return false;
  auto flag = summary->find("hardFail");
  return flag != summary->end() && flag->is_boolean() && flag->get<bool>();
}

// Two independent grounds for failure: a status that begins with `blocked`, or an issue count
// above zero. Any other status does not settle the matter, and the count is still read.
bool feedback_fail(const Json& report) {
  if (!report.is_object()) return false;
  if (auto s = report.find("status"); s != report.end() && s->is_string() &&
                                      s->get_ref<const std::string&>().rfind("blocked", 0) == 0)
    return true;
  auto totals = report.find("totals");
  if (totals == report.end() || !totals->is_object()) return false;
  auto issues = totals->find("issues");
  if (issues == totals->end()) return false;
  // Unsigned comes first because is_number_integer is true for unsigned values too. Read as
  // int64_t, a count of 2^63 would turn negative and pass.
  if (issues->is_number_unsigned()) return issues->get<uint64_t>() > 0;
  if (issues->is_number_integer()) return issues->get<int64_t>() > 0;
  // A count stored as a fraction or as text, such as 2.5 or `3` in quotes, does not fail the
  // scope.
  return false;
}

// ---- native checks ----

// A check's report, or the error of a folder it must list and cannot: the scope then fails
// with that error instead of reporting on part of the tree.
using Check = Result<Json> (*)(const workspace::WorkspaceReader&, const fs::path&);

// Shares its validator with the gate scope and differs in the flag, and in the rule set below:
// this one never hard-fails. The reader is not passed on; the parameter is there so that the
// function fits Check.
Result<Json> hir_qap(const workspace::WorkspaceReader&, const fs::path& root) {
  return hirqap_validate::validate_tree(root, false);
}
Result<Json> hir_qap_gate(const workspace::WorkspaceReader&, const fs::path& root) {
  return hirqap_validate::validate_tree(root, true);
}
// Fills in the third argument, for which Check has no place. `skill-router` and `route-coverage`
// both run this.
Result<Json> route_coverage(const workspace::WorkspaceReader& reader, const fs::path& root) {
  return routing_coverage::matrix_report(reader, root, std::nullopt);
}
Result<Json> terminology(const workspace::WorkspaceReader& reader, const fs::path& root) {
  return research_terminology::report(reader, root);
}
// The audit returns plain Json, which becomes a successful Result here. An unreadable ledger
// therefore arrives as a finding in a report with status `fail`, not as an error of the run.
Result<Json> closure(const workspace::WorkspaceReader& reader, const fs::path& root) {
  return workflow_closure::audit(reader, root);
}

// The research audit checks the ledger only when one is there; one that could not be
// looked at is read, so that the audit reports the failed read.
Result<Json> research_metadata(const workspace::WorkspaceReader& reader, const fs::path& root) {
  // `!there` has to be tested before `*there`, since a failed result holds no value to read.
  auto there = reader.regular_file(root / "docs/.vorn/research-ledger.json");
  return research_ledger::audit(reader, root, !there || *there);
}
// The feedback scope reads the archive too.
Result<Json> feedback(const workspace::WorkspaceReader& reader, const fs::path& root) {
  return hooks_feedback::check(reader, root, true);
}

// One native scope: its check and the rule that turns the check's report into a hard
// failure.
struct Native {
  const char* scope;
  Check check;
  bool (*hard_fail)(const Json&);
};

// The rule must suit the wording of the check's report: for a status of `blocked`, status_fail
// passes the scope and not_passed fails it. Names may share a check, as `workflow-archive` and
// `workflow-layout` do, and each run is still reported under the name asked for.
constexpr std::array<Native, 18> kNative = {{
    {"intake", intake_validate::validate_tree, status_fail},
    {"hir-qap", hir_qap, never},
    {"feedback", feedback, feedback_fail},
    {"friction", hooks_friction::report, never},
    {"docs-tree", research_docs::tree_report, status_fail},
    {"terminology", terminology, summary_hard_fail},
    {"skill-router", route_coverage, not_passed},
    {"route-coverage", route_coverage, not_passed},
    {"hir-qap-gate", hir_qap_gate, status_fail},
    {"workflow-json", workflow_validate::validate_tree, status_fail},
    {"workflow-layout", workflow_layout::audit, status_fail},
    {"workflow-archive", workflow_layout::audit, status_fail},
    {"workflow-closure", closure, status_fail},
    {"research-metadata", research_metadata, status_fail},
    {"hir-qap-writeback", hirqap_validate::validate_writeback_tree, status_fail},
    {"workflow-numbering", workflow_numbering::audit, status_fail},
    {"workflow-closure-numbering", workflow_numbering::audit, status_fail},
    {"workflow-feature-lifecycle", workflow_lifecycle_audit::validate_lifecycle_tree, status_fail},
}};

// The address sanitizer makes a function's address no constant the compiler may compare;
// the plain build holds the check for both.
#ifndef __SANITIZE_ADDRESS__
static_assert(
    [] {
      // Evaluated at compile time. With a declared size of 19 and 18 rows, the last row would hold
      // null pointers, and the build stops here instead of the program failing at a call through
      // one.
      for (const Native& n : kNative)
        if (n.check == nullptr || n.hard_fail == nullptr) return false;
      return true;
    }(),
    "every native scope has its check and its failure rule");
#endif

// The pointer refers to the constant table, so it stays valid for the whole program. Null means no
// native check, and callers must test for it.
const Native* native(std::string_view scope) {
  for (const Native& n : kNative)
    if (scope == n.scope) return &n;
  return nullptr;
}

}  // namespace

// Lists the descriptive table only: `route-coverage` and `workflow-feature-lifecycle`, which have
// just a native row, do not appear although run accepts them.
std::vector<std::string> available_scopes() {
  std::vector<std::string> out;
  out.reserve(kScopes.size());
  for (const Scope& s : kScopes) out.emplace_back(s.name);
  return out;
}

// Returns from inside the loop at the match, so the lines after the loop serve unknown names
// alone. run uses this object as its fallback, so a key added here shows up there too.
Json explain(std::string_view scope) {
  Json out = Json::object();
  out["report"] = "validation-explain";
  out["scope"] = std::string(scope);
  for (const Scope& s : kScopes) {
    if (scope != s.name) continue;
    out["status"] = "explain-only";
    out["title"] = s.title;
    out["sourceScript"] = s.source_script;
    out["recommendedCommand"] = Json::object();
    out["recommendedCommand"]["npm"] = s.npm;
    out["recommendedCommand"]["vorn"] = s.vorn;
    out["expectedEvidence"] = s.expected_evidence;
    out["executes"] = false;
    out["note"] = "explain-only: this surface describes the check; it does not run the command.";
    return out;
  }
  out["status"] = "blocked-with-reason(unknown-scope)";
  out["availableScopes"] = available_scopes();
  return out;
}

// `status` and `hardFail` come from one flag and cannot disagree. The inner report keeps its own
// status, which may differ: a `hir-qap` report that says `fail` would sit in a wrapper that says
// `pass`.
Json wrap_executed(std::string_view scope, bool hard_fail, Json report) {
  Json out = Json::object();
  out["report"] = "validation-run";
  out["scope"] = std::string(scope);
  out["executed"] = true;
  out["status"] = hard_fail ? "fail" : "pass";
  out["hardFail"] = hard_fail;
  out["result"] = std::move(report);
  return out;
}

// Expects the check's own report, not the object wrap_executed builds. For `skill-router` the rule
// wants `passed` while the wrapper says `pass`, so a wrapped success would be judged a failure.
bool hard_fail(std::string_view scope, const Json& report) {
  const Native* n = native(scope);
  return n && n->hard_fail(report);
}

Result<Json> run(const workspace::WorkspaceReader& reader, const fs::path& root, std::string_view scope) {
  if (const Native* n = native(scope)) {
    auto report = n->check(reader, root);
    if (!report) return report.failure();
    // Judged before the move on the next line. C++ leaves the order of evaluating arguments open,
    // so a judgement made inside that call could read a report already moved away.
    const bool fail = n->hard_fail(*report);
    return wrap_executed(scope, fail, std::move(*report));
  }
  // Reached by described scopes without a native check, such as `plugin-system`, and by unknown
  // names. Both return a value and no error, so a caller must look at `executed`, and then at
  // `status` to tell the two apart.
  Json out = explain(scope);
  out["report"] = "validation-run";
  out["executed"] = false;
  return out;
}

}  // namespace vorn::validation
