#pragma once
// The answers every store gives in the same shapes: the envelope of a report, each
// operation's answer checked against its schema, the detail of an audit line, and the
// operations that only differ by where a store reads and writes (get, list, mark-status).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/intake/schema.hpp"
#include "core/intake/store.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::intake_answers {

using intake_store::ListFilter;

// {"schemaVersion":1,"report":{report},"status":"ok"}, with room for the answer's members.
Json envelope(const char* report);
// The answer when `check` passes it, else the check's text.
Result<Json> checked(Json answer, intake_schema::Check (*check)(const Json&));

// ---- record rules ----------------------------------------------------------------
// The status change of a record: status and statusUpdatedAt set, then the record schema.
Status apply_status_patch(Json& record, const std::string& status, const std::string& time);
bool is_intake_status(std::string_view s);

// ---- answers ---------------------------------------------------------------------
// The detail object of an audit line: the members in the order given.
Json audit_detail(std::initializer_list<std::pair<const char*, Json>> members);
Result<Json> build_submit_response(const std::string& id, const std::string& time, const std::string& path);
// The answer of a dry-run submission: the record as it would be stored.
Result<Json> build_submit_preview(Json record);
Result<Json> build_get_response(Json record);
Result<Json> build_list_response(std::vector<Json> lines, const ListFilter& filter);
Result<Json> build_mark_status_response(const std::string& id, const std::string& status, const std::string& time);
Result<Json> build_upload_blob_response(const std::string& blob_id, uint64_t size, const std::string& mime_type);

// ---- the operations every store answers alike --------------------------------------
// A store's audit line: the operation and its detail.
using AuditWriter = std::function<Status(const std::string& op, Json detail)>;
// get: the answer of the record the store loaded, audited once it is built.
Result<Json> answer_get(Result<Json> record, const std::string& id, const AuditWriter& audit);
// list: the answer of the index lines the store loaded, audited with their count.
Result<Json> answer_list(Result<std::vector<Json>> lines, const ListFilter& filter, const AuditWriter& audit);
// mark-status of a store that keeps the record as a text beside its index: the record
// text the store read is patched, written back (`write_record`, given the new text),
// the index line updated, and the change audited, in that order; the first failure ends it.
Result<Json> answer_mark_status(const std::string& id, const std::string& status, std::string_view record_text,
                                const std::function<Status(const std::string& text)>& write_record,
                                const std::function<Status()>& update_index, const AuditWriter& audit);

}  // namespace vorn::intake_answers
