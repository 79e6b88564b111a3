#include "core/workflow/schema.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "embed/catalogue.hpp"
#include "embed/schema_forms.hpp"

namespace vorn::workflow_schema {

namespace {

[[noreturn]] void fault(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

// The validator of the form merged when the program was built: one parse of the text
// outside its definitions, no merge; each definition is read, and each part compiled, when
// a check first reaches it. The process-wide validators built from it are never freed: freeing the schema tree at
// exit would cost more than the checks of a run.
json_schema::Validator from_form(std::string_view name) {
  const assets::SchemaForm* form = assets::schema_form(name);
  if (form == nullptr) fault("embedded workflow schema form missing: " + std::string(name));
  std::vector<json_schema::Validator::Definition> defs;
  defs.reserve(form->defs_size);
  for (std::size_t i = 0; i < form->defs_size; ++i)
    defs.push_back({form->defs[i].name, form->text.substr(form->defs[i].begin, form->defs[i].size)});
  return json_schema::Validator::compile_on_use(form->text, form->defs_begin, form->defs_end, defs);
}

}  // namespace

// The workflow schemas are the catalogue's own bytes, so what the validators enforce is
// exactly what "vorn://schemas/workflow/..." serves.
std::string_view schema_text(std::string_view file) { return assets::schema_text("workflow", file); }

const json_schema::Validator& step_schema() {
  static const json_schema::Validator& v = *new json_schema::Validator(from_form("workflow/step-document"));
  return v;
}

const json_schema::Validator& feature_schema() {
  static const json_schema::Validator& v = *new json_schema::Validator(from_form("workflow/feature-document"));
  return v;
}

const json_schema::Validator& ledger_schema() {
  static const json_schema::Validator& v = *new json_schema::Validator(from_form("workflow/workflow-ledger"));
  return v;
}

}  // namespace vorn::workflow_schema
