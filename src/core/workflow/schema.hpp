#pragma once
// The workflow JSON Schemas: the Feature document, the Step document and the workflow
// ledger. Each validator compiles the schema's self-contained form, merged when the
// program is built (embed/schema_forms.hpp: the shared definitions and the section items
// definitions in its `$defs`, every reference local), once per process on first use, and
// each part of it when a check first reaches that part.
// The forms are fixed when the program is built, so any fault in them stops the process
// with an internal error.
#include <string_view>

#include "core/json.hpp"
#include "core/json_schema.hpp"

namespace vorn::workflow_schema {

// Process-wide validators, built on first use.
const json_schema::Validator& step_schema();
const json_schema::Validator& feature_schema();
const json_schema::Validator& ledger_schema();

}  // namespace vorn::workflow_schema
