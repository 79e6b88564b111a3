#include "core/journal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "core/audit_line.hpp"
#include "core/beneath.hpp"
#include "core/hash.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace vorn::journal {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// The note lives beside the lock file, under the lock file's name with this tail.
constexpr std::string_view kNoteTail = "-note";
// A note longer than this is no note this program wrote.
constexpr size_t kMaxNote = 1u << 20;
// How far past its noted place a line is looked for (readers of a store append their
// lines without the lock, so the line need not stand exactly there).
constexpr size_t kSearched = 64u << 20;

std::string note_rel(const Place& p) { return std::string(p.lock) + std::string(kNoteTail); }

// Whether `rel` beneath `root` can serve the journal: nothing stands there (or not even
// its folder), or a regular file with one link. Anything else is refused, naming `rel`;
// a folder on the way that leads out of the root is "path-outside-root". What cannot be
// looked at is left to the step that uses the path, which reports it.
Status fit_node(const fs::path& root, const std::string& rel) {
  auto loc = beneath::locate(root, rel, /*create_parents=*/false, /*open_dir=*/true, /*allow_absolute=*/false);
  if (!loc) return loc.kind() == ErrorKind::path_outside_root ? loc.failure() : Status{};
  struct stat st;
  if (::fstatat(loc->dir.fd, loc->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return beneath::not_regular_refusal(rel);
  return {};
}

// Every file of the journal, looked at before the lock file is made or a byte written.
Status fit_journal(const fs::path& root, const Place& p) {
  for (const std::string& rel : {std::string(p.lock), note_rel(p), std::string(p.audit)})
    if (auto s = fit_node(root, rel); !s) return s;
  return {};
}

struct HeldLock {
  int fd = -1;
  int count = 0;
  fs::path root;
  const Place* place = nullptr;
};

std::mutex& lock_mutex() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, HeldLock>& held_locks() {
  static std::map<std::string, HeldLock> held;
  return held;
}

void release_lock(const std::string& key) {
  if (key.empty()) return;
  std::lock_guard<std::mutex> g(lock_mutex());
  auto& held = held_locks();
  auto it = held.find(key);
  if (it == held.end()) return;
  if (--it->second.count > 0) return;
  ::close(it->second.fd);  // closing the only descriptor releases the flock
  held.erase(it);
}

// The failure of a settling, by lock: a process that met one fails every later take of
// that lock too, so that a command taking the lock more than once still fails (the note
// may be gone by then, answered for).
std::map<std::string, Error>& settle_failures() {
  static std::map<std::string, Error> failures;
  return failures;
}

const HeldLock& held_of(const std::string& key) {
  static const HeldLock none;
  std::lock_guard<std::mutex> g(lock_mutex());
  auto it = held_locks().find(key);
  return it == held_locks().end() ? none : it->second;
}

// The note an earlier version of the program kept in the lock file itself; a read that
// fails is the error, never "no note".
Result<std::string> legacy_note(int fd, std::string_view lock) {
  std::string out;
  struct stat st;
  if (fd < 0) return out;
  if (::fstat(fd, &st) != 0) return beneath::read_failure(lock, errno);
  if (st.st_size <= 0) return out;
  out.resize(static_cast<size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(kMaxNote) + 1)));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return beneath::read_failure(lock, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// ---- the note --------------------------------------------------------------------------

// A staged file a note names.
struct NotedFile {
  std::string path;
  std::string temp;
  Sha sha;             // the staged bytes
  Sha before;          // what the change replaces (nothing: it creates the file)
  bool shas_known = false;
};

struct Move {
  std::string from;
  std::string to;
};

// A note as read: usable, or not (cut, not UTF-8, over its cap, without a line).
struct Note {
  Json raw;
  uint64_t offset = 0;
  std::optional<std::string> line;  // the line's text, without its newline
  uint64_t bytes = 0;               // a note without the line's text: the line's length
  std::vector<NotedFile> files;
  std::optional<Move> move;
};

std::optional<Note> parse_note(const std::string& text) {
  if (text.size() > kMaxNote || !text::is_valid_utf8(text)) return std::nullopt;
  auto j = parse_json(text);
  if (!j || !j->is_object()) return std::nullopt;
  Note n;
  n.raw = *j;
  auto num = [&](const char* key) -> std::optional<uint64_t> {
    auto it = j->find(key);
    if (it == j->end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
  };
  // "auditFrom" is the key an intake store's note had before both journals were one.
  auto offset = num("auditOffset");
  if (!offset) offset = num("auditFrom");
  if (!offset) return std::nullopt;
  n.offset = *offset;
  if (auto it = j->find("line"); it != j->end() && it->is_string()) n.line = it->get<std::string>();
  if (!n.line) {
    // A project note of an earlier version: the line's length, its action and token.
    auto bytes = num("auditBytes");
    if (!bytes || *bytes == 0 || *bytes > kSearched || string_member_or(*j, "confirmationToken", "").empty())
      return std::nullopt;
    n.bytes = *bytes;
  }
  if (auto it = j->find("staged"); it != j->end() && it->is_array()) {
    for (const Json& e : *it) {
      if (!e.is_object()) continue;
      NotedFile f{string_member_or(e, "path", ""), string_member_or(e, "temp", ""), std::nullopt, std::nullopt, false};
      if (f.path.empty() || f.temp.empty()) continue;
      if (auto s = e.find("sha256"); s != e.end() && s->is_string()) {
        f.sha = s->get<std::string>();
        f.shas_known = true;
        if (auto b = e.find("beforeSha256"); b != e.end() && b->is_string()) f.before = b->get<std::string>();
      }
      n.files.push_back(std::move(f));
    }
  }
  if (auto it = j->find("move"); it != j->end() && it->is_object()) {
    Move m{string_member_or(*it, "from", ""), string_member_or(*it, "to", "")};
    if (!m.from.empty() && !m.to.empty()) n.move = std::move(m);
  }
  return n;
}

// ---- what stands at a target -------------------------------------------------------------

// What stands at a target now; a target that could not be read is the error, never
// "not on disk".
Result<Sha> now_at(const fs::path& root, const std::string& path) {
  if (!beneath::confine(root, path, /*allow_absolute=*/false)) return Sha{};
  auto bytes = beneath::read_beneath(root, path);
  if (!bytes) return bytes.failure();
  if (!*bytes) return Sha{};
  return Sha{hash::sha256_hex(**bytes)};
}

// Appends `line` to the journal's log (see reserve_line) and fsyncs it.
Status append_line(const fs::path& root, std::string_view audit, const std::string& line) {
  auto r = reserve_line(root, audit, line);
  if (!r) return r.failure();
  return in_place::append(r->log, r->text);
}

// Where the noted line stands in the log: there (whole), cut short by the kill at the
// log's end, or not written at all; a log that could not be read is the error. `line` is
// filled in for a note without its text.
enum class LineState { there, cut, absent };
Result<LineState> find_line(const fs::path& root, const Place& place, Note& note, Json& line) {
  const uint64_t want = note.line ? note.line->size() + 1 : note.bytes;
  auto read = beneath::read_range_beneath(root, place.audit, note.offset,
                                          note.line ? kSearched : static_cast<size_t>(want));
  if (!read) return read.failure();
  if (!*read) return LineState::absent;
  const beneath::Range* range = &**read;
  if (range->size <= note.offset) return LineState::absent;
  if (note.line) {
    const std::string whole = *note.line + "\n";
    if (range->bytes.find(whole) != std::string::npos) {
      auto j = parse_json(*note.line);
      if (!j || !j->is_object()) return LineState::absent;
      line = std::move(*j);
      return LineState::there;
    }
    // Cut short: the log ends in a beginning of the line (after the newline put before
    // it when the log did not end in one).
    std::string_view got = range->bytes;
    if (!got.empty() && got.front() == '\n') got.remove_prefix(1);
    if (range->size == note.offset + range->bytes.size() && got.size() < whole.size() &&
        whole.compare(0, got.size(), got) == 0) {
      auto j = parse_json(*note.line);
      line = j && j->is_object() ? std::move(*j) : Json::object();
      return LineState::cut;
    }
    return LineState::absent;
  }
  const std::string token = string_member_or(note.raw, "confirmationToken", "");
  if (range->bytes.size() == want && range->bytes.back() == '\n') {
    auto j = parse_json(range->bytes);
    if (!j || !j->is_object() || string_member_or(*j, "confirmationToken", "") != token) return LineState::absent;
    line = std::move(*j);
    return LineState::there;
  }
  if (range->size != note.offset + range->bytes.size()) return LineState::absent;
  line = Json::object();
  line["actor"] = "cli";
  line["action"] = string_member_or(note.raw, "action", "");
  line["projectRoot"] = audit_line::root_text(root);
  line["confirmationToken"] = token;
  return LineState::cut;
}

// A target of the noted change, with what is known of it.
struct Slot {
  std::string path;
  Sha before, after;
  bool known = false;           // before and after are known
  const NotedFile* staged = nullptr;  // the last staged file of the path
  enum { landed, pending, edited } state = landed;
};

std::vector<Slot> slots_of(const fs::path& root, const LineRules& kind, const Json& line, const Note& note) {
  std::vector<Slot> out;
  auto find = [&](const std::string& path) -> Slot& {
    for (auto& s : out)
      if (s.path == path) return s;
    out.push_back(Slot{path, std::nullopt, std::nullopt, false, nullptr, Slot::landed});
    return out.back();
  };
  if (auto targets = kind.targets ? kind.targets(root, line) : std::nullopt) {
    for (const auto& t : *targets) {
      Slot& s = find(t.path);
      if (!t.recorded) continue;
      s.before = t.before;
      s.after = t.after;
      s.known = true;
    }
  }
  for (const auto& f : note.files) {
    Slot& s = find(f.path);
    s.staged = &f;
    if (f.shas_known) {
      s.after = f.sha;
      s.before = f.before;
      s.known = true;
    }
  }
  return out;
}

const Slot* slot_at(const std::vector<Slot>& slots, const std::string& path) {
  for (const auto& s : slots)
    if (s.path == path) return &s;
  return nullptr;
}

// Looks at each target: it holds its change, still holds what the change replaces (for
// the move's destination, also what the move brings), or something else (a hand edit).
// A target that cannot be read is the error: nothing is judged on it.
Status classify(const fs::path& root, std::vector<Slot>& slots, const std::optional<Move>& move) {
  const Slot* from = move ? slot_at(slots, move->from) : nullptr;
  for (auto& s : slots) {
    if (!s.known) {
      s.state = Slot::edited;
      continue;
    }
    auto read = now_at(root, s.path);
    if (!read) return read.failure();
    const Sha& now = *read;
    if (now == s.after) {
      s.state = Slot::landed;
    } else if (now == s.before || (move && from && s.path == move->to && now && now == from->before)) {
      s.state = Slot::pending;
    } else {
      s.state = Slot::edited;
    }
  }
  return {};
}

// How a completion went: every pending target holds its change; it could not be made (a
// staged file spoilt, a target edited), and nothing was written; a write failed on the
// way, after which the files hold what they hold; or a look it needed failed (`unread`),
// and nothing may be judged: the note, the line and the staged files stay as they are.
enum class Completion { done, cannot, failed, unread };

// Completes the pending targets: each from its staged file, opened once, checked and
// copied into a new file of this writer's own, or by the move; nothing is written unless
// every pending target can be completed so. On `failed`, `error` says what failed.
Completion complete(const fs::path& root, std::vector<Slot>& slots, const std::optional<Move>& move,
                    std::optional<Error>& error) {
  for (const auto& s : slots)
    if (s.state == Slot::edited) return Completion::cannot;
  // The move is made only between two targets of the line, only when it is not made yet.
  const Slot* from = move ? slot_at(slots, move->from) : nullptr;
  const Slot* to = move ? slot_at(slots, move->to) : nullptr;
  bool make_move = false;
  if (from && to) {
    auto at_to = beneath::kind_beneath(root, move->to);
    auto at_from = at_to ? beneath::kind_beneath(root, move->from) : at_to;
    if (!at_from) {
      error = at_from.failure();
      return Completion::unread;
    }
    make_move = *at_to == beneath::EntryKind::kMissing && *at_from != beneath::EntryKind::kMissing;
  }
  struct Copy {
    const Slot* slot;
    std::string bytes;
  };
  std::vector<Copy> copies;
  for (const auto& s : slots) {
    if (s.state != Slot::pending) continue;
    if (s.staged && s.after) {
      auto bytes = atomic_write::read_recorded(root, s.path, s.staged->temp);
      if (!bytes && bytes.kind() == ErrorKind::read_failed) {
        error = bytes.failure();
        return Completion::unread;
      }
      if (!bytes || hash::sha256_hex(*bytes) != *s.after) return Completion::cannot;
      copies.push_back(Copy{&s, std::move(*bytes)});
      continue;
    }
    // A path no staged file writes: only the move changes it.
    const bool by_move = make_move && ((s.path == move->from && !s.after) ||
                                       (s.path == move->to && s.after && from->before == s.after));
    if (!by_move) return Completion::cannot;
  }
  if (make_move) {
    if (auto mv = atomic_write::rename_beneath(root, move->from, move->to, /*no_replace=*/true); !mv) {
      error = err(ErrorKind::write_failed, "rename " + move->from + "->" + move->to + ": " + mv.error());
      return Completion::failed;
    }
  }
  for (auto& c : copies) {
    auto staged = atomic_write::stage_beneath(root, c.slot->path, c.bytes, /*create_parents=*/false);
    if (!staged) {
      error = err(ErrorKind::write_failed, "write " + c.slot->path + ": " + staged.error());
      return Completion::failed;
    }
    // A file the change creates is never put over one that came meanwhile.
    const bool creates = !c.slot->before && !(move && c.slot->path == move->to);
    Status put = creates ? atomic_write::name_staged(*staged) : Status{};
    if (put) {
      put = creates ? atomic_write::rename_beneath(root, staged->tmp, c.slot->path, /*no_replace=*/true)
                    : atomic_write::commit(*staged);
    }
    if (!put) {
      atomic_write::discard(*staged);
      error = err(ErrorKind::write_failed, "write " + c.slot->path + ": " + put.error());
      return Completion::failed;
    }
  }
  if (auto looked = classify(root, slots, move); !looked) {
    error = looked.failure();
    return Completion::unread;
  }
  const bool whole = std::all_of(slots.begin(), slots.end(), [](const Slot& s) { return s.state == Slot::landed; });
  return whole ? Completion::done : Completion::cannot;
}

std::vector<std::string> not_applied(const std::vector<Slot>& slots, bool& partly) {
  std::vector<std::string> out;
  partly = false;
  for (const auto& s : slots) {
    if (s.state == Slot::landed) {
      partly = partly || s.before != s.after;
    } else {
      out.push_back(s.path);
    }
  }
  return out;
}

void remove_staged(const fs::path& root, const Note& note) {
  for (const auto& f : note.files) atomic_write::remove_recorded(root, f.path, f.temp);
}

// What a settling did, and what failed on its way (a completion, the answer's append).
struct SettleResult {
  Settled how = Settled::nothing;
  std::optional<Error> error;
};

// Appends the answer `line`; on a failure the note and what it names stay for the next
// holder, and the error is "append {audit log}: {system error}".
Status append_answer(const fs::path& root, std::string_view audit, const Json& line) {
  if (auto a = append_line(root, audit, dump_compact(line)); !a)
    return err(ErrorKind::write_failed, "append " + std::string(audit) + ": " + a.error());
  return {};
}

// The line a note belongs to when the note cannot be read: the log's last line that the
// journal's LineRules does not take for a reader's (readers append without the lock, so such
// lines may follow the line of a killed writer). The log is read back from its end in
// pieces. Nothing when there is no such line or it is no JSON object; a log that could not
// be read is the error.
Result<std::optional<Json>> noted_line(const fs::path& root, const Place& place) {
  constexpr size_t kPiece = 1u << 20;
  using Found = std::optional<Json>;
  auto head = beneath::read_range_beneath(root, place.audit, 0, 0);
  if (!head) return head.failure();
  if (!*head) return Found{};
  uint64_t end = (*head)->size;  // the lines before this offset are still to be looked at
  std::string carry;          // the start of a line cut by the piece boundary
  while (end > 0 || !carry.empty()) {
    const uint64_t from = end > kPiece ? end - kPiece : 0;
    std::string bytes;
    if (end > 0) {
      auto range = beneath::read_range_beneath(root, place.audit, from, static_cast<size_t>(end - from));
      if (!range) return range.failure();
      if (!*range) return Found{};  // the log went meanwhile
      bytes = std::move((*range)->bytes);
    }
    bytes += carry;
    carry.clear();
    end = from;
    std::string_view rest = bytes;
    for (;;) {
      while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
      if (rest.empty()) break;
      const size_t nl = rest.rfind('\n');
      if (nl == std::string_view::npos && end > 0) {
        carry.assign(rest);  // the line goes on before this piece
        break;
      }
      const std::string_view text = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
      auto j = parse_json(std::string(text));
      if (!j || !j->is_object()) return Found{};
      if (!place.rules->unlocked || !place.rules->unlocked(*j)) return Found{std::move(*j)};
      if (nl == std::string_view::npos) break;
      rest = rest.substr(0, nl);
    }
    if (end == 0 && carry.empty()) break;
  }
  return Found{};
}

// A note that cannot be read: the change of the line it belongs to is answered from the
// files alone, and the staged files its targets name are removed.
SettleResult settle_unusable(const Lock& lock) {
  const fs::path& root = lock.root();
  const Place& place = lock.place();
  const LineRules& kind = *place.rules;
  auto found = noted_line(root, place);
  if (!found) return {Settled::left, found.failure()};
  const std::optional<Json>& line = *found;
  auto targets = line && kind.targets ? kind.targets(root, *line) : std::nullopt;
  if (!targets) {
    lock.clear_note();
    return {};
  }
  std::vector<std::string> missing;
  bool partly = false;
  const bool shas = std::all_of(targets->begin(), targets->end(), [](const Target& t) { return t.recorded; });
  if (shas || !kind.judge) {
    Note none;
    std::vector<Slot> slots = slots_of(root, kind, *line, none);
    if (auto looked = classify(root, slots, std::nullopt); !looked) return {Settled::left, looked.failure()};
    missing = not_applied(slots, partly);
  } else {
    missing = kind.judge(root, *line);
    partly = missing.size() < targets->size();
  }
  for (const auto& t : *targets) atomic_write::remove_recorded_of(root, t.path);
  if (missing.empty()) {
    lock.clear_note();
    return {};
  }
  if (auto a = append_answer(root, place.audit, kind.answer(root, *line, missing, partly)); !a)
    return {Settled::left, a.failure()};
  lock.clear_note();
  return {Settled::answered, std::nullopt};
}

// Settles `note_text`; with `complete_it` false (a writer settling its own failed change)
// nothing is completed. `take_back` is the log's size before the line, when the line may
// be taken back.
SettleResult settle_text(const Lock& lock, const std::string& note_text, bool complete_it,
                    in_place::AppendHandle* take_back, uint64_t take_back_to) {
  const fs::path& root = lock.root();
  const Place& place = lock.place();
  const LineRules& kind = *place.rules;
  auto note = parse_note(note_text);
  if (!note) return settle_unusable(lock);
  Json line;
  auto found = find_line(root, place, *note, line);
  if (!found) return {Settled::left, found.failure()};
  const LineState state = *found;
  if (state == LineState::absent) {
    // The line was never written: nothing of the change can have followed it.
    remove_staged(root, *note);
    lock.clear_note();
    return {};
  }
  std::vector<Slot> slots = slots_of(root, kind, line, *note);
  // A completion that failed half-way: the answer says what the files hold now, and the
  // staged files stay with the note should the answer not be written either.
  std::optional<Error> failure;
  if (state == LineState::cut) {
    // Cut short by the kill, before anything was renamed: answered as not applied.
    for (auto& s : slots) s.state = Slot::pending;
  } else {
    if (auto looked = classify(root, slots, note->move); !looked) return {Settled::left, looked.failure()};
    const bool whole = std::all_of(slots.begin(), slots.end(), [](const Slot& s) { return s.state == Slot::landed; });
    const Completion c = whole ? Completion::done
                         : complete_it ? complete(root, slots, note->move, failure)
                                       : Completion::cannot;
    // What could not be looked at is judged by no one now: all of it stays for the next
    // holder, who may read it.
    if (c == Completion::unread) return {Settled::left, failure};
    if (c == Completion::done) {
      // A writer settling its own failed change does not make its last step: that step
      // is what failed.
      Status finished = !kind.finish ? Status{} : complete_it ? kind.finish(root, note->raw, line) : err("");
      if (finished) {
        remove_staged(root, *note);
        lock.clear_note();
        return {whole ? Settled::nothing : Settled::completed, std::nullopt};
      }
      if (complete_it) failure = finished.failure();
      for (auto& s : slots) s.state = Slot::pending;  // the change's last step is missing
    } else if (c == Completion::failed) {
      if (auto looked = classify(root, slots, note->move); !looked) return {Settled::left, failure};
    }
  }
  bool partly = false;
  std::vector<std::string> missing = not_applied(slots, partly);
  // What cannot complete the change now never will: the staged files go at once, also
  // when the answer has to wait for the next holder. After a failed completion they stay
  // until the answer is written.
  if (!failure) remove_staged(root, *note);
  if (take_back && !partly && kind.take_back_unlanded) {
    if (in_place::truncate_to(*take_back, take_back_to)) {
      lock.clear_note();
      return {Settled::answered, std::nullopt};
    }
    return {Settled::left, std::nullopt};
  }
  // A cut line gets its newline from reserve_line: the log does not end in one.
  if (auto a = append_answer(root, place.audit, kind.answer(root, line, missing, partly)); !a)
    return {Settled::left, failure ? failure : a.failure()};
  if (failure) remove_staged(root, *note);
  lock.clear_note();
  return {Settled::answered, failure};
}

// ---- the project's lines (their form: core/audit_line) ---------------------------------

std::optional<std::vector<Target>> project_targets(const fs::path&, const Json& line) {
  auto changes = audit_line::changes_of(line);
  if (!changes) return std::nullopt;
  std::vector<Target> out;
  for (auto& c : *changes) out.push_back(Target{std::move(c.path), std::move(c.before), std::move(c.after)});
  return out;
}

}  // namespace

const Place& project() {
  static const LineRules kind{audit_line::answer, project_targets, nullptr, nullptr, /*take_back_unlanded=*/true};
  static const Place place{kLockRelPath, kAuditRelPath, &kind};
  return place;
}

// ---- the lock --------------------------------------------------------------------------

Lock& Lock::operator=(Lock&& o) noexcept {
  if (this != &o) {
    release_lock(key_);
    key_ = std::move(o.key_);
    o.key_.clear();
  }
  return *this;
}

Lock::~Lock() { release_lock(key_); }

const fs::path& Lock::root() const { return held_of(key_).root; }
const Place& Lock::place() const { return *held_of(key_).place; }

Lock Lock::share() const {
  Lock l;
  std::lock_guard<std::mutex> g(lock_mutex());
  auto it = held_locks().find(key_);
  if (it == held_locks().end()) return l;
  ++it->second.count;
  l.key_ = key_;
  return l;
}

Status Lock::note(std::string_view text) const {
  const HeldLock& h = held_of(key_);
  if (h.fd < 0) return err(errno_text(EBADF));
  atomic_write::WriteOptions opts;
  opts.create_parents = false;
  opts.system_error_only = true;
  if (auto w = atomic_write::write_file(h.root, note_rel(*h.place), text, opts); !w) return err(w.error());
  return {};
}

// Removed without an fsync: a note that comes back after a crash only makes the next
// holder look at a change that did land.
void Lock::clear_note() const {
  const HeldLock& h = held_of(key_);
  if (h.fd < 0) return;
  auto dir = beneath::open_dir_beneath(h.root, note_rel(*h.place), false);
  if (dir) {
    ::unlinkat(*dir, fs::path(note_rel(*h.place)).filename().c_str(), 0);
    ::close(*dir);
  }
  // An earlier version's note in the lock file itself (a file of one link, see take).
  struct stat st;
  if (::fstat(h.fd, &st) == 0 && st.st_size > 0) (void)::ftruncate(h.fd, 0);
}

Result<std::string> Lock::noted() const {
  const HeldLock& h = held_of(key_);
  if (h.fd < 0) return std::string();
  const std::string rel = note_rel(*h.place);
  auto there = beneath::exists_beneath(h.root, rel);
  if (!there) return there.failure();
  if (*there) {
    auto r = beneath::read_range_beneath(h.root, rel, 0, kMaxNote + 1);
    if (!r) return r.failure();
    // A note that is no regular file, or an empty one, is still a note (an unusable one).
    return *r && !(*r)->bytes.empty() ? (*r)->bytes : std::string("\x01");
  }
  return legacy_note(h.fd, h.place->lock);
}

Result<Lock> take(const fs::path& root, const Place& place) {
  std::error_code ec;
  const fs::path abs = paths::lexically_normal(fs::absolute(root, ec), paths::LeadingParent::keep);
  if (ec) return err(ec.message());
  const std::string key = abs.string() + "\n" + std::string(place.lock);
  std::unique_lock<std::mutex> g(lock_mutex());
  if (auto f = settle_failures().find(key); f != settle_failures().end()) return f->second;
  auto& held = held_locks();
  if (auto it = held.find(key); it != held.end()) {
    ++it->second.count;
    Lock l;
    l.key_ = key;
    return l;
  }
  // A refused take makes nothing: not the lock file, not the folder it would stand in.
  if (auto fit = fit_journal(abs, place); !fit) return fit.failure();
  auto dir_fd = beneath::open_dir_beneath(abs, fs::path(std::string(place.lock)), /*create_parents=*/true);
  if (!dir_fd) return dir_fd.failure();
  const int dir = *dir_fd;
  const std::string name = fs::path(std::string(place.lock)).filename().string();
  int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    int e = errno;
    // A link or a directory that came to the lock file's path meanwhile is refused as
    // such a node is above, never followed.
    struct stat st;
    Error out = err(errno_text(e));
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
      out = beneath::not_regular_refusal(place.lock);
    ::close(dir);
    return out;
  }
  ::close(dir);
  struct stat st;
  // The lock file is the root's own: a second name (a hard link to a file elsewhere) or
  // anything but a regular file is refused before it is locked or written.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return beneath::not_regular_refusal(place.lock);
  }
  ::fcntl(fd, F_SETFL, O_RDWR);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int e = errno;
      ::close(fd);
      return err(errno_text(e));
    }
  }
  held[key] = HeldLock{fd, 1, abs, &place};
  Lock l;
  l.key_ = key;
  g.unlock();
  // The holder before was killed while it recorded a change: settle it first. A note that
  // stays (its answer could not be written) stops this holder, which would write over it.
  std::optional<Error> failed;
  if (settle(l, &failed) == Settled::left || failed) {
    Error e = failed ? *failed : err(ErrorKind::lock_failed, "the note of an earlier change cannot be settled");
    std::lock_guard<std::mutex> again(lock_mutex());
    settle_failures()[key] = e;
    return e;
  }
  return l;
}

Result<Lock> lock_project(const fs::path& root) { return take(root, project()); }

Status check_files(const fs::path& root, const Place& place) {
  std::error_code ec;
  const fs::path abs = paths::lexically_normal(fs::absolute(root, ec), paths::LeadingParent::keep);
  if (ec) return err(ec.message());
  return fit_journal(abs, place);
}

Error lock_refusal(const Error& error) {
  if (error.kind == ErrorKind::path_outside_root) return beneath::outside_refusal(kLockRelPath);
  if (error.kind == ErrorKind::target_not_regular || error.kind == ErrorKind::read_failed) return error;
  return err(ErrorKind::lock_failed, "write-failed: lock " + std::string(kLockRelPath) + ": " + error.message);
}

Settled settle(const Lock& lock, std::optional<Error>* error) {
  auto noted = lock.noted();
  if (!noted) {
    if (error) *error = noted.failure();
    return Settled::left;
  }
  const std::string& text = *noted;
  if (text.empty()) return Settled::nothing;
  SettleResult out = settle_text(lock, text, /*complete_it=*/true, nullptr, 0);
  if (error) *error = std::move(out.error);
  return out.how;
}

// ---- recording -------------------------------------------------------------------------

Result<ReservedLine> reserve_line(const fs::path& root, std::string_view audit, std::string_view line) {
  ReservedLine r;
  // A newline first when the log's last byte is not one (a hand edit, a cut line), so
  // the new line never merges into the old last line. No room is reserved before that
  // byte was read: a look that failed is the error.
  auto head = beneath::read_range_beneath(root, audit, 0, 0);
  if (!head) return head.failure();
  if (*head && (*head)->size > 0) {
    auto last = beneath::read_range_beneath(root, audit, (*head)->size - 1, 1);
    if (!last) return last.failure();
    if (*last && (*last)->bytes != "\n") r.text = "\n";
  }
  if (!line.empty()) {
    r.text.append(line);
    r.text.push_back('\n');
  }
  auto there = beneath::exists_beneath(root, audit);
  if (!there) return there.failure();
  r.created = !*there;
  auto log = in_place::open_append(root, std::string(audit), r.text.size());
  if (!log) return log.failure();
  r.log = std::move(*log);
  auto size = in_place::size_of(r.log);
  if (!size) return beneath::read_failure(audit, EIO);
  r.offset = *size;
  return r;
}

void Change::add(const std::string& path, atomic_write::Staged& staged, std::string_view content, Sha before) {
  Json f = Json::object();
  f["path"] = path;
  f["temp"] = atomic_write::recorded_name(staged);
  f["sha256"] = hash::sha256_hex(content);
  f["beforeSha256"] = before ? Json(*before) : Json(nullptr);
  staged_.push_back(std::move(f));
  to_name_.push_back(&staged);
}

void Change::move(std::string from, std::string to) { note_["move"] = Json{{"from", std::move(from)}, {"to", std::move(to)}}; }

void Change::extra(const std::string& key, Json value) { note_[key] = std::move(value); }

namespace {

// A log made by a reservation whose change is not recorded after all goes again, so that
// a refused or failed change leaves no empty log behind.
void unmake_log(const Lock& lock, const ReservedLine& reserved) {
  if (!reserved.created || in_place::size_of(reserved.log).value_or(1) != 0) return;
  const std::string audit(lock.place().audit);
  auto dir = beneath::open_dir_beneath(lock.root(), audit, false);
  if (!dir) return;
  ::unlinkat(*dir, fs::path(audit).filename().c_str(), 0);
  ::close(*dir);
}

}  // namespace

Status Change::record(ReservedLine& reserved) {
  reserved_ = &reserved;
  const std::string text = dump_compact(line_);
  offset_ = reserved.offset;
  note_["auditOffset"] = reserved.offset;
  note_["line"] = text;
  note_["staged"] = staged_;
  // What the note and the names will take is looked at before the note is written.
  const std::string note_path = note_rel(lock_.place());
  if (auto fit = fit_node(lock_.root(), note_path); !fit) {
    unmake_log(lock_, reserved);
    return fit;
  }
  if (auto free = atomic_write::check_recorded_names(to_name_); !free) {
    unmake_log(lock_, reserved);
    return err(ErrorKind::write_failed, free.error());
  }
  if (auto n = lock_.note(dump_compact(note_)); !n) {
    unmake_log(lock_, reserved);
    if (n.kind() == ErrorKind::target_not_regular) return beneath::not_regular_refusal(note_path);
    return err(ErrorKind::lock_failed, n.error());
  }
  if (auto n = atomic_write::name_recorded(to_name_); !n) {
    lock_.clear_note();
    unmake_log(lock_, reserved);
    return err(ErrorKind::write_failed, n.error());
  }
  if (auto a = in_place::append(reserved.log, reserved.text); !a) {
    if (in_place::truncate_to(reserved.log, reserved.offset)) {
      lock_.clear_note();
      unmake_log(lock_, reserved);
    }
    return a.failure();
  }
  test_pause("audit-line");
  return {};
}

void Change::done() const {
  test_pause("rename");
  lock_.clear_note();
}

void Change::failed() {
  auto noted = lock_.noted();
  SettleResult out;
  if (!noted) {
    out = {Settled::left, noted.failure()};
  } else if (!noted->empty()) {
    out = settle_text(lock_, *noted, /*complete_it=*/false, reserved_ ? &(*reserved_)->log : nullptr, offset_);
  }
  // A line taken back leaves the log as the reservation found it: one it made goes again.
  if (reserved_ && out.how != Settled::left) unmake_log(lock_, **reserved_);
  // A note that stays is the next holder's to settle: no later take in this process goes
  // on over it, and the caller's command fails with its own error already.
  if (out.how == Settled::left) {
    const fs::path root = lock_.root();
    const Place* place = &lock_.place();
    std::lock_guard<std::mutex> g(lock_mutex());
    for (const auto& [key, held] : held_locks()) {
      if (held.root != root || held.place != place) continue;
      settle_failures()[key] = out.error ? *out.error
                                         : err(ErrorKind::lock_failed, "the note of an earlier change cannot be settled");
    }
  }
}

void test_pause(const char* step) {
  const char* v = std::getenv("VORN_TEST_APPLY_PAUSE");
  if (v && std::strcmp(v, step) == 0) ::raise(SIGSTOP);
}

}  // namespace vorn::journal
