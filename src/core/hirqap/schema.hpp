#pragma once
// The HIR-QAP JSON Schemas (question, session, receipt) over the shared definitions.
// Each schema is merged into one self-contained document and compiled on first use; the
// texts are the catalogue's own bytes, so a fault in them stops the process.
#include <string_view>

#include "core/json.hpp"
#include "core/json_schema.hpp"
#include "core/result.hpp"

namespace vorn::hirqap_schema {

// The embedded text of one file of the hir-qap family ("question.schema.v1.json", ...).
std::string_view schema_text(std::string_view file);

// The schema text with the shared definitions and the whole question schema (as
// `hirQapQuestion`) placed in its `$defs`, and `$id`/`$schema` removed, so that every
// "#/$defs/..." reference resolves locally. A schema that is not an object comes back
// unchanged. This is the one place the merge happens.
Json merged_schema(std::string_view text);

// Parses, merges and compiles one schema text; aborts on a broken embedded text.
json_schema::Validator compile_schema(std::string_view text);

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
