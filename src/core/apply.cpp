#include "core/apply.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/atomic_write.hpp"
#include "core/hash.hpp"
#include "core/line_diff.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace vorn::apply {

namespace fs = std::filesystem;

namespace {

std::string root_display(const fs::path& root) { return text::sanitize_utf8(root.string()); }

// The file of a change path, or nothing when the path leaves the project root: such a
// path is never read or written.
std::optional<fs::path> resolve(const ControlledChange& c, const std::string& path) {
  auto p = atomic_write::confine(c.project_root, path, /*allow_absolute=*/false);
  if (!p) return std::nullopt;
  return *p;
}


// Whole bytes of a regular file beneath the root; nothing for anything else (so a FIFO
// never blocks, and a link swapped in to lead outside is never read through).
std::optional<std::string> read_file_bytes(const ControlledChange& c, const std::string& path) {
  if (path.empty() || fs::path(path).is_absolute()) return std::nullopt;
  return atomic_write::read_beneath(c.project_root, path);
}

// The file as UTF-8 text, or the empty text when it cannot be read as such.
std::string read_text_or_empty(const ControlledChange& c, const std::string& path) {
  auto bytes = read_file_bytes(c, path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

Json blocked(const ControlledChange& c, const std::string& reason) {
  Json out = Json::object();
  out["schema"] = c.schema;
  out["action"] = c.action;
  out["result"] = "blocked";
  out["blockedReason"] = reason;
  out["writesPerformed"] = false;
  return out;
}

// True when any target differs between the two snapshots (presence or content).
bool changed(const std::vector<Json>& before, const std::vector<Json>& after) {
  for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (before[i]["existed"] != after[i]["existed"] || before[i]["beforeSha256"] != after[i]["afterSha256"])
      return true;
  }
  return false;
}

constexpr const char* kAuditRelPath = "docs/.vorn/audit.jsonl";

std::string audit_unwritable() { return std::string("blocked-with-reason(audit-unwritable): ") + kAuditRelPath; }

// The message of a lock that could not be taken or noted in ("write-failed: " is added
// by write_failed): the same text as every other writer's lock refusal.
std::string lock_failure(const std::string& error) {
  return "lock " + std::string(atomic_write::kLockRelPath) + ": " + error;
}

// The audit log beneath the root held open for appending, created (with its missing
// parents) when there is none. Only a regular file takes the line: a directory, a FIFO,
// a device or a symbolic link at its path is refused. What stands there is looked at
// before it is opened, since opening a FIFO for writing would wait for a reader.
Result<atomic_write::AppendHandle> open_audit_log(const fs::path& root) {
  if (atomic_write::exists_beneath(root, kAuditRelPath)) {
    auto at = atomic_write::confine(root, kAuditRelPath, /*allow_absolute=*/false);
    if (!at) return at.failure();
    struct stat st;
    if (::lstat(at->c_str(), &st) != 0) return err(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return err("not a regular file");
  }
  auto log = atomic_write::open_append(root, kAuditRelPath);
  if (!log) return log;
  struct stat st;
  if (::fstat(log->fd, &st) != 0) return err(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return err("not a regular file");
  return log;
}

Json outside(const ControlledChange& c, const std::string& path) {
  return blocked(c, "blocked-with-reason(path-outside-root): " + path);
}

bool same_file(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

std::string diff_one(std::string_view path, std::string_view old_text, std::string_view new_text) {
  if (old_text == new_text) return {};
  std::string out;
  out.reserve(old_text.size() + new_text.size() + 64);
  out.append("--- a/").append(path).append("\n+++ b/").append(path).append("\n");
  for (const auto& line : line_diff::diff_lines(old_text, new_text)) {
    out.push_back(line.op == line_diff::Op::kEqual ? ' ' : line.op == line_diff::Op::kDelete ? '-' : '+');
    out.append(line.text);
    if (line.text.empty() || line.text.back() != '\n') out.push_back('\n');
  }
  return out;
}

std::vector<std::string> ControlledChange::target_paths() const {
  std::vector<std::string> out;
  if (rename) {
    out.push_back(rename->from);
    out.push_back(rename->to);
  }
  for (const auto& w : writes)
    if (std::find(out.begin(), out.end(), w.path) == out.end()) out.push_back(w.path);
  return out;
}

std::string ControlledChange::unified_diff() const {
  std::string out;
  if (rename) out += diff_one(rename->from, read_text_or_empty(*this, rename->from), "");
  for (const auto& w : writes) out += diff_one(w.path, read_text_or_empty(*this, w.path), w.content);
  return out;
}

std::string ControlledChange::content_hash() const { return "sha256:" + hash::sha256_hex(unified_diff()); }

std::string ControlledChange::confirmation_token() const {
  return "sha256:" + hash::sha256_hex(action + "\n" + root_display(project_root) + "\n" + content_hash());
}

std::vector<Json> ControlledChange::snapshot(bool after) const {
  std::vector<Json> out;
  const char* key = after ? "afterSha256" : "beforeSha256";
  for (const auto& p : target_paths()) {
    auto bytes = read_file_bytes(*this, p);
    Json rec = Json::object();
    rec["path"] = p;
    rec["existed"] = bytes.has_value();
    rec[key] = bytes ? Json(hash::sha256_hex(*bytes)) : Json(nullptr);
    rec["bytes"] = bytes ? Json(static_cast<uint64_t>(bytes->size())) : Json(nullptr);
    out.push_back(std::move(rec));
  }
  return out;
}

Json ControlledChange::to_proposal_json() const {
  Json out = Json::object();
  out["schema"] = schema;
  out["action"] = action;
  out["mode"] = "dry-run";
  out["projectRoot"] = root_display(project_root);
  out["targetPaths"] = target_paths();
  out["preconditions"] = preconditions;
  Json ops = Json::array();
  if (rename) ops.push_back(Json{{"op", "rename"}, {"from", rename->from}, {"to", rename->to}});
  for (const auto& w : writes) ops.push_back(Json{{"op", "write"}, {"path", w.path}});
  out["operations"] = std::move(ops);
  // The diff is built once here; the hash and the token are derived from that same text.
  std::string diff = unified_diff();
  std::string hash = "sha256:" + hash::sha256_hex(diff);
  // The diff shows every secret-looking span masked; the hash, the token and the writes
  // keep the real text.
  out["unifiedDiff"] = secrets::mask_text(diff);
  out["contentHash"] = hash;
  out["confirmationToken"] = "sha256:" + hash::sha256_hex(action + "\n" + root_display(project_root) + "\n" + hash);
  out["snapshot"] = snapshot(false);
  out["validationHandoff"] = validation_handoff;
  out["rollbackNote"] = rollback_note;
  out["writesPerformed"] = false;
  return out;
}

Json write_failed(const ControlledChange& change, const std::string& message) {
  return write_failed(change, message, true);
}

Json write_failed(const ControlledChange& change, const std::string& message, bool writes_performed) {
  Json out = Json::object();
  out["schema"] = change.schema;
  out["action"] = change.action;
  out["result"] = "error";
  out["blockedReason"] = "write-failed: " + message;
  out["writesPerformed"] = writes_performed;
  out["rollbackNote"] = change.rollback_note;
  return out;
}

namespace {

// The targets of a change as they stand, each read once: the token, the check that
// nothing is overwritten unseen and the snapshot before are all made from these bytes.
struct TargetState {
  std::vector<std::string> paths;                  // target_paths(), in order
  std::vector<std::optional<std::string>> bytes;   // a regular file's bytes, else nothing
  const std::optional<std::string>* find(const std::string& path) const {
    for (size_t i = 0; i < paths.size(); ++i)
      if (paths[i] == path) return &bytes[i];
    return nullptr;
  }
};

TargetState read_targets(const ControlledChange& c) {
  TargetState t;
  t.paths = c.target_paths();
  for (const auto& p : t.paths) t.bytes.push_back(read_file_bytes(c, p));
  return t;
}

std::string text_of(const std::optional<std::string>* bytes) {
  if (!bytes || !*bytes || !text::is_valid_utf8(**bytes)) return {};
  return **bytes;
}

// The confirmation token of the change over the bytes read under the lock (the same
// text confirmation_token() makes from the files).
std::string token_of(const ControlledChange& c, const TargetState& t) {
  std::string diff;
  if (c.rename) diff += diff_one(c.rename->from, text_of(t.find(c.rename->from)), "");
  for (const auto& w : c.writes) diff += diff_one(w.path, text_of(t.find(w.path)), w.content);
  const std::string hash = "sha256:" + hash::sha256_hex(diff);
  return "sha256:" + hash::sha256_hex(c.action + "\n" + root_display(c.project_root) + "\n" + hash);
}

Json snapshot_record(const std::string& path, const std::optional<std::string>& bytes, bool after) {
  Json rec = Json::object();
  rec["path"] = path;
  rec["existed"] = bytes.has_value();
  rec[after ? "afterSha256" : "beforeSha256"] = bytes ? Json(hash::sha256_hex(*bytes)) : Json(nullptr);
  rec["bytes"] = bytes ? Json(static_cast<uint64_t>(bytes->size())) : Json(nullptr);
  return rec;
}

Json mismatch(const ControlledChange& c, const std::string& token) {
  Json out = blocked(c, "blocked-with-reason(confirmation-mismatch)");
  out.erase("writesPerformed");
  out["expectedConfirmationToken"] = token;
  out["writesPerformed"] = false;
  return out;
}

// Every precondition must have passed.
std::optional<Json> check_preconditions(const ControlledChange& c) {
  for (const auto& p : c.preconditions) {
    bool passed = p.is_object() && p.contains("status") && p["status"].is_string() && p["status"] == "passed";
    if (!passed) {
      std::string id = string_member_or(p, "id", "unknown");
      return blocked(c, "precondition-not-passed: " + id);
    }
  }
  return std::nullopt;
}

// The files of a change, each confined beneath the project root.
struct Resolved {
  std::optional<fs::path> from, to;
  std::vector<fs::path> writes;
  bool moves = false;  // the rename moves the file to another entry
};

Result<Resolved> resolve_all(const ControlledChange& c) {
  Resolved r;
  if (c.rename) {
    r.from = resolve(c, c.rename->from);
    if (!r.from) return err(c.rename->from);
    r.to = resolve(c, c.rename->to);
    if (!r.to) return err(c.rename->to);
  }
  for (const auto& w : c.writes) {
    auto p = resolve(c, w.path);
    if (!p) return err(w.path);
    r.writes.push_back(*p);
  }
  return r;
}

// Nothing is overwritten unseen: a rename never replaces another file, a write never
// replaces what is not a regular file, nor a file whose contents the diff could not show.
std::optional<Json> check_targets(const ControlledChange& c, const Resolved& r, const TargetState& t) {
  if (r.moves && atomic_write::kind_beneath(c.project_root, c.rename->to) != atomic_write::EntryKind::kMissing)
    return blocked(c, "blocked-with-reason(rename-target-exists): " + c.rename->to);
  for (size_t i = 0; i < c.writes.size(); ++i) {
    std::string shown = c.writes[i].path;
    bool earlier = false;
    for (size_t k = 0; k < i; ++k) earlier = earlier || r.writes[k] == r.writes[i];
    if (earlier) continue;  // replaces this change's own content
    if (r.moves && r.writes[i] == *r.from) continue;  // moved away before the write
    if (r.moves && r.writes[i] == *r.to) shown = c.rename->from;  // will hold the moved file
    switch (atomic_write::kind_beneath(c.project_root, shown)) {
      case atomic_write::EntryKind::kMissing:
        continue;
      // A link at the target is replaced by the new file, never written through: whatever
      // it names (also outside the root, which the diff never reads) is left as it is.
      case atomic_write::EntryKind::kLink:
        continue;
      case atomic_write::EntryKind::kOther:
        return blocked(c, "blocked-with-reason(target-not-regular): " + c.writes[i].path);
      case atomic_write::EntryKind::kRegular:
        break;
    }
    const auto* bytes = t.find(shown);
    if (!bytes || !*bytes || !text::is_valid_utf8(**bytes))
      return blocked(c, "blocked-with-reason(target-not-text): " + c.writes[i].path);
  }
  return std::nullopt;
}

// What each path holds once the staged writes and the move are done, so that the audit
// line is complete (and its room reserved) before the first rename.
std::optional<std::string> expected_after(const ControlledChange& c, const Resolved& r, const TargetState& t,
                                          const std::vector<Write>& staged, const std::string& path) {
  for (auto it = staged.rbegin(); it != staged.rend(); ++it)
    if (it->path == path) return it->content;
  if (c.rename && r.moves) {
    if (path == c.rename->from) return std::nullopt;
    if (path == c.rename->to) {
      const auto* moved = t.find(c.rename->from);
      return moved ? *moved : std::nullopt;
    }
  }
  const auto* now = t.find(path);
  if (now) return *now;
  return read_file_bytes(c, path);
}

Json audit_record(const ControlledChange& c, const std::string& actor, const std::string& token,
                  const std::vector<std::string>& changed_paths, const std::vector<Json>& before,
                  const std::vector<Json>& after) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Json audit = Json::object();
  audit["schemaVersion"] = 1;
  audit["timestamp"] = "epoch:" + std::to_string(secs < 0 ? 0 : secs);
  audit["actor"] = actor;
  audit["action"] = c.action;
  audit["projectRoot"] = root_display(c.project_root);
  audit["confirmationToken"] = token;
  audit["preconditions"] = c.preconditions;
  audit["changedPaths"] = changed_paths;
  audit["snapshotsBefore"] = before;
  audit["snapshotsAfter"] = after;
  audit["validationHandoff"] = c.validation_handoff;
  audit["result"] = "applied";
  return audit;
}

// The audit log held open with room reserved for one line of `line_bytes`, so that the
// append cannot fail for want of space or under a file-size limit.
Result<atomic_write::AppendHandle> reserve_audit_line(const fs::path& root, size_t line_bytes) {
  auto log = open_audit_log(root);
  if (!log) return log.failure();
  if (auto r = atomic_write::reserve(*log, line_bytes); !r) return r.failure();
  return log;
}

// What stands at a path, as a snapshot record names it: absent, or present with the
// SHA-256 of its bytes.
struct Seen {
  bool existed = false;
  std::string sha;
  bool operator==(const Seen& o) const { return existed == o.existed && (!existed || sha == o.sha); }
};

std::optional<Seen> recorded(const Json& rec, const char* key) {
  if (!rec.is_object()) return std::nullopt;
  auto ex = rec.find("existed");
  auto sha = rec.find(key);
  if (ex == rec.end() || !ex->is_boolean() || sha == rec.end()) return std::nullopt;
  Seen s;
  s.existed = ex->get<bool>();
  if (s.existed) {
    if (!sha->is_string()) return std::nullopt;
    s.sha = sha->get<std::string>();
  }
  return s;
}

// The paths of an audit line whose recorded change is not on disk: each holds what it
// held before the change (or what another path of the change held before, a move not
// followed by its write). Nothing when a path holds neither its recorded after nor a
// recorded before (changed since, by hand or by a writer that keeps no audit line), or
// the line is not one this program writes: then nothing can be said about it.
std::optional<std::vector<std::string>> missing_changes(const fs::path& root, const Json& line,
                                                        size_t* changed_count) {
  if (!line.is_object()) return std::nullopt;
  auto b = line.find("snapshotsBefore");
  auto a = line.find("snapshotsAfter");
  if (b == line.end() || a == line.end() || !b->is_array() || !a->is_array() || b->size() != a->size())
    return std::nullopt;
  std::vector<Seen> before, after;
  std::vector<std::string> paths;
  for (size_t i = 0; i < b->size(); ++i) {
    const Json& rb = (*b)[i];
    const Json& ra = (*a)[i];
    auto pb = rb.is_object() ? rb.find("path") : rb.end();
    auto pa = ra.is_object() ? ra.find("path") : ra.end();
    if (!rb.is_object() || !ra.is_object() || pb == rb.end() || pa == ra.end() || !pb->is_string() || *pb != *pa)
      return std::nullopt;
    auto sb = recorded(rb, "beforeSha256");
    auto sa = recorded(ra, "afterSha256");
    if (!sb || !sa) return std::nullopt;
    before.push_back(*sb);
    after.push_back(*sa);
    paths.push_back(pb->get<std::string>());
  }
  std::vector<std::string> missing;
  size_t changed = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!(before[i] == after[i])) ++changed;
    if (!atomic_write::confine(root, paths[i], /*allow_absolute=*/false)) return std::nullopt;
    auto bytes = atomic_write::read_beneath(root, paths[i]);
    Seen now;
    now.existed = bytes.has_value();
    if (bytes) now.sha = hash::sha256_hex(*bytes);
    if (now == after[i]) continue;
    bool old = now == before[i];
    for (size_t j = 0; !old && now.existed && j < before.size(); ++j) old = now == before[j];
    if (!old) return std::nullopt;
    missing.push_back(paths[i]);
  }
  if (changed_count) *changed_count = changed;
  return missing;
}

// The line that answers for an applied line whose change is missing from the files.
Json answer_record(const Json& line, const std::vector<std::string>& missing, size_t changed) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Json out = Json::object();
  out["schemaVersion"] = 1;
  out["timestamp"] = "epoch:" + std::to_string(secs < 0 ? 0 : secs);
  for (const char* key : {"actor", "action", "projectRoot", "confirmationToken"}) {
    auto it = line.find(key);
    out[key] = it != line.end() ? *it : Json("");
  }
  auto paths = line.find("changedPaths");
  out["changedPaths"] = paths != line.end() && paths->is_array() ? *paths : Json::array();
  out["notAppliedPaths"] = missing;
  out["result"] = missing.size() >= changed ? "not-applied" : "partly-applied";
  return out;
}

// The note an apply keeps in the lock file while its line is on disk and its change
// may not be: where the line starts, its length, and what names it; the staged file of
// each write (`staged`: the write's path and the recorded name of its temporary file, in
// the order of the renames) and the move made before them (`move`, when the change
// moves a file), so that the next holder of the lock can complete the change.
std::string note_for(uint64_t offset, size_t bytes, const std::string& action, const std::string& token,
                     const Json& staged, const std::optional<Rename>& move) {
  Json note = Json::object();
  note["auditOffset"] = offset;
  note["auditBytes"] = static_cast<uint64_t>(bytes);
  note["action"] = action;
  note["confirmationToken"] = token;
  note["staged"] = staged;
  if (move) note["move"] = Json{{"from", move->from}, {"to", move->to}};
  return dump_compact(note);
}

// A staged write the note names: the target's path and its temporary file's name.
struct NotedFile {
  std::string path;
  std::string temp;
};

std::vector<NotedFile> noted_files(const Json& note) {
  std::vector<NotedFile> out;
  auto it = note.is_object() ? note.find("staged") : note.end();
  if (it == note.end() || !it->is_array()) return out;
  for (const Json& e : *it) {
    if (!e.is_object()) continue;
    NotedFile f{string_member_or(e, "path", ""), string_member_or(e, "temp", "")};
    if (!f.path.empty() && !f.temp.empty()) out.push_back(std::move(f));
  }
  return out;
}

std::optional<Rename> noted_move(const Json& note) {
  auto it = note.is_object() ? note.find("move") : note.end();
  if (it == note.end() || !it->is_object()) return std::nullopt;
  Rename m{string_member_or(*it, "from", ""), string_member_or(*it, "to", "")};
  if (m.from.empty() || m.to.empty()) return std::nullopt;
  return m;
}

// Removes the staged files a note names that are still there (those renamed into place
// are gone already).
void remove_noted(const fs::path& root, const std::vector<NotedFile>& files) {
  for (const auto& f : files) atomic_write::remove_recorded(root, f.path, f.temp);
}

// Completes the change of an applied line that is (partly) missing from the files, from
// the staged files its note names: each missing path gets the last staged file of its
// path, which must still be a regular file beneath the root holding the line's recorded
// bytes; a move not yet made is made first, as the apply makes it. Nothing is renamed
// unless every missing path can be completed. True when the change is then wholly on disk.
bool complete_change(const fs::path& root, const Json& line, const std::vector<std::string>& missing,
                     const std::vector<NotedFile>& files, const std::optional<Rename>& move) {
  std::map<std::string, std::string> after_sha;  // path -> its recorded after (when it exists then)
  std::map<std::string, std::optional<std::string>> before_sha;
  const Json& b = line["snapshotsBefore"];
  const Json& a = line["snapshotsAfter"];
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string path = a[i]["path"].get<std::string>();
    auto sa = recorded(a[i], "afterSha256");
    auto sb = recorded(b[i], "beforeSha256");
    if (sa && sa->existed) after_sha[path] = sa->sha;
    before_sha[path] = sb && sb->existed ? std::optional<std::string>(sb->sha) : std::nullopt;
  }
  // The move is made only between two paths of the line, and only when it is not made yet.
  const bool make_move = move && before_sha.count(move->from) && before_sha.count(move->to) &&
                         atomic_write::kind_beneath(root, move->to) == atomic_write::EntryKind::kMissing &&
                         atomic_write::kind_beneath(root, move->from) != atomic_write::EntryKind::kMissing;
  std::vector<const NotedFile*> adopt;
  for (const auto& path : missing) {
    const NotedFile* last = nullptr;
    for (const auto& f : files)
      if (f.path == path) last = &f;
    auto sha = after_sha.find(path);
    if (last) {
      if (sha == after_sha.end() || !atomic_write::recorded_intact(root, last->path, last->temp, sha->second))
        return false;
      adopt.push_back(last);
      continue;
    }
    // A path no staged file writes: only the move changes it (its source goes, its
    // destination takes the moved bytes).
    const bool by_move = make_move && ((path == move->from && sha == after_sha.end()) ||
                                       (path == move->to && sha != after_sha.end() && before_sha[move->from] &&
                                        *before_sha[move->from] == sha->second));
    if (!by_move) return false;
  }
  if (make_move && !atomic_write::rename_beneath(root, move->from, move->to, /*no_replace=*/true)) return false;
  // In the order of the apply's renames.
  for (const auto& f : files) {
    if (std::find(adopt.begin(), adopt.end(), &f) == adopt.end()) continue;
    if (!atomic_write::adopt_recorded(root, f.path, f.temp, after_sha[f.path])) return false;
  }
  auto left = missing_changes(root, line, nullptr);
  return left && left->empty();
}

// Appends the answer (after a newline, when the log's last line was cut short) and syncs.
Status append_answer(const fs::path& root, const Json& answer, bool newline_first) {
  auto log = open_audit_log(root);
  if (!log) return log.failure();
  std::string text = newline_first ? "\n" : "";
  text += dump_compact(answer);
  text += "\n";
  return atomic_write::append(*log, text);
}

}  // namespace

void test_pause(const char* step) {
  const char* v = std::getenv("VORN_TEST_APPLY_PAUSE");
  if (v && std::strcmp(v, step) == 0) ::raise(SIGSTOP);
}

void settle_noted_change(const fs::path& root, const atomic_write::ProjectLock& lock) {
  const std::string note_text = lock.noted();
  if (note_text.empty()) return;
  auto note = parse_json(note_text);
  auto num = [&](const char* key) -> std::optional<uint64_t> {
    if (!note || !note->is_object()) return std::nullopt;
    auto it = note->find(key);
    if (it == note->end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
  };
  auto text = [&](const char* key) -> std::string {
    if (!note || !note->is_object()) return {};
    auto it = note->find(key);
    return it != note->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::vector<NotedFile> files = note ? noted_files(*note) : std::vector<NotedFile>{};
  // The note is done with: the staged files it names go with it.
  auto settled = [&] {
    remove_noted(root, files);
    lock.clear_note();
  };
  const auto offset = num("auditOffset"), bytes = num("auditBytes");
  const std::string token = text("confirmationToken");
  if (!offset || !bytes || *bytes == 0 || *bytes > (64u << 20) || token.empty()) return settled();
  auto range = atomic_write::read_range_beneath(root, kAuditRelPath, *offset, static_cast<size_t>(*bytes));
  // The line was never written: nothing of the change can have followed it.
  if (!range || range->size <= *offset) return settled();
  Json answer;
  bool newline_first = false;
  if (range->bytes.size() == *bytes && !range->bytes.empty() && range->bytes.back() == '\n') {
    auto line = parse_json(range->bytes);
    if (!line || !line->is_object() || line->value("confirmationToken", "") != token) return settled();
    size_t changed = 0;
    auto missing = missing_changes(root, *line, &changed);
    if (!missing || missing->empty()) return settled();
    // The line is on disk, so the change is made: completed from its staged files when
    // they are all there as staged, answered for otherwise.
    if (complete_change(root, *line, *missing, files, noted_move(*note))) return settled();
    missing = missing_changes(root, *line, &changed);
    if (!missing || missing->empty()) return settled();
    answer = answer_record(*line, *missing, changed);
  } else {
    // The line was cut short by the kill, before anything was renamed. Only the end of
    // the log is answered for: anything after it was not written by this apply.
    if (range->size != *offset + range->bytes.size()) return settled();
    Json cut = Json::object();
    cut["actor"] = "cli";
    cut["action"] = text("action");
    cut["projectRoot"] = root_display(root);
    cut["confirmationToken"] = token;
    answer = answer_record(cut, {}, 0);
    newline_first = true;
  }
  // What cannot complete the change now never will: the staged files go at once, also
  // when the answer has to wait for the next holder.
  remove_noted(root, files);
  if (append_answer(root, answer, newline_first)) lock.clear_note();
}

Json ControlledChange::apply(const std::string& confirm, const std::string& actor) const {
  if (auto b = check_preconditions(*this)) return *b;
  auto resolved = resolve_all(*this);
  if (!resolved) return outside(*this, resolved.error());
  Resolved& r = *resolved;

  // A token that does not match the change as it stands is refused at once, without
  // the lock (and without creating its file); one that matches is checked again under it.
  if (std::string token = confirmation_token(); confirm != token) return mismatch(*this, token);

  // What the change will stage is written and fsynced before the lock, so that changes
  // of different files do not wait on each other's writes. This staging is only a head
  // start: it makes no directory, and whatever fails here is staged again under the lock,
  // where the same failure is reported in its place.
  std::vector<Write> early_writes = finalize ? finalize(*this) : writes;
  std::vector<atomic_write::Staged> early;
  struct DiscardLeft {
    std::vector<atomic_write::Staged>& left;
    ~DiscardLeft() {
      for (const auto& s : left)
        if (s.handle) atomic_write::discard(s);
    }
  } discard_left{early};
  for (const auto& w : early_writes) {
    auto s = atomic_write::stage_beneath(project_root, w.path, w.content, /*create_parents=*/false);
    if (!s) break;
    early.push_back(std::move(*s));
  }

  // From here to the audit line the project lock is held, so that the targets read
  // for the token are still the ones replaced: of several applies made from the same
  // dry run exactly one matches, the others see the winner's change. Dry runs take no lock.
  auto lock = atomic_write::lock_project(project_root);
  if (!lock) {
    if (lock.kind() == ErrorKind::path_outside_root) return outside(*this, std::string(atomic_write::kLockRelPath));
    return write_failed(*this, lock_failure(lock.error()), false);
  }

  // The token must still match the change as it stands on disk now.
  const TargetState targets = read_targets(*this);
  const std::string token = token_of(*this, targets);
  if (confirm != token) return mismatch(*this, token);
  r.moves = rename && !same_file(*r.from, *r.to);
  if (auto b = check_targets(*this, r, targets)) return *b;
  if (recheck) {
    if (auto refusal = recheck(*this)) return blocked(*this, *refusal);
  }

  // What is staged (the change's writes, or what finalize derives from them) and the
  // paths the record names: the targets, then any file only the derived writes touch.
  const std::vector<Write> staged_writes = finalize ? finalize(*this) : writes;
  std::vector<std::string> changed_paths = targets.paths;
  for (const auto& w : staged_writes)
    if (std::find(changed_paths.begin(), changed_paths.end(), w.path) == changed_paths.end())
      changed_paths.push_back(w.path);
  std::vector<Json> before, after;
  for (const auto& p : changed_paths) {
    const auto* bytes = targets.find(p);
    before.push_back(snapshot_record(p, bytes ? *bytes : read_file_bytes(*this, p), false));
    after.push_back(snapshot_record(p, expected_after(*this, r, targets, staged_writes, p), true));
  }

  // Every temporary file is written and fsynced before the first rename, each in the
  // directory reached beneath the root; a failure here removes them all and leaves the
  // project as it was. A write staged before the lock is taken over when it is the same
  // write and still lands where it would now.
  std::vector<atomic_write::Staged> staged;
  auto discard_all = [&] {
    for (auto& s : staged) atomic_write::discard(s);
  };
  for (size_t i = 0; i < staged_writes.size(); ++i) {
    const Write& w = staged_writes[i];
    if (i < early.size() && early_writes[i].path == w.path && early_writes[i].content == w.content &&
        atomic_write::still_in_place(project_root, w.path, early[i])) {
      staged.push_back(std::move(early[i]));
      continue;
    }
    auto s = atomic_write::stage_beneath(project_root, w.path, w.content);
    if (!s) {
      discard_all();
      if (s.kind() == ErrorKind::path_outside_root) return outside(*this, w.path);
      if (s.kind() == ErrorKind::target_not_regular)
        return blocked(*this, "blocked-with-reason(target-not-regular): " + w.path);
      return write_failed(*this, "write " + w.path + ": " + s.error(), false);
    }
    staged.push_back(std::move(*s));
  }

  // The audit line comes first: it is on disk before anything is renamed, so that no
  // change is there without its line. Room for it is reserved in the log (a missing log
  // created), its place and the names of the staged files noted in the lock file, the
  // staged files given those names, and the line appended and fsynced. Should this
  // process be killed before its renames are done, the next holder of the lock finds the
  // note and completes the change from the staged files, or answers for the line when it
  // cannot (settle_noted_change).
  Json noted_staged = Json::array();
  std::vector<atomic_write::Staged*> to_name;
  for (size_t i = 0; i < staged.size(); ++i) {
    noted_staged.push_back(Json{{"path", staged_writes[i].path}, {"temp", atomic_write::recorded_name(staged[i])}});
    to_name.push_back(&staged[i]);
  }
  const Json record = audit_record(*this, actor, token, changed_paths, before, after);
  const std::string line = dump_compact(record) + "\n";
  auto log = reserve_audit_line(project_root, line.size());
  if (!log) {
    discard_all();
    if (log.kind() == ErrorKind::path_outside_root) return outside(*this, kAuditRelPath);
    return blocked(*this, audit_unwritable());
  }
  const auto offset = atomic_write::size_of(*log);
  if (!offset) {
    discard_all();
    return blocked(*this, audit_unwritable());
  }
  const std::optional<Rename> move = r.moves ? rename : std::nullopt;
  if (auto n = lock->note(note_for(*offset, line.size(), action, token, noted_staged, move)); !n) {
    discard_all();
    return write_failed(*this, lock_failure(n.error()), false);
  }
  if (auto n = atomic_write::name_recorded(to_name); !n) {
    discard_all();
    lock->clear_note();
    return write_failed(*this, "write " + staged_writes.front().path + ": " + n.error(), false);
  }
  if (auto a = atomic_write::append(*log, line); !a) {
    discard_all();
    if (atomic_write::truncate_to(*log, *offset)) lock->clear_note();
    return blocked(*this, audit_unwritable());
  }
  test_pause("audit-line");

  // A rename that failed leaves the line without (all of) its change: it is taken back
  // when nothing was renamed, and answered for otherwise; what cannot be settled now is
  // left to the next holder of the lock by the note.
  auto settle_own = [&] {
    size_t changed = 0;
    auto missing = missing_changes(project_root, record, &changed);
    if (!missing) return;
    if (missing->empty()) {
      lock->clear_note();
    } else if (missing->size() >= changed) {
      if (atomic_write::truncate_to(*log, *offset)) lock->clear_note();
    } else if (append_answer(project_root, answer_record(record, *missing, changed), false)) {
      lock->clear_note();
    }
  };

  // The move, then the renames of the temporary files in list order, one right after
  // the other (every temporary file was named before the audit line, the directories are
  // fsynced after the last).
  const size_t renames = (rename ? 1 : 0) + staged.size();
  auto after_rename = [&](size_t done) {
    if (done == 1 && renames > 1) test_pause("between-renames");
  };
  if (rename) {
    Status mv = atomic_write::rename_beneath(project_root, rename->from, rename->to, /*no_replace=*/r.moves);
    if (!mv) {
      discard_all();
      settle_own();
      if (mv.kind() == ErrorKind::path_outside_root) return outside(*this, rename->to);
      return write_failed(*this, "rename " + rename->from + "->" + rename->to + ": " + mv.error(), false);
    }
    after_rename(1);
  }
  size_t committed = 0;
  if (auto c = atomic_write::commit_all(staged, committed,
                                        [&](size_t done) { after_rename(done + (rename ? 1 : 0)); });
      !c) {
    const size_t at = std::min(committed, staged_writes.size() - 1);
    std::vector<Json> now;
    for (const auto& p : changed_paths) now.push_back(snapshot_record(p, read_file_bytes(*this, p), true));
    settle_own();
    return write_failed(*this, "write " + staged_writes[at].path + ": " + c.error(),
                        changed(before, now));
  }
  test_pause("rename");
  lock->clear_note();
  const bool performed = changed(before, after);

  if (on_committed) on_committed();

  Json out = Json::object();
  out["schema"] = schema;
  out["action"] = action;
  out["result"] = "applied";
  out["projectRoot"] = root_display(project_root);
  out["changedPaths"] = changed_paths;
  out["snapshotsBefore"] = std::move(before);
  out["snapshotsAfter"] = std::move(after);
  out["rollbackNote"] = rollback_note;
  out["writesPerformed"] = performed;
  return out;
}

}  // namespace vorn::apply
