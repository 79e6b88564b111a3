/*
 * Turns a submitted JSON payload into a stored intake record, or into a preview that stores
 * nothing. submit() drives the steps: routing evidence is merged into the issue, the store starts
 * the submission, check_payload() cleans and judges the payload, and stamp() gives it id, time,
 * path and index line. The store calls back for the stamp because only it knows the number. The
 * payload is moved from step to step, so whatever is needed later must be read before it is handed
 * on.
 */
#include "core/intake/submission.hpp"

#include <cstdio>
#include <optional>
#include <utility>

#include "core/intake/answers.hpp"
#include "core/intake/members.hpp"
#include "core/intake/routing.hpp"
#include "core/intake/schema.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"

namespace vorn::intake_submission {

using intake_members::member;

namespace {

// Reads an unsigned decimal ("+" allowed first) from a fixed slice of bytes.
std::optional<unsigned> read_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // There is no overflow check: the callers here pass slices of at most four bytes, so the value
  // stays within 9999. A longer slice would need one.
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  return v;
}

// Whether a string or an object key anywhere in `v` looks like a secret.
bool nested_string_has_secret(const Json& v) {
  // Numbers, booleans and null fall through to false; objects and arrays are searched to their
  // full depth.
  if (v.is_string()) return secrets::holds_secret(v.get_ref<const std::string&>());
  if (v.is_object())
    for (auto it = v.begin(); it != v.end(); ++it)
      if (secrets::holds_secret(it.key()) || nested_string_has_secret(it.value())) return true;
  if (v.is_array())
    for (const auto& e : v)
      if (nested_string_has_secret(e)) return true;
  return false;
}

// The key policy on the payload's own members, then the secret-value test on every
// string nested anywhere in it.
std::optional<std::string> payload_keys_error(const Json& value) {
  // A payload that is no object has no keys to judge and is left to the schema check that follows
  // in check_payload().
  if (!value.is_object()) return std::nullopt;
  if (auto e = secrets::check_record_keys(value, false)) return e;
  // The shared policy looks at top-level strings only; a payload is stored whole, so a
  // secret anywhere inside it is refused as well.
  if (nested_string_has_secret(value)) return std::string("blocked secret-ish substring in value");
  return std::nullopt;
}

// Changes `input` in place: evidence derived from the prompt excerpt is merged with what the issue
// already carries and written back as issue.routingEvidence. Each refusal comes before that write,
// so a failed call leaves the input as it was.
Result<Json> apply_enrich_to_issue(Json& input, const std::vector<routing::RouteDef>& routes) {
  const Json* enrich = member(input, "enrichRouting");
  if (!enrich) return err("enrichRouting missing");
  const std::string* excerpt = string_member(*enrich, "promptExcerpt");
  if (!excerpt) return err("enrichRouting.promptExcerpt required");
  if (excerpt->size() > 1024) return err("enrichRouting.promptExcerpt exceeds maxLength 1024");
  Json machine = intake_routing::routing_evidence_from_prompt(*excerpt, routes);
  auto issue = input.find("issue");
  if (issue == input.end() || !issue->is_object()) return err("enrichRouting requires issue block");
  auto existing = issue->find("routingEvidence");
  // The merge gets a null pointer when the issue has no evidence yet.
  Json merged = intake_routing::merge_routing_evidence(existing != issue->end() ? &*existing : nullptr, std::move(machine));
  (*issue)["routingEvidence"] = merged;
  return merged;
}

}  // namespace

std::string intake_id(int64_t number) {
  if (number < 0) return "INT-VORN-" + std::to_string(number);
  char buf[40];
  // Three digits are a minimum, not a limit: 7 gives INT-VORN-007 and 1234 gives INT-VORN-1234.
  std::snprintf(buf, sizeof buf, "INT-VORN-%03lld", static_cast<long long>(number));
  return buf;
}

std::string record_rel_path(std::string_view id, std::string_view time) {
  unsigned year = 2026, month = 6;
  // A time shorter than "YYYY-MM" keeps the defaults 2026 and 6. In a longer one each part falls
  // back alone: "2025-xx" gives records/2025/01/, while "2025-11-03" gives records/2025/11/.
  if (time.size() >= 7) {
    year = read_unsigned(time.substr(0, 4)).value_or(2026);
    month = read_unsigned(time.substr(5, 2)).value_or(1);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "records/%u/%02u/", year, month);
  return std::string(buf) + std::string(id) + ".json";
}

Json build_index_line(const Json& record, const std::string& id, const std::string& time, const std::string& path) {
  Json line = Json::object();
  line["id"] = id;
  line["path"] = path;
  line["submittedAt"] = time;
  line["status"] = "open";
  // A missing intakeKind is written as null and a missing summary as an empty string, so both
  // members are present in each line; projectId is left out instead.
  const Json* kind = member(record, "intakeKind");
  line["intakeKind"] = kind ? *kind : Json(nullptr);
  const std::string* summary = string_member(record, "summary");
  line["summary"] = summary ? std::string(text::take_chars(*summary, 200)) : std::string();
  if (const Json* source = member(record, "source"))
    if (const std::string* pid = string_member(*source, "projectId")) line["projectId"] = *pid;
  return line;
}

Result<Json> check_payload(Json input) {
  // Stripping goes first, so that neither the key policy nor the schema sees the submit-only
  // member.
  intake_routing::strip_submit_only_fields(input);
  if (auto e = payload_keys_error(input)) return err(*e);
  if (auto e = intake_schema::validate_submit_input(input)) return err(std::move(*e));
  return input;
}

Result<Stamped> stamp(Json payload, const std::string& id, const std::string& time) {
  // These members overwrite whatever the payload brought, while a reportedAt of its own is kept. A
  // payload that is no object goes unstamped to the record schema below.
  if (payload.is_object()) {
    payload["schemaVersion"] = 1;
    payload["intakeId"] = id;
    payload["status"] = "open";
    if (!payload.contains("reportedAt")) payload["reportedAt"] = time;
  }
  if (auto e = intake_schema::validate_record(payload)) return err(std::move(*e));
  Stamped s;
  s.id = id;
  s.time = time;
  s.path = record_rel_path(id, time);
  // The index line reads the payload, so it must be built before the payload is moved into the
  // record.
  s.index_line = build_index_line(payload, id, time, s.path);
  s.record = std::move(payload);
  return s;
}

Result<Json> receipt(const Stamped& s) { return intake_answers::build_submit_response(s.id, s.time, s.path); }

Result<Json> submit(intake_store::IntakeStore& store, Json input, const std::vector<routing::RouteDef>& routes) {
  bool dry_run = false;
  if (const Json* enrich = member(input, "enrichRouting")) {
    const Json* dr = member(*enrich, "dryRun");
    // Only an explicit boolean false stores the record: with enrichRouting present, a dryRun that
    // is missing, null or the string "false" means a dry run. Without enrichRouting the submission
    // is stored.
    dry_run = !(dr && dr->is_boolean() && !dr->get<bool>());
    auto merged = apply_enrich_to_issue(input, routes);
    if (!merged) return merged.failure();
  }
  const Json* issue = member(input, "issue");
  // Read after the merge, so that evidence just added counts, and before `input` is moved away,
  // which would leave `issue` dangling.
  const bool has_evidence = issue && issue->is_object() && issue->contains("routingEvidence");
  // A store looks at what it will write (and a remote store draws the number) before the
  // payload is checked; a dry run touches no store.
  std::optional<intake_store::SubmitStart> start;
  if (!dry_run) {
    auto started = store.start_submit();
    if (!started) return started.failure();
    start = std::move(*started);
  }
  auto payload = check_payload(std::move(input));
  if (!payload) return payload.failure();
  if (!start) {
    // The fixed id and time keep the preview independent of the clock and of any number drawn, yet
    // it passes the same stamp and record schema as a stored record.
    auto preview = stamp(std::move(*payload), "INT-VORN-000", "2026-06-15T00:00:00.000Z");
    if (!preview) return preview.failure();
    return intake_answers::build_submit_preview(std::move(preview->record));
  }
  // The record is stamped with the number the store drew: at the start for the remote
  // stores, under its lock for the local one.
  auto kept = store.keep(std::move(*start), [&payload](int64_t number) {
    // The payload is moved out here, so this callback can give a record only the first time it is
    // called.
    return stamp(std::move(*payload), intake_id(number), utc_time::now_millis_text());
  });
  if (!kept) return kept.failure();
  auto answer = receipt(*kept);
  if (!answer) return answer;
  // Evidence the caller sent in the issue itself counts too, even without enrichRouting. The
  // record is already kept at this point, so an error below is about the answer and takes nothing
  // back.
  if (has_evidence) {
    if (answer->is_object()) {
      Json e = Json::object();
      e["applied"] = true;
      e["dryRun"] = false;
      (*answer)["enrich"] = std::move(e);
    }
    if (auto e = intake_schema::validate_submit_response(*answer)) return err(*e);
  }
  return answer;
}

}  // namespace vorn::intake_submission
