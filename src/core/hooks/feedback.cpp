/*
 * Audits a project's folder of feedback records and builds a JSON report of issues, warnings, open
 * records and the next id. The check lists the folder, looks at its two fixed documents, turns
 * each record file into a Record, and then goes over the records twice: once to judge them, once
 * to count them. Parsing judges nothing; a field it does not find stays unset, and the check
 * decides what that means. Failed listings and reads end the run as an error, while faults in the
 * content become entries in the report. Files are only read, never moved or changed.
 */
#include "core/hooks/feedback.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "core/beneath.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/workflow/doc.hpp"

namespace vorn::hooks_feedback {

namespace {

const regex::Regex& name_pattern() {
  static const regex::Regex re = regex::Regex::must(R"(^FB-VORN-\d{3}-.+\.md$)");
  return re;
}

// The group leaves out the closing dash, so FB-VORN-012-slow.md yields FB-VORN-012.
const regex::Regex& id_pattern() {
  static const regex::Regex re = regex::Regex::must(R"(^(FB-VORN-\d{3})-)");
  return re;
}

// Either heading must fill a whole line; the same words inside a sentence or under a deeper
// heading do not count.
bool has_compat_note(std::string_view text) {
  static const regex::Regex unified = regex::Regex::must("(?m)^## Unified Feedback Compatibility$");
  static const regex::Regex notes = regex::Regex::must("(?m)^## Compatibility Notes$");
  return unified.is_match(text) || notes.is_match(text);
}

// Treats unset and empty alike. A true result also means that the optional may be dereferenced,
// which the checks below rely on.
bool non_empty(const std::optional<std::string>& v) { return v && !v->empty(); }

bool is_one_of_statuses(const std::string& s) {
  return s == "open" || s == "observed" || s == "candidate" || s == "closed";
}

// The fallback is a Json so that a caller can choose null or a text for an unset field.
Json value_or(const std::optional<std::string>& v, const Json& fallback) { return v ? Json(*v) : fallback; }

// Names from feedback_file_names always match, as their pattern starts with the same prefix.
// "unknown" is for other paths handed to parse_feedback.
std::string filename_id_of(std::string_view name) {
  auto m = id_pattern().find(name);
  return m ? std::string(m->str(1)) : std::string("unknown");
}

}  // namespace

// The first line that fits wins, and nullopt means that no line did. For the field status, a line
// "- `status`: `open`" gives "open".
std::optional<std::string> parse_field(std::string_view text, std::string_view field) {
  // One pattern per field name, compiled on its first use and kept: a corpus asks for the
  // same dozen fields in every record. Each is matched against a small record, where
  // interpreting costs less than compiling it to machine code.
  static std::map<std::string, std::optional<regex::Regex>, std::less<>> patterns;
  // The map's transparent comparison lets a string_view be looked up without building a string
  // first.
  auto at = patterns.find(field);
  if (at == patterns.end()) {
    // The characters that carry a meaning in a pattern are escaped; the rest stand as they are.
    std::string escaped;
    // Without the escape, a field such as "a.b" would also match "axb", since the dot would stand
    // for any character.
    for (char c : field) {
      if (std::string_view(".*+?^${}()|[]\\").find(c) != std::string_view::npos) escaped.push_back('\\');
      escaped.push_back(c);
    }
    auto re = regex::Regex::compile("(?m)^- `" + escaped + R"(`:\s*(.*)$)", regex::kNoJit);
    std::optional<regex::Regex> kept;
    if (re) kept = std::move(*re);
    // A pattern that did not compile is stored as an empty optional, so the failure is remembered
    // and not tried again on each call.
    at = patterns.emplace(std::string(field), std::move(kept)).first;
  }
  if (!at->second) return std::nullopt;
  auto m = at->second->find(text);
  if (!m) return std::nullopt;
  std::string_view raw = m->str(1);
  // Strips one pair of ticks around the whole value. A value like "`a` or `b`" has ticks inside,
  // does not match and stays as written.
  static const regex::Regex ticked = regex::Regex::must("^`([^`]*)`$");
  if (auto t = ticked.find(raw)) raw = t->str(1);
  return std::string(text::trim(raw));
}

Result<std::vector<std::string>> feedback_file_names(const workspace::WorkspaceReader& ws, const fs::path& dir) {
  std::vector<std::string> names;
  auto listed = ws.list_dir(dir);
  if (!listed) return listed.failure();
  for (const auto& p : *listed) {
    // One entry that cannot be looked at fails the whole listing, so a record is never left out
    // silently.
    auto regular = ws.regular_file(p);
    if (!regular) return regular.failure();
    // Drops folders, among them the archive folder that lies inside the active one.
    if (!*regular) continue;
    std::string name = p.filename().string();
    if (!text::is_valid_utf8(name)) continue;
    // Number 000 is reserved for the template, which must not be judged or counted as a record.
    if (!name_pattern().is_match(name) || text::starts_with(name, "FB-VORN-000-")) continue;
    names.push_back(std::move(name));
  }
  // Sorting makes the order of the report, and which of two files with one id counts as the first,
  // independent of the order in which the folder was listed.
  std::sort(names.begin(), names.end());
  return names;
}

Result<Record> parse_feedback(const workspace::WorkspaceReader& ws, const fs::path& root, const fs::path& path,
                              bool archived) {
  file_read::FileRead read = ws.read_file(path);
  // Only an I/O failure is an error here. A file that is too large is flagged in the record, and
  // text that is not UTF-8 gives an empty body, so its fields stay unset and the check reports
  // them as missing.
  if (read.failure == file_read::Failure::io) return beneath::read_failure(paths::rel(root, path), read.error);
  Record r;
  r.too_large = read.failure == file_read::Failure::too_large;
  std::string body = read.ok() && text::is_valid_utf8(read.bytes) ? std::move(read.bytes) : std::string();
  // Taken from the file name and kept beside the id written in the text, so that the check can
  // compare the two.
  r.filename_id = filename_id_of(path.filename().string());
  r.feedback_id = parse_field(body, "feedbackId");
  r.status = parse_field(body, "status");
  r.record_type = parse_field(body, "recordType");
  r.feedback_kind = parse_field(body, "feedbackKind");
  r.plugin_target = parse_field(body, "pluginTarget");
  r.suggestion_type = parse_field(body, "suggestionType");
  r.privacy_review = parse_field(body, "privacyReview");
  r.change_requested = parse_field(body, "changeRequested");
  r.suggested_handoff = parse_field(body, "suggestedHandoff");
  r.closure_reason = parse_field(body, "closureReason");
  r.next_action = parse_field(body, "nextAction");
  r.triage_target = parse_field(body, "triageTarget");
  r.has_compatibility_note = has_compat_note(body);
  r.file = paths::rel(root, path);
  r.archived = archived;
  return r;
}

Result<Json> check(const workspace::WorkspaceReader& ws, const fs::path& root, bool include_archive) {
  const fs::path active = root / "docs/feedback";
  const fs::path archive = active / "archive";
  // A folder that could not be looked at is that error, never a missing one.
  auto there = ws.present(active);
  if (!there) return there.failure();
  // A missing folder is a successful result with a blocked status, not an error; a plain file in
  // its place is treated the same way.
  if (!*there || !ws.is_dir(active)) {
    Json blocked = Json::object();
    blocked["report"] = "plugin-feedback-check";
    blocked["status"] = "blocked-with-reason(feedback-directory-missing)";
    blocked["feedbackDir"] = paths::rel(root, active);
    return blocked;
  }

  std::vector<std::string> issues;
  std::vector<std::string> warnings;
  const fs::path readme = active / "README.md";
  const fs::path tmpl = active / "FB-VORN-000-template.md";
  // The folder is listed first: a folder that cannot be listed is that listing's error,
  // before any look at the files in it.
  auto active_names = feedback_file_names(ws, active);
  if (!active_names) return active_names.failure();
  std::string readme_text, tmpl_text;
  for (auto [path, out] : {std::pair{&readme, &readme_text}, std::pair{&tmpl, &tmpl_text}}) {
    const std::string shown = paths::rel(root, *path);
    auto there = ws.present(*path);
    if (!there) return there.failure();
    // An absent document is noted as an issue and the run goes on with its text empty.
    if (!*there) issues.push_back(shown + " is missing");
    auto read = workspace::read_text_or_failure(ws, *path, shown);
    if (!read) return read.failure();
    *out = read->value_or("");
  }
  // Skipped for an empty text, so an absent README is not also blamed for its wording.
  if (!readme_text.empty() && !text::contains(readme_text, "Feedback corpus"))
    issues.emplace_back("docs/feedback/README.md must describe Feedback as a unified corpus");
  if (!tmpl_text.empty()) {
    // Stops at the first field not found: one issue stands for the template, however many fields
    // it lacks.
    for (std::string_view f : {"`feedbackKind`", "`outcome`", "`changeRequested`", "`privacyReview`"}) {
      if (!text::contains(tmpl_text, f)) {
        issues.emplace_back("docs/feedback/FB-VORN-000-template.md missing unified core fields");
        break;
      }
    }
  }
  // Tested on an empty text as well, so an absent README gives this issue beside the one that it
  // is missing.
  if (!text::contains(readme_text, "legacy-usage-observations.md"))
    issues.emplace_back("docs/feedback/README.md must link retired UO evidence to legacy-usage-observations.md");

  std::vector<Record> records;
  // Returns a Status because a lambda cannot return from the check itself; each caller has to test
  // it and pass the failure on.
  auto add = [&](const fs::path& path, bool archived) -> Status {
    auto r = parse_feedback(ws, root, path, archived);
    if (!r) return r.failure();
    records.push_back(std::move(*r));
    return {};
  };
  for (const auto& name : *active_names)
    if (auto st = add(active / name, false); !st) return st.failure();
  // Archived records come after the active ones, so for a shared id the active file counts as the
  // first. With the archive left out, its ids take no part in the duplicate test or in the next
  // id.
  if (include_archive) {
    auto archived_names = feedback_file_names(ws, archive);
    if (!archived_names) return archived_names.failure();
    for (const auto& name : *archived_names)
      if (auto st = add(archive / name, true); !st) return st.failure();
  }

  std::map<std::string, std::string> first_file_of_id;
  for (const auto& r : records) {
    // Its body was never parsed, so the tests below would report fields as missing that may be
    // there. The record still counts in the totals and its number in the next id.
    if (r.too_large) {
      issues.push_back("input too large: " + r.file);
      continue;
    }
    std::vector<std::string> missing;
    if (!non_empty(r.feedback_id)) missing.emplace_back("feedbackId");
    if (!non_empty(r.status)) missing.emplace_back("status");
    if (!non_empty(r.plugin_target)) missing.emplace_back("pluginTarget");
    if (!missing.empty()) issues.push_back(r.file + ": missing metadata " + text::join(missing, ", "));

    // A record passes in one of two shapes: the unified one with its exact recordType and four
    // filled fields, or the legacy one with a suggestionType and a compatibility heading.
    bool unified = r.record_type && *r.record_type == "project-feedback" && non_empty(r.feedback_kind) &&
                   non_empty(r.privacy_review) && non_empty(r.change_requested) && non_empty(r.suggested_handoff);
    bool legacy = non_empty(r.suggestion_type) && r.has_compatibility_note;
    if (!unified && !legacy)
      issues.push_back(r.file + ": must be unified Feedback or legacy-compatible with compatibility note");

    // The match is exact: FB-VORN-007-x.md must state FB-VORN-007. An unset id is reported here
    // too, besides the missing metadata.
    if (!r.feedback_id || *r.feedback_id != r.filename_id)
      issues.push_back(r.file + ": feedbackId " + (r.feedback_id ? *r.feedback_id : std::string("missing")) +
                       " does not match filename " + r.filename_id);

    // An unset status becomes empty and skips the test of allowed values, as it is already listed
    // as missing. In the archive it still fails the test for closed.
    const std::string status = r.status.value_or("");
    if (!status.empty() && !is_one_of_statuses(status))
      issues.push_back(r.file + ": status must be open, observed, candidate, or closed, got " + status);
    // "N/A" counts as no reason. The dereference relies on non_empty having been tested first.
    if (status == "closed" && (!non_empty(r.closure_reason) || *r.closure_reason == "N/A"))
      issues.push_back(r.file + ": closed feedback requires closureReason");
    if (r.archived && status != "closed") issues.push_back(r.file + ": archived feedback must have status closed");
    if (status == "closed" && !r.archived) warnings.push_back(r.file + ": closed feedback is archive-candidate");

    if (non_empty(r.feedback_id)) {
      // emplace keeps the entry that is there, so a second and a third file with the same id both
      // name the first one.
      auto [it, inserted] = first_file_of_id.emplace(*r.feedback_id, r.file);
      if (!inserted)
        issues.push_back(r.file + ": duplicate feedbackId " + *r.feedback_id + " also used by " + it->second);
    }
  }

  int64_t n_active = 0, n_archived = 0, n_open = 0, n_closed = 0, n_candidates = 0;
  uint64_t highest = 0;
  bool any_number = false;
  Json open_list = Json::array();
  Json candidates = Json::array();
  for (const auto& r : records) {
    const std::string status = r.status.value_or("");
    (r.archived ? n_archived : n_active)++;
    if (status == "open") {
      ++n_open;
      Json o = Json::object();
      o["feedbackId"] = value_or(r.feedback_id, nullptr);
      o["file"] = r.file;
      o["triageTarget"] = value_or(r.triage_target, "unknown");
      o["nextAction"] = value_or(r.next_action, "unknown");
      open_list.push_back(std::move(o));
    }
    if (status == "closed") ++n_closed;
    if (status == "closed" && !r.archived) {
      ++n_candidates;
      Json c = Json::object();
      c["feedbackId"] = value_or(r.feedback_id, nullptr);
      c["file"] = r.file;
      candidates.push_back(std::move(c));
    }
    if (text::starts_with(r.filename_id, "FB-VORN-")) {
      // 8 is the length of "FB-VORN-": the id FB-VORN-012 leaves "012", which is read as decimal
      // 12.
      std::string_view rest = std::string_view(r.filename_id).substr(8);
      uint32_t n = 0;
      auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
      // The number counts only if the whole rest was digits and fitted into 32 bits; otherwise the
      // id has no say in the next number.
      if (ec == std::errc() && p == rest.data() + rest.size() && !rest.empty()) {
        highest = std::max<uint64_t>(highest, n);
        any_number = true;
      }
    }
  }
  // One above the highest number, so gaps are not filled: 001 and 004 give 005. Without a numbered
  // record it starts at 1.
  uint64_t next = any_number ? highest + 1 : 1;
  std::string digits = std::to_string(next);
  // Pads to three digits, 5 to "005". The size test also keeps the subtraction from wrapping once
  // there are more than three, as with 1000.
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');

  Json totals = Json::object();
  totals["active"] = n_active;
  totals["archived"] = n_archived;
  totals["open"] = n_open;
  totals["closed"] = n_closed;
  totals["archiveCandidates"] = n_candidates;
  // Taken after both passes, so the totals agree with the lists put out below.
  totals["issues"] = issues.size();
  totals["warnings"] = warnings.size();

  Json out = Json::object();
  out["report"] = "plugin-feedback-check";
  out["mode"] = "read-only";
  out["feedbackDir"] = paths::rel(root, active);
  out["totals"] = std::move(totals);
  out["nextFeedbackId"] = "FB-VORN-" + digits;
  out["openFeedback"] = std::move(open_list);
  out["archiveCandidates"] = std::move(candidates);
  // Always empty, as this check moves no files.
  out["archivedNow"] = Json::array();
  out["issues"] = issues;
  out["warnings"] = warnings;
  return out;
}

}  // namespace vorn::hooks_feedback
