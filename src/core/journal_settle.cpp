// The settling of a journal's note, and the reservation of a line in its log.
#include "core/journal_settle.hpp"

#include <algorithm>

#include "core/atomic_write.hpp"
#include "core/audit_line.hpp"
#include "core/beneath.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"

namespace vorn::journal_settle {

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

namespace {

// How far past its noted place a line is looked for (readers of a store append their
// lines without the lock, so the line need not stand exactly there).
constexpr size_t kSearched = 64u << 20;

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

Result<std::vector<Slot>> slots_of(const fs::path& root, const LineRules& kind, const Json& line, const Note& note) {
  std::vector<Slot> out;
  auto find = [&](const std::string& path) -> Slot& {
    for (auto& s : out)
      if (s.path == path) return s;
    out.push_back(Slot{path, std::nullopt, std::nullopt, false, nullptr, Slot::landed});
    return out.back();
  };
  std::optional<std::vector<Target>> targets;
  if (kind.targets) {
    auto looked = kind.targets(root, line);
    if (!looked) return looked.failure();
    targets = std::move(*looked);
  }
  if (targets) {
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
SettleResult settle_unusable(const Holder& lock) {
  const fs::path& root = lock.root;
  const Place& place = lock.place;
  const LineRules& kind = *place.rules;
  auto found = noted_line(root, place);
  if (!found) return {Settled::left, found.failure()};
  const std::optional<Json>& line = *found;
  std::optional<std::vector<Target>> targets;
  if (line && kind.targets) {
    auto looked = kind.targets(root, *line);
    if (!looked) return {Settled::left, looked.failure()};
    targets = std::move(*looked);
  }
  if (!targets) {
    lock.clear_note();
    return {};
  }
  std::vector<std::string> missing;
  bool partly = false;
  const bool shas = std::all_of(targets->begin(), targets->end(), [](const Target& t) { return t.recorded; });
  if (shas || !kind.judge) {
    Note none;
    auto made = slots_of(root, kind, *line, none);
    if (!made) return {Settled::left, made.failure()};
    std::vector<Slot>& slots = *made;
    if (auto looked = classify(root, slots, std::nullopt); !looked) return {Settled::left, looked.failure()};
    missing = not_applied(slots, partly);
  } else {
    auto judged = kind.judge(root, *line);
    if (!judged) return {Settled::left, judged.failure()};
    missing = std::move(*judged);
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

}  // namespace

SettleResult settle_note(const Holder& lock, const std::string& note_text, bool complete_it,
                         in_place::AppendHandle* take_back, uint64_t take_back_to) {
  const fs::path& root = lock.root;
  const Place& place = lock.place;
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
  auto made = slots_of(root, kind, line, *note);
  if (!made) return {Settled::left, made.failure()};
  std::vector<Slot>& slots = *made;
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


}  // namespace vorn::journal_settle
