#pragma once
// What a journal's audit lines say and the settling of the note a killed writer left
// (see core/journal, which takes the lock and records the changes): the rules of a
// journal's lines, the reservation of a line in its log, and the settling itself, which
// completes the noted change from its staged files or answers for it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/in_place.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::journal_settle {

namespace fs = std::filesystem;

// What stands at a target, as a recorded change names it: absent (nothing), or the
// SHA-256 of its bytes.
using Sha = std::optional<std::string>;

// A target of a recorded line: its path and what it holds before and after the change.
struct Target {
  std::string path;
  Sha before;
  Sha after;
  bool recorded = true;  // false: the line does not record before and after
};

// What the audit lines of one journal say, for the settling of a note.
struct LineRules {
  // The answer line (without its newline) for `line`, whose change is missing at
  // `not_applied`; `partly` when another target of it holds its change.
  std::function<Json(const fs::path& root, const Json& line, const std::vector<std::string>& not_applied, bool partly)>
      answer;
  // Whether `line` records a change to answer for, and its targets as they are before
  // and after it; nothing for a line that records none (an answer, a read). Where the
  // line does not record them, the note's staged files do (or `judge` tells what landed).
  // The error of a file it could not read to tell: nothing is settled on it.
  std::function<Result<std::optional<std::vector<Target>>>(const fs::path& root, const Json& line)> targets;
  // For a line whose targets carry no shas: the paths whose change is missing; nothing
  // when the whole change is there.
  // The error of a file it could not read to tell.
  std::function<Result<std::vector<std::string>>(const fs::path& root, const Json& line)> judge;
  // The steps of a change after its files (a submission's index line), made once its
  // files are all in place; the error when they cannot be.
  std::function<Status(const fs::path& root, const Json& note, const Json& line)> finish;
  // When a step of a writer's own change fails after its line (Change::failed) and no
  // target changed, the line is taken back (cut from the log) rather than answered.
  bool take_back_unlanded = false;
  // Whether `line` was appended without the lock (a reader's line): never the line a note
  // belongs to. Unset: every line is appended under the lock.
  std::function<bool(const Json& line)> unlocked = nullptr;
};

// Where a journal keeps its files beneath its root.
struct Place {
  std::string_view lock;   // the lock file
  std::string_view audit;  // the audit log
  const LineRules* rules = nullptr;
};

// A note longer than this is no note this program wrote.
inline constexpr size_t kMaxNote = 1u << 20;

// The audit log of a journal held open with room reserved for one line, so that the
// append cannot fail for want of space or under a file-size limit (a newline comes first
// when the log's last byte is not one). Nothing is reserved before that byte was read.
// Errors: a failed read of the log (kind read_failed), those of in_place::open_append.
struct ReservedLine {
  in_place::AppendHandle log;
  std::string text;     // what the append writes
  uint64_t offset = 0;  // the log's size before it
  bool created = false; // the log was made by this reservation
};
Result<ReservedLine> reserve_line(const fs::path& root, std::string_view audit, std::string_view line);

// What a settling did: `left` when the note stays for the next holder.
enum class Settled { nothing, completed, answered, left };

// What a settling did, and what failed on its way (a completion, the answer's append).
struct SettleResult {
  Settled how = Settled::nothing;
  std::optional<Error> error;
};

// The holder of a journal's lock, as the settling uses it: where the journal is, and the
// removal of its note.
struct Holder {
  const fs::path& root;
  const Place& place;
  std::function<void()> clear_note;
};

// Settles `note_text`, the note of `lock`'s journal (see the top of core/journal.hpp);
// with `complete_it` false (a writer settling its own failed change) nothing is completed.
// `take_back` is the log's size before the line, when the line may be taken back.
SettleResult settle_note(const Holder& lock, const std::string& note_text, bool complete_it,
                         in_place::AppendHandle* take_back, uint64_t take_back_to);

}  // namespace vorn::journal_settle
