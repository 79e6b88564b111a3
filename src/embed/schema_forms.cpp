#include "embed/schema_forms.hpp"

namespace vorn::assets {

const SchemaForm* schema_form(std::string_view name) {
  for (std::size_t i = 0; i < generated::kSchemaFormsSize; ++i)
    if (generated::kSchemaForms[i].name == name) return &generated::kSchemaForms[i];
  return nullptr;
}

std::string_view merged_schema(std::string_view name) {
  const SchemaForm* f = schema_form(name);
  return f ? f->text : std::string_view{};
}

}  // namespace vorn::assets
