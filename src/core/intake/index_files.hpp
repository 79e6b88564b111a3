#pragma once
// The pure pieces of a store's index, record and audit texts: JSON texts as the
// program's reader reads them, index lines (parsing, filtering, the status rewrite), the
// lookup and check of a record's path, and the form of an audit line.
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/intake/store.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::intake_index_files {

using intake_store::ListFilter;

// One JSON text as the program's reader reads it, built by the event scanner; the
// reader's message when it does not parse.
Result<Json> parse_json_text(std::string_view text);
// A record as the report needs it: only its `issue` member is built (the routing
// summary reads nothing else); the same refusals and messages as parse_json_text.
Result<Json> parse_report_record(std::string_view text);
// Non-blank lines parsed in order; the first line that does not parse ends the read
// with the parser's message.
Result<std::vector<Json>> parse_index_lines(std::string_view text);
// "intake not found: {id}", of kind not_found: the store holds no record of `id`.
Error not_found(const std::string& id);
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
// The table points into the lines, which must outlive it where they are.
class IndexPaths {
 public:
  explicit IndexPaths(const std::vector<Json>& lines);
  Result<std::string> path_of(const std::string& id) const;

 private:
  std::unordered_map<std::string, const Json*> first_;
};

// The detail object of an audit line: the members in the order given.
Json audit_detail(std::initializer_list<std::pair<const char*, Json>> members);
// An audit line {at, op, detail}, `at` the time now.
Json audit_line(const std::string& op, Json detail);

}  // namespace vorn::intake_index_files
