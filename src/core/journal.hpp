#pragma once
// The recorded change: the one protocol by which a writer changes files so that an audit
// line never claims what the files do not hold. A journal is a lock file and an audit log
// beneath a root (the project's docs/.vorn/.lock and docs/.vorn/audit.jsonl, an intake
// store's .lock and audit.jsonl). Its writer, holding the lock:
//   1. stages the new content of every target (written and fsynced, not yet named);
//   2. reserves room for its audit line in the log;
//   3. writes the note: where the line goes, the line itself, each staged file's target,
//      recorded name and SHA-256 with the SHA-256 of what it replaces, and the move made
//      before them (a new file renamed into place, so no crash leaves it cut);
//   4. gives the staged files their recorded names, then appends and fsyncs the line;
//   5. makes the move and renames the staged files, and clears the note.
// A holder of the lock that finds a note (its writer was killed on the way) settles it
// before it does anything else: the change is completed from the staged files when every
// missing target can be (each staged file opened once, without following a link, a
// regular file with one link in its target's directory, hashed through that descriptor,
// and exactly those bytes written into a new file of the settling writer and renamed into
// place), and answered for otherwise by the line the journal's LineRules makes ("partly" when
// part of it landed). A completion that fails on the way (a full disk) is answered for by
// what the files then hold, and the holder's command fails with the error; when the answer
// cannot be written either, the line and the note stay for the next holder. A note that
// cannot be read is answered from the last line of the log that records a change (or
// answers for one): lines that readers append without the lock are passed over. A look
// that fails (the note, the log, a target or a staged file could not be read) is never
// taken for "nothing pending", "note unusable", "edited by hand" or "not on disk": the
// settling stops with that error (kind read_failed) and leaves the line, the note and the
// staged files as they are for the next holder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/in_place.hpp"
#include "core/journal_settle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::journal {

namespace fs = std::filesystem;

using journal_settle::LineRules;
using journal_settle::Place;
using journal_settle::ReservedLine;
using journal_settle::reserve_line;
using journal_settle::Settled;
using journal_settle::Sha;
using journal_settle::Target;

// The project's journal: docs/.vorn/.lock and docs/.vorn/audit.jsonl, with the lines of
// the controlled change (core/apply).
inline constexpr std::string_view kLockRelPath = "docs/.vorn/.lock";
inline constexpr std::string_view kAuditRelPath = "docs/.vorn/audit.jsonl";
const Place& project();

// An exclusive flock on a journal's lock file (mode 0600, a regular file with one link,
// opened without following a link), held while the object lives; the same process may
// take it again (nested holders share it).
class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  Lock(Lock&& o) noexcept : key_(std::move(o.key_)) { o.key_.clear(); }
  Lock& operator=(Lock&& o) noexcept;
  ~Lock();

  // The note of the change the holder is recording: written whole into a new file beside
  // the lock file and renamed over the last one. The error is the system's text.
  Status note(std::string_view text) const;
  void clear_note() const;
  // The note as it stands; empty when there is none. A note that could not be read is
  // the error (kind read_failed), never "no note" or "an unusable note".
  Result<std::string> noted() const;
  const fs::path& root() const;
  const Place& place() const;
  // Another holder of this lock, so that a caller keeps it past the holder it was given
  // (a hold of no lock when this one holds none).
  Lock share() const;

 private:
  friend Result<Lock> take(const fs::path& root, const Place& place);
  std::string key_;
};

// Blocks until the lock is held. Before anything is made or written, each file of the
// journal (the lock file, the note, the audit log) is looked at: where one stands it must
// be a regular file with one link. A process that takes the lock afresh and finds a note
// first settles it (see settle), so every writer under the lock starts from an audit log
// whose last line tells the truth; a note it cannot settle (a completion or an answer that
// failed to be written) fails the take. Errors: "path-outside-root"; the refusal
// "blocked-with-reason(target-not-regular): {path}" (kind target_not_regular) naming the
// journal's file, root-relative, at which anything else stands (a directory, a symbolic
// link, a second name, a FIFO); the error of the settling ("write {path}: {system error}",
// "rename {from}->{to}: {system error}", "append {audit log}: {system error}"); or the
// system's text.
Result<Lock> take(const fs::path& root, const Place& place);
Result<Lock> lock_project(const fs::path& root);
// The look take makes at the journal's files, for a writer that makes folders of its own
// before it takes the lock: the same refusals.
Status check_files(const fs::path& root, const Place& place);
// The one refusal of a project lock that could not be taken (an error of lock_project):
// "write-failed: lock docs/.vorn/.lock: {error}" (kind lock_failed), or the refusal
// "blocked-with-reason(path-outside-root): docs/.vorn/.lock" or the take's own
// "blocked-with-reason(target-not-regular): {path}".
Error lock_refusal(const Error& error);

// Settles the note the lock holds, if any (done by take; exposed for tests). What it did:
// `left` when the note stays for the next holder; with `error`, what failed on the way.
Settled settle(const Lock& lock, std::optional<Error>* error = nullptr);

// One recorded change under a held lock (see the top of this header).
class Change {
 public:
  Change(const Lock& lock, Json line) : lock_(lock), line_(std::move(line)) {}
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  // A staged file of the change: its target, its content and the bytes it replaces
  // (nothing for a file the change creates).
  void add(const std::string& path, atomic_write::Staged& staged, std::string_view content, Sha before);
  // The move made before the renames (from and to are targets of the line).
  void move(std::string from, std::string to);
  // A member the note carries for the journal's LineRules (a submission's index line).
  void extra(const std::string& key, Json value);

  // Steps 2 to 4, the line's room reserved in `reserved` (see reserve_line). Errors: the
  // refusal of the note's path (kind target_not_regular, see take), the note's (the
  // system's text, kind lock_failed), the naming's (the system's text, kind write_failed;
  // also a recorded name already taken, looked at before the note), or the append's (the
  // system's text). On a failure nothing is recorded, and a log that the reservation made
  // is removed again; the caller discards the staged files.
  // The change keeps the reservation: what it takes back on a failure later is its own.
  Status record(ReservedLine reserved);
  // The change is whole: the note goes (after the test pause "rename").
  void done() const;
  // A step after the line failed: the note is settled at once, without completing the
  // change, and its staged files go. A change whose files all landed stands, unless the
  // LineRules have a last step (`finish`, never made here: the change then counts as not
  // landed). One of which no target changed has its line taken back when the LineRules
  // set take_back_unlanded; any other is answered for by the LineRules' answer line. A
  // line that cannot be taken back, or answered, now stays with the note for the next
  // holder, and every later take of the lock in this process fails with why.
  void failed();
  const Json& line() const { return line_; }

 private:
  const Lock& lock_;
  Json line_;
  Json staged_ = Json::array();
  std::vector<atomic_write::Staged*> to_name_;
  Json note_ = Json::object();
  std::optional<ReservedLine> reserved_;
  uint64_t offset_ = 0;
};

// A step of a recorded change at which VORN_TEST_APPLY_PAUSE (test-only) stops the
// process with SIGSTOP, so that a test can kill it exactly there: "audit-line" once the
// audit line is on disk and before the first rename, "between-renames" after the first
// rename of a change that makes more than one, "rename" after the last rename and before
// the note is cleared.
void test_pause(const char* step);

}  // namespace vorn::journal
