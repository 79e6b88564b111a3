/*
 * Holds the rules that stores share for intake records: how a record is prepared, checked,
 * indexed, reported on and turned into an answer. A submission is stripped, screened for secrets,
 * validated, stamped and validated again before it may be stored. The answer builders start from
 * one common envelope and return through a schema check, so a malformed answer becomes an error.
 * The answer functions tie a store's own reads and writes to the audit writer, which must succeed
 * before the caller gets a result. The index is text with one JSON object per line; the functions
 * at the end search, filter or rewrite it and return results without touching storage themselves.
 */
#include "core/intake/stores/common.hpp"

#include <algorithm>
#include <cstdio>

#include "core/json_scan.hpp"
#include "core/secrets.hpp"
#include "core/intake/routing.hpp"
#include "core/intake/schema.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"

namespace vorn::intake_stores_common {

namespace {

bool str_member_is(const Json& obj, const char* key, std::string_view want) {
  const std::string* s = string_member(obj, key);
  return s && *s == want;
}

// The result points into `obj`, so it must not be used after `obj` is moved, or after the member
// is replaced. Null covers both a missing member and a value that is no object, which lets callers
// walk into optional blocks without testing types first.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// `check` yields an error text when the answer breaks its schema, and that text becomes the
// failure; otherwise the answer passes through unchanged.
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

// Reads an unsigned decimal ("+" allowed first) from a fixed slice of bytes.
std::optional<unsigned> read_unsigned(std::string_view s) {
  // After an optional plus sign at least one digit must remain, so "+" alone is unreadable while
  // "+7" gives 7.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // There is no overflow test: the callers pass slices of at most four characters, so the value
    // stays at or below 9999.
    v = v * 10 + unsigned(c - '0');
  }
  return v;
}

// Whether a string or an object key anywhere in `v` looks like a secret.
bool nested_string_has_secret(const Json& v) {
  // Numbers, booleans and null hold no text and fall through to false; objects and arrays are
  // searched depth first and the search ends at the first hit.
  if (v.is_string()) return secrets::contains_secret(v.get_ref<const std::string&>());
  if (v.is_object())
    for (auto it = v.begin(); it != v.end(); ++it)
      if (secrets::contains_secret(it.key()) || nested_string_has_secret(it.value())) return true;
  if (v.is_array())
    for (const auto& e : v)
      if (nested_string_has_secret(e)) return true;
  return false;
}

// Compares plain ASCII, so it does not depend on the locale and is defined for negative char
// values, unlike std::isdigit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- record rules ----------------------------------------------------------------

std::string intake_id(uint64_t number) {
  // The number is padded with zeros to at least three digits, so 7 becomes INT-VORN-007. The
  // prefix, the 20 digits of the largest 64-bit number and the terminator take 30 bytes, which
  // fits the buffer.
  char buf[40];
  std::snprintf(buf, sizeof buf, "INT-VORN-%03llu", static_cast<unsigned long long>(number));
  return buf;
}

// The folder comes from fixed positions in the time text: "2026-06-15T00:00:00.000Z" gives
// records/2026/06/ followed by the id and ".json". The separators are not looked at.
std::string record_rel_path(std::string_view id, std::string_view time) {
  // These defaults serve a time shorter than seven characters. In a longer one, an unreadable year
  // falls back to 2026 and an unreadable month to 1, not 6.
  unsigned year = 2026, month = 6;
  if (time.size() >= 7) {
    year = read_unsigned(time.substr(0, 4)).value_or(2026);
    month = read_unsigned(time.substr(5, 2)).value_or(1);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "records/%u/%02u/", year, month);
  return std::string(buf) + std::string(id) + ".json";
}

// The line repeats just enough of the record to list, filter and count without opening it, plus
// the path where the full record is found. Its status starts as "open" whatever the record says;
// rewrite_index_status changes it later.
Json build_index_line(const Json& record, const std::string& id, const std::string& time, const std::string& path) {
  Json line = Json::object();
  line["id"] = id;
  line["path"] = path;
  line["submittedAt"] = time;
  line["status"] = "open";
  const Json* kind = member(record, "intakeKind");
  // A missing kind is written as null, so the member is present on every line;
  // build_report_response counts such a line as "unknown".
  line["intakeKind"] = kind ? *kind : Json(nullptr);
  const std::string* summary = string_member(record, "summary");
  line["summary"] = summary ? std::string(text::take_chars(*summary, 200)) : std::string();
  // `projectId` is left out, not set to null, when the record has no source or the source has no
  // such string.
  if (const Json* source = member(record, "source"))
    if (const std::string* pid = string_member(*source, "projectId")) line["projectId"] = *pid;
  return line;
}

// Returns the reason for refusal, or nullopt when the keys and values pass. A value that is no
// object passes here and is left to the schema checks that prepare_submit_record runs next.
std::optional<std::string> validate_payload_keys(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  if (auto e = secrets::check_record_keys(value, false)) return e;
  // The shared policy looks at top-level strings only; a payload is stored whole, so a
  // secret anywhere inside it is refused as well.
  if (nested_string_has_secret(value)) return std::string("blocked secret-ish substring in value");
  return std::nullopt;
}

// The order matters: submit-only fields go first so that they are neither judged nor stored, and
// the secret check comes before the schema checks. The submit schema sees what the caller sent,
// the record schema sees the stamped result.
Result<Json> prepare_submit_record(Json input, const std::string& id, const std::string& time) {
  intake_routing::strip_submit_only_fields(input);
  if (auto e = validate_payload_keys(input)) return err(*e);
  if (auto e = intake_schema::validate_submit_input(input)) return err(std::move(*e));
  if (input.is_object()) {
    // These three members overwrite whatever the caller supplied, so a submission cannot choose
    // its own id or starting status. `reportedAt` is different: a value from the caller is kept
    // and `time` only fills the gap.
    input["schemaVersion"] = 1;
    input["intakeId"] = id;
    input["status"] = "open";
    if (!input.contains("reportedAt")) input["reportedAt"] = time;
  }
  if (auto e = intake_schema::validate_record(input)) return err(std::move(*e));
  return input;
}

// Changes the record in place before validating it, so after a failure the record already carries
// the new status and must be dropped. answer_mark_status does this by returning before anything is
// written.
Status apply_status_patch(Json& record, const std::string& status, const std::string& time) {
  if (record.is_object()) {
    record["status"] = status;
    record["statusUpdatedAt"] = time;
  }
  if (auto e = intake_schema::validate_record(record)) return err(*e);
  return {};
}

// The match is exact and case-sensitive: "open" is accepted, "Open" is not.
bool is_intake_status(std::string_view s) {
  return s == "open" || s == "observed" || s == "triaged" || s == "closed";
}

// ---- answers ---------------------------------------------------------------------

Result<Json> build_submit_response(const std::string& id, const std::string& time, const std::string& path) {
  Json out = envelope("intake-submit");
  Json receipt = Json::object();
  receipt["intakeId"] = id;
  receipt["submittedAt"] = time;
  receipt["recordPath"] = path;
  out["receipt"] = std::move(receipt);
  return checked(std::move(out), intake_schema::validate_submit_response);
}

Json audit_detail(std::initializer_list<std::pair<const char*, Json>> members) {
  Json o = Json::object();
  // Elements of an initializer list are const, so the values are copied here. If a key is given
  // twice, the last value stays.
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
  // Swapping reaches the array inside the JSON value directly and leaves `lines` empty, so
  // anything needed from `lines` must be read before this point.
  out["items"].get_ref<Json::array_t&>().swap(lines);
  Json fa = filter.filters_applied();
  // An answer without active filters carries no `filtersApplied` member at all, rather than an
  // empty object.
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

// ---- report ----------------------------------------------------------------------

Result<Json> answer_get(Result<Json> record, const std::string& id, const AuditWriter& audit) {
  // A failed read is passed on as it is and leaves no audit entry. The entry is written only once
  // the answer has passed its schema, and if the audit fails the caller gets that failure in place
  // of the record.
  if (!record) return record.failure();
  auto answer = build_get_response(std::move(*record));
  if (!answer) return answer;
  if (auto s = audit("get", audit_detail({{"intakeId", id}})); !s) return s.failure();
  return answer;
}

Result<Json> answer_list(Result<std::vector<Json>> lines, const ListFilter& filter, const AuditWriter& audit) {
  if (!lines) return lines.failure();
  // The count is taken now because the next call moves the lines away, and the audit entry needs
  // it afterwards.
  const size_t count = lines->size();
  auto answer = build_list_response(std::move(*lines), filter);
  if (!answer) return answer;
  if (auto s = audit("list", audit_detail({{"count", count}})); !s) return s.failure();
  return answer;
}

// The store supplies the two writes as callbacks and this function fixes their order: validate,
// write the record, update the index, audit. Each step runs only when the one before it succeeded,
// so an invalid status never reaches `write_record`, while an index failure is reported with the
// record already written.
Result<Json> answer_mark_status(const std::string& id, const std::string& status, std::string_view record_text,
                                const std::function<Status(const std::string& text)>& write_record,
                                const std::function<Status()>& update_index, const AuditWriter& audit) {
  auto parsed = parse_json_text(record_text);
  if (!parsed) return parsed.failure();
  Json record = std::move(*parsed);
  // The time is taken once so that the stored record and the receipt show the same
  // `statusUpdatedAt`.
  const std::string time = utc_time::now_millis_text();
  if (auto s = apply_status_patch(record, status, time); !s) return s.failure();
  if (auto s = write_record(dump_pretty(record)); !s) return s.failure();
  if (auto s = update_index(); !s) return s.failure();
  if (auto s = audit("markStatus", audit_detail({{"intakeId", id}, {"status", status}})); !s) return s.failure();
  return build_mark_status_response(id, status, time);
}

// Picks issues by their index line first, so records of other kinds are never loaded. Whether an
// issue concerns routing is read from the loaded record. Lines without an id are skipped, but one
// failed load ends the whole read.
Result<std::vector<Json>> load_routing_records_for_index(const std::vector<Json>& lines, const RecordLoader& load) {
  std::vector<Json> out;
  for (const auto& line : lines) {
    if (!str_member_is(line, "intakeKind", "issue")) continue;
    const std::string* id = string_member(line, "id");
    if (!id) continue;
    auto record = load(*id);
    if (!record) return record.failure();
    const Json* issue = member(*record, "issue");
    // `issue` points into the record, so both tests have to be finished before the record is moved
    // into the result.
    if (issue && str_member_is(*issue, "confusionType", "routing")) out.push_back(std::move(*record));
  }
  return out;
}

namespace {

// Counts kept in order of first appearance.
struct CountTable {
  std::vector<std::pair<std::string, uint64_t>> entries;
  // Finds the key by a linear search and adds it with a count of zero when it is new. The
  // reference points into the vector and is valid only until another key is added, so callers
  // increment it at once.
  uint64_t& at(const std::string& key) {
    for (auto& e : entries)
      if (e.first == key) return e.second;
    entries.emplace_back(key, 0);
    return entries.back().second;
  }
  Json to_object() const {
    Json o = Json::object();
    for (const auto& [k, n] : entries) o[k] = n;
    return o;
  }
};

struct PairCount {
  std::string expected, actual;
  uint64_t count = 0;
};

// Works like CountTable::at for a pair of routes: an unknown pair is added with zero, and the
// reference must be used before the next pair is added.
uint64_t& pair_slot(std::vector<PairCount>& pairs, const std::string& e, const std::string& a) {
  for (auto& p : pairs)
    if (p.expected == e && p.actual == a) return p.count;
  pairs.push_back({e, a, 0});
  return pairs.back().count;
}

// Runs over the records twice: first to count the route pairs, runner-ups and ambiguous cases,
// then to choose escalation candidates from the finished counts. A record without an issue block,
// or a routing issue lacking either route, gives nullopt for the whole summary, and the report
// then goes out without one.
std::optional<Json> routing_summary(const std::vector<Json>& records) {
  std::vector<PairCount> pairs;
  CountTable runner_ups;
  uint64_t ambiguous = 0;
  for (const auto& rec : records) {
    const Json* issue = member(rec, "issue");
    if (!issue) return std::nullopt;
    if (!str_member_is(*issue, "confusionType", "routing")) continue;
    const std::string* e = string_member(*issue, "expectedRoute");
    const std::string* a = string_member(*issue, "actualRoute");
    if (!e || !a) return std::nullopt;
    ++pair_slot(pairs, *e, *a);
    if (const Json* ev = member(*issue, "routingEvidence")) {
      const Json* amb = member(*ev, "ambiguous");
      // Only a true boolean settles the matter here. With `ambiguous` false or missing the margin
      // decides, so a record marked false with margin 2 still counts as ambiguous.
      if (amb && amb->is_boolean() && amb->get<bool>()) {
        ++ambiguous;
      } else {
        const Json* margin = member(*ev, "margin");
        // A margin is clear from 3 upwards; a missing, fractional or negative one is not. Unsigned
        // numbers are read as unsigned because a value above the signed 64-bit range would turn
        // negative if read as int64_t.
        bool clear = margin && (margin->is_number_unsigned() ? margin->get<uint64_t>() >= 3
                                                              : margin->is_number_integer() && margin->get<int64_t>() >= 3);
        if (!clear) ++ambiguous;
      }
      if (const std::string* ru = string_member(*ev, "runnerUp")) ++runner_ups.at(*ru);
    }
  }
  // The copy is sorted for output, largest count first. The stable sort keeps ties in order of
  // first appearance: counts A=1, B=2, C=2 come out as B, C, A.
  std::vector<PairCount> sorted = pairs;
  std::stable_sort(sorted.begin(), sorted.end(), [](const PairCount& x, const PairCount& y) { return x.count > y.count; });
  Json by_pair = Json::array();
  for (const auto& p : sorted) {
    Json o = Json::object();
    o["expectedRoute"] = p.expected;
    o["actualRoute"] = p.actual;
    o["count"] = p.count;
    by_pair.push_back(std::move(o));
  }
  auto ru_sorted = runner_ups.entries;
  std::stable_sort(ru_sorted.begin(), ru_sorted.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  Json top = Json::array();
  for (const auto& [name, n] : ru_sorted) {
    Json o = Json::object();
    o["runnerUp"] = name;
    o["count"] = n;
    top.push_back(std::move(o));
  }
  Json candidates = Json::array();
  // The second pass needs complete counts: in a single pass the first record of a pair would see a
  // count of 1 even if another followed.
  for (const auto& rec : records) {
    const Json* issue = member(rec, "issue");
    if (!issue || !str_member_is(*issue, "confusionType", "routing")) continue;
    const std::string* e = string_member(*issue, "expectedRoute");
    const std::string* a = string_member(*issue, "actualRoute");
    if (!e || !a) continue;
    // The first pass has already entered each pair met here, so this only looks up a count and
    // adds nothing.
    uint64_t n = pair_slot(pairs, *e, *a);
    const char* reason = nullptr;
    // A repeated pair qualifies whatever its impact; a pair seen once needs the impact "blocked".
    // With two blocked records of one pair the count is 2 and the reason given is the pair count.
    if (n >= 2)
      reason = "pair-count>=2";
    else if (str_member_is(*issue, "impact", "blocked"))
      reason = "impact=blocked";
    else
      continue;
    // Several records may share a pair, yet each pair is listed once, at the place of its first
    // qualifying record.
    bool seen = false;
    for (const auto& c : candidates)
      if (c["expectedRoute"] == *e && c["actualRoute"] == *a) seen = true;
    if (seen) continue;
    Json o = Json::object();
    o["expectedRoute"] = *e;
    o["actualRoute"] = *a;
    o["count"] = n;
    o["reason"] = reason;
    candidates.push_back(std::move(o));
  }
  Json summary = Json::object();
  summary["ambiguousCount"] = ambiguous;
  summary["byPair"] = std::move(by_pair);
  summary["topRunnerUps"] = std::move(top);
  summary["escalationCandidates"] = std::move(candidates);
  return summary;
}

}  // namespace

Result<Json> build_report_response(std::vector<Json> lines, const std::optional<std::vector<Json>>& routing,
                                   const ListFilter& filter) {
  // Counting and the total below must come before the lines are swapped into the answer, which
  // leaves the vector empty.
  CountTable kinds, statuses;
  for (const auto& line : lines) {
    const std::string* k = string_member(line, "intakeKind");
    ++kinds.at(k ? *k : "unknown");
    const std::string* s = string_member(line, "status");
    ++statuses.at(s ? *s : "unknown");
  }
  const size_t total = lines.size();
  Json out = envelope("intake-report");
  out["items"] = Json::array();
  out["items"].get_ref<Json::array_t&>().swap(lines);
  Json totals = Json::object();
  totals["total"] = total;
  totals["byKind"] = kinds.to_object();
  totals["byStatus"] = statuses.to_object();
  out["totals"] = std::move(totals);
  // The summary is optional: it is left out when no routing records were asked for, when there are
  // none, or when routing_summary finds one it cannot use.
  if (routing && !routing->empty())
    if (auto summary = routing_summary(*routing)) out["routingSummary"] = std::move(*summary);
  Json fa = filter.filters_applied();
  if (!fa.empty()) out["filtersApplied"] = std::move(fa);
  return checked(std::move(out), intake_schema::validate_list_report_response);
}

// ---- export and triage -----------------------------------------------------------

std::optional<Json> matrix_case_proposal_from_record(const Json& record) {
  // A test case is proposed only for a routing issue that has an expected route and some text to
  // serve as the prompt; anything else gives nullopt, which callers treat as nothing to propose,
  // not as an error.
  const Json* issue = member(record, "issue");
  if (!issue) return std::nullopt;
  if (!str_member_is(*issue, "confusionType", "routing")) return std::nullopt;
  // Only a true boolean rules the case out; a value of another type is ignored.
  if (const Json* abstain = member(*issue, "expectedAbstain"))
    if (abstain->is_boolean() && abstain->get<bool>()) return std::nullopt;
  const std::string* prompt = string_member(record, "triggerExcerpt");
  // The excerpt that triggered the routing is preferred as the prompt, with the summary as the
  // fallback.
  if (!prompt) prompt = string_member(record, "summary");
  if (!prompt) return std::nullopt;
  const std::string* expected = string_member(*issue, "expectedRoute");
  if (!expected) return std::nullopt;
  const std::string* own_id = string_member(record, "intakeId");
  Json c = Json::object();
  c["prompt"] = *prompt;
  c["expectedPrimary"] = *expected;
  c["notes"] = "intake:" + (own_id ? *own_id : std::string("INT-VORN-000"));
  return c;
}

Result<Json> export_proposal_from_record(const std::string& id, const Json& record) {
  // The feedback id keeps the number of the intake id: INT-VORN-007 becomes FB-VORN-007, and the
  // file name becomes FB-VORN-007.md.
  std::string feedback_id = text::replace_all(id, "INT-VORN", "FB-VORN");
  const std::string* kind = string_member(record, "intakeKind");
  const std::string* summary = string_member(record, "summary");
  const std::string* context = string_member(record, "context");
  std::string md = "# " + feedback_id + "\n\n- `feedbackId`: `" + feedback_id + "`\n- `status`: `open`\n- `feedbackKind`: `" +
                   (kind ? *kind : std::string("issue")) + "`\n- `summary`: " + (summary ? *summary : std::string()) +
                   "\n\n## Context\n\n" + (context ? *context : std::string("N/A")) + "\n";
  Json proposal = Json::object();
  proposal["intakeId"] = id;
  proposal["feedbackId"] = feedback_id;
  proposal["filename"] = feedback_id + ".md";
  proposal["markdown"] = std::move(md);
  // The export is only a proposal: the Markdown is returned as text and no file is written here.
  proposal["dryRun"] = true;
  if (auto mc = matrix_case_proposal_from_record(record)) proposal["matrixCaseProposal"] = std::move(*mc);
  Json out = envelope("intake-export");
  out["proposal"] = std::move(proposal);
  return checked(std::move(out), intake_schema::validate_export_response);
}

// Common ending of the triage branches. The optional parts appear in the proposal only when a
// branch supplies them; the gate and the dry-run mark are the same for each.
Result<Json> triage_response(const std::string& id, const std::string& handoff, std::optional<Json> matrix_case,
                             std::optional<std::string> cluster, std::optional<std::string> notes) {
  Json proposal = Json::object();
  proposal["intakeId"] = id;
  proposal["suggestedHandoff"] = handoff;
  proposal["generalizationGate"] = "pending-manual-review";
  proposal["dryRun"] = true;
  if (matrix_case) proposal["suggestedMatrixCase"] = std::move(*matrix_case);
  if (cluster) proposal["suggestedSpotCheckCluster"] = *cluster;
  if (notes) proposal["routingNotes"] = *notes;
  Json out = envelope("intake-triage");
  out["proposal"] = std::move(proposal);
  return checked(std::move(out), intake_schema::validate_triage_response);
}

// The tests run from top to bottom and the first that holds decides, so moving one changes the
// outcome for records that satisfy several. What none of them catches goes to "routing-quality"
// without notes.
Result<Json> triage_proposal_from_record(const std::string& id, const Json& record) {
  if (str_member_is(record, "intakeKind", "suggestion")) return triage_response(id, "capture", {}, {}, {});
  const Json* issue = member(record, "issue");
  if (!issue || !str_member_is(*issue, "confusionType", "routing"))
    return triage_response(id, "routing-quality", {}, {}, {});
  auto text_or = [](const std::string* s, const char* dflt) { return s ? *s : std::string(dflt); };
  std::string expected = text_or(string_member(*issue, "expectedRoute"), "");
  std::string actual = text_or(string_member(*issue, "actualRoute"), "");
  std::string impact = text_or(string_member(*issue, "impact"), "");
  // An empty object stands in when the evidence is missing or is no object, so the lookups below
  // need no special case. It is static because `evidence` is a reference and must not refer to a
  // temporary.
  static const Json kNoEvidence = Json::object();
  const Json* ev = member(*issue, "routingEvidence");
  const Json& evidence = ev && ev->is_object() ? *ev : kNoEvidence;
  std::string machine_primary = text_or(string_member(evidence, "machinePrimary"), "");
  std::string override_ = text_or(string_member(evidence, "routingOverride"), "none");
  const Json* amb = member(evidence, "ambiguous");
  bool ambiguous = amb && amb->is_boolean() && amb->get<bool>();
  const std::string* receipt_primary = string_member(evidence, "receiptPrimary");

  // Applies only when both routes are absent. It has to precede the comparison of routes further
  // down, where absent values have become empty strings.
  if (record.contains("projectLayerFacts") && !issue->contains("expectedRoute") && !issue->contains("actualRoute"))
    return triage_response(id, "companion", {}, {}, {});
  if (const Json* abstain = member(*issue, "expectedAbstain"); abstain && abstain->is_boolean() && abstain->get<bool>())
    return triage_response(id, "routing-quality", {}, std::string("miss-router-precision"),
                           std::string("expectedAbstain: matrix negative control; L1 should abstain"));
  // For example, expectedRoute "b" with machinePrimary "a" and no override ends here. A missing
  // machinePrimary reads as empty and so also differs from "b", while a missing override reads as
  // "none".
  if (machine_primary != expected && override_ == "none")
    return triage_response(id, "skill-evolution", matrix_case_proposal_from_record(record), {},
                           std::string("L1 machinePrimary differs from expectedRoute with routingOverride=none"));
  if (ambiguous && (impact == "rework" || impact == "blocked"))
    return triage_response(id, "routing-quality", {}, std::string("workflow-next-handoff"),
                           std::string("ambiguous=true with high impact; suggest SpotCheck cluster"));
  // The receipt's route must be present and non-empty, as an empty one would differ from nearly
  // every actual route without saying anything.
  if (override_ == "semantic" && receipt_primary && !receipt_primary->empty() && *receipt_primary != actual)
    return triage_response(id, "routing-quality", {}, {}, std::string("L2 semantic override: actualRoute != receiptPrimary"));
  return triage_response(id, "routing-quality", {}, {}, {});
}

// ---- routed submission -------------------------------------------------------------

namespace {

// Derives evidence from the prompt excerpt, merges it with evidence already in the issue and
// writes the result back into `input`. It fails before changing anything when the excerpt or the
// issue block is missing.
Result<Json> apply_enrich_to_issue(Json& input, const std::vector<routing::RouteDef>& routes) {
  const Json* enrich = member(input, "enrichRouting");
  if (!enrich) return err("enrichRouting missing");
  const std::string* excerpt = string_member(*enrich, "promptExcerpt");
  if (!excerpt) return err("enrichRouting.promptExcerpt required");
  // size() counts bytes, so text outside ASCII reaches the limit with fewer characters; exactly
  // 1024 bytes still pass.
  if (excerpt->size() > 1024) return err("enrichRouting.promptExcerpt exceeds maxLength 1024");
  Json machine = intake_routing::routing_evidence_from_prompt(*excerpt, routes);
  auto issue = input.find("issue");
  if (issue == input.end() || !issue->is_object()) return err("enrichRouting requires issue block");
  auto existing = issue->find("routingEvidence");
  Json merged = intake_routing::merge_routing_evidence(existing != issue->end() ? &*existing : nullptr, std::move(machine));
  (*issue)["routingEvidence"] = merged;
  return merged;
}

}  // namespace

// With `enrichRouting` present the evidence is merged first, and then the input is either
// previewed or handed to the store. Without it the input goes straight to the store.
Result<Json> submit_intake_with_routes(IntakeStore& store, Json input, const std::vector<routing::RouteDef>& routes) {
  const Json* enrich = member(input, "enrichRouting");
  bool has_enrich = enrich != nullptr;
  bool dry_run = false;
  if (has_enrich) {
    const Json* dr = member(*enrich, "dryRun");
    // Enrichment is a dry run unless `dryRun` is the boolean false: a missing member, null or the
    // string "false" all give a preview. It is read before the input is modified below.
    dry_run = !(dr && dr->is_boolean() && !dr->get<bool>());
    auto merged = apply_enrich_to_issue(input, routes);
    if (!merged) return merged.failure();
  }
  if (dry_run) {
    intake_routing::strip_submit_only_fields(input);
    // The preview goes through the same preparation as a real submission, so it reports the same
    // refusals, but with a fixed id and time, and the store is not called.
    auto record = prepare_submit_record(std::move(input), "INT-VORN-000", "2026-06-15T00:00:00.000Z");
    if (!record) return record.failure();
    Json out = envelope("intake-submit");
    Json proposal = Json::object();
    proposal["dryRun"] = true;
    proposal["recordPreview"] = std::move(*record);
    out["proposal"] = std::move(proposal);
    return checked(std::move(out), intake_schema::validate_submit_response);
  }
  const Json* issue = member(input, "issue");
  // Must be read before the input is moved into the store. It looks at the evidence itself, so
  // evidence the caller supplied without `enrichRouting` counts too.
  bool has_evidence = issue && issue->is_object() && issue->contains("routingEvidence");
  intake_routing::strip_submit_only_fields(input);
  auto answer = store.submit(std::move(input));
  if (!answer) return answer;
  if (has_evidence) {
    if (answer->is_object()) {
      Json e = Json::object();
      e["applied"] = true;
      e["dryRun"] = false;
      (*answer)["enrich"] = std::move(e);
    }
    // The store's answer has just gained a member, so it is checked against the schema in its
    // changed form.
    if (auto e = intake_schema::validate_submit_response(*answer)) return err(*e);
  }
  return answer;
}

// ---- index files -----------------------------------------------------------------

Result<Json> parse_json_text(std::string_view text) {
  if (auto v = json_scan::parse(text)) return std::move(*v);
  // The scanner refuses what the reader refuses; the reader gives the message.
  Json v;
  std::string error;
  if (!parse_json(text, v, error)) return err(error);
  return v;
}

Result<Json> parse_report_record(std::string_view text) {
  // The routing report reads nothing of a record outside `issue`, so the other members need not be
  // built. If the selective read gives no result, the full parse below either succeeds or supplies
  // the error message.
  static const json_scan::Keep kIssueOnly{"", false, {{"issue", true, {}}}};
  if (auto v = json_scan::read_kept(text, kIssueOnly)) return std::move(*v);
  return parse_json_text(text);
}

// Blank lines are skipped, but a single damaged line fails the whole read, so callers never work
// with a partial index.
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

Result<std::vector<Json>> matching_index_lines(std::string_view text, const ListFilter& filter) {
  auto lines = parse_index_lines(text);
  // The lines are all parsed before filtering, so damage is reported even in a line the filter
  // would drop.
  if (!lines) return lines;
  std::vector<Json> kept;
  for (auto& l : *lines)
    if (filter.matches(l)) kept.push_back(std::move(l));
  return kept;
}

// Builds the complete new index text and leaves the old one alone. Each line is parsed and written
// out again in compact form, so blank lines and extra spacing disappear, and every line with this
// id gets the new status.
Result<std::string> rewrite_index_status(std::string_view text, const std::string& id, const std::string& status) {
  std::string out;
  out.reserve(text.size() + 64);
  bool matched = false;
  for (std::string_view line : text::lines(text)) {
    if (text::trim(line).empty()) continue;
    auto v = parse_json_text(line);
    if (!v) return v.failure();
    if (str_member_is(*v, "id", id)) {
      (*v)["status"] = status;
      matched = true;
    }
    out += dump_compact(*v);
    out += '\n';
  }
  // An unknown id is an error rather than an unchanged text, so the caller does not write the
  // index back for nothing.
  if (!matched) return err("intake not found: " + id);
  return out;
}

bool is_valid_record_path(std::string_view p) {
  // records/DDDD/DD/INT-VORN-DDD.json
  static constexpr std::string_view kShape = "records/0000/00/INT-VORN-000.json";
  // With equal lengths the loop can compare position by position: a zero in the shape stands for
  // any digit and other characters must match exactly. records/2026/06/INT-VORN-007.json passes;
  // the digits are not checked for range, so month 99 would too.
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

// The path is read from the index file, so its shape is checked before it is handed out as a
// location. `id` serves only the error texts.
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

// Returns the first line whose `id` equals the wanted one. Text elsewhere in a line, such as a
// summary quoting the id, gets the line parsed but not accepted.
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
    if (!str_member_is(*v, "id", id)) continue;
    // Without this flag, damage after the match goes unnoticed; with it, the rest of the index
    // must parse as well before the match is returned.
    if (check_every_line)
      for (size_t j = i + 1; j < lines.size(); ++j)
        if (!text::trim(lines[j]).empty())
          if (auto s = check_line(lines[j]); !s) return s.failure();
    return std::move(*v);
  }
  return err("intake not found: " + id);
}

// Keeps pointers to the caller's lines, so that vector must outlive this object and stay
// unchanged. emplace ignores an id already present, so the first line wins, as in index_line_in.
IndexPaths::IndexPaths(const std::vector<Json>& lines) {
  for (const auto& line : lines)
    if (const std::string* id = string_member(line, "id")) first_.emplace(*id, &line);
}

// The path is checked at lookup and not when the table is built, so a bad path fails only the
// request for its own id.
Result<std::string> IndexPaths::path_of(const std::string& id) const {
  auto it = first_.find(id);
  if (it == first_.end()) return err("intake not found: " + id);
  return record_path_of_line(*it->second, id);
}

}  // namespace vorn::intake_stores_common
