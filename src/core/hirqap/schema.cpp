/*
 * Chooses a compiled validator from a document's top-level keys and turns its first complaint into
 * a failed Status. The three accessors hold their validator in a function-local static, so
 * concurrent first calls still build it once.
 */
#include "core/hirqap/schema.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/schema_form.hpp"
#include "embed/schema_forms.hpp"

namespace vorn::hirqap_schema {

namespace {

bool has(const Json& doc, const char* key) { return doc.is_object() && doc.contains(key); }

}  // namespace

const json_schema::Validator& question_schema() {
  // The heap object is not freed, so the reference stays usable while other statics are destroyed
  // at exit.
  static const json_schema::Validator& v = *new json_schema::Validator(schema_form::validator("hir-qap", "question"));
  return v;
}

const json_schema::Validator& session_schema() {
  static const json_schema::Validator& v = *new json_schema::Validator(schema_form::validator("hir-qap", "session"));
  return v;
}

const json_schema::Validator& receipt_schema() {
  static const json_schema::Validator& v = *new json_schema::Validator(schema_form::validator("hir-qap", "receipt"));
  return v;
}

const json_schema::Validator& schema_for(const Json& document) {
  if (has(document, "questionId") && has(document, "options")) return question_schema();
  if (has(document, "questions")) return session_schema();
  if (has(document, "answers")) return receipt_schema();
  // Non-objects land here too, because has() is false for them.
  return question_schema();
}

Status validate_value(const Json& document) {
  if (auto e = schema_for(document).first_error(document)) return err(std::move(*e));
  return {};
}

}  // namespace vorn::hirqap_schema
