#include "core/intake/schema.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/json_schema.hpp"
#include "embed/catalogue.hpp"

namespace vorn::intake_schema {

namespace {

constexpr std::string_view kDefsId = "https://vorn.example/schemas/intake/_defs.schema.v1.json";

[[noreturn]] void fault(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

std::string_view text_of(std::string_view file) { return assets::schema_text("intake", file); }

Json parse_or_fault(std::string_view text) {
  auto v = parse_json(text);
  if (!v) fault("embedded intake schema must parse");
  return std::move(*v);
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void strip_ids(Json& doc) {
  if (!doc.is_object()) return;
  ordered_remove(doc, "$id");
  ordered_remove(doc, "$schema");
}

// Adds the three whole-file documents that other documents reference as a whole.
void embed_intake_shared_defs(Json& defs) {
  static constexpr std::pair<std::string_view, const char*> kFiles[] = {
      {"record.schema.v1.json", "intakeRecord"},
      {"index-line.schema.v1.json", "intakeIndexLine"},
      {"list-response.schema.v1.json", "intakeListResponse"},
  };
  if (!defs.is_object()) defs = Json::object();
  for (const auto& [file, name] : kFiles) {
    Json doc = parse_or_fault(text_of(file));
    strip_ids(doc);
    rewrite_intake_refs(doc);
    defs[name] = std::move(doc);
  }
}

Json shared_defs_copy(const Json& defs_doc) {
  auto it = defs_doc.find("$defs");
  return it != defs_doc.end() ? *it : Json(nullptr);
}

json_schema::Validator compile_or_fault(const Json& doc, const char* message) {
  auto v = json_schema::Validator::compile(doc);
  if (!v) fault(std::string(message) + v.error());
  return std::move(*v);
}

json_schema::Validator compiled(std::string_view file) {
  return compile_or_fault(prepare_schema(text_of(file)), "compile intake schema: ");
}

// Each validator is a function-local static: compiled once, on its first use.
#define VORN_INTAKE_VALIDATOR(fn, file)                              \
  Check fn(const Json& v) {                                          \
    static const json_schema::Validator validator = compiled(file);  \
    return validator.first_error(v);                                 \
  }

}  // namespace

void rewrite_intake_refs(Json& v) {
  if (v.is_array()) {
    for (auto& e : v) rewrite_intake_refs(e);
    return;
  }
  if (!v.is_object()) return;
  auto ref = v.find("$ref");
  if (ref != v.end() && ref->is_string()) {
    const std::string s = ref->get<std::string>();
    std::string prefix = std::string(kDefsId) + "#/";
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

Json prepare_schema(std::string_view text) {
  Json defs_doc = parse_or_fault(text_of("_defs.schema.v1.json"));
  Json doc = parse_or_fault(text);
  if (doc.is_object()) {
    Json defs = shared_defs_copy(defs_doc);
    embed_intake_shared_defs(defs);
    doc["$defs"] = std::move(defs);
    strip_ids(doc);
  }
  rewrite_intake_refs(doc);
  return doc;
}

Json prepare_submit_input_schema() {
  Json defs_doc = parse_or_fault(text_of("_defs.schema.v1.json"));
  Json defs = shared_defs_copy(defs_doc);
  Json input = defs.is_object() && defs.contains("submitInput") ? defs["submitInput"] : Json(nullptr);
  embed_intake_shared_defs(defs);
  if (input.is_object()) input["$defs"] = std::move(defs);
  rewrite_intake_refs(input);
  return input;
}

Check validate_record_routing_supplement(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto issue = v.find("issue");
  if (issue == v.end() || !issue->is_object()) return std::nullopt;
  auto ct = issue->find("confusionType");
  if (ct == issue->end() || !ct->is_string() || ct->get_ref<const std::string&>() != "routing") return std::nullopt;
  for (const char* key : {"expectedRoute", "actualRoute", "routingEvidence"})
    if (!issue->contains(key)) return std::string("routing issue requires issue.") + key;
  auto te = v.find("triggerExcerpt");
  if (te == v.end() || !te->is_string() || te->get_ref<const std::string&>().empty())
    return std::string("routing issue requires triggerExcerpt");
  if (te->get_ref<const std::string&>().size() > 1024) return std::string("triggerExcerpt exceeds maxLength 1024");
  return std::nullopt;
}

Check validate_record(const Json& v) {
  static const json_schema::Validator validator = compiled("record.schema.v1.json");
  if (auto e = validator.first_error(v)) return e;
  return validate_record_routing_supplement(v);
}

Check validate_submit_input(const Json& v) {
  static const json_schema::Validator validator =
      compile_or_fault(prepare_submit_input_schema(), "compile intake submit-input schema: ");
  if (auto e = validator.first_error(v)) return e;
  return validate_record_routing_supplement(v);
}

Check validate_validate_report(const Json& v) {
  static const json_schema::Validator validator = compile_or_fault(
      prepare_schema(text_of("validate-report.schema.v1.json")), "compile intake validate-report schema: ");
  return validator.first_error(v);
}

VORN_INTAKE_VALIDATOR(validate_get_response, "get-response.schema.v1.json")
VORN_INTAKE_VALIDATOR(validate_list_response, "list-response.schema.v1.json")
VORN_INTAKE_VALIDATOR(validate_list_report_response, "list-report-response.schema.v1.json")
VORN_INTAKE_VALIDATOR(validate_submit_response, "submit-response.schema.v1.json")
VORN_INTAKE_VALIDATOR(validate_export_response, "export-response.schema.v1.json")
VORN_INTAKE_VALIDATOR(validate_triage_response, "triage-response.schema.v1.json")
VORN_INTAKE_VALIDATOR(validate_mark_status_response, "mark-status-response.schema.v1.json")
VORN_INTAKE_VALIDATOR(validate_upload_blob_response, "upload-blob-response.schema.v1.json")

}  // namespace vorn::intake_schema
