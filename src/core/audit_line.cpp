/*
 * Builds the JSON objects of an audit trail and reads them back. An applied line carries one
 * snapshot per path from before the change and one from after; changes_of turns such a line into
 * path and hash pairs, and answer builds a second line telling which of its paths were not
 * applied. The snapshot keys written here are the ones read back here, so both sides must change
 * together. Results go back to the caller; no file is touched.
 */
#include "core/audit_line.hpp"

#include <chrono>

#include "core/hash.hpp"
#include "core/text.hpp"

namespace vorn::audit_line {

namespace {

// The time of a line: whole seconds since the epoch.
std::string timestamp_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives "epoch:0", never a negative number.
  return "epoch:" + std::to_string(secs < 0 ? 0 : secs);
}

// The SHA-256 a snapshot records under `key`: absent for a path with no file; nothing when
// the snapshot does not say.
std::optional<std::optional<std::string>> snapshot_sha(const Json& rec, const char* key) {
  if (!rec.is_object()) return std::nullopt;
  auto ex = rec.find("existed");
  auto sha = rec.find(key);
  if (ex == rec.end() || !ex->is_boolean() || sha == rec.end()) return std::nullopt;
  // The hash key must be present even here, but its value is not looked at: the outer optional is
  // set and the inner one empty.
  if (!ex->get<bool>()) return std::optional<std::string>{};
  if (!sha->is_string()) return std::nullopt;
  return std::optional<std::string>{sha->get<std::string>()};
}

}  // namespace

std::string root_text(const fs::path& root) { return text::sanitize_utf8(root.string()); }

// An empty file is not a missing one: empty `bytes` content records existed true, a hash and size
// 0, while nullopt records existed false with null for both.
Json snapshot(const std::string& path, const std::optional<std::string>& bytes, bool after) {
  Json rec = Json::object();
  rec["path"] = path;
  rec["existed"] = bytes.has_value();
  rec[after ? "afterSha256" : "beforeSha256"] = bytes ? Json(hash::sha256_hex(*bytes)) : Json(nullptr);
  rec["bytes"] = bytes ? Json(static_cast<uint64_t>(bytes->size())) : Json(nullptr);
  return rec;
}

// `before` and `after` must list the same paths in the same order, or changes_of will refuse the
// line.
Json applied(const Applied& line) {
  Json audit = Json::object();
  audit["schemaVersion"] = 1;
  audit["timestamp"] = timestamp_now();
  audit["actor"] = line.actor;
  audit["action"] = line.action;
  audit["projectRoot"] = root_text(line.project_root);
  audit["confirmationToken"] = line.token;
  audit["preconditions"] = line.preconditions;
  audit["changedPaths"] = line.changed_paths;
  audit["snapshotsBefore"] = line.before;
  audit["snapshotsAfter"] = line.after;
  audit["validationHandoff"] = line.validation_handoff;
  audit["result"] = "applied";
  return audit;
}

// All or nothing: a single unreadable record voids the whole line, while two empty arrays give an
// empty list, not nullopt.
std::optional<std::vector<PathChange>> changes_of(const Json& line) {
  if (!line.is_object() || string_member_or(line, "result", "") != "applied") return std::nullopt;
  auto b = line.find("snapshotsBefore");
  auto a = line.find("snapshotsAfter");
  if (b == line.end() || a == line.end() || !b->is_array() || !a->is_array() || b->size() != a->size())
    return std::nullopt;
  std::vector<PathChange> out;
  for (size_t i = 0; i < b->size(); ++i) {
    const Json& rb = (*b)[i];
    const Json& ra = (*a)[i];
    const std::string pb = rb.is_object() ? string_member_or(rb, "path", "") : "";
    const std::string pa = ra.is_object() ? string_member_or(ra, "path", "") : "";
    auto sb = snapshot_sha(rb, "beforeSha256");
    auto sa = snapshot_sha(ra, "afterSha256");
    // Records are paired by index, so before [a, b] with after [b, a] is refused.
    if (pb.empty() || pb != pa || !sb || !sa) return std::nullopt;
    out.push_back(PathChange{pb, *sb, *sa});
  }
  return out;
}

Json answer(const fs::path& root, const Json& line, const std::vector<std::string>& not_applied, bool partly) {
  Json out = Json::object();
  out["schemaVersion"] = 1;
  out["timestamp"] = timestamp_now();
  for (const char* key : {"actor", "action", "projectRoot", "confirmationToken"}) {
    auto it = line.find(key);
    out[key] = it != line.end() ? *it : Json("");
  }
  // Only the root has a fallback; a missing actor, action or token stays "".
  if (out["projectRoot"] == "") out["projectRoot"] = root_text(root);
  auto paths = line.find("changedPaths");
  out["changedPaths"] = paths != line.end() && paths->is_array() ? *paths : Json::array();
  // Without a changedPaths array in `line`, the caller's `not_applied` is dropped and both lists
  // are empty.
  out["notAppliedPaths"] = paths != line.end() && paths->is_array() ? Json(not_applied) : Json::array();
  // `partly` alone decides this; it is not compared with `not_applied`.
  out["result"] = partly ? "partly-applied" : "not-applied";
  return out;
}

}  // namespace vorn::audit_line
