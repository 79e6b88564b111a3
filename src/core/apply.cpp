#include "core/apply.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/atomic_write.hpp"
#include "core/audit_line.hpp"
#include "core/beneath.hpp"
#include "core/hash.hpp"
#include "core/journal.hpp"
#include "core/line_diff.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace vorn::apply {

namespace fs = std::filesystem;

namespace {

// The file of a change path, or nothing when the path leaves the project root: such a
// path is never read or written.
std::optional<fs::path> resolve(const ControlledChange& c, const std::string& path) {
  auto p = beneath::confine(c.project_root, path, /*allow_absolute=*/false);
  if (!p) return std::nullopt;
  return *p;
}


// Whole bytes of a regular file beneath the root; nothing for anything else (so a FIFO
// never blocks, and a link swapped in to lead outside is never read through). A file that
// may be there and could not be read is the error (kind read_failed): no diff, token or
// snapshot is made as if it were not there.
Result<std::optional<std::string>> read_file_bytes(const ControlledChange& c, const std::string& path) {
  if (path.empty() || fs::path(path).is_absolute()) return std::optional<std::string>{};
  return beneath::read_beneath(c.project_root, path);
}

Json blocked_report(const ControlledChange& c, const std::string& reason) {
  Json out = Json::object();
  out["schema"] = c.schema;
  out["action"] = c.action;
  out["result"] = "blocked";
  // A refusal may name a path or a value of the user's: shown masked.
  out["blockedReason"] = secrets::mask_text(reason);
  out["writesPerformed"] = false;
  return out;
}

// A change not applied: its report, and as its failure the reason the report gives.
Applied refused(Json report, ErrorKind kind) {
  std::string reason = report["blockedReason"].get<std::string>();
  return Applied{std::move(report), err(kind, std::move(reason))};
}

Applied blocked(const ControlledChange& c, ErrorKind kind, const std::string& reason) {
  return refused(blocked_report(c, reason), kind);
}

// True when any target differs between the two snapshots (presence or content).
bool changed(const std::vector<Json>& before, const std::vector<Json>& after) {
  for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (before[i]["existed"] != after[i]["existed"] || before[i]["beforeSha256"] != after[i]["afterSha256"])
      return true;
  }
  return false;
}

constexpr std::string_view kAuditRelPath = journal::kAuditRelPath;

// The refusal of an audit line that cannot be written, with the system's cause.
std::string audit_unwritable(const std::string& cause) {
  return "blocked-with-reason(audit-unwritable): " + std::string(kAuditRelPath) + ": " + cause;
}

// The message of a lock that could not be taken or noted in ("write-failed: " is added
// by write_failed): the same text as every other writer's lock refusal.
std::string lock_failure(const std::string& error) {
  return "lock " + std::string(journal::kLockRelPath) + ": " + error;
}

Applied outside(const ControlledChange& c, const std::string& path) {
  return blocked(c, ErrorKind::path_outside_root, "blocked-with-reason(path-outside-root): " + path);
}

// A write that failed, with the kind of its failure.
Applied failed_write(const ControlledChange& c, ErrorKind kind, const std::string& message, bool writes_performed) {
  return refused(write_failed(c, message, writes_performed), kind);
}

// The one answer of a step of the apply that failed with `e`: a path outside the root is
// refused naming `outside_at`; a node that is no regular file is refused naming
// `not_regular_at` (empty: in the refusal's own text, which names the journal file it
// met); any other failure is what `otherwise` answers for the step.
template <class Otherwise>
Applied step_failed(const ControlledChange& c, const Error& e, const std::string& outside_at,
                    const std::string& not_regular_at, Otherwise otherwise) {
  if (e.kind == ErrorKind::path_outside_root) return outside(c, outside_at);
  if (e.kind == ErrorKind::target_not_regular)
    return blocked(c, ErrorKind::target_not_regular,
                   not_regular_at.empty() ? e.message : beneath::not_regular_refusal(not_regular_at).message);
  return otherwise();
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

// Every target read; the first that could not be read is the error.
Result<TargetState> read_targets(const ControlledChange& c) {
  TargetState t;
  t.paths = c.target_paths();
  for (const auto& p : t.paths) {
    auto bytes = read_file_bytes(c, p);
    if (!bytes) return bytes.failure();
    t.bytes.push_back(std::move(*bytes));
  }
  return t;
}

// The file as UTF-8 text, or the empty text when it is no such text.
std::string text_of(const std::optional<std::string>* bytes) {
  if (!bytes || !*bytes || !text::is_valid_utf8(**bytes)) return {};
  return **bytes;
}

std::string diff_of(const ControlledChange& c, const TargetState& t) {
  std::string diff;
  if (c.rename) diff += diff_one(c.rename->from, text_of(t.find(c.rename->from)), "");
  for (const auto& w : c.writes) diff += diff_one(w.path, text_of(t.find(w.path)), w.content);
  return diff;
}

// The content hash of a change's diff.
std::string hash_of(const std::string& diff) { return "sha256:" + hash::sha256_hex(diff); }

// The confirmation token of the change whose diff has the content hash `hash`.
std::string token_of(const ControlledChange& c, const std::string& hash) {
  return "sha256:" + hash::sha256_hex(c.action + "\n" + audit_line::root_text(c.project_root) + "\n" + hash);
}

// The confirmation token of the change over the bytes read (under the lock, for an apply).
std::string token_of(const ControlledChange& c, const TargetState& t) { return token_of(c, hash_of(diff_of(c, t))); }

}  // namespace

Result<std::string> ControlledChange::unified_diff() const {
  auto t = read_targets(*this);
  if (!t) return t.failure();
  return diff_of(*this, *t);
}

Result<std::string> ControlledChange::content_hash() const {
  auto diff = unified_diff();
  if (!diff) return diff.failure();
  return hash_of(*diff);
}

Result<std::string> ControlledChange::confirmation_token() const {
  auto t = read_targets(*this);
  if (!t) return t.failure();
  return token_of(*this, *t);
}

Result<std::vector<Json>> ControlledChange::snapshot(bool after) const {
  auto t = read_targets(*this);
  if (!t) return t.failure();
  std::vector<Json> out;
  for (size_t i = 0; i < t->paths.size(); ++i) out.push_back(audit_line::snapshot(t->paths[i], t->bytes[i], after));
  return out;
}

Result<Json> ControlledChange::to_proposal_json() const {
  // The targets are read once: the diff, its hash, the token and the snapshot are made
  // from the same bytes, and a target that cannot be read fails the proposal.
  auto targets = read_targets(*this);
  if (!targets) return targets.failure();
  Json out = Json::object();
  out["schema"] = schema;
  out["action"] = action;
  out["mode"] = "dry-run";
  out["projectRoot"] = audit_line::root_text(project_root);
  out["targetPaths"] = target_paths();
  out["preconditions"] = preconditions;
  Json ops = Json::array();
  if (rename) ops.push_back(Json{{"op", "rename"}, {"from", rename->from}, {"to", rename->to}});
  for (const auto& w : writes) ops.push_back(Json{{"op", "write"}, {"path", w.path}});
  out["operations"] = std::move(ops);
  // The diff is built once here; the hash and the token are derived from that same text.
  std::string diff = diff_of(*this, *targets);
  std::string hash = hash_of(diff);
  // The diff shows every secret-looking span masked; the hash, the token and the writes
  // keep the real text.
  out["unifiedDiff"] = secrets::mask_text(diff);
  out["contentHash"] = hash;
  out["confirmationToken"] = token_of(*this, hash);
  Json snap = Json::array();
  for (size_t i = 0; i < targets->paths.size(); ++i)
    snap.push_back(audit_line::snapshot(targets->paths[i], targets->bytes[i], false));
  out["snapshot"] = std::move(snap);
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
  out["blockedReason"] = secrets::mask_text("write-failed: " + message);
  out["writesPerformed"] = writes_performed;
  out["rollbackNote"] = change.rollback_note;
  return out;
}

namespace {

// A change refused because a file it judges by could not be read: "read-failed: {path}:
// {system text}", kind read_failed. Nothing is written.
Applied unread(const ControlledChange& c, const Error& error) { return blocked(c, error.kind, error.message); }

Applied mismatch(const ControlledChange& c, const std::string& token) {
  Json out = blocked_report(c, "blocked-with-reason(confirmation-mismatch)");
  out.erase("writesPerformed");
  out["expectedConfirmationToken"] = token;
  out["writesPerformed"] = false;
  return refused(std::move(out), ErrorKind::confirmation_mismatch);
}

// Every precondition must have passed.
std::optional<Applied> check_preconditions(const ControlledChange& c) {
  for (const auto& p : c.preconditions) {
    bool passed = p.is_object() && p.contains("status") && p["status"].is_string() && p["status"] == "passed";
    if (!passed) {
      std::string id = string_member_or(p, "id", "unknown");
      return blocked(c, ErrorKind::other, "precondition-not-passed: " + id);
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
std::optional<Applied> check_targets(const ControlledChange& c, const Resolved& r, const TargetState& t) {
  if (r.moves) {
    auto at = beneath::kind_beneath(c.project_root, c.rename->to);
    if (!at) return unread(c, at.failure());
    if (*at != beneath::EntryKind::kMissing)
      return blocked(c, ErrorKind::already_exists, "blocked-with-reason(rename-target-exists): " + c.rename->to);
  }
  for (size_t i = 0; i < c.writes.size(); ++i) {
    std::string shown = c.writes[i].path;
    bool earlier = false;
    for (size_t k = 0; k < i; ++k) earlier = earlier || r.writes[k] == r.writes[i];
    if (earlier) continue;  // replaces this change's own content
    if (r.moves && r.writes[i] == *r.from) continue;  // moved away before the write
    if (r.moves && r.writes[i] == *r.to) shown = c.rename->from;  // will hold the moved file
    auto at = beneath::kind_beneath(c.project_root, shown);
    if (!at) return unread(c, at.failure());
    switch (*at) {
      case beneath::EntryKind::kMissing:
        continue;
      // A link at the target is replaced by the new file, never written through: whatever
      // it names (also outside the root, which the diff never reads) is left as it is.
      case beneath::EntryKind::kLink:
        continue;
      case beneath::EntryKind::kOther:
        return blocked(c, ErrorKind::target_not_regular,
                       "blocked-with-reason(target-not-regular): " + c.writes[i].path);
      case beneath::EntryKind::kRegular:
        break;
    }
    const auto* bytes = t.find(shown);
    if (!bytes || !*bytes || !text::is_valid_utf8(**bytes))
      return blocked(c, ErrorKind::other, "blocked-with-reason(target-not-text): " + c.writes[i].path);
  }
  return std::nullopt;
}

// What each path holds once the staged writes and the move are done, so that the audit
// line is complete (and its room reserved) before the first rename.
Result<std::optional<std::string>> expected_after(const ControlledChange& c, const Resolved& r,
                                                  const TargetState& t, const std::vector<Write>& staged,
                                                  const std::string& path) {
  using Bytes = std::optional<std::string>;
  for (auto it = staged.rbegin(); it != staged.rend(); ++it)
    if (it->path == path) return Bytes{it->content};
  if (c.rename && r.moves) {
    if (path == c.rename->from) return Bytes{};
    if (path == c.rename->to) {
      const auto* moved = t.find(c.rename->from);
      return moved ? *moved : Bytes{};
    }
  }
  const auto* now = t.find(path);
  if (now) return *now;
  return read_file_bytes(c, path);
}

}  // namespace

Applied ControlledChange::apply(const std::string& confirm, const std::string& actor) const {
  if (auto b = check_preconditions(*this)) return *b;
  auto resolved = resolve_all(*this);
  if (!resolved) return outside(*this, resolved.error());
  Resolved& r = *resolved;

  // A token that does not match the change as it stands is refused at once, without
  // the lock (and without creating its file); one that matches is checked again under it.
  {
    auto token = confirmation_token();
    if (!token) return unread(*this, token.failure());
    if (confirm != *token) return mismatch(*this, *token);
  }

  // What the change will stage is written and fsynced before the lock, so that changes
  // of different files do not wait on each other's writes. This staging is only a head
  // start: it makes no directory, and whatever fails here is staged again under the lock,
  // where the same failure is reported in its place.
  std::vector<Write> early_writes = derive_writes ? derive_writes(*this, Pass::ahead_of_lock) : writes;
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
  auto lock = journal::lock_project(project_root);
  if (!lock) {
    return step_failed(*this, lock.failure(), std::string(journal::kLockRelPath), "", [&] {
      return failed_write(*this, ErrorKind::lock_failed, lock_failure(lock.error()), false);
    });
  }

  // The token must still match the change as it stands on disk now; a target that cannot
  // be read under the lock is that error, never a token that does not match.
  auto read = read_targets(*this);
  if (!read) return unread(*this, read.failure());
  const TargetState& targets = *read;
  const std::string token = token_of(*this, targets);
  if (confirm != token) return mismatch(*this, token);
  r.moves = rename && !same_file(*r.from, *r.to);
  if (auto b = check_targets(*this, r, targets)) return *b;
  if (recheck) {
    if (auto st = recheck(*this); !st) return Applied{blocked_report(*this, st.error()), st.failure(), true};
  }

  // What is staged (the change's writes, or what derive_writes derives from them) and the
  // paths the record names: the targets, then any file only the derived writes touch.
  const std::vector<Write> staged_writes = derive_writes ? derive_writes(*this, Pass::under_lock) : writes;
  std::vector<std::string> changed_paths = targets.paths;
  for (const auto& w : staged_writes)
    if (std::find(changed_paths.begin(), changed_paths.end(), w.path) == changed_paths.end())
      changed_paths.push_back(w.path);
  std::vector<Json> before, after;
  for (const auto& p : changed_paths) {
    const auto* bytes = targets.find(p);
    auto was = bytes ? Result<std::optional<std::string>>(*bytes) : read_file_bytes(*this, p);
    if (!was) return unread(*this, was.failure());
    auto will = expected_after(*this, r, targets, staged_writes, p);
    if (!will) return unread(*this, will.failure());
    before.push_back(audit_line::snapshot(p, *was, false));
    after.push_back(audit_line::snapshot(p, *will, true));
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
      return step_failed(*this, s.failure(), w.path, w.path, [&] {
        return failed_write(*this, ErrorKind::write_failed, "write " + w.path + ": " + s.error(), false);
      });
    }
    staged.push_back(std::move(*s));
  }

  // The audit line comes first: it is on disk before anything is renamed, so that no
  // change is there without its line (core/journal). Should this process be killed
  // before its renames are done, the next holder of the lock completes the change from
  // the staged files, or answers for the line when it cannot.
  const Json record = audit_line::applied({actor, action, project_root, token, preconditions, changed_paths, before,
                                           after, validation_handoff});
  journal::Change change(*lock, record);
  for (size_t i = 0; i < staged.size(); ++i) {
    const std::string& p = staged_writes[i].path;
    std::optional<std::string> was;
    for (size_t k = 0; k < changed_paths.size(); ++k)
      if (changed_paths[k] == p && before[k]["existed"] == true) was = before[k]["beforeSha256"].get<std::string>();
    change.add(p, staged[i], staged_writes[i].content, was);
  }
  if (r.moves) change.move(rename->from, rename->to);
  auto log = journal::reserve_line(project_root, kAuditRelPath, dump_compact(record));
  if (!log) {
    discard_all();
    const std::string audit(kAuditRelPath);
    return step_failed(*this, log.failure(), audit, audit,
                       [&] { return blocked(*this, ErrorKind::write_failed, audit_unwritable(log.error())); });
  }
  if (auto n = change.record(std::move(*log)); !n) {
    discard_all();
    return step_failed(*this, n.failure(), std::string(journal::kLockRelPath) + "-note", "", [&] {
      if (n.kind() == ErrorKind::lock_failed)
        return failed_write(*this, ErrorKind::lock_failed, lock_failure(n.error()), false);
      if (n.kind() == ErrorKind::write_failed)
        return failed_write(*this, ErrorKind::write_failed, "write " + staged_writes.front().path + ": " + n.error(),
                            false);
      return blocked(*this, ErrorKind::write_failed, audit_unwritable(n.error()));
    });
  }

  // A rename that failed leaves the line without (all of) its change: it is taken back
  // when nothing was renamed, and answered for otherwise; what cannot be settled now is
  // left to the next holder of the lock by the note.
  // The move, then the renames of the temporary files in list order, one right after
  // the other (every temporary file was named before the audit line, the directories are
  // fsynced after the last).
  const size_t renames = (rename ? 1 : 0) + staged.size();
  auto after_rename = [&](size_t done) {
    if (done == 1 && renames > 1) journal::test_pause("between-renames");
  };
  if (rename) {
    Status mv = atomic_write::rename_beneath(project_root, rename->from, rename->to, /*no_replace=*/r.moves);
    if (!mv) {
      discard_all();
      change.failed();
      if (mv.kind() == ErrorKind::path_outside_root) return outside(*this, rename->to);
      return failed_write(*this, ErrorKind::write_failed,
                          "rename " + rename->from + "->" + rename->to + ": " + mv.error(), false);
    }
    after_rename(1);
  }
  size_t committed = 0;
  if (auto c = atomic_write::commit_all(staged, committed,
                                        [&](size_t done) { after_rename(done + (rename ? 1 : 0)); });
      !c) {
    const size_t at = std::min(committed, staged_writes.size() - 1);
    // A file that cannot be read back may hold the change: it counts as written.
    bool performed = false;
    std::vector<Json> now;
    for (const auto& p : changed_paths) {
      auto bytes = read_file_bytes(*this, p);
      performed = performed || !bytes;
      now.push_back(audit_line::snapshot(p, bytes ? *bytes : std::nullopt, true));
    }
    change.failed();
    return failed_write(*this, ErrorKind::write_failed, "write " + staged_writes[at].path + ": " + c.error(),
                        performed || changed(before, now));
  }
  change.done();
  const bool performed = changed(before, after);

  if (on_committed) on_committed(*lock);

  Json out = Json::object();
  out["schema"] = schema;
  out["action"] = action;
  out["result"] = "applied";
  out["projectRoot"] = audit_line::root_text(project_root);
  out["changedPaths"] = changed_paths;
  out["snapshotsBefore"] = std::move(before);
  out["snapshotsAfter"] = std::move(after);
  out["rollbackNote"] = rollback_note;
  out["writesPerformed"] = performed;
  return Applied{std::move(out), std::nullopt};
}

}  // namespace vorn::apply
