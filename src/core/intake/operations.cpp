/*
 * Runs the intake operations over any IntakeStore: load or change through the store, then build a
 * schema-checked answer. Get, list and report pass that answer through audited, which writes the
 * audit line last, so a read that failed is not logged and a read that cannot be logged is not
 * answered. Proposals, blob uploads and status changes append no audit line here.
 */
#include "core/intake/operations.hpp"

#include <utility>

#include "core/intake/answers.hpp"
#include "core/intake/index_files.hpp"
#include "core/intake/proposals.hpp"
#include "core/intake/report.hpp"
#include "core/utc_time.hpp"

namespace vorn::intake_operations {

namespace answers = intake_answers;
namespace proposals = intake_proposals;

namespace {

// The proposal `from_record` builds from the record of `id`.
Result<Json> proposal_of(IntakeStore& store, const std::string& id, proposals::FromRecord from_record) {
  auto record = store.load_record(id);
  if (!record) return record.failure();
  return from_record(id, *record);
}

// A read's answer, then its audit line: the audit's failure ends it.
Result<Json> audited(IntakeStore& store, Result<Json> answer, const char* op, Json detail) {
  if (!answer) return answer;
  if (auto s = store.append_audit(op, std::move(detail)); !s) return s.failure();
  return answer;
}

}  // namespace

Result<Json> get(IntakeStore& store, const std::string& id) {
  auto record = store.load_record(id);
  if (!record) return record.failure();
  return audited(store, answers::build_get_response(std::move(*record)), "get",
                 intake_index_files::audit_detail({{"intakeId", id}}));
}

Result<Json> list(IntakeStore& store, const ListFilter& filter) {
  auto lines = store.load_index_lines(filter);
  if (!lines) return lines.failure();
  // Taken before the call below, because the lines are moved into the answer there and the order
  // in which arguments are evaluated is not fixed; a size read inside the call could be that of an
  // emptied vector.
  const size_t count = lines->size();
  return audited(store, answers::build_list_response(std::move(*lines), filter), "list",
                 intake_index_files::audit_detail({{"count", count}}));
}

Result<Json> report(IntakeStore& store, const ListFilter& filter) {
  auto read = store.load_report(filter);
  if (!read) return read.failure();
  // The routing records must be loaded while read still holds its lines, since they are moved into
  // the answer afterwards.
  auto routing = intake_report::load_routing_records_for_index(read->lines, read->record);
  if (!routing) return routing.failure();
  const size_t count = read->lines.size();
  return audited(store, intake_report::build_report_response(std::move(read->lines), std::move(*routing), filter),
                 "report", intake_index_files::audit_detail({{"count", count}}));
}

Result<Json> export_proposal(IntakeStore& store, const std::string& id) {
  return proposal_of(store, id, proposals::export_proposal_from_record);
}

Result<Json> triage_proposal(IntakeStore& store, const std::string& id) {
  return proposal_of(store, id, proposals::triage_proposal_from_record);
}

Result<Json> upload_blob(IntakeStore& store, std::string_view bytes, const std::string& mime_type) {
  // The limit itself is allowed: 262144 bytes pass, 262145 are refused.
  if (bytes.size() > kMaxBlobBytes) return err("blob exceeds max size " + std::to_string(kMaxBlobBytes) + " bytes");
  auto blob_id = store.put_blob(bytes, mime_type);
  if (!blob_id) return blob_id.failure();
  return answers::build_upload_blob_response(*blob_id, bytes.size(), mime_type);
}

// The status is tested before the store is asked, so an unknown word changes nothing.
Result<Json> mark_status(IntakeStore& store, const std::string& id, const std::string& status) {
  if (!answers::is_intake_status(status)) return err("invalid intake status: " + status);
  // The time of the change is taken when the store has the record in hand.
  std::string time;
  // The lambda holds time by reference, so set_status must run it before returning. The receipt
  // then carries the very time written into the record; were the clock read again for the answer,
  // the two could differ.
  auto patch = [&](Json& record) {
    time = utc_time::now_millis_text();
    return answers::apply_status_patch(record, status, time);
  };
  if (auto s = store.set_status(id, status, patch); !s) return s.failure();
  return answers::build_mark_status_response(id, status, time);
}

}  // namespace vorn::intake_operations
