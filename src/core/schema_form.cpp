/*
 * Looks up an embedded schema form by its "family/name" key and hands its text, the bounds of its
 * definitions and a slice for each definition to a validator.
 */
#include "core/schema_form.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "embed/schema_forms.hpp"

namespace vorn::schema_form {

json_schema::Validator validator(std::string_view family, std::string_view name) {
  const std::string form_name = std::string(family) + "/" + std::string(name);
  const assets::SchemaForm* form = assets::schema_form(form_name);
  if (form == nullptr) {
    std::fprintf(stderr, "embedded %s schema form missing: %s\n", std::string(family).c_str(), form_name.c_str());
    std::abort();
  }
  std::vector<json_schema::Validator::Definition> defs;
  defs.reserve(form->defs_size);
  // begin counts from the start of the whole form text, not from defs_begin, so each slice is cut
  // from form->text.
  for (std::size_t i = 0; i < form->defs_size; ++i)
    defs.push_back({form->defs[i].name, form->text.substr(form->defs[i].begin, form->defs[i].size)});
  return json_schema::Validator::compile_on_use(form->text, form->defs_begin, form->defs_end, defs);
}

}  // namespace vorn::schema_form
