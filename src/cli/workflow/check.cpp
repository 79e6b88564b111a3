// `workflow validate` and `workflow next-id`.
#include <filesystem>

#include "cli/cli.hpp"
#include "cli/paths.hpp"
#include "core/doc_lookup.hpp"
#include "core/secrets.hpp"
#include "core/workflow/numbering.hpp"
#include "core/workflow/validate.hpp"
#include "core/workspace.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;

// Checks workflow documents and suggests the next document id under the project root. Validation
// picks one of three sources for its report (changed files, one document, the whole tree), then
// prints it and fails on status "fail" through one shared ending. Errors that arise before a
// report exists are returned with nothing printed.
fs::path root_of(const Args& args) {
  return to_abs_lexical(args.get_or("root", "."));
}

Status workflow_validate_cmd(const Args& args, Io& io) {
  const fs::path root = root_of(args);
  const workspace::LocalFs reader(root);
  Json report;
  // --changed is tested first, so an --id given with it is not looked at.
  if (args.flag("changed")) {
    auto r = workflow_validate::validate_tree_changed(reader, root);
    if (!r) return r.failure();
    report = std::move(*r);
  } else if (auto id = args.get("id")) {
    auto found = doc_lookup::find_document_path(root, *id);
    if (!found) return found.failure();
    // Two outcomes are kept apart: a lookup that failed has already returned, while one that found
    // nothing yields an empty value and becomes a failing report.
    if (const auto& path = *found) {
      report = workflow_validate::validate_document_at(root, *path);
    } else {
      report = Json::object();
      report["report"] = "workflow-json";
      report["status"] = "fail";
      // The typed id goes through the secrets mask before it is echoed in the report.
      report["message"] = secrets::mask_text("document not found: " + *id);
    }
  } else {
    auto r = workflow_validate::validate_tree(reader, root);
    if (!r) return r.failure();
    report = std::move(*r);
  }
  io.print_json(report);
  if (report.value("status", "") == "fail") return err("validation-failed");
  return {};
}

Status workflow_next_id_cmd(const Args& args, Io& io) {
  const workspace::LocalFs reader(root_of(args));
  // A missing --kind is passed on as an empty string, leaving the answer to next_id_hint.
  auto hint = workflow_numbering::next_id_hint(reader, root_of(args), args.get_or("kind", ""));
  if (!hint) return hint.failure();
  io.print_json(*hint);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("workflow validate", workflow_validate_cmd);
VORN_REGISTER_HANDLER("workflow next-id", workflow_next_id_cmd);

}  // namespace vorn::cli
