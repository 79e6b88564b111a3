/*
 * Checks intake JSON against the embedded schemas and answers the first violation as text. Records
 * and submit inputs go through two stages: the compiled schema runs first, and only a value it
 * accepts reaches the cross-field check for routing issues. The responses and the validate report
 * get the schema stage alone, through functions that one macro stamps out.
 */
#include "core/intake/schema.hpp"

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "core/json_schema.hpp"
#include "core/schema_form.hpp"
#include "embed/schema_forms.hpp"

namespace vorn::intake_schema {

namespace {

// Each validator is a function-local static: compiled once, on its first use, and never
// freed (freeing the schema tree at exit would cost more than the checks of a run).
#define VORN_INTAKE_VALIDATOR(fn, name)                              \
  Check fn(const Json& v) {                                          \
    static const json_schema::Validator& validator = *new json_schema::Validator(schema_form::validator("intake", name)); \
    return validator.first_error(v);                                 \
  }

}  // namespace

Check validate_record_routing_supplement(const Json& v) {
  // Values of another shape pass, because this function only adds rules to routing issues; judging
  // the shape itself is left to the schema stage.
  if (!v.is_object()) return std::nullopt;
  auto issue = v.find("issue");
  if (issue == v.end() || !issue->is_object()) return std::nullopt;
  auto ct = issue->find("confusionType");
  if (ct == issue->end() || !ct->is_string() || ct->get_ref<const std::string&>() != "routing") return std::nullopt;
  // Only presence counts here, so a key that holds null passes. The keys are tried in this order:
  // with all three missing, the message names expectedRoute.
  for (const char* key : {"expectedRoute", "actualRoute", "routingEvidence"})
    if (!issue->contains(key)) return std::string("routing issue requires issue.") + key;
  auto te = v.find("triggerExcerpt");
  if (te == v.end() || !te->is_string() || te->get_ref<const std::string&>().empty())
    return std::string("routing issue requires triggerExcerpt");
  // size() counts bytes, so multibyte text reaches the limit with fewer characters: 342 characters
  // of three bytes each make 1026 bytes and are refused.
  if (te->get_ref<const std::string&>().size() > 1024) return std::string("triggerExcerpt exceeds maxLength 1024");
  return std::nullopt;
}

Check validate_record(const Json& v) {
  static const json_schema::Validator& validator = *new json_schema::Validator(schema_form::validator("intake", "record"));
  if (auto e = validator.first_error(v)) return e;
  return validate_record_routing_supplement(v);
}

Check validate_submit_input(const Json& v) {
  static const json_schema::Validator& validator = *new json_schema::Validator(schema_form::validator("intake", "submit-input"));
  if (auto e = validator.first_error(v)) return e;
  return validate_record_routing_supplement(v);
}

VORN_INTAKE_VALIDATOR(validate_validate_report, "validate-report")
VORN_INTAKE_VALIDATOR(validate_get_response, "get-response")
VORN_INTAKE_VALIDATOR(validate_list_response, "list-response")
VORN_INTAKE_VALIDATOR(validate_list_report_response, "list-report-response")
VORN_INTAKE_VALIDATOR(validate_submit_response, "submit-response")
VORN_INTAKE_VALIDATOR(validate_export_response, "export-response")
VORN_INTAKE_VALIDATOR(validate_triage_response, "triage-response")
VORN_INTAKE_VALIDATOR(validate_mark_status_response, "mark-status-response")
VORN_INTAKE_VALIDATOR(validate_upload_blob_response, "upload-blob-response")

}  // namespace vorn::intake_schema
