#pragma once
// Rules every intake store shares: ids, times, record paths, index lines, record
// preparation and status changes, the answers of every operation (get, list, report,
// submit, upload-blob, mark-status, export and triage proposals), the routed submission,
// and the pure pieces of the index files (line parsing, status rewrite, path check).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/intake/store.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/routing/routing.hpp"

namespace vorn::intake_stores_common {

using intake_store::IntakeStore;
using intake_store::ListFilter;

// ---- record rules ----------------------------------------------------------------
std::string intake_id(uint64_t number);  // "INT-VORN-" + at least three digits
std::string record_rel_path(std::string_view id, std::string_view time);
Json build_index_line(const Json& record, const std::string& id, const std::string& time, const std::string& path);
// The key policy on the payload's own members, then the secret-value test on every
// string nested anywhere in it.
std::optional<std::string> validate_payload_keys(const Json& value);
Result<Json> prepare_submit_record(Json input, const std::string& id, const std::string& time);
Status apply_status_patch(Json& record, const std::string& status, const std::string& time);
bool is_intake_status(std::string_view s);

// ---- answers ---------------------------------------------------------------------
// The detail object of an audit line: the members in the order given.
Json audit_detail(std::initializer_list<std::pair<const char*, Json>> members);
Result<Json> build_submit_response(const std::string& id, const std::string& time, const std::string& path);
Result<Json> build_get_response(Json record);
Result<Json> build_list_response(std::vector<Json> lines, const ListFilter& filter);
Result<Json> build_mark_status_response(const std::string& id, const std::string& status, const std::string& time);
Result<Json> build_upload_blob_response(const std::string& blob_id, uint64_t size, const std::string& mime_type);

using RecordLoader = std::function<Result<Json>(const std::string& id)>;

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
Result<std::vector<Json>> load_routing_records_for_index(const std::vector<Json>& lines, const RecordLoader& load);
Result<Json> build_report_response(std::vector<Json> lines, const std::optional<std::vector<Json>>& routing,
                                   const ListFilter& filter);

std::optional<Json> matrix_case_proposal_from_record(const Json& record);
Result<Json> export_proposal_from_record(const std::string& id, const Json& record);
Result<Json> triage_response(const std::string& id, const std::string& handoff, std::optional<Json> matrix_case,
                             std::optional<std::string> cluster, std::optional<std::string> notes);
Result<Json> triage_proposal_from_record(const std::string& id, const Json& record);

// The routed submission: enrichment from `enrichRouting`, then a dry-run preview or the
// store's submit.
Result<Json> submit_intake_with_routes(IntakeStore& store, Json input, const std::vector<routing::RouteDef>& routes);

// ---- index files -----------------------------------------------------------------
// One JSON text as the program's reader reads it, built by the event scanner; the
// reader's message when it does not parse.
Result<Json> parse_json_text(std::string_view text);
// A record as the report needs it: only its `issue` member is built (the routing
// summary reads nothing else); the same refusals and messages as parse_json_text.
Result<Json> parse_report_record(std::string_view text);
// Non-blank lines parsed in order; the first line that does not parse ends the read
// with the parser's message.
Result<std::vector<Json>> parse_index_lines(std::string_view text);
// The lines of parse_index_lines that `filter` keeps, in order.
Result<std::vector<Json>> matching_index_lines(std::string_view text, const ListFilter& filter);
// The index text with the new status on every line of `id`: blank lines dropped, every
// line compact, one final newline. "intake not found: {id}" when no line has it.
Result<std::string> rewrite_index_status(std::string_view text, const std::string& id, const std::string& status);
// The record path of the first index line of `id` in `text`: "intake not found: {}",
// "index missing path for {}", or "index path invalid for {}" when the path is not
// records/DDDD/DD/INT-VORN-DDD.json. A line that does not parse before the match ends
// the lookup with the parser's message; with `check_every_line`, one after it does too
// (the answer of a store that parses its whole index first).
Result<std::string> index_record_path_in(std::string_view text, const std::string& id, bool check_every_line = false);
// The first index line of `id` in `text`, read and checked as index_record_path_in reads
// it (its path is not checked): "intake not found: {}" when no line has it.
Result<Json> index_line_in(std::string_view text, const std::string& id, bool check_every_line = false);
// The record path of an index line of `id`: "index missing path for {}", "index path
// invalid for {}" as above.
Result<std::string> record_path_of_line(const Json& line, const std::string& id);
bool is_valid_record_path(std::string_view path);
// The same answer as index_record_path_in, from index lines parsed once: the first line
// of each id is found through a table, so resolving every id of an index stays linear.
class IndexPaths {
 public:
  explicit IndexPaths(const std::vector<Json>& lines);
  Result<std::string> path_of(const std::string& id) const;

 private:
  std::unordered_map<std::string, const Json*> first_;
};

}  // namespace vorn::intake_stores_common
