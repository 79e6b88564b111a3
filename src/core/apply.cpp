#include "core/apply.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/atomic_write.hpp"
#include "core/hash.hpp"
#include "core/line_diff.hpp"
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

// The audit log beneath the root held open for appending, created (with its missing
// parents) when there is none. Only a regular file takes the line: a directory, a FIFO,
// a device or a symbolic link at its path is refused. What stands there is looked at
// before it is opened, since opening a FIFO for writing would wait for a reader.
Result<atomic_write::AppendHandle> open_audit_log(const fs::path& root) {
  if (atomic_write::exists_beneath(root, kAuditRelPath)) {
    auto at = atomic_write::confine(root, kAuditRelPath, /*allow_absolute=*/false);
    if (!at) return err(at.error());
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
  out["unifiedDiff"] = diff;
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

Json ControlledChange::apply(const std::string& confirm, const std::string& actor) const {
  // 1. Every precondition must have passed.
  for (const auto& p : preconditions) {
    bool passed = p.is_object() && p.contains("status") && p["status"].is_string() && p["status"] == "passed";
    if (!passed) {
      std::string id = p.is_object() && p.contains("id") && p["id"].is_string() ? p["id"].get<std::string>() : "unknown";
      return blocked(*this, "precondition-not-passed: " + id);
    }
  }

  // 2. Every path stays inside the project root.
  std::optional<fs::path> from_abs, to_abs;
  if (rename) {
    from_abs = resolve(*this, rename->from);
    if (!from_abs) return blocked(*this, "blocked-with-reason(path-outside-root): " + rename->from);
    to_abs = resolve(*this, rename->to);
    if (!to_abs) return blocked(*this, "blocked-with-reason(path-outside-root): " + rename->to);
  }
  std::vector<fs::path> write_abs;
  for (const auto& w : writes) {
    auto p = resolve(*this, w.path);
    if (!p) return blocked(*this, "blocked-with-reason(path-outside-root): " + w.path);
    write_abs.push_back(*p);
  }

  // 3. A token that does not match the change as it stands is refused at once, without
  // the lock (and without creating its file); one that matches is checked again under it.
  std::string token = confirmation_token();
  if (confirm != token) {
    Json out = blocked(*this, "blocked-with-reason(confirmation-mismatch)");
    out.erase("writesPerformed");
    out["expectedConfirmationToken"] = token;
    out["writesPerformed"] = false;
    return out;
  }

  // From here to the audit line the project lock is held, so that the targets read
  // for the token are still the ones replaced: of several applies made from the same
  // dry run exactly one matches, the others see the winner's change. Dry runs take no lock.
  auto lock = atomic_write::lock_project(project_root);
  if (!lock) {
    if (lock.error() == "path-outside-root") return outside(*this, std::string(atomic_write::kLockRelPath));
    return write_failed(*this, "lock " + std::string(atomic_write::kLockRelPath) + ": " + lock.error(), false);
  }

  // 4. The token must still match the change as it stands on disk now.
  token = confirmation_token();
  if (confirm != token) {
    Json out = blocked(*this, "blocked-with-reason(confirmation-mismatch)");
    out.erase("writesPerformed");
    out["expectedConfirmationToken"] = token;
    out["writesPerformed"] = false;
    return out;
  }

  // 5. Nothing is overwritten unseen: a rename never replaces another file, and a write
  // never replaces a file whose contents the diff could not show.
  bool moves = rename && !same_file(*from_abs, *to_abs);
  if (moves && atomic_write::exists_beneath(project_root, rename->to))
    return blocked(*this, "blocked-with-reason(rename-target-exists): " + rename->to);
  for (size_t i = 0; i < writes.size(); ++i) {
    std::string shown = writes[i].path;
    bool earlier = false;
    for (size_t k = 0; k < i; ++k) earlier = earlier || write_abs[k] == write_abs[i];
    if (earlier) continue;  // replaces this change's own content
    if (moves && write_abs[i] == *from_abs) continue;  // moved away before the write
    if (moves && write_abs[i] == *to_abs) shown = rename->from;  // will hold the moved file
    if (!atomic_write::exists_beneath(project_root, shown)) continue;
    // A link at the target is replaced by the new file, never written through: whatever
    // it names (also outside the root, which the diff never reads) is left as it is.
    if (atomic_write::is_link_beneath(project_root, shown)) continue;
    auto bytes = read_file_bytes(*this, shown);
    if (!bytes || !text::is_valid_utf8(*bytes))
      return blocked(*this, "blocked-with-reason(target-not-text): " + writes[i].path);
  }

  // 6. Snapshot before.
  std::vector<Json> before = snapshot(false);

  // 7. Every temporary file is written and fsynced before the first rename, each in the
  // directory reached beneath the root; a failure here removes them all and leaves the
  // project as it was.
  const std::vector<Write> staged_writes = finalize ? finalize(*this) : writes;
  std::vector<atomic_write::Staged> staged;
  auto discard_from = [&](size_t first) {
    for (size_t k = first; k < staged.size(); ++k) atomic_write::discard(staged[k]);
  };
  for (const auto& w : staged_writes) {
    auto s = atomic_write::stage_beneath(project_root, w.path, w.content);
    if (!s) {
      discard_from(0);
      if (s.error() == "path-outside-root") return outside(*this, w.path);
      return write_failed(*this, "write " + w.path + ": " + s.error(), false);
    }
    staged.push_back(std::move(*s));
  }
  // 8. The audit log must take the line before anything is renamed: it is opened (a
  // missing one created) now, after the staging and before the first rename, and an
  // apply whose log cannot be opened for appending is refused with nothing written.
  auto audit_log = open_audit_log(project_root);
  if (!audit_log) {
    discard_from(0);
    if (audit_log.error() == "path-outside-root") return outside(*this, kAuditRelPath);
    return blocked(*this, audit_unwritable());
  }
  // 9. The move, then the renames of the temporary files in list order, one right after
  // the other (every temporary file is named before the first of them, the directories
  // are fsynced after the last).
  if (rename) {
    for (size_t i = 0; i < staged.size(); ++i) {
      if (auto n = atomic_write::name_staged(staged[i]); !n) {
        discard_from(0);
        return write_failed(*this, "write " + staged_writes[i].path + ": " + n.error(), false);
      }
    }
    Status mv = atomic_write::rename_beneath(project_root, rename->from, rename->to, /*no_replace=*/moves);
    if (!mv) {
      discard_from(0);
      if (mv.error() == "path-outside-root") return outside(*this, rename->to);
      return write_failed(*this, "rename " + rename->from + "->" + rename->to + ": " + mv.error(), false);
    }
  }
  size_t committed = 0;
  if (auto c = atomic_write::commit_all(staged, committed); !c) {
    const size_t at = std::min(committed, staged_writes.size() - 1);
    return write_failed(*this, "write " + staged_writes[at].path + ": " + c.error(), changed(before, snapshot(true)));
  }

  // 10. Snapshot after.
  std::vector<Json> after = snapshot(true);

  // 11. Audit line, through the descriptor opened before the renames.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Json audit = Json::object();
  audit["schemaVersion"] = 1;
  audit["timestamp"] = "epoch:" + std::to_string(secs < 0 ? 0 : secs);
  audit["actor"] = actor;
  audit["action"] = action;
  audit["projectRoot"] = root_display(project_root);
  audit["confirmationToken"] = token;
  audit["preconditions"] = preconditions;
  audit["changedPaths"] = target_paths();
  audit["snapshotsBefore"] = before;
  audit["snapshotsAfter"] = after;
  audit["validationHandoff"] = validation_handoff;
  audit["result"] = "applied";
  // A line that cannot be appended is a failure, not an "applied" without its record.
  if (auto a = atomic_write::append(*audit_log, dump_compact(audit) + "\n"); !a) {
    Json out = Json::object();
    out["schema"] = schema;
    out["action"] = action;
    out["result"] = "error";
    out["blockedReason"] = audit_unwritable();
    out["changedPaths"] = target_paths();
    out["snapshotsBefore"] = before;
    out["snapshotsAfter"] = after;
    out["writesPerformed"] = changed(before, after);
    out["rollbackNote"] = rollback_note;
    return out;
  }

  Json out = Json::object();
  out["schema"] = schema;
  out["action"] = action;
  out["result"] = "applied";
  out["projectRoot"] = root_display(project_root);
  out["changedPaths"] = target_paths();
  out["snapshotsBefore"] = before;
  out["snapshotsAfter"] = after;
  out["rollbackNote"] = rollback_note;
  out["writesPerformed"] = changed(before, after);
  return out;
}

}  // namespace vorn::apply
