#pragma once
// The self-contained schema of each validator, merged when the program is built (see
// form_jobs in gen_catalogue.cpp): the schema with the definitions it refers to in its own
// `$defs` and every reference made local, as compact JSON text, with the place of each
// member of its `$defs`. A validator parses and compiles this one text on first use
// instead of merging the catalogue files, and reads a definition only when a check
// reaches it.
#include <cstddef>
#include <string_view>

namespace vorn::assets {

// One member of a form's root `$defs`: its name and the bytes of its value in the text.
struct SchemaDef {
  std::string_view name;
  std::size_t begin;
  std::size_t size;
};

struct SchemaForm {
  std::string_view name;
  std::string_view text;
  // The bytes of the `$defs` value ("{...}"), both 0 when the form has none.
  std::size_t defs_begin;
  std::size_t defs_end;
  const SchemaDef* defs;  // its members, in order
  std::size_t defs_size;
};

// The form named `name` (e.g. "workflow/step-document", "intake/record",
// "hir-qap/session"); nullptr when the build has none.
const SchemaForm* schema_form(std::string_view name);

namespace generated {

extern const SchemaForm kSchemaForms[];
extern const std::size_t kSchemaFormsSize;

}  // namespace generated

}  // namespace vorn::assets
