#pragma once
// Controlled change: a proposed set of file writes shown as a diff with a content hash
// and a confirmation token, and written only by its guarded apply.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::journal {
class Lock;
}

namespace vorn::apply {

struct Rename {
  std::string from;
  std::string to;
};

struct Write {
  std::string path;     // project-relative, forward slashes
  std::string content;  // complete new text of the file
};

// The answer of a guarded apply.
struct Applied {
  // The result object: "result" is "applied", "blocked" or "error".
  Json report;
  // None: the change was applied. Else why it was not, with its kind: the text the
  // report gives as `blockedReason` (masked), or the recheck's own error as it gave it.
  std::optional<Error> failure;
  bool by_recheck = false;  // the failure is the recheck's refusal
  bool applied() const { return !failure; }
};

struct ControlledChange {
  std::string action;  // e.g. "workflow.promote-step"
  std::filesystem::path project_root;
  std::optional<Rename> rename;
  std::vector<Write> writes;
  std::vector<Json> preconditions;  // objects with "id" and "status"
  std::vector<std::string> validation_handoff;
  std::string rollback_note;
  std::optional<std::string> feature_id;
  std::string schema;  // e.g. "vorn-workflow-preview/v1"
  // The writes to stage in place of `writes` (same paths first, then any derived file),
  // so that what an apply derives from the change (a refreshed document, a synced
  // Feature) lands in the same set of renames. Unset: `writes` as they stand.
  // The apply calls it twice, and says which call it makes: `ahead_of_lock`, before it
  // takes the project lock, to stage what it returns there (so that the lock is not held
  // while new contents are written and fsynced), then `under_lock`, after the token
  // matched, for the writes the change makes. Both calls must return the same writes from
  // the same files (a time it stamps is taken once, before the apply); any write that
  // differs under the lock is staged anew.
  enum class Pass { ahead_of_lock, under_lock };
  std::function<std::vector<Write>(const ControlledChange&, Pass)> derive_writes;
  // Called by the apply with the project lock it holds, once the change and its audit
  // line are written, so that a caller can keep the lock (Lock::share) and make what
  // follows the change before another writer may come (core/workflow/applied refreshes
  // the ledger under it).
  std::function<void(const journal::Lock&)> on_committed;
  // Called by the apply under the project lock, after the token matched and before
  // anything is written: a refusal when what the change was proposed on no longer holds
  // in a way the token cannot see (another writer took the id of a new document
  // meanwhile). The apply then answers "blocked" with its text as `blockedReason`, and
  // the error, text and kind unchanged, as its failure.
  std::function<Status(const ControlledChange&)> recheck;

  std::vector<std::string> target_paths() const;
  // The diff, its hash, the token, the snapshot and the proposal, each made from the
  // targets as they stand. A target that may be there and could not be read fails each
  // with "read-failed: {path}: {system text}" (kind read_failed): no proposal treats a
  // file it could not read as new.
  Result<std::string> unified_diff() const;
  Result<std::string> content_hash() const;
  Result<std::string> confirmation_token() const;
  Result<std::vector<Json>> snapshot(bool after) const;
  Result<Json> to_proposal_json() const;
  // Guarded apply: its report says "applied", "blocked" or "error", and a change not
  // applied carries its failure (a token that does not match: kind confirmation_mismatch;
  // a target outside the root or not a regular file, a failed write, a lock that could
  // not be taken: their kinds; a target that could not be read: kind read_failed, never a
  // mismatch). The change is recorded (core/journal): its audit line in
  // docs/.vorn/audit.jsonl is on disk before its first rename.
  Applied apply(const std::string& confirm, const std::string& actor) const;
};

std::string diff_one(std::string_view path, std::string_view old_text, std::string_view new_text);
Json write_failed(const ControlledChange& change, const std::string& message);
// The same result with `writesPerformed` stating whether a file was changed before the
// failure (false when it happened while the temporary files were being written).
Json write_failed(const ControlledChange& change, const std::string& message, bool writes_performed);

}  // namespace vorn::apply
