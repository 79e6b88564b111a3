#pragma once
// The validators of the embedded schemas: each compiled from the self-contained form merged
// when the program was built (embed/schema_forms.hpp), one parse of the text outside its
// definitions and no merge; each definition is read, and each part compiled, when a check
// first reaches it.
#include <string_view>

#include "core/json_schema.hpp"

namespace vorn::schema_form {

// The validator of the form "{family}/{name}" (family "workflow", "intake", "hir-qap").
// A form missing from the build is an internal fault: the message "embedded {family}
// schema form missing: {family}/{name}" goes to stderr and the process aborts.
json_schema::Validator validator(std::string_view family, std::string_view name);

}  // namespace vorn::schema_form
