#include "core/hirqap/schema.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "embed/catalogue.hpp"
#include "embed/schema_forms.hpp"

namespace vorn::hirqap_schema {

namespace {

[[noreturn]] void fault(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

// The validator of the form "hir-qap/{name}", merged when the program was built: the shared
// definitions and the whole question schema (as `hirQapQuestion`) in its `$defs`, `$id` and
// `$schema` removed. Each part is compiled when a check first reaches it.
// The process-wide validators built from it are never freed: freeing the schema tree at
// exit would cost more than the checks of a run.
json_schema::Validator from_form(const char* name) {
  const std::string form_name = std::string("hir-qap/") + name;
  const assets::SchemaForm* form = assets::schema_form(form_name);
  if (form == nullptr) fault("embedded hir-qap schema form missing: " + form_name);
  std::vector<json_schema::Validator::Definition> defs;
  defs.reserve(form->defs_size);
  for (std::size_t i = 0; i < form->defs_size; ++i)
    defs.push_back({form->defs[i].name, form->text.substr(form->defs[i].begin, form->defs[i].size)});
  return json_schema::Validator::compile_on_use(form->text, form->defs_begin, form->defs_end, defs);
}

bool has(const Json& doc, const char* key) { return doc.is_object() && doc.contains(key); }

}  // namespace

std::string_view schema_text(std::string_view file) { return assets::schema_text("hir-qap", file); }

const json_schema::Validator& question_schema() {
  static const json_schema::Validator& v = *new json_schema::Validator(from_form("question"));
  return v;
}

const json_schema::Validator& session_schema() {
  static const json_schema::Validator& v = *new json_schema::Validator(from_form("session"));
  return v;
}

const json_schema::Validator& receipt_schema() {
  static const json_schema::Validator& v = *new json_schema::Validator(from_form("receipt"));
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
