// The ledger module's rebuild and incremental update, and the write of its file.
#include "core/workflow/ledger.hpp"
#include "core/journal.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include <dirent.h>

#include <chrono>

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "core/atomic_write.hpp"
#include "core/hash.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"
#include "core/workflow/doc.hpp"
#include "core/workflow/ledger_detail.hpp"
#include "core/doc_lookup.hpp"
#include "core/json_scan.hpp"
#include "core/secrets.hpp"
#include "core/workflow/parse.hpp"
#include "core/workflow/selective_parse.hpp"

namespace vorn::workflow_ledger {

using namespace workflow_ledger_detail;
using regex::Regex;
using workflow_doc::DocKind;

// ---- rebuild and incremental update ----------------------------------------------

namespace {
Status write_owned_text(const fs::path& root, std::string_view text) {
  // The ledger is rewritten under the project lock, never between the renames of an apply.
  auto lock = journal::lock_project(root);
  if (!lock) return journal::lock_refusal(lock.failure());
  return atomic_write::write_file(root, fs::path(std::string(kLedgerRelPath)), text);
}

}  // namespace


namespace {

// The report marked failed when the ledger could not be written, the error whole (text
// and kind) its failure.
Reported with_write_failure(Json report, const Status& st) {
  report["status"] = "fail";
  report["written"] = false;
  report["error"] = secrets::mask_text(st.error());
  return {std::move(report), st.failure()};
}

// With `apply`, the project lock is held from the first read of the documents to the
// write, so the ledger written matches the documents as no apply is changing them. A
// take that fails is the lock's refusal: nothing is read without the lock.
Result<std::optional<journal::Lock>> hold_lock(const fs::path& root, bool apply) {
  if (!apply) return std::optional<journal::Lock>{};
  auto l = journal::lock_project(root);
  if (!l) return journal::lock_refusal(l.failure());
  return std::optional<journal::Lock>{std::move(*l)};
}

// The report of a ledger write refused because the lock could not be taken: nothing was
// read, nothing written.
Reported lock_not_taken(const char* mode, const Error& refusal) {
  Json report = Json::object();
  report["report"] = "workflow-ledger";
  if (mode) report["mode"] = mode;
  report["path"] = std::string(kLedgerRelPath);
  return with_write_failure(std::move(report), refusal);
}

// A document folder that cannot be listed refuses a write before the lock is taken, so a
// refused write leaves nothing behind (the folders are listed again under the lock).
Status listable(const fs::path& root, bool apply) {
  if (!apply) return {};
  return document_folders_listable(root);
}

}  // namespace

Result<Reported> rebuild_ledger(const WorkspaceReader& fs, const fs::path& root, bool apply) {
  if (Status st = listable(root, apply); !st) return st.failure();
  auto held = hold_lock(root, apply);
  if (!held) return lock_not_taken(nullptr, held.failure());
  auto visit = visit_order(root);
  if (!visit) return visit.failure();
  auto files = gather(fs, root, *visit);
  if (!files) return files.failure();
  Built data = assemble(*visit, *files);
  std::string hash = content_hash(data);
  Json report = Json::object();
  report["report"] = "workflow-ledger";
  report["status"] = "ok";
  report["entryCount"] = data.entries.size();
  report["edgeCount"] = data.edges.size();
  report["contentHash"] = hash;
  report["written"] = apply;
  report["path"] = std::string(kLedgerRelPath);
  if (apply) {
    Status st = write_owned_text(root, ledger_text(data, hash, utc_time::now_millis_text()));
    if (!st) return with_write_failure(std::move(report), st);
  }
  return Reported{std::move(report), std::nullopt};
}

namespace {

// Where the `generatedAt` text of a ledger in canonical form stands: the offsets of its
// first byte and of its closing quote, found without reading the rest.
std::optional<std::pair<size_t, size_t>> stamp_span(std::string_view text) {
  static constexpr std::string_view kKey = "\n  \"generatedAt\": \"";
  size_t at = text.rfind(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + kKey.size();
  size_t end = text.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{start, end};
}

// A stamp text that canonical JSON writes as it stands (printable ASCII, no escape).
bool plain_stamp(std::string_view s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7e || c == '\\') return false;
  return true;
}

// Whether the stored text is the text to write but for the time of writing.
bool same_text_but_stamp(std::string_view stored, std::string_view text, std::pair<size_t, size_t> text_stamp) {
  auto span = stamp_span(stored);
  if (!span || !plain_stamp(stored.substr(span->first, span->second - span->first))) return false;
  return stored.substr(0, span->first) == text.substr(0, text_stamp.first) &&
         stored.substr(span->second) == text.substr(text_stamp.second);
}

// One line of a text in the canonical layout that holds a scalar: its indentation, the
// member name before the value if any, the value token and whether a comma follows it.
struct ScalarLine {
  size_t indent = 0;
  std::optional<std::string> name;  // decoded
  std::string_view value;           // the token as it stands
  bool comma = false;
  size_t end = 0;                   // after the line feed
};

// The line of `t` from `p` when it is such a line and its tokens are well formed; nothing
// for any other line (a bracket, another layout, a malformed token).
std::optional<ScalarLine> scalar_line(std::string_view t, size_t p) {
  ScalarLine line;
  size_t q = p;
  while (q < t.size() && t[q] == ' ') ++q;
  line.indent = q - p;
  if (q >= t.size()) return std::nullopt;
  std::string buf;
  std::string_view s;
  if (t[q] == '"') {
    const size_t e = json_scan::read_string_view(t, q, buf, s);
    if (e == std::string_view::npos) return std::nullopt;
    if (e + 1 < t.size() && t[e] == ':' && t[e + 1] == ' ') {
      line.name = std::string(s);
      q = e + 2;
    }
  }
  if (q >= t.size()) return std::nullopt;
  size_t e = q;
  const char c = t[q];
  if (c == '"') {
    e = json_scan::read_string_view(t, q, buf, s);
    if (e == std::string_view::npos) return std::nullopt;
  } else if (c == '-' || (c >= '0' && c <= '9')) {
    const size_t n = json_scan::number_length(t, q);
    if (n == 0 || json_scan::convert_number(t.substr(q, n)).kind == json_scan::NumberKind::Invalid) return std::nullopt;
    e = q + n;
  } else {
    for (std::string_view word : {"true", "false", "null"})
      if (t.substr(q, word.size()) == word) e = q + word.size();
    if (e == q) return std::nullopt;
  }
  line.value = t.substr(q, e - q);
  if (e < t.size() && t[e] == ',') {
    line.comma = true;
    ++e;
  }
  if (e >= t.size() || t[e] != '\n') return std::nullopt;
  line.end = e + 1;
  return line;
}

// Whether two scalar tokens stand for equal values (numbers by value, strings decoded).
bool same_scalar(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const bool sa = a[0] == '"', sb = b[0] == '"';
  if (sa || sb) {
    if (!sa || !sb) return false;
    std::string ba, bb;
    std::string_view da, db;
    if (json_scan::read_string_view(a, 0, ba, da) == std::string_view::npos ||
        json_scan::read_string_view(b, 0, bb, db) == std::string_view::npos)
      return false;
    return da == db;
  }
  auto value = [](std::string_view tok) -> Json {
    if (tok == "true" || tok == "false") return Json(tok == "true");
    if (tok == "null") return Json(nullptr);
    const json_scan::Number n = json_scan::convert_number(tok);
    if (n.kind == json_scan::NumberKind::Integer) return Json(n.i);
    if (n.kind == json_scan::NumberKind::Unsigned) return Json(n.u);
    return Json(n.d);
  };
  return value(a) == value(b);
}

// What the comparison of a stored ledger with the new one found: its top-level
// `contentHash` (nothing when it holds no string) and whether the values differ.
struct StoredCompare {
  std::optional<std::string> hash;
  bool differs = false;
};

// The comparison of a stored text laid out as the new text is (the file as this program
// writes it) with that text, line by line where they differ: equal bytes are equal, and
// each pair of lines that differ must hold a scalar of the same member at the same depth,
// compared as values (the top-level `generatedAt` counts as equal whatever scalar it
// holds). Such a stored text is JSON of the new text's shape. Nothing for any other text:
// the caller then reads the stored text whole.
std::optional<StoredCompare> compare_same_layout(std::string_view stored, std::string_view text) {
  StoredCompare out;
  bool hash_seen = false;
  size_t i = 0, j = 0;
  for (;;) {
    // The first difference from (i, j) on: whole blocks compared at once.
    size_t n = 0;
    const size_t most = std::min(stored.size() - i, text.size() - j);
    constexpr size_t kBlock = 4096;
    while (n + kBlock <= most && std::memcmp(stored.data() + i + n, text.data() + j + n, kBlock) == 0) n += kBlock;
    while (n < most && stored[i + n] == text[j + n]) ++n;
    if (n == most && stored.size() - i == text.size() - j) break;  // the rest is equal
    // The lines where they differ start at the same distance from (i, j), which stand at
    // line starts.
    size_t line = j;
    if (n > 0) {
      const size_t feed = text.rfind('\n', j + n - 1);
      if (feed != std::string_view::npos && feed >= j) line = feed + 1;
    }
    auto a = scalar_line(stored, i + (line - j));
    auto b = scalar_line(text, line);
    if (!a || !b || a->indent != b->indent || a->name != b->name || a->comma != b->comma) return std::nullopt;
    const bool top = b->indent == 2 && b->name;
    if (top && *b->name == "contentHash") {
      hash_seen = true;
      out.hash.reset();
      if (a->value[0] == '"') {
        std::string buf;
        std::string_view v;
        (void)json_scan::read_string_view(a->value, 0, buf, v);
        out.hash = std::string(v);
      }
    }
    if (!(top && *b->name == "generatedAt") && !same_scalar(a->value, b->value)) out.differs = true;
    i = a->end;
    j = b->end;
  }
  if (!hash_seen) {
    // The hash line is the same in both: the new text's hash.
    static constexpr std::string_view kKey = "\n  \"contentHash\": \"";
    const size_t at = text.rfind(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t start = at + kKey.size() - 1;
    std::string buf;
    std::string_view v;
    if (json_scan::read_string_view(text, start, buf, v) == std::string_view::npos) return std::nullopt;
    out.hash = std::string(v);
  }
  return out;
}

// The canonical text of the ledger about to be written, read token by token for the
// comparison below: white space, commas and colons are passed over.
class ExpectedText {
 public:
  explicit ExpectedText(std::string_view t) : t_(t) {}
  // The first byte of the next token; 0 at the end.
  char peek() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\n' || t_[p_] == ',' || t_[p_] == ':')) ++p_;
    return p_ < t_.size() ? t_[p_] : 0;
  }
  size_t pos() const { return p_; }
  void seek(size_t p) { p_ = p; }
  // Past the bracket at the cursor.
  void take() { ++p_; }
  // The string at the cursor, decoded (valid until the next call); the cursor moves past it.
  std::string_view string() {
    std::string_view s;
    p_ = json_scan::read_string_view(t_, p_, buf_, s);
    return s;
  }
  // The number, true, false or null at the cursor, as a value; the cursor moves past it.
  Json atom() {
    const char c = peek();
    if (c == 't' || c == 'f' || c == 'n') {
      skip_value();
      return c == 'n' ? Json(nullptr) : Json(c == 't');
    }
    const size_t n = json_scan::number_length(t_, p_);
    const json_scan::Number num = json_scan::convert_number(t_.substr(p_, n));
    p_ += n;
    switch (num.kind) {
      case json_scan::NumberKind::Integer: return Json(num.i);
      case json_scan::NumberKind::Unsigned: return Json(num.u);
      default: return Json(num.d);
    }
  }
  // Past the value at the cursor, with all it holds.
  void skip_value() { skip(0); }
  // Past what is left of the container the cursor is in, its closing bracket included.
  void skip_rest() { skip(1); }

 private:
  void skip(int depth) {
    do {
      const char c = peek();
      if (c == 0) return;
      if (c == '{' || c == '[') {
        ++depth;
        ++p_;
      } else if (c == '}' || c == ']') {
        --depth;
        ++p_;
      } else if (c == '"') {
        for (++p_; p_ < t_.size() && t_[p_] != '"'; ++p_)
          if (t_[p_] == '\\') ++p_;
        ++p_;
      } else {
        while (p_ < t_.size() && !std::strchr(" \n,:}]", t_[p_])) ++p_;
      }
    } while (depth > 0);
  }
  std::string_view t_;
  size_t p_ = 0;
  std::string buf_;
};

// One pass of the event scanner over a stored ledger file, compared as it goes with the
// canonical text of the ledger about to be written, read alongside, so that neither value
// is built: whether the text is one JSON object, its top-level `contentHash` string (a
// later member of that name replaces an earlier one), and whether its value equals the
// new ledger's, `generatedAt` aside (a top-level member of that name counts as equal
// whatever it holds). Members compare in order and numbers by value, as two documents do.
// A member name that repeats one before it in the same object leaves the answer open
// (`unsure`): the last value counts, in the first place, which this pass does not follow;
// the caller then compares whole values.
class StoredLedgerScan {
 public:
  explicit StoredLedgerScan(std::string_view expected) : exp_(expected) {}
  static constexpr bool kTakesViews = true;

  bool top_object = false;
  std::optional<std::string> hash;
  bool differs = false;
  bool unsure = false;

  bool null() {
    take_hash(nullptr);
    return atom(Json(nullptr));
  }
  bool boolean(bool v) {
    take_hash(nullptr);
    return atom(Json(v));
  }
  bool number_integer(std::int64_t v) {
    take_hash(nullptr);
    return atom(Json(v));
  }
  bool number_unsigned(std::uint64_t v) {
    take_hash(nullptr);
    return atom(Json(v));
  }
  bool number_float(double v, std::string_view) {
    take_hash(nullptr);
    return atom(Json(v));
  }
  bool string(std::string_view v) {
    if (slot()) {
      if (exp_.peek() != '"') {
        differs = true;
        exp_.skip_value();
      } else if (exp_.string() != v) {
        differs = true;
      }
    }
    take_hash(&v);
    return true;
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (stack_.empty()) top_object = true;
    take_hash(nullptr);
    return open(true);
  }
  bool start_array(std::size_t) {
    take_hash(nullptr);
    return open(false);
  }
  bool key(std::string_view k) {
    if (stack_.size() == 1) at_hash_ = k == "contentHash";
    Frame& f = stack_.back();
    pending_ = false;
    if (!f.attached) return true;
    const size_t at = exp_.pos();
    if (exp_.peek() == '"') {
      const size_t key_at = exp_.pos();
      if (exp_.string() == k) {
        if (stack_.size() == 1 && k == "generatedAt") exp_.skip_value();
        else pending_ = true;
        return true;
      }
      exp_.seek(key_at);
    }
    // Out of place: a new name makes this object another; a repeated one replaces the
    // value of its first place.
    if (named_before(f.first_member, at, k)) unsure = true;
    else differs = true;
    exp_.seek(at);
    exp_.skip_rest();
    f.attached = false;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  struct Frame {
    bool object;
    bool attached;        // compared with the new ledger's container at the same place
    size_t first_member;  // where that container's members start in the new text
  };
  ExpectedText exp_;
  std::vector<Frame> stack_;
  // The value after the last name is compared with the new ledger's (the cursor stands
  // at it); false where the two already differ, and for the stamp.
  bool pending_ = false;
  bool at_hash_ = false;

  // Whether the next stored value is compared with the new ledger's at the cursor.
  bool slot() {
    if (stack_.empty()) return true;
    Frame& f = stack_.back();
    if (!f.attached) return false;
    if (f.object) return std::exchange(pending_, false);
    if (exp_.peek() != ']') return true;
    differs = true;  // more elements than the new ledger's
    exp_.skip_rest();
    f.attached = false;
    return false;
  }

  bool atom(const Json& v) {
    if (!slot()) return true;
    const char c = exp_.peek();
    if (c == '{' || c == '[' || c == '"') {
      differs = true;
      exp_.skip_value();
    } else if (exp_.atom() != v) {
      differs = true;
    }
    return true;
  }

  bool open(bool object) {
    bool attached = false;
    if (slot()) {
      if (exp_.peek() == (object ? '{' : '[')) {
        exp_.take();
        attached = true;
      } else {
        differs = true;
        exp_.skip_value();
      }
    }
    stack_.push_back({object, attached, exp_.pos()});
    return true;
  }

  bool close() {
    const Frame f = stack_.back();
    stack_.pop_back();
    if (!f.attached) return true;
    const char c = exp_.peek();
    if (c == '}' || c == ']') {
      exp_.take();
    } else {
      differs = true;  // fewer members or elements
      exp_.skip_rest();
    }
    return true;
  }

  // Whether `k` names one of the members of the new ledger's object between `from` and
  // `to` (the members compared so far).
  bool named_before(size_t from, size_t to, std::string_view k) {
    exp_.seek(from);
    bool found = false;
    while (!found && exp_.peek() == '"' && exp_.pos() < to) {
      found = exp_.string() == k;
      exp_.skip_value();
    }
    return found;
  }

  // The value of a top-level `contentHash` member: a string is the stored hash, anything
  // else leaves none.
  void take_hash(const std::string_view* s) {
    if (stack_.size() != 1 || !at_hash_) return;
    if (s) hash = std::string(*s);
    else hash.reset();
    at_hash_ = false;
  }
};

}  // namespace

namespace {

Result<Reported> incremental_update(const WorkspaceReader& fs, const fs::path& root, bool apply);

}  // namespace

Result<Reported> update_ledger_incremental(const WorkspaceReader& fs, const fs::path& root, bool apply) {
  if (Status st = listable(root, apply); !st) return st.failure();
  // With `apply`, held to the end of the update.
  auto held = hold_lock(root, apply);
  if (!held) return lock_not_taken("incremental", held.failure());
  return incremental_update(fs, root, apply);
}

Result<Reported> refresh_ledger(const WorkspaceReader& fs, const fs::path& root, [[maybe_unused]] const journal::Lock& held) {
  return incremental_update(fs, root, true);
}

namespace {

// The update itself; with `apply`, the caller holds the project lock.
Result<Reported> incremental_update(const WorkspaceReader& fs, const fs::path& root, bool apply) {
  // The ledger as it stands; one that cannot be read fails the update (the file is left
  // as it is), never taken for no ledger.
  auto read = workspace::read_text_or_failure(fs, root / std::string(kLedgerRelPath), std::string(kLedgerRelPath));
  if (!read) return read.failure();
  std::optional<std::string> file_text = std::move(*read);

  auto visit = visit_order(root);
  if (!visit) return visit.failure();
  auto files = gather(fs, root, *visit);
  if (!files) return files.failure();
  Built data = assemble(*visit, *files);
  std::string hash = content_hash(data);
  const size_t entry_count = data.entries.size(), edge_count = data.edges.size();

  // The text to write, and where its time of writing stands in it.
  std::string text = ledger_text(data, hash, utc_time::now_millis_text());
  const auto text_stamp = stamp_span(text);

  // The file is current when it holds what would be written, up to the time of writing:
  // the same text, or failing that the same value (a file that differs only in layout is
  // left alone). The hash covers only ids, paths and edges: a changed status, title or
  // plan must reach the file as well.
  std::optional<std::string> previous;
  bool same_content = false;
  if (file_text) {
    if (text_stamp && same_text_but_stamp(*file_text, text, *text_stamp)) {
      same_content = true;
      previous = hash;
    } else if (auto same_layout = compare_same_layout(*file_text, text)) {
      previous = std::move(same_layout->hash);
      same_content = !same_layout->differs;
    } else {
      StoredLedgerScan scan(text);
      if (json_scan::sax_parse(*file_text, scan) && scan.top_object) previous = std::move(scan.hash);
      if (previous && *previous == hash) {
        if (!scan.unsure) {
          same_content = !scan.differs;
        } else if (auto prev = json_scan::parse(*file_text); prev && prev->is_object()) {
          // The rare stored file with a repeated name: both values whole.
          Json obj = json_scan::parse(text).value_or(Json());
          if (prev->contains("generatedAt")) (*prev)["generatedAt"] = obj["generatedAt"];
          same_content = *prev == obj;
        }
      }
    }
  }
  bool changed = !previous || *previous != hash || !same_content;

  Json report = Json::object();
  report["report"] = "workflow-ledger";
  report["mode"] = "incremental";
  report["status"] = "ok";
  report["entryCount"] = entry_count;
  report["edgeCount"] = edge_count;
  report["contentHash"] = hash;
  report["previousContentHash"] = previous ? Json(*previous) : Json(nullptr);
  report["changed"] = changed;
  report["written"] = apply && changed;
  report["path"] = std::string(kLedgerRelPath);
  if (apply && changed) {
    // The file's `generatedAt` is the moment of writing.
    if (text_stamp)
      text.replace(text_stamp->first, text_stamp->second - text_stamp->first, utc_time::now_millis_text());
    Status st = write_owned_text(root, text);
    if (!st) return with_write_failure(std::move(report), st);
  }
  return Reported{std::move(report), std::nullopt};
}

}  // namespace

}  // namespace vorn::workflow_ledger
