#pragma once
// The self-contained schema of each validator, merged when the program is built (see
// kSchemaRecipes in gen_catalogue.cpp): the schema with the definitions it refers to in
// its own `$defs` and every reference made local, as compact JSON text. A validator
// parses and compiles this one text on first use instead of merging the catalogue files.
#include <cstddef>
#include <string_view>

namespace vorn::assets {

// The form named `name` (e.g. "workflow/step-document"); empty when the build has none.
std::string_view merged_schema(std::string_view name);

namespace generated {

struct SchemaForm {
  std::string_view name;
  std::string_view text;
};

extern const SchemaForm kSchemaForms[];
extern const std::size_t kSchemaFormsSize;

}  // namespace generated

}  // namespace vorn::assets
