/*
 * Builds the JSON answers of the intake operations. A builder starts from envelope, adds its own
 * receipt, proposal, record or items, and passes the whole through checked with the validator for
 * that shape. The caller gets either an answer its schema accepts or the schema's complaint as an
 * error. No state is kept between calls, and records and lines are moved into the answer.
 */
#include "core/intake/answers.hpp"

namespace vorn::intake_answers {

Result<Json> checked(Json answer, intake_schema::Check (*check)(const Json&)) {
  if (auto e = check(answer)) return err(*e);
  return answer;
}

// Sets three members; the report answer adds up to four more (items, totals, routingSummary,
// filtersApplied), which makes seven of the eight places reserved.
Json envelope(const char* report) {
  Json out = Json::object();
  // Room for every member of an answer: a member added past the capacity would copy
  // the members before it (the items among them) rather than move them.
  reserve_members(out, 8);
  out["schemaVersion"] = 1;
  out["report"] = report;
  out["status"] = "ok";
  return out;
}

// The patch is made in place before the check, so a failed check leaves the record changed and the
// caller must not store it. A value that is no object is left as it is, for the validator to
// judge.
Status apply_status_patch(Json& record, const std::string& status, const std::string& time) {
  if (record.is_object()) {
    record["status"] = status;
    record["statusUpdatedAt"] = time;
  }
  if (auto e = intake_schema::validate_record(record)) return err(*e);
  return {};
}

bool is_intake_status(std::string_view s) {
  return s == "open" || s == "observed" || s == "triaged" || s == "closed";
}

Result<Json> build_submit_response(const std::string& id, const std::string& time, const std::string& path) {
  Json out = envelope("intake-submit");
  Json receipt = Json::object();
  receipt["intakeId"] = id;
  receipt["submittedAt"] = time;
  receipt["recordPath"] = path;
  out["receipt"] = std::move(receipt);
  return checked(std::move(out), intake_schema::validate_submit_response);
}

// Shares its report name and validator with the real submission; a proposal with dryRun true
// stands where the receipt would be.
Result<Json> build_submit_preview(Json record) {
  Json out = envelope("intake-submit");
  Json proposal = Json::object();
  proposal["dryRun"] = true;
  proposal["recordPreview"] = std::move(record);
  out["proposal"] = std::move(proposal);
  return checked(std::move(out), intake_schema::validate_submit_response);
}

Result<Json> build_get_response(Json record) {
  Json out = envelope("intake-get");
  out["record"] = std::move(record);
  return checked(std::move(out), intake_schema::validate_get_response);
}

Result<Json> build_list_response(std::vector<Json> lines, const ListFilter& filter) {
  Json out = envelope("intake-list");
  // The lines become the items without a copy.
  out["items"] = Json::array();
  // The swap needs items to be an array already, and it leaves lines empty.
  out["items"].get_ref<Json::array_t&>().swap(lines);
  Json fa = filter.filters_applied();
  if (!fa.empty()) out["filtersApplied"] = std::move(fa);
  return checked(std::move(out), intake_schema::validate_list_response);
}

Result<Json> build_mark_status_response(const std::string& id, const std::string& status, const std::string& time) {
  Json out = envelope("intake-mark-status");
  Json receipt = Json::object();
  receipt["intakeId"] = id;
  receipt["status"] = status;
  receipt["statusUpdatedAt"] = time;
  out["receipt"] = std::move(receipt);
  return checked(std::move(out), intake_schema::validate_mark_status_response);
}

Result<Json> build_upload_blob_response(const std::string& blob_id, uint64_t size, const std::string& mime_type) {
  Json out = envelope("intake-upload-blob");
  Json receipt = Json::object();
  receipt["blobId"] = blob_id;
  receipt["size"] = size;
  receipt["mimeType"] = mime_type;
  out["receipt"] = std::move(receipt);
  return checked(std::move(out), intake_schema::validate_upload_blob_response);
}

}  // namespace vorn::intake_answers
