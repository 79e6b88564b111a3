/*
 * Walks the listed JSON documents and reports the sections whose content is still one block of
 * text. Files that cannot be read or parsed, or lack a `sections` object, are passed over
 * silently, so the status is "ok" whatever was found or skipped.
 */
#include "core/workflow_items.hpp"

#include "core/text.hpp"
#include "core/workflow_doc.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_items {

namespace fs = std::filesystem;

namespace {

// Compares plain text, not path components: with root `/p`, `/p/docs/a.json` becomes
// `docs/a.json`. A path that does not start with the root keeps its full text, less the leading
// slashes.
std::string rel_path(const fs::path& root, const fs::path& p) {
  const std::string r = root.string(), s = p.string();
  std::string out = text::starts_with(s, r) ? s.substr(r.size()) : s;
  while (!out.empty() && out[0] == '/') out.erase(0, 1);
  return text::replace_all(text::sanitize_utf8(out), "\\", "/");
}

std::string string_or_empty(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Json items_audit_prose(const fs::path& root) {
  Json slots = Json::array();
  const auto files =
      workflow_doc::list_document_files(root, [](const fs::path& f) { return f.extension() == ".json"; }, false);
  for (const fs::path& p : files) {
    auto bytes = workspace::read_bytes(p);
    if (!bytes) continue;
    auto doc = parse_json(*bytes);
    if (!doc || !doc->is_object()) continue;
    // The presence of `featureId` decides, not its type: if it is there but no string, the id is
    // empty and `stepId` is not tried.
    const std::string id = doc->contains("featureId") ? string_or_empty(*doc, "featureId") : string_or_empty(*doc, "stepId");
    auto secs = doc->find("sections");
    if (secs == doc->end() || !secs->is_object()) continue;
    for (auto s = secs->begin(); s != secs->end(); ++s) {
      if (!s->is_object()) continue;
      Json slot = Json::object();
      slot["id"] = id;
      slot["path"] = rel_path(root, p);
      slot["section"] = s.key();
      auto items = s->find("items");
      if (items != s->end() && items->is_object() && items->contains("prose") && (*items)["prose"].is_string()) {
        const std::string& prose = (*items)["prose"].get_ref<const std::string&>();
        // Blank prose drops the section altogether, even when it also has a `body`.
        if (text::trim(prose).empty()) continue;
        // Counts UTF-8 bytes of the untrimmed text, so "é" adds 2.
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
  // Must be read before `slots` is moved away on the next line.
  report["proseBlobCount"] = slots.size();
  report["slots"] = std::move(slots);
  return report;
}

}  // namespace vorn::workflow_items
