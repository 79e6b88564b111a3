#include "core/hirqap/schema.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "embed/catalogue.hpp"

namespace vorn::hirqap_schema {

namespace {

[[noreturn]] void fault(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

Json parse_or_fault(std::string_view text) {
  auto v = parse_json(text);
  if (!v) fault("embedded hir-qap schema must parse");
  return std::move(*v);
}

bool has(const Json& doc, const char* key) { return doc.is_object() && doc.contains(key); }

}  // namespace

std::string_view schema_text(std::string_view file) { return assets::schema_text("hir-qap", file); }

Json merged_schema(std::string_view text) {
  Json schema = parse_or_fault(text);
  Json shared = parse_or_fault(schema_text("_defs.schema.v1.json"));
  Json question = parse_or_fault(schema_text("question.schema.v1.json"));
  if (!schema.is_object()) return schema;

  Json defs = nullptr;
  if (auto d = shared.find("$defs"); d != shared.end()) defs = *d;
  if (question.is_object()) {
    ordered_remove(question, "$id");
    ordered_remove(question, "$schema");
    question["$defs"] = defs;
  }
  defs["hirQapQuestion"] = std::move(question);
  schema["$defs"] = std::move(defs);
  ordered_remove(schema, "$id");
  ordered_remove(schema, "$schema");
  return schema;
}

json_schema::Validator compile_schema(std::string_view text) {
  auto v = json_schema::Validator::compile(merged_schema(text));
  if (!v) fault("compile hir-qap schema: " + v.error());
  return std::move(*v);
}

const json_schema::Validator& question_schema() {
  static const json_schema::Validator v = compile_schema(schema_text("question.schema.v1.json"));
  return v;
}

const json_schema::Validator& session_schema() {
  static const json_schema::Validator v = compile_schema(schema_text("session.schema.v1.json"));
  return v;
}

const json_schema::Validator& receipt_schema() {
  static const json_schema::Validator v = compile_schema(schema_text("receipt.schema.v1.json"));
  return v;
}

const json_schema::Validator& schema_for(const Json& document) {
  if (has(document, "questionId") && has(document, "options")) return question_schema();
  if (has(document, "questions")) return session_schema();
  if (has(document, "answers")) return receipt_schema();
  return question_schema();
}

Status validate_value(const Json& document) {
  if (auto e = schema_for(document).first_error(document)) return err(std::move(*e));
  return {};
}

}  // namespace vorn::hirqap_schema
