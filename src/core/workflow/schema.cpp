#include "core/workflow/schema.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/text.hpp"
#include "embed/catalogue.hpp"
#include "embed/schema_forms.hpp"

namespace vorn::workflow_schema {

namespace {

[[noreturn]] void fault(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

Json parse_or_fault(std::string_view text, const char* message) {
  auto v = parse_json(text);
  if (!v) fault(message);
  return std::move(*v);
}

void merge_defs(Json& merged, const Json& from) {
  auto defs = from.find("$defs");
  if (defs == from.end() || !defs->is_object()) return;
  for (auto it = defs->begin(); it != defs->end(); ++it) merged[it.key()] = it.value();
}

json_schema::Validator build(std::string_view text, bool own_defs, const char* compile_message) {
  Json schema = parse_or_fault(text, "embedded workflow schema must parse");
  Json merged = prepare_schema_merge(std::move(schema), own_defs);
  auto v = json_schema::Validator::compile(merged);
  if (!v) fault(std::string(compile_message) + v.error());
  return std::move(*v);
}

// The validator of a schema from its form merged at build time: one parse, no merge. A
// build without that form merges the catalogue files here instead.
json_schema::Validator build_form(std::string_view form_name, std::string_view file, bool own_defs,
                                  const char* compile_message) {
  const std::string_view form = assets::merged_schema(form_name);
  if (form.empty()) return build(schema_text(file), own_defs, compile_message);
  auto v = json_schema::Validator::compile(parse_or_fault(form, "embedded workflow schema must parse"));
  if (!v) fault(std::string(compile_message) + v.error());
  return std::move(*v);
}

}  // namespace

// The workflow schemas are the catalogue's own bytes, so what the validators enforce is
// exactly what "vorn://schemas/workflow/..." serves.
std::string_view schema_text(std::string_view file) { return assets::schema_text("workflow", file); }

Json prepare_schema_merge(Json schema, bool own_defs) {
  Json defs = parse_or_fault(schema_text("_defs.schema.v1.json"), "embedded workflow schema must parse");
  Json items = parse_or_fault(schema_text("section-items.schema.v1.json"), "embedded workflow schema must parse");
  if (schema.is_object()) {
    Json merged = Json::object();
    if (auto d = defs.find("$defs"); d != defs.end() && d->is_object()) merged = *d;
    if (own_defs) merge_defs(merged, schema);
    merge_defs(merged, items);
    schema["$defs"] = std::move(merged);
  }
  std::string text;
  try {
    text = schema.dump();
  } catch (const Json::exception&) {
    fault("schema serializes");
  }
  text = text::replace_all(text, "_defs.schema.v1.json#/$defs/", "#/$defs/");
  return parse_or_fault(text, "patched schema parses");
}

json_schema::Validator compile_schema(std::string_view text) {
  return build(text, false, "compile workflow schema: ");
}

json_schema::Validator compile_ledger_schema(std::string_view text) {
  return build(text, true, "compile workflow ledger schema: ");
}

const json_schema::Validator& step_schema() {
  static const json_schema::Validator v =
      build_form("workflow/step-document", "step-document.schema.v1.json", false, "compile workflow schema: ");
  return v;
}

const json_schema::Validator& feature_schema() {
  static const json_schema::Validator v =
      build_form("workflow/feature-document", "feature-document.schema.v1.json", false, "compile workflow schema: ");
  return v;
}

const json_schema::Validator& ledger_schema() {
  static const json_schema::Validator v = build_form("workflow/workflow-ledger", "workflow-ledger.schema.v3.json",
                                                     true, "compile workflow ledger schema: ");
  return v;
}

}  // namespace vorn::workflow_schema
