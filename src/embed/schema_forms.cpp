#include "embed/schema_forms.hpp"

namespace vorn::assets {

std::string_view merged_schema(std::string_view name) {
  for (std::size_t i = 0; i < generated::kSchemaFormsSize; ++i)
    if (generated::kSchemaForms[i].name == name) return generated::kSchemaForms[i].text;
  return {};
}

}  // namespace vorn::assets
