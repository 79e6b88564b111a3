/*
 * Turns an edit request into a controlled change that carries the whole new document text; the
 * document itself is not written here. The setters translate their arguments into JSON Patch
 * operations and then meet in patch_document, which finds the file by id and hands the rendered
 * text to write_change. The first step that fails ends the edit with its error, so a half-patched
 * document never reaches a change. The ledger refresh stands apart, because it has to follow the
 * applied write.
 */
#include "core/workflow/write.hpp"

#include <cerrno>
#include <cstring>

#include "core/beneath.hpp"
#include "core/doc_lookup.hpp"
#include "core/json_patch.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/intent.hpp"
#include "core/workflow/ledger.hpp"
#include "core/workflow/lifecycle.hpp"
#include "core/workflow/prose.hpp"
#include "core/workflow/sections.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_write {

apply::ControlledChange write_change(const fs::path& root, const std::string& rel, std::string content,
                                     const std::string& action) {
  apply::ControlledChange c;
  c.action = action;
  c.project_root = root;
  c.writes.push_back({rel, std::move(content)});
  // Recorded as a constant: nothing is checked here, so the caller must have finished its own
  // checks first.
  c.preconditions.push_back(Json{{"id", "workflow-write"}, {"status", "passed"}});
  // The id stays an ellipsis because only the path is known at this point.
  c.validation_handoff = {"vorn workflow validate --id \u2026 --root " + root.string(),
                          "vorn workflow ledger --incremental --apply --root " + root.string()};
  // Restores the file from the git index, so edits that were never staged are lost with it.
  c.rollback_note = "git checkout -- " + rel;
  c.schema = "vorn-workflow-write/v1";
  return c;
}

Result<LoadedDocument> load_document(const fs::path& root, const std::string& id) {
  auto found = doc_lookup::find_document_path(root, id);
  if (!found) return found.failure();
  const auto& path = *found;
  // A lookup can succeed and still hold no path; that is an unknown id, unlike the failed lookup
  // passed on above.
  if (!path) return err("document not found: " + id);
  file_read::FileRead read = workspace::LocalFs(root).read_file(*path);
  if (!read.ok()) {
    // Made a link out of the project since it was looked up: none of its documents.
    if (read.failure == file_read::Failure::outside_root) return err("document not found: " + id);
    // One that may be there and could not be read: that error, with its path.
    if (read.failure == file_read::Failure::io) return beneath::read_failure(paths::rel(root, *path), read.error);
    // Error number 0 means the system reported nothing, so strerror would have no cause to name;
    // the text comes from the failure kind instead.
    if (read.error == 0) return err(file_read::failure_text(read, paths::rel(root, *path)));
    return err(std::strerror(read.error));
  }
  if (!text::is_valid_utf8(read.bytes)) return err("stream did not contain valid UTF-8");
  Json doc;
  std::string perr;
  if (!parse_json(read.bytes, doc, perr)) return err(perr);
  return LoadedDocument{*path, std::move(doc)};
}

Result<apply::ControlledChange> patch_document(const fs::path& root, const std::string& id,
                                               const std::vector<Json>& ops, const std::string& action) {
  auto loaded = load_document(root, id);
  if (!loaded) return loaded.failure();
  Json arr = Json::array();
  for (const auto& o : ops) arr.push_back(o);
  auto parsed = json_patch::parse(arr);
  if (!parsed) return err("invalid patch: " + parsed.error());
  // Only the JSON is moved out; `loaded->path` is still needed for the change below.
  Json doc = std::move(loaded->doc);
  if (auto s = json_patch::apply(doc, *parsed); !s) return err("patch failed: " + s.error());
  // Runs after the patch so that content the operations brought in is normalised too, and before
  // rendering so that the text shows the result.
  workflow_sections::normalize_document_sections(doc);
  workflow_prose::deepen_document(doc);
  std::string text = workflow_fmt::to_canonical_string(doc);
  return write_change(root, paths::rel(root, loaded->path), std::move(text), action);
}

Result<apply::ControlledChange> patch_file(const fs::path& root, const std::string& id, const std::vector<Json>& ops) {
  return patch_document(root, id, ops, "workflow.patch");
}

Result<apply::ControlledChange> field_set(const fs::path& root, const std::string& id, const std::string& field,
                                          Json value) {
  // Operations are built before the document is loaded, so a refused field costs no read.
  auto ops = workflow_intent::top_level_set_patch(field, std::move(value));
  if (!ops) return ops.failure();
  return patch_document(root, id, *ops, "workflow.set");
}

Result<apply::ControlledChange> section_set(const fs::path& root, const std::string& id, const std::string& section,
                                            Json items) {
  // Building these operations reports no error of its own; a bad section shows up only once
  // patch_document parses or applies them.
  return patch_document(root, id, workflow_intent::section_set_patch(section, std::move(items)), "workflow.section-set");
}

Result<apply::ControlledChange> link_set(const fs::path& root, const std::string& id, const std::string& rel,
                                         const std::string& target_id) {
  auto ops = workflow_intent::link_set_sugar_patch(root, id, rel, target_id);
  if (!ops) return ops.failure();
  return patch_document(root, id, *ops, "workflow.link-set");
}

Result<apply::ControlledChange> intent_apply(const fs::path& root, const Json& intent) {
  // For a non-object `id` is merely end(), and the test below stops before looking at it. `[]`,
  // `{}` and `{"id": 7}` all answer "missing id".
  auto id = intent.is_object() ? intent.find("id") : intent.end();
  if (!intent.is_object() || id == intent.end() || !id->is_string()) return err("missing id");
  auto ops = workflow_intent::intent_to_patch(root, intent);
  if (!ops) return ops.failure();
  return patch_document(root, id->get<std::string>(), *ops, "workflow.intent-apply");
}

std::optional<Error> post_write_ledger(const fs::path& root) {
  auto updated = workflow_ledger::update_ledger_incremental(workspace::LocalFs(root), root, true);
  if (!updated) return updated.failure();
  // The refresh can also finish and carry a failure inside its result; an empty optional means
  // neither kind occurred.
  return updated->failure;
}

}  // namespace vorn::workflow_write
