#pragma once
// The HIR-QAP JSON Schemas (question, session, receipt) over the shared definitions.
// Each validator compiles the schema's self-contained form, merged when the program is
// built (embed/schema_forms.hpp: the shared definitions and the whole question schema, as
// `hirQapQuestion`, in its `$defs`, `$id` and `$schema` removed), on first use; the forms
// are made of the catalogue's own bytes, so a fault in them stops the process.
#include <string_view>

#include "core/json.hpp"
#include "core/json_schema.hpp"
#include "core/result.hpp"

namespace vorn::hirqap_schema {

// Process-wide validators, each compiled on its first use only.
const json_schema::Validator& question_schema();
const json_schema::Validator& session_schema();
const json_schema::Validator& receipt_schema();

// The validator that a document's top-level keys select: `questionId` with `options`, the
// question; else `questions`, the session; else `answers`, the receipt; else the question.
const json_schema::Validator& schema_for(const Json& document);

// Success, or the text of the first validation error of the selected schema.
Status validate_value(const Json& document);

}  // namespace vorn::hirqap_schema
