/*
 * Finds a schema form by exact name with a linear scan of the generated table.
 */
#include "embed/schema_forms.hpp"

namespace vorn::assets {

const SchemaForm* schema_form(std::string_view name) {
  for (std::size_t i = 0; i < generated::kSchemaFormsSize; ++i)
    if (generated::kSchemaForms[i].name == name) return &generated::kSchemaForms[i];
  return nullptr;
}

}  // namespace vorn::assets
