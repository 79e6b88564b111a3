// `validation explain` and `validation run`.
#include <string>

#include "cli/cli.hpp"
#include "cli/paths.hpp"
#include "core/text.hpp"
#include "core/validation/validation.hpp"
#include "core/workflow/validate.hpp"
#include "core/workspace.hpp"

namespace vorn::cli {

namespace {

// Explains or runs the validation of one named scope, printing the JSON report first and then
// deriving the command's result from it. Both handlers recognise an unknown scope by the status
// text in the report and answer with the list of available scopes. The status test treats a
// missing or non-string status as no match.
bool status_is(const Json& report, std::string_view value) {
  auto it = report.find("status");
  return it != report.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// Serves both as the status compared with the report and as the start of the error text, so it
// must stay equal to what the validation core writes.
constexpr std::string_view kUnknownScope = "blocked-with-reason(unknown-scope)";

Status unknown_scope(const std::string& scope) {
  return err(std::string(kUnknownScope) + ": " + scope + "; available: " + text::join(validation::available_scopes(), ", "));
}

Status validation_explain(const Args& args, Io& io) {
  const std::string scope = args.get_or("scope", "");
  Json report = validation::explain(scope);
  io.print_json(report);
  if (status_is(report, kUnknownScope)) return unknown_scope(scope);
  return {};
}

Status validation_run(const Args& args, Io& io) {
  const std::string scope = args.get_or("scope", "");
  const auto root = to_abs_lexical(args.get_or("root", "."));
  // With any other scope --changed has no effect and the full run is made.
  const bool changed_files = scope == "workflow-json" && args.flag("changed");
  const workspace::LocalFs reader(root);

  Json report;
  if (changed_files) {
    auto changed = workflow_validate::validate_tree_changed(reader, root);
    if (!changed) return changed.failure();
    report = std::move(*changed);
  } else {
    auto ran = validation::run(reader, root, scope);
    if (!ran) return ran.failure();
    report = std::move(*ran);
  }
  io.print_json(report);

  // Checked before the general failure, so a mistyped scope gets the list of scopes and not a
  // message about findings.
  if (status_is(report, kUnknownScope)) return unknown_scope(scope);
  auto hard = report.find("hardFail");
  const bool hard_fail = hard != report.end() && hard->is_boolean() && hard->get<bool>();
  // Either sign is enough: a true hardFail fails the command whatever the status says.
  if (hard_fail || status_is(report, "fail")) return err("[vorn-validation] FAIL: scope " + scope + " has findings");
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("validation explain", validation_explain);
VORN_REGISTER_HANDLER("validation run", validation_run);

}  // namespace vorn::cli
