/*
 * Finds document sections whose content is still Markdown and prepares changes that turn it into
 * structured items. items_audit_prose walks the files and lists the slots; items_migrate takes
 * that list, loads each chosen document again, swaps the section through migrate_section and
 * returns the canonical text as a change for the caller to apply. Two slots in one document give
 * two changes for the same path, each made from the text on disk and not from the other's result.
 */
#include "core/workflow/items.hpp"

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/workflow/doc.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/prose.hpp"
#include "core/workflow/section_items.hpp"
#include "core/workflow/sections.hpp"
#include "core/workflow/write.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_items {

namespace fs = std::filesystem;

namespace {

// The non-blank `prose` text of a section's `items`, when it has one.
const std::string* slot_prose(const Json& section) {
  if (!section.is_object()) return nullptr;
  auto items = section.find("items");
  if (items == section.end() || !items->is_object()) return nullptr;
  auto prose = items->find("prose");
  if (prose == items->end() || !prose->is_string()) return nullptr;
  const std::string& s = prose->get_ref<const std::string&>();
  // The pointer borrows from `section`, so it holds only while that value lives unchanged. The
  // text is returned untrimmed.
  return text::trim(s).empty() ? nullptr : &s;
}

}  // namespace

Json migrate_section(const Json& section, std::string_view kind, std::string_view section_id) {
  const std::string* prose = slot_prose(section);
  if (!prose) return workflow_section_items::structured_section_from_legacy(section, kind, section_id);

  std::string source = *prose;
  auto body = section.find("body");
  if (body != section.end() && body->is_string()) {
    const std::string& b = body->get_ref<const std::string&>();
    // Trimmed texts are compared, so a body that only repeats the prose is not added twice: prose
    // "A\n" with body "A" leaves "A\n", while body "B" is merged in.
    if (!text::trim(b).empty() && text::trim(b) != text::trim(*prose)) source = workflow_sections::merge_body(*prose, b);
  }
  // The converter reads its text from `body`, so the prose is handed to it as a plain legacy
  // section with nothing but status and text; the other keys rejoin below.
  Json legacy = Json::object();
  if (auto st = section.find("sectionStatus"); st != section.end() && st->is_string()) legacy["sectionStatus"] = *st;
  legacy["body"] = source;
  Json rebuilt = workflow_section_items::structured_section_from_legacy(legacy, kind, section_id);

  // Indexing a const value needs the key to exist; slot_prose returning a text has already proved
  // that `items` is there.
  const Json& old_items = section["items"];
  Json& items = rebuilt["items"];
  // A result without `items` lands here too, since the lookup above then creates a null, which
  // counts as empty.
  if (items.empty()) {
    // Nothing could be structured: the text stays where it was (with a merged body).
    items = old_items;
    items["prose"] = source;
  } else {
    // Freshly parsed members win over old ones: old {prose, a, b} with a parsed {a} keeps the new
    // `a`, takes over `b` and drops `prose`, whose text is now structured.
    for (auto it = old_items.begin(); it != old_items.end(); ++it)
      if (it.key() != "prose" && !items.contains(it.key())) items[it.key()] = *it;
  }
  for (auto it = section.begin(); it != section.end(); ++it) {
    const std::string& k = it.key();
    // Copying the old `items` or `body` back would undo the conversion.
    if (k != "sectionStatus" && k != "items" && k != "body" && k != "format") rebuilt[k] = *it;
  }
  return rebuilt;
}

Result<std::vector<apply::ControlledChange>> items_migrate(const fs::path& root, const std::optional<std::string>& id,
                                                           const std::optional<std::string>& section) {
  std::vector<apply::ControlledChange> changes;
  auto audited = items_audit_prose(root);
  if (!audited) return audited.failure();
  const Json& audit = *audited;
  for (const Json& slot : audit["slots"]) {
    const std::string slot_id = string_member_or(slot, "id");
    const std::string slot_section = string_member_or(slot, "section");
    if (id && *id != slot_id) continue;
    if (section && *section != slot_section) continue;
    auto loaded = workflow_write::load_document(root, slot_id);
    if (!loaded) return loaded.failure();
    // Only `doc` is moved out; `loaded->path` is still needed for the change below.
    Json doc = std::move(loaded->doc);
    const std::string kind = doc.is_object() ? string_member_or(doc, "kind") : std::string();
    if (doc.is_object()) {
      auto secs = doc.find("sections");
      if (secs != doc.end() && secs->is_object()) {
        auto s = secs->find(slot_section);
        // The document was read again after the audit, so the section is looked up afresh and may
        // be gone.
        if (s != secs->end()) *s = migrate_section(*s, kind, slot_section);
      }
    }
    // Runs after the swap so that the rebuilt section is normalised with the others.
    workflow_sections::normalize_document_sections(doc);
    workflow_prose::deepen_document(doc);
    changes.push_back(workflow_write::write_change(root, paths::rel(root, loaded->path),
                                                   workflow_fmt::to_canonical_string(doc), "workflow.items-migrate"));
  }
  return changes;
}

Result<Json> items_audit_prose(const fs::path& root) {
  Json slots = Json::array();
  const auto files =
      workflow_doc::list_document_files(root, [](const fs::path& f) { return f.extension() == ".json"; }, false);
  if (!files) return files.failure();
  for (const fs::path& p : *files) {
    // Only regular files of the project, opened without blocking: a FIFO named like a
    // document is skipped.
    auto read = workspace::read_text_or_failure(workspace::LocalFs(root), p, paths::rel(root, p));
    if (!read) return read.failure();
    const std::optional<std::string>& bytes = *read;
    if (!bytes) continue;
    auto doc = parse_json(*bytes);
    // Files that do not parse, or hold something other than an object, are passed over without an
    // error; only a failed read ends the audit.
    if (!doc || !doc->is_object()) continue;
    // `featureId` wins when both names are present. items_migrate later loads the document by this
    // id.
    const std::string id = doc->contains("featureId") ? string_member_or(*doc, "featureId") : string_member_or(*doc, "stepId");
    auto secs = doc->find("sections");
    if (secs == doc->end() || !secs->is_object()) continue;
    for (auto s = secs->begin(); s != secs->end(); ++s) {
      if (!s->is_object()) continue;
      Json slot = Json::object();
      slot["id"] = id;
      slot["path"] = paths::rel(root, p);
      slot["section"] = s.key();
      auto items = s->find("items");
      if (items != s->end() && items->is_object() && items->contains("prose") && (*items)["prose"].is_string()) {
        const std::string& prose = (*items)["prose"].get_ref<const std::string&>();
        if (text::trim(prose).empty()) continue;
        // Bytes of the untrimmed text, not characters: "é" in UTF-8 counts as 2.
        slot["bytes"] = prose.size();
      } else if (s->contains("body")) {
        slot["legacyBody"] = true;
      } else {
        continue;
      }
      slots.push_back(std::move(slot));
    }
  }
  Json report = Json::object();
  report["report"] = "workflow-items-audit";
  report["status"] = "ok";
  // Must come before the move below empties `slots`. Slots with a legacy body are counted as well.
  report["proseBlobCount"] = slots.size();
  report["slots"] = std::move(slots);
  return report;
}

}  // namespace vorn::workflow_items
