#pragma once
// The workflow JSON Schemas: the Feature document, the Step document and the workflow
// ledger. Each document schema gets the shared definitions and the section items
// definitions merged into its `$defs` (when the program is built: embed/schema_forms.hpp),
// and is compiled once per process on first use.
// The schema texts are fixed when the program is built, so any fault in them stops the
// process with an internal error.
#include <string_view>

#include "core/json.hpp"
#include "core/json_schema.hpp"

namespace vorn::workflow_schema {

// The embedded bytes of one schema file of the workflow family ("_defs.schema.v1.json",
// "section-items.schema.v1.json", "feature-document.schema.v1.json",
// "step-document.schema.v1.json", "workflow-ledger.schema.v3.json").
std::string_view schema_text(std::string_view file);

// Process-wide validators, built on first use.
const json_schema::Validator& step_schema();
const json_schema::Validator& feature_schema();
const json_schema::Validator& ledger_schema();

// Parses, merges (own definitions off) and compiles a document schema text.
json_schema::Validator compile_schema(std::string_view text);
// The same for the ledger text, whose own `$defs` take part in the merge.
json_schema::Validator compile_ledger_schema(std::string_view text);

// The schema with the shared and section items definitions merged into its `$defs`
// (shared first, then the schema's own when `own_defs`, then section items; a later
// entry of the same name replaces an earlier one in place) and every reference into
// the shared definitions file made local.
Json prepare_schema_merge(Json schema, bool own_defs);

}  // namespace vorn::workflow_schema
