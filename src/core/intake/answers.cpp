#include "core/intake/answers.hpp"

#include "core/intake/index_files.hpp"
#include "core/utc_time.hpp"

namespace vorn::intake_answers {

using intake_index_files::parse_json_text;

Result<Json> checked(Json answer, intake_schema::Check (*check)(const Json&)) {
  if (auto e = check(answer)) return err(*e);
  return answer;
}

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

Result<Json> build_submit_preview(Json record) {
  Json out = envelope("intake-submit");
  Json proposal = Json::object();
  proposal["dryRun"] = true;
  proposal["recordPreview"] = std::move(record);
  out["proposal"] = std::move(proposal);
  return checked(std::move(out), intake_schema::validate_submit_response);
}

Json audit_detail(std::initializer_list<std::pair<const char*, Json>> members) {
  Json o = Json::object();
  for (const auto& [k, v] : members) o[k] = v;
  return o;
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

// ---- the operations every store answers alike --------------------------------------

Result<Json> answer_get(Result<Json> record, const std::string& id, const AuditWriter& audit) {
  if (!record) return record.failure();
  auto answer = build_get_response(std::move(*record));
  if (!answer) return answer;
  if (auto s = audit("get", audit_detail({{"intakeId", id}})); !s) return s.failure();
  return answer;
}

Result<Json> answer_list(Result<std::vector<Json>> lines, const ListFilter& filter, const AuditWriter& audit) {
  if (!lines) return lines.failure();
  const size_t count = lines->size();
  auto answer = build_list_response(std::move(*lines), filter);
  if (!answer) return answer;
  if (auto s = audit("list", audit_detail({{"count", count}})); !s) return s.failure();
  return answer;
}

Result<Json> answer_mark_status(const std::string& id, const std::string& status, std::string_view record_text,
                                const std::function<Status(const std::string& text)>& write_record,
                                const std::function<Status()>& update_index, const AuditWriter& audit) {
  auto parsed = parse_json_text(record_text);
  if (!parsed) return parsed.failure();
  Json record = std::move(*parsed);
  const std::string time = utc_time::now_millis_text();
  if (auto s = apply_status_patch(record, status, time); !s) return s.failure();
  if (auto s = write_record(dump_pretty(record)); !s) return s.failure();
  if (auto s = update_index(); !s) return s.failure();
  if (auto s = audit("markStatus", audit_detail({{"intakeId", id}, {"status", status}})); !s) return s.failure();
  return build_mark_status_response(id, status, time);
}

}  // namespace vorn::intake_answers
