#include "core/workflow/schema.hpp"

#include "core/schema_form.hpp"

namespace vorn::workflow_schema {

// The workflow schemas are the catalogue's own bytes, so what the validators enforce is
// exactly what "vorn://schemas/workflow/..." serves.

// Each validator is built once, on its first use, and never freed: freeing the schema
// tree at exit would cost more than the checks of a run.
const json_schema::Validator& step_schema() {
  static const json_schema::Validator& v = *new json_schema::Validator(schema_form::validator("workflow", "step-document"));
  return v;
}

const json_schema::Validator& feature_schema() {
  static const json_schema::Validator& v = *new json_schema::Validator(schema_form::validator("workflow", "feature-document"));
  return v;
}

const json_schema::Validator& ledger_schema() {
  static const json_schema::Validator& v = *new json_schema::Validator(schema_form::validator("workflow", "workflow-ledger"));
  return v;
}

}  // namespace vorn::workflow_schema
