#pragma once
// The answers every store gives in the same shapes: the envelope of a report, each
// operation's answer checked against its schema, and the record rules of a status change.
#include <cstdint>
#include <string>
#include <string_view>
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
Result<Json> build_submit_response(const std::string& id, const std::string& time, const std::string& path);
// The answer of a dry-run submission: the record as it would be stored.
Result<Json> build_submit_preview(Json record);
Result<Json> build_get_response(Json record);
Result<Json> build_list_response(std::vector<Json> lines, const ListFilter& filter);
Result<Json> build_mark_status_response(const std::string& id, const std::string& status, const std::string& time);
Result<Json> build_upload_blob_response(const std::string& blob_id, uint64_t size, const std::string& mime_type);

}  // namespace vorn::intake_answers
