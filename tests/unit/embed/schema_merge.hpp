#pragma once
// The run-time merges that the program did before its schema forms were merged when it is
// built (embed/schema_forms.hpp), kept for the tests only: the forms test checks that each
// form equals the merge of the catalogue bytes, and tests that hand a self-contained schema
// to another validator take it from here.
#include <string_view>

#include "core/json.hpp"

namespace vorn::test_schema_merge {

// The catalogue's text of the schema "vorn://schemas/{family}/{file}", e.g. ("workflow",
// "_defs.schema.v1.json"), as the validators read it; empty when the build carries no
// such schema.
std::string_view schema_text(std::string_view family, std::string_view file);

// Workflow: the schema with the shared and section items definitions merged into its
// `$defs` (shared first, then the schema's own when `own_defs`, then section items; a
// later entry of the same name replaces an earlier one in place) and every reference into
// the shared definitions file made local.
Json workflow(Json schema, bool own_defs);

// Intake: rewrites every absolute reference between intake files to a local one, depth
// first.
void rewrite_intake_refs(Json& v);
// The self-contained document of one intake schema text (shared definitions and the
// record, index-line and list-response documents copied into its $defs).
Json intake(std::string_view text);
// The self-contained submit-input document (the shared definitions' `submitInput`).
Json intake_submit_input();

// HIR-QAP: the schema text with the shared definitions and the whole question schema (as
// `hirQapQuestion`) placed in its `$defs`, and `$id`/`$schema` removed. A schema that is
// not an object comes back unchanged.
Json hirqap(std::string_view text);

}  // namespace vorn::test_schema_merge
