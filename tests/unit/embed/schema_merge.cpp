/*
 * Builds self-contained schemas at run time from the embedded catalogue, as the reference that the
 * forms merged at build time are compared with. Each family has its own entry point, which parses
 * a document, gathers shared definitions under its $defs and, for workflow and intake, turns
 * references to other files into local ones. Member order counts in that comparison, so the order
 * of insertions matters. Text that does not parse throws.
 */
#include "unit/embed/schema_merge.hpp"

#include <stdexcept>
#include <string>

#include "core/text.hpp"
#include "embed/catalogue.hpp"

namespace vorn::test_schema_merge {

// An unknown file gives an empty view, not an error.
std::string_view schema_text(std::string_view family, std::string_view file) {
  std::string uri = "vorn://schemas/";
  uri.append(family);
  uri += '/';
  uri.append(file);
  return assets::embedded_text(uri).value_or(std::string_view{});
}

namespace {

Json parse_or_throw(std::string_view text) {
  auto v = parse_json(text);
  if (!v) throw std::runtime_error("embedded schema must parse");
  return std::move(*v);
}

// Later definitions win. Merging {a:3, c:4} into {a:1, b:2} gives {a:3, b:2, c:4}: a replaced name
// keeps its place.
void merge_defs(Json& merged, const Json& from) {
  auto defs = from.find("$defs");
  if (defs == from.end() || !defs->is_object()) return;
  for (auto it = defs->begin(); it != defs->end(); ++it) merged[it.key()] = it.value();
}

constexpr std::string_view kIntakeDefsId = "https://vorn.example/schemas/intake/_defs.schema.v1.json";

std::string_view intake_text(std::string_view file) { return schema_text("intake", file); }

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An $id below the root would start a new schema resource, and "#/..." references inside it would
// no longer reach the outer $defs.
void strip_ids(Json& doc) {
  if (!doc.is_object()) return;
  doc.erase("$id");
  doc.erase("$schema");
}

// Adds the three whole-file documents that other documents reference as a whole.
void embed_intake_shared_defs(Json& defs) {
  // These names must match the targets written by rewrite_intake_refs.
  static constexpr std::pair<std::string_view, const char*> kFiles[] = {
      {"record.schema.v1.json", "intakeRecord"},
      {"index-line.schema.v1.json", "intakeIndexLine"},
      {"list-response.schema.v1.json", "intakeListResponse"},
  };
  if (!defs.is_object()) defs = Json::object();
  for (const auto& [file, name] : kFiles) {
    Json doc = parse_or_throw(intake_text(file));
    strip_ids(doc);
    rewrite_intake_refs(doc);
    defs[name] = std::move(doc);
  }
}

// Gives null when there is no $defs; embed_intake_shared_defs turns that into an object.
Json shared_defs_copy(const Json& defs_doc) {
  auto it = defs_doc.find("$defs");
  return it != defs_doc.end() ? *it : Json(nullptr);
}

}  // namespace

Json workflow(Json schema, bool own_defs) {
  auto text_of = [](std::string_view f) { return schema_text("workflow", f); };
  Json defs = parse_or_throw(text_of("_defs.schema.v1.json"));
  Json items = parse_or_throw(text_of("section-items.schema.v1.json"));
  if (schema.is_object()) {
    Json merged = Json::object();
    if (auto d = defs.find("$defs"); d != defs.end() && d->is_object()) merged = *d;
    // Own definitions override the shared ones, and section items override both.
    if (own_defs) merge_defs(merged, schema);
    merge_defs(merged, items);
    schema["$defs"] = std::move(merged);
  }
  std::string text = schema.dump();
  // Replacing in the dumped text also reaches references inside the merged definitions. The local
  // variable does not hide text:: here, since lookup before :: ignores variables.
  text = text::replace_all(text, "_defs.schema.v1.json#/$defs/", "#/$defs/");
  return parse_or_throw(text);
}

void rewrite_intake_refs(Json& v) {
  if (v.is_array()) {
    for (auto& e : v) rewrite_intake_refs(e);
    return;
  }
  if (!v.is_object()) return;
  auto ref = v.find("$ref");
  // A schema may describe a property called "$ref", whose value is then an object and not a
  // reference.
  if (ref != v.end() && ref->is_string()) {
    const std::string s = ref->get<std::string>();
    std::string prefix = std::string(kIntakeDefsId) + "#/";
    if (ends_with(s, "/record.schema.v1.json"))
      *ref = "#/$defs/intakeRecord";
    else if (ends_with(s, "/index-line.schema.v1.json"))
      *ref = "#/$defs/intakeIndexLine";
    else if (ends_with(s, "/list-response.schema.v1.json"))
      *ref = "#/$defs/intakeListResponse";
    else if (s.compare(0, prefix.size(), prefix) == 0)
      *ref = "#/" + s.substr(prefix.size());
  }
  for (auto it = v.begin(); it != v.end(); ++it) rewrite_intake_refs(it.value());
}

Json intake(std::string_view text) {
  Json defs_doc = parse_or_throw(intake_text("_defs.schema.v1.json"));
  Json doc = parse_or_throw(text);
  if (doc.is_object()) {
    Json defs = shared_defs_copy(defs_doc);
    embed_intake_shared_defs(defs);
    doc["$defs"] = std::move(defs);
    strip_ids(doc);
  }
  // Runs after $defs is in place, so the shared definitions are rewritten too.
  rewrite_intake_refs(doc);
  return doc;
}

Json intake_submit_input() {
  Json defs_doc = parse_or_throw(intake_text("_defs.schema.v1.json"));
  Json defs = shared_defs_copy(defs_doc);
  // Copied out before defs is moved into it below.
  Json input = defs.is_object() && defs.contains("submitInput") ? defs["submitInput"] : Json(nullptr);
  embed_intake_shared_defs(defs);
  if (input.is_object()) input["$defs"] = std::move(defs);
  rewrite_intake_refs(input);
  return input;
}

Json hirqap(std::string_view text) {
  auto text_of = [](std::string_view f) { return schema_text("hir-qap", f); };
  Json schema = parse_or_throw(text);
  Json shared = parse_or_throw(text_of("_defs.schema.v1.json"));
  Json question = parse_or_throw(text_of("question.schema.v1.json"));
  if (!schema.is_object()) return schema;

  Json defs = nullptr;
  if (auto d = shared.find("$defs"); d != shared.end()) defs = *d;
  if (question.is_object()) {
    question.erase("$id");
    question.erase("$schema");
    // The question takes its copy of the shared definitions before it is added to them, so it does
    // not contain itself.
    question["$defs"] = defs;
  }
  defs["hirQapQuestion"] = std::move(question);
  schema["$defs"] = std::move(defs);
  schema.erase("$id");
  schema.erase("$schema");
  return schema;
}

}  // namespace vorn::test_schema_merge
