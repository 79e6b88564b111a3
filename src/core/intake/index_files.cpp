/*
 * Reads and rewrites index text that holds one JSON value per line, without touching any storage
 * itself. Text is split into lines, blank ones are skipped, and the rest go through the fast
 * scanner, with the slower reader called on a refusal to word the error. Lookups by id come in two
 * forms: a walk over the raw text that builds few lines, and IndexPaths, a table over lines
 * already parsed. Both end in record_path_of_line, so they refuse a path with the same messages.
 */
#include "core/intake/index_files.hpp"

#include "core/intake/members.hpp"
#include "core/json_scan.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"

namespace vorn::intake_index_files {

using intake_members::string_member_is;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<Json> parse_json_text(std::string_view text) {
  if (auto v = json_scan::parse(text)) return std::move(*v);
  // The scanner refuses what the reader refuses; the reader gives the message.
  Json v;
  std::string error;
  if (!parse_json(text, v, error)) return err(error);
  return v;
}

// When the scanner refuses the text it is parsed again in full, so the error is worded as for any
// other JSON text.
Result<Json> parse_report_record(std::string_view text) {
  static const json_scan::Keep kIssueOnly{"", false, {{"issue", true, {}}}};
  if (auto v = json_scan::read_kept(text, kIssueOnly)) return std::move(*v);
  return parse_json_text(text);
}

Error not_found(const std::string& id) { return err(ErrorKind::not_found, "intake not found: " + id); }

Result<std::vector<Json>> parse_index_lines(std::string_view text) {
  std::vector<Json> out;
  for (std::string_view line : text::lines(text)) {
    if (text::trim(line).empty()) continue;
    auto v = parse_json_text(line);
    if (!v) return v.failure();
    out.push_back(std::move(*v));
  }
  return out;
}

// All lines are parsed before the filter is asked, so a damaged line fails the read even if the
// filter would have dropped it.
Result<std::vector<Json>> matching_index_lines(std::string_view text, const ListFilter& filter) {
  auto lines = parse_index_lines(text);
  if (!lines) return lines;
  std::vector<Json> kept;
  for (auto& l : *lines)
    if (filter.matches(l)) kept.push_back(std::move(l));
  return kept;
}

// Builds the whole new text before returning it: a damaged line anywhere, or an id that no line
// has, gives an error and no partial text. Repeated lines of the same id all get the status.
Result<std::string> rewrite_index_status(std::string_view text, const std::string& id, const std::string& status) {
  std::string out;
  out.reserve(text.size() + 64);
  bool matched = false;
  for (std::string_view line : text::lines(text)) {
    if (text::trim(line).empty()) continue;
    auto v = parse_json_text(line);
    if (!v) return v.failure();
    if (string_member_is(*v, "id", id)) {
      (*v)["status"] = status;
      matched = true;
    }
    out += dump_compact(*v);
    out += '\n';
  }
  if (!matched) return not_found(id);
  return out;
}

// A '0' in kShape stands for any digit and other characters must match exactly, so
// records/2031/07/INT-VORN-042.json passes. The length is fixed: a fourth digit in the last number
// is refused, and there is no room for a further directory.
bool is_valid_record_path(std::string_view p) {
  // records/DDDD/DD/INT-VORN-DDD.json
  static constexpr std::string_view kShape = "records/0000/00/INT-VORN-000.json";
  if (p.size() != kShape.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (kShape[i] == '0') {
      if (!is_digit(p[i])) return false;
    } else if (p[i] != kShape[i]) {
      return false;
    }
  }
  return true;
}

namespace {

// A line that no string of it can equal `id` in: a decoded string equals the id only
// when the id's bytes stand in the line as they are or the line writes an escape.
bool cannot_hold_id(std::string_view line, std::string_view id) {
  return line.find('\\') == std::string_view::npos && line.find(id) == std::string_view::npos;
}

// Checks a line that is only walked over: the reader's message when it does not parse.
Status check_line(std::string_view line) {
  if (json_scan::is_valid(line)) return {};
  Json v;
  std::string error;
  if (!parse_json(line, v, error)) return err(error);
  return {};
}

}  // namespace

// The id serves only the messages; it is not compared with the line or with the path.
Result<std::string> record_path_of_line(const Json& line, const std::string& id) {
  const std::string* path = string_member(line, "path");
  if (!path) return err("index missing path for " + id);
  if (!is_valid_record_path(*path)) return err("index path invalid for " + id);
  return *path;
}

Result<std::string> index_record_path_in(std::string_view text, const std::string& id, bool check_every_line) {
  auto line = index_line_in(text, id, check_every_line);
  if (!line) return line.failure();
  return record_path_of_line(*line, id);
}

// Returns the first match, so a later line of the same id is never the answer. Not found is
// reported only after all lines have been walked and found to parse, whatever check_every_line
// says.
Result<Json> index_line_in(std::string_view text, const std::string& id, bool check_every_line) {
  auto lines = text::lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (text::trim(line).empty()) continue;
    // Lines before the match are still checked, as a damaged line there ends the read,
    // but only a line that may hold the id is built.
    if (cannot_hold_id(line, id)) {
      if (auto s = check_line(line); !s) return s.failure();
      continue;
    }
    auto v = parse_json_text(line);
    if (!v) return v.failure();
    if (!string_member_is(*v, "id", id)) continue;
    // The lines after the match are checked only on request; without it, damage there goes
    // unreported.
    if (check_every_line)
      for (size_t j = i + 1; j < lines.size(); ++j)
        if (!text::trim(lines[j]).empty())
          if (auto s = check_line(lines[j]); !s) return s.failure();
    return std::move(*v);
  }
  return not_found(id);
}

// emplace keeps the entry already there, so a repeated id stays with its first line, as in
// index_line_in. Lines without a string id are left out.
IndexPaths::IndexPaths(const std::vector<Json>& lines) {
  for (const auto& line : lines)
    if (const std::string* id = string_member(line, "id")) first_.emplace(*id, &line);
}

// The path is checked only when asked for, so one bad path fails its own id and no other.
Result<std::string> IndexPaths::path_of(const std::string& id) const {
  auto it = first_.find(id);
  if (it == first_.end()) return not_found(id);
  return record_path_of_line(*it->second, id);
}

// The elements of an initializer list are const, so the values are copied; keep them small.
Json audit_detail(std::initializer_list<std::pair<const char*, Json>> members) {
  Json o = Json::object();
  for (const auto& [k, v] : members) o[k] = v;
  return o;
}

Json audit_line(const std::string& op, Json detail) {
  Json line = Json::object();
  line["at"] = utc_time::now_millis_text();
  line["op"] = op;
  line["detail"] = std::move(detail);
  return line;
}

}  // namespace vorn::intake_index_files
