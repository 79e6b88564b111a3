// workflow href fix: rewrites `.md` hrefs of the JSON documents to `.json`, one
// controlled change per document file.
#include "cli/cli.hpp"
#include "cli/printer.hpp"
#include "cli/workflow/frame.hpp"
#include "core/workflow/href.hpp"
#include "core/workflow/write.hpp"

namespace vorn::cli {

namespace {

// The refusal of a run whose every apply came back blocked or failed; nothing when at
// least one change was applied or there was nothing to apply. A change refused only for
// not being the one whose token was given yields to another's refusal.
std::optional<std::string> none_applied(const Json& results) {
  if (!results.is_array() || results.empty()) return std::nullopt;
  const Json* refusal = nullptr;
  for (const Json& r : results) {
    if (r.is_object() && r.value("result", "") == "applied") return std::nullopt;
    if (!refusal || refusal->value("blockedReason", "") == "blocked-with-reason(confirmation-mismatch)") refusal = &r;
  }
  return apply_failure_text(*refusal);
}

bool any_applied(const Json& report) {
  auto results = report.find("results");
  if (results == report.end() || !results->is_array()) return false;
  for (const Json& r : *results)
    if (r.is_object() && r.value("result", "") == "applied") return true;
  return false;
}

Status workflow_href_fix(const Args& args, Io& io) {
  const auto root = workflow::project_root(args);
  // --dry-run wins over --apply: a run asked to be dry never writes.
  const bool apply = args.flag("apply") && !args.flag("dry-run");
  Json report = workflow_href::href_fix_report(root, apply, args.get("confirm"));
  // The applied changes stay when the ledger cannot follow them; the report says so.
  std::optional<Error> ledger_failed;
  if (apply) ledger_failed = workflow_write::post_write_ledger(root);
  if (ledger_failed && any_applied(report)) {
    report["ledgerRefreshed"] = false;
    io.print_json(report);
    return ledger_refresh_failure(*ledger_failed);
  }
  io.print_json(report);
  if (report.value("status", "") == "fail") return err(workflow::tagged(report.value("error", "")));
  if (apply) {
    auto results = report.find("results");
    if (results != report.end())
      if (auto refusal = none_applied(*results)) return err(*refusal);
  }
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow href fix", workflow_href_fix);

}  // namespace vorn::cli
