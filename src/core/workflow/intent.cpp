/*
 * Turns small edit requests into lists of JSON "replace" operations; nothing is applied or written
 * here. intent_to_patch reads the request's kind and checks its members one by one, and
 * link_set_sugar_patch builds such a request and sends it the same way. Only links need the disk:
 * compute_href looks up both documents to express one's path relative to the other's folder.
 */
#include "core/workflow/intent.hpp"

#include "core/doc_lookup.hpp"
#include "core/text.hpp"

namespace vorn::workflow_intent {

namespace {

Json op(const std::string& path, Json value) {
  Json o = Json::object();
  o["op"] = "replace";
  o["path"] = path;
  o["value"] = std::move(value);
  return o;
}

std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p) out.push_back(c);
  return out;
}

}  // namespace

// The match is exact and case-sensitive. No listed name holds a "/", so "/" followed by an
// accepted field addresses one top-level member.
bool field_writable(const std::string& f) {
  static const char* const kWritable[] = {"status",          "updatedAt",        "nextHandoff",      "stepProfile",
                                          "explanationSync", "explanationRefs", "validationSummary"};
  for (const char* w : kWritable)
    if (f == w) return true;
  return false;
}

Result<std::vector<Json>> top_level_set_patch(const std::string& field, Json value) {
  if (!field_writable(field)) return err("field not writable: " + field);
  return std::vector<Json>{op("/" + field, std::move(value))};
}

// Setting the items also marks the section "done", whatever the items are, an empty list included.
std::vector<Json> section_set_patch(const std::string& section_id, Json items) {
  return {op("/sections/" + section_id + "/items", std::move(items)),
          op("/sections/" + section_id + "/sectionStatus", "done")};
}

Result<std::string> compute_href(const fs::path& root, const std::string& from_id, const std::string& target_id) {
  auto found_from = doc_lookup::find_document_path(root, from_id);
  if (!found_from) return found_from.failure();
  const auto& from = *found_from;
  if (!from) return err("document not found: " + from_id);
  auto found_target = doc_lookup::find_document_path(root, target_id);
  if (!found_target) return found_target.failure();
  const auto& target = *found_target;
  if (!target) return err("target not found: " + target_id);
  // The base is the folder of the source document, the goal the whole target path. From
  // docs/.vorn/steps/S-VORN-1.json to docs/.vorn/draft/F-VORN-1.json the shared part ends at
  // .vorn, "steps" is left over and gives one "..", and the result is "../draft/F-VORN-1.json".
  auto a = components(from->parent_path());
  auto b = components(*target);
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  fs::path rel;
  for (size_t i = common; i < a.size(); ++i) rel /= "..";
  for (size_t i = common; i < b.size(); ++i) {
    const auto& c = b[i];
    // Appending "/" to a path replaces what was gathered so far, so a root component must not
    // reach the line below.
    if (c == "/" || c == "." || c == ".." || c.empty()) continue;
    rel /= c;
  }
  std::string s = text::sanitize_utf8(rel.string());
  for (char& ch : s)
    if (ch == '\\') ch = '/';
  return s;
}

Result<std::vector<Json>> intent_to_patch(const fs::path& root, const Json& intent) {
  // Gives null for an absent member, a member that is not a string, and an intent that is not an
  // object, so all three end in the same "missing" error. The pointer leads into `intent` and is
  // valid only as long as it is.
  auto str = [&](const char* key) -> const Json* {
    if (!intent.is_object()) return nullptr;
    auto it = intent.find(key);
    return it != intent.end() && it->is_string() ? &*it : nullptr;
  };
  const Json* kind = str("intent");
  if (!kind) return err("missing intent field");
  const std::string k = kind->get<std::string>();
  if (k == "link.set") {
    const Json* id = str("id");
    if (!id) return err("missing id");
    const Json* rel = str("rel");
    if (!rel) return err("missing rel");
    const Json* target = str("targetId");
    if (!target) return err("missing targetId");
    // The documents are looked up before `rel` is judged, so a missing document is reported ahead
    // of an unknown rel.
    auto href = compute_href(root, id->get<std::string>(), target->get<std::string>());
    if (!href) return href.failure();
    if (*rel != "sourceFeature") return err("unknown rel: " + rel->get<std::string>());
    Json link = Json::object();
    link["id"] = *target;
    link["href"] = *href;
    return std::vector<Json>{op("/sourceFeature", std::move(link))};
  }
  if (k == "field.set" || k == "step.transition") {
    const Json* field = str("field");
    if (!field) return err("missing field");
    const std::string f = field->get<std::string>();
    if (!field_writable(f)) return err("field not writable: " + f);
    // Only presence is required: a value of null or of another type passes into the patch as it
    // is.
    auto v = intent.find("value");
    if (v == intent.end()) return err("missing value");
    return std::vector<Json>{op("/" + f, *v)};
  }
  return err("unsupported intent: " + k);
}

Result<std::vector<Json>> link_set_sugar_patch(const fs::path& root, const std::string& id, const std::string& rel,
                                               const std::string& target_id) {
  Json intent = Json::object();
  intent["intent"] = "link.set";
  intent["id"] = id;
  intent["rel"] = rel;
  intent["targetId"] = target_id;
  return intent_to_patch(root, intent);
}

}  // namespace vorn::workflow_intent
