/*
 * Turns friction records, one JSON object per inbox line, into Markdown ledgers: one file per type
 * key, with entries found by fingerprint. append_change reduces a packet to a merge line and adds
 * it to the inbox text; merge_change reads that inbox, normalizes each line and folds it into a
 * Ledger held in memory; report only reads and summarizes. The two change functions write nothing
 * themselves: they return an apply::ControlledChange that lists the full new text of each file.
 * The Markdown is the only store, so counts and fingerprints are read back from headings and table
 * rows, and the code that writes those must stay in step with the patterns that read them.
 */
#include "core/hooks/friction.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/beneath.hpp"
#include "core/file_read.hpp"
#include "core/hooks/project_files.hpp"
#include "core/regex.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::hooks_friction {

// --- friction records ------------------------------------------------------------

namespace {

// A status outside this list is not refused: normalize_record and packet_to_merge_line both
// replace it with "observed".
constexpr std::array<std::string_view, 5> kStatuses = {"observed", "triaged", "converted-to-feature", "superseded",
                                                       "false-positive"};
// The same text is repeated as a literal in new_entry_text, in Ledger::parse and in the regex of
// report, so a change here has to be made there too.
constexpr std::string_view kEntryHeading = "## Entry:";
// Opening and closing text around the fingerprint in an entry heading. Ledger::index_heading finds
// entries by exactly these bytes, so with a changed marker the entries already on disk would no
// longer match and a merge would add second entries for them.
constexpr std::string_view kMarkerOpen = "（对应 fingerprint `";
constexpr std::string_view kMarkerClose = "`）";
constexpr std::string_view kContextHeading = "### `observedSignal` context (auto)";
constexpr std::string_view kLayerFactsHeading = "### `projectLayerFacts`";
constexpr std::string_view kHandoff = "vorn friction report --root .";

bool is_status(std::string_view s) {
  for (auto st : kStatuses)
    if (s == st) return true;
  return false;
}

// The value must be the integer 1: a float 1.0, the string "1" and true are all refused.
bool is_integer_one(const Json& v) { return v.is_number_integer() && v == 1; }

// Every run of Unicode white space becomes one blank.
std::string fold_space(std::string_view s) {
  // White space at either end also shrinks to one blank and is not removed here; cell trims
  // afterwards. A newline counts as white space, which is what keeps a table row or a context
  // comment on one line.
  std::string out;
  out.reserve(s.size());
  bool in_space = false;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t cp = text::decode_at(s, i);
    if (text::is_unicode_space(cp)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
      continue;
    }
    in_space = false;
    out.append(s.substr(start, i - start));
  }
  return out;
}

std::string rtrim(std::string_view s) { return std::string(text::trim_end(s)); }

std::string marker(std::string_view fingerprint) {
  return std::string(kMarkerOpen) + std::string(fingerprint) + std::string(kMarkerClose);
}

// Saturating: a count never wraps.
int64_t add_saturating(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  return a + b;
}

// Leaves the same characters bare as JavaScript's encodeURIComponent and writes the other bytes as
// %XX, so a two-byte "é" becomes "%C3%A9". The loop variable is unsigned because a negative char
// shifted right would index kHex out of range.
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Fingerprint slug of an entry heading: runs outside [\w-|] become "_", cut to 40.
std::string entry_slug(std::string_view fingerprint) {
  // The slug is only for reading and loses information: "a.b" and "a..b" both give "a_b". Entries
  // are therefore matched by the full fingerprint in the marker, not by the slug. Bytes from 0x80
  // up are kept, so a multi-byte character is never partly replaced.
  std::string out;
  bool run = false;
  for (char c : fingerprint) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                c == '-' || c == '|' || static_cast<unsigned char>(c) >= 0x80;
    if (word) {
      out.push_back(c);
      run = false;
    } else if (!run) {
      out.push_back('_');
      run = true;
    }
  }
  return std::string(text::take_chars(out, 40));
}

// An evidence line that begins with "#" is escaped, so it can never read as a heading of
// the ledger (an entry heading or the context heading).
std::string escape_evidence(std::string_view evidence) {
  std::string out;
  size_t pos = 0;
  // The bound is inclusive so that text ending in a newline gets a last, empty pass and keeps that
  // newline. "a\n# b" comes out as "a\n\\# b", with one backslash before the "#".
  while (pos <= evidence.size()) {
    size_t nl = evidence.find('\n', pos);
    std::string_view line = evidence.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.front() == '#') out.push_back('\\');
    out.append(line);
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    pos = nl + 1;
  }
  return out;
}

// Used for a type key that has no ledger file yet. It holds no entry heading, so Ledger::parse
// keeps it whole as the prefix and the first entry is added below it.
std::string new_ledger_text(std::string_view type_key) {
  std::string tk(type_key);
  return "# Friction type: `" + tk +
         "`\n\n> Ledger entry file; taxonomy 见 [`README.md`](README.md).\n\n## Type metadata\n\n- `typeKey`: `" + tk +
         "`\n- `ledgerNote`: Evidence appendix only; not Feature/Step.\n\n---\n";
}

// Builds the entry for a fingerprint seen for the first time. The heading carries the fingerprint
// unchanged, while its table row passes through cell: "a|b" stays "a|b" in the marker but shows as
// "a:b" in the row, because a bar would end the table cell.
std::string new_entry_text(const NormalizedRecord& r) {
  std::string e;
  e += "## Entry: auto-" + entry_slug(r.fingerprint) + " " + marker(r.fingerprint) + "\n\n";
  // The source shows on one line of its own: no value may add lines or table cells there.
  if (!r.source.empty()) e += "_Source (low-sensitivity): `" + cell(r.source, std::string::npos) + "`_\n\n";
  e += "| Field | Value |\n|-------|--------|\n";
  // `ticks` wraps the value in backticks. occurrenceCount and lastSeenAt need them, since
  // field_pattern only matches a backticked value and a later merge could not rewrite the row
  // otherwise.
  auto row = [&](std::string_view name, const std::string& value, bool ticks) {
    e += "| `" + std::string(name) + "` | " + (ticks ? "`" + value + "`" : value) + " |\n";
  };
  row("fingerprint", cell(r.fingerprint, 200), true);
  row("summary", cell(r.summary, 900), false);
  row("observedSignal", cell(r.observed_signal, 900), false);
  row("expectedBehavior", cell(r.expected_behavior, 900), false);
  row("impact", cell(r.impact, 320), false);
  row("occurrenceCount", std::to_string(r.occurrence_count_delta), true);
  row("firstSeenAt", r.seen_at, true);
  row("lastSeenAt", r.seen_at, true);
  row("status", r.status, false);
  row("followUpHandoff", cell(r.follow_up_handoff, std::string::npos), false);
  e += "\n### `evidenceRefs`\n\n";
  e += r.evidence_refs.empty() ? std::string("- `N/A`") : escape_evidence(r.evidence_refs);
  e += "\n\n### `projectLayerFacts`（可选）\n\n- `N/A`\n\n### `generalizableMethod`（可选）\n\n- `N/A`";
  if (r.skill_read_approximation) e += "\n### Skill 观测边界说明（如适用）\n\n- `skill-read-approximation`: `Yes`\n";
  return e;
}

// The backticks around the number are optional here, and group 1 is the digits alone.
const regex::Regex& count_pattern() {
  static const regex::Regex re = regex::Regex::must(R"(\|\s*`occurrenceCount`\s*\|\s*`?(\d+)`?\s*\|)");
  return re;
}

// Group 1 runs up to and including the opening backtick and group 2 starts at the closing one, so
// replace_field_in can swap what lies between and keep the row's own spacing. The returned
// reference stays valid when more rows are cached, because std::map does not move its nodes.
const regex::Regex& field_pattern(std::string_view row) {
  // A merge rewrites the same two rows for every line: each pattern is compiled once.
  static std::map<std::string, regex::Regex, std::less<>> cache;
  auto it = cache.find(row);
  if (it == cache.end())
    it = cache
             .emplace(std::string(row),
                      regex::Regex::must("(\\|\\s*`" + regex::escape(row) + "`\\s*\\|\\s*`)[^`]*(`\\s*\\|)"))
             .first;
  return it->second;
}

// nullopt means there is no count row, and update_entry then looks in the tail. A row whose digits
// do not fit an int64 gives 0 instead, which counts as found and stops that second search.
std::optional<int64_t> read_count(std::string_view text) {
  auto m = count_pattern().find(text);
  if (!m) return std::nullopt;
  std::string_view digits = m->str(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return int64_t{0};
  return v;
}

// Rewrites the first matching row only and returns false, with the text untouched, when there is
// none. The new value is pasted between the two groups as it is, so no character in it can act as
// a replacement pattern.
bool replace_field_in(std::string& text, std::string_view row, std::string_view value) {
  auto m = field_pattern(row).find(text);
  if (!m) return false;
  std::string out;
  out.reserve(text.size() + value.size());
  out.append(text, 0, m->end(1));
  out.append(value);
  out.append(text, m->start(2), std::string::npos);
  text = std::move(out);
  return true;
}

// One entry of a ledger being merged. An entry that received context comments is kept as
// the text up to its context heading, the new comments (oldest first) and the rest, so a
// merge of many lines never rebuilds a growing entry or ledger per line.
struct Entry {
  // The whole entry while `comments` is empty; after that, the text up to and including the
  // context heading.
  std::string head;
  std::vector<std::string> comments;
  std::string tail;  // only used once `comments` is not empty

  // Comments are stored in merge order but written in reverse, so the newest stands directly below
  // the context heading and above those already in the tail.
  void render_to(std::string& out) const {
    out += head;
    for (auto it = comments.rbegin(); it != comments.rend(); ++it) out += *it;
    out += tail;
  }
  // The part that is written last is the one to trim: the tail once comments exist, the head
  // before that. append follows the same rule, so a separator lands at the true end of the entry.
  void trim_end() {
    if (!comments.empty()) tail = rtrim(tail);
    else head = rtrim(head);
  }
  void append(std::string_view s) {
    if (comments.empty()) head += s;
    else tail += s;
  }
};

// A ledger file split at its entry headings. A merge changes the pieces in place, and render joins
// them once at the end.
struct Ledger {
  std::string prefix;  // everything before the first entry heading
  std::vector<Entry> entries;
  std::unordered_map<std::string, size_t> by_fingerprint;  // first entry whose heading holds the marker

  // Reads markers from the heading line only, so a marker quoted in the body is not taken for the
  // entry's fingerprint. emplace keeps an existing key, which is why the first of two entries with
  // the same fingerprint receives the merges. The entry must already be in `entries` when this is
  // called.
  void index_heading(size_t k) {
    std::string_view h = entries[k].head;
    h = h.substr(0, h.find('\n'));
    for (size_t p = h.find(kMarkerOpen); p != std::string_view::npos; p = h.find(kMarkerOpen, p + 1)) {
      size_t b = p + kMarkerOpen.size();
      size_t e = h.find(kMarkerClose, b);
      if (e == std::string_view::npos) break;
      by_fingerprint.emplace(std::string(h.substr(b, e - b)), k);
    }
  }

  // A heading counts only at the start of a line, which is why the first bytes of the text are
  // tested apart from the search for a newline plus heading. Text without any heading becomes the
  // prefix.
  static Ledger parse(std::string_view text) {
    Ledger l;
    std::vector<size_t> starts;
    if (text::starts_with(text, kEntryHeading)) starts.push_back(0);
    for (size_t p = text.find("\n## Entry:"); p != std::string_view::npos; p = text.find("\n## Entry:", p + 1))
      starts.push_back(p + 1);
    if (starts.empty()) {
      l.prefix = std::string(text);
      return l;
    }
    l.prefix = std::string(text.substr(0, starts[0]));
    for (size_t k = 0; k < starts.size(); ++k) {
      // The newline before the next heading is left out of the entry because render puts one
      // between entries. An unchanged ledger thus renders to the same bytes it was parsed from.
      size_t end = k + 1 < starts.size() ? starts[k + 1] - 1 : text.size();
      l.entries.push_back(Entry{std::string(text.substr(starts[k], end - starts[k])), {}, {}});
      l.index_heading(k);
    }
    return l;
  }

  std::string render() const {
    std::string out = prefix;
    for (size_t k = 0; k < entries.size(); ++k) {
      if (k > 0) out.push_back('\n');
      entries[k].render_to(out);
    }
    return out;
  }

  void add_entry(const NormalizedRecord& r) {
    // The two separators differ by one newline: render adds a newline between entries but none
    // between the prefix and the first entry, so the prefix has to bring its own blank line.
    if (entries.empty()) {
      prefix = rtrim(prefix);
      prefix += prefix.empty() ? "\n" : "\n\n---\n\n";
    } else {
      entries.back().trim_end();
      entries.back().append("\n\n---\n");
    }
    entries.push_back(Entry{new_entry_text(r), {}, {}});
    index_heading(entries.size() - 1);
  }

  // Folds a repeated record into its entry. Only occurrenceCount, lastSeenAt and the context
  // comments change; the summary, status, impact, evidence and firstSeenAt stay as they were first
  // written. With a stored count of 3 and a delta of 2, the row becomes 5 and a new comment
  // carries "+2".
  void update_entry(Entry& e, const NormalizedRecord& r) {
    // Count and rows: the first match in the entry (the comments hold no "|" or "`").
    std::optional<int64_t> old = read_count(e.head);
    // Once the entry is split, a table that stands below the context heading lies in the tail, so
    // each lookup that fails in the head is repeated there.
    if (!old && !e.comments.empty()) old = read_count(e.tail);
    const std::string count = std::to_string(add_saturating(old.value_or(0), r.occurrence_count_delta));
    if (!replace_field_in(e.head, "occurrenceCount", count) && !e.comments.empty())
      replace_field_in(e.tail, "occurrenceCount", count);
    if (!replace_field_in(e.head, "lastSeenAt", r.seen_at) && !e.comments.empty())
      replace_field_in(e.tail, "lastSeenAt", r.seen_at);

    // The first update splits the entry at its context heading, or adds that heading at the end
    // when there is none. Later updates find comments present and only push another, so head and
    // tail are split once per merge.
    if (e.comments.empty()) {
      // The context heading counts only below the optional sections, so a table value
      // that quotes it is never taken for it.
      size_t from = 0;
      if (!text::starts_with(e.head, kLayerFactsHeading)) {
        size_t p = e.head.find("\n" + std::string(kLayerFactsHeading));
        from = p == std::string::npos ? 0 : p + 1;
      }
      size_t h = e.head.find(kContextHeading, from);
      if (h != std::string::npos) {
        // The tail is copied out before the head is cut, since resize drops the text the tail
        // comes from.
        e.tail = e.head.substr(h + kContextHeading.size());
        e.head.resize(h + kContextHeading.size());
      } else {
        if (!e.head.empty() && e.head.back() != '\n') e.head.push_back('\n');
        e.head += kContextHeading;
        e.tail = "\n";
      }
    }
    // The line reads like "[seen_at] +2: signal" and is percent-encoded before it goes into an
    // HTML comment. ">" becomes "%3E", so no signal text can close the comment early, and "|" and
    // "`" are encoded too, which keeps the row patterns from matching inside it.
    std::string line = "[" + r.seen_at + "] +" + std::to_string(r.occurrence_count_delta) + ": " +
                       std::string(text::take_chars(fold_space(r.observed_signal), 220));
    std::string encoded = percent_encode(line).substr(0, 320);
    e.comments.push_back("\n<!-- auto:" + encoded + " -->");
    e.tail = rtrim(e.tail);
  }

  // The map holds indexes rather than pointers because add_entry grows the vector and may move its
  // entries. A new entry is indexed at once, so two inbox lines with the same new fingerprint give
  // one entry that is created and then updated.
  void merge(const NormalizedRecord& r) {
    auto it = by_fingerprint.find(r.fingerprint);
    if (it == by_fingerprint.end()) add_entry(r);
    else update_entry(entries[it->second], r);
  }
};

std::string ledger_rel(std::string_view type_key) {
  return std::string(kFrictionDirRel) + "/fr-" + std::string(type_key) + ".md";
}

std::string not_text(std::string_view rel) { return "blocked-with-reason(target-not-text): " + std::string(rel); }

// The text of the friction file `rel`, nullopt when there is none. A file that is there
// and is not text is refused, never read as empty; so is one that cannot even be looked
// at (its folder closed to us), with the system's reason after the refusal: it may well
// be there.
Result<std::optional<std::string>> friction_text(const workspace::WorkspaceReader& ws, const fs::path& root,
                                                 std::string_view rel) {
  const fs::path path = root / rel;
  // One read decides: a read that failed is never followed by a look that may succeed.
  file_read::FileRead r = ws.read_file(path);
  if (r.ok() && text::is_valid_utf8(r.bytes)) return std::optional<std::string>(std::move(r.bytes));
  // ELOOP is left out here, so a link loop falls through to the plain refusal below when the path
  // exists. A failure with no error number is shown as EIO.
  if (r.failure == file_read::Failure::io && r.error != ELOOP)
    return err(not_text(rel) + ": " + beneath::walk_error_text(r.error != 0 ? r.error : EIO));
  // Reached by text that is not valid UTF-8 and by other failed reads, such as a file over the
  // read limit. Only when nothing exists at the path does the caller get nullopt and may start
  // from an empty text.
  if (r.ok() || ws.exists(path)) return err(not_text(rel));
  return std::optional<std::string>();
}

// A friction file that links out of the project is never read (its lines would show in
// the diff and be copied into a ledger) nor written through.
std::optional<std::string> outside(const fs::path& root, std::string_view rel) {
  if (!hooks_project_files::leads_outside(root, rel)) return std::nullopt;
  return "blocked-with-reason(path-outside-root): " + std::string(rel);
}

Json null_or_string(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? *it : Json(nullptr);
}

}  // namespace

// The type key becomes part of a file name and the fingerprint part of a heading marker. With "/"
// excluded a key cannot name another folder, and without backticks, blanks or newlines it cannot
// break the marker. The first character must be a lowercase letter or digit, and the length is 1
// to 192 bytes.
bool is_valid_key(std::string_view key) {
  if (key.empty() || key.size() > 192) return false;
  auto lower_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_digit(key[0])) return false;
  for (char c : key.substr(1))
    if (!lower_digit(c) && c != '-' && c != '|' && c != '.' && c != '_') return false;
  return true;
}

// The view points into `value`, so it must not outlive that Json.
std::optional<std::string_view> str_field(const Json& value, std::string_view key) {
  if (const std::string* s = string_member(value, key)) return std::string_view(*s);
  return std::nullopt;
}

// Trims before it cuts, so leading blanks do not use up the limit. A missing field gives an empty
// string, and npos as the limit means no cut.
std::string trim_slice(std::optional<std::string_view> s, size_t max_chars) {
  if (!s) return {};
  return std::string(text::take_chars(text::trim(*s), max_chars));
}

// Makes a value fit one table cell: bars become colons, and line breaks fold into blanks. The cut
// comes last, so the limit counts the characters that are actually shown.
std::string cell(std::string_view s, size_t max_chars) {
  std::string bars(s);
  for (char& c : bars)
    if (c == '|') c = ':';
  std::string folded = fold_space(bars);
  return std::string(text::take_chars(text::trim(folded), max_chars));
}

// Turns one inbox object into a record with defaults filled in, or refuses it. Forbidden keys are
// checked before any field is used, and texts that could echo input are masked in the error.
// `seen_at` comes from the caller, so all lines of one merge share the same time.
Result<NormalizedRecord> normalize_record(const Json& record, std::string_view seen_at) {
  if (!record.is_object()) return err("record must be an object");
  if (auto violation = secrets::check_record_keys(record, /*automated=*/true)) return err(secrets::mask_text(*violation));
  if (auto it = record.find("schemaVersion"); it != record.end() && !is_integer_one(*it))
    return err("schemaVersion must be 1");

  NormalizedRecord r;
  r.kind = trim_slice(str_field(record, "kind"), std::string::npos);
  if (r.kind.empty()) r.kind = "friction-merge";
  if (r.kind != "observe" && r.kind != "observe-hook" && r.kind != "friction-merge")
    return err("unsupported kind: " + secrets::mask_text(r.kind));

  r.type_key = trim_slice(str_field(record, "typeKey"), std::string::npos);
  r.fingerprint = trim_slice(str_field(record, "fingerprint"), std::string::npos);
  if (!is_valid_key(r.type_key)) return err("invalid typeKey");
  if (!is_valid_key(r.fingerprint)) return err("invalid fingerprint");

  r.summary = trim_slice(str_field(record, "summary"), 800);
  r.observed_signal = trim_slice(str_field(record, "observedSignal"), 2000);
  // Only the observe kinds get a made-up summary, such as "Observed (hook): some-key". A
  // friction-merge record without a summary is refused below, even if it has an observedSignal,
  // because the signal borrows from the summary and not the other way round.
  if (r.summary.empty() && r.kind != "friction-merge") {
    auto src = str_field(record, "source");
    r.summary = "Observed (" + std::string(src ? *src : std::string_view("hook")) + "): " + r.type_key;
  }
  if (r.observed_signal.empty()) r.observed_signal = r.summary;
  if (r.summary.empty()) return err("summary required");

  r.occurrence_count_delta = 1;
  if (auto it = record.find("occurrenceCountDelta"); it != record.end() && it->is_number()) {
    double d = it->get<double>();
    // A delta that is missing, not a number, zero or negative leaves the default of 1. Fractions
    // are floored, so 2.9 counts as 2. The limit literal rounds to 2^63 as a double, so every
    // value too large for int64 is caught before the cast, which would be undefined for it.
    if (std::isfinite(d) && d > 0) {
      double f = std::floor(d);
      r.occurrence_count_delta = f >= 9223372036854775807.0 ? std::numeric_limits<int64_t>::max()
                                                             : static_cast<int64_t>(f);
    }
  }
  std::string status = trim_slice(str_field(record, "status"), std::string::npos);
  r.status = is_status(status) ? status : "observed";
  // The fallback applies only when the field is absent or not a string; a field that is present
  // but blank stays empty.
  auto or_default = [&](const char* key, size_t max, const char* fallback) {
    auto v = str_field(record, key);
    return v ? trim_slice(v, max) : std::string(fallback);
  };
  r.expected_behavior = or_default("expectedBehavior", 800, "N/A");
  r.impact = or_default("impact", 500, "unknown");
  r.follow_up_handoff = or_default("followUpHandoff", std::string::npos, "N/A");
  r.evidence_refs = trim_slice(str_field(record, "evidenceRefs"), 2000);
  // Anything but null and false sets the flag, so 0 and an empty string count as true.
  if (auto it = record.find("skillReadApproximation"); it != record.end())
    r.skill_read_approximation = !(it->is_null() || (it->is_boolean() && !it->get<bool>()));
  r.source = trim_slice(str_field(record, "source"), 120);
  r.seen_at = std::string(seen_at);
  return r;
}

// Shows what is pending and which ledgers exist. Unlike merge_change, which stops at the first bad
// line, it gives such a line its own row with a parseError or forbiddenKeyViolation mark and goes
// on.
Result<Json> report(const workspace::WorkspaceReader& ws, const fs::path& root) {
  const fs::path dir = root / kFrictionDirRel;
  const fs::path inbox = dir / "inbox.jsonl";
  // The ledgers are counted from the folder's listing: one that cannot be listed fails
  // the report before anything is read.
  auto listed = ws.list_dir(dir);
  if (!listed) return listed.failure();

  Json pending = Json::array();
  // A file over the read limit is named in its row (`error`), never counted as empty.
  file_read::FileRead inbox_read = ws.read_file(inbox);
  const bool inbox_too_large = inbox_read.failure == file_read::Failure::too_large;
  std::optional<std::string> inbox_text;
  if (inbox_read.ok() && text::is_valid_utf8(inbox_read.bytes)) inbox_text = std::move(inbox_read.bytes);
  if (auto& text = inbox_text) {
    std::string_view t = *text;
    size_t pos = 0;
    int64_t number = 0;
    while (pos <= t.size()) {
      size_t nl = t.find('\n', pos);
      std::string_view piece = t.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      pos = nl == std::string_view::npos ? t.size() + 1 : nl + 1;
      // Counted before blank lines are skipped, so `line` is the position in the file. After the
      // last piece `pos` is set past the end, which stops the loop.
      ++number;
      if (text::trim(piece).empty()) continue;
      Json row = Json::object();
      row["line"] = number;
      auto value = parse_json(piece);
      if (!value) {
        row["parseError"] = true;
      } else {
        // Lines that older versions wrote may hold a secret: it is shown masked.
        row["typeKey"] = secrets::mask_json(null_or_string(*value, "typeKey"));
        row["fingerprint"] = secrets::mask_json(null_or_string(*value, "fingerprint"));
        row["status"] = secrets::mask_json(null_or_string(*value, "status"));
        row["forbiddenKeyViolation"] =
            !value->is_object() || secrets::check_record_keys(*value, /*automated=*/true).has_value();
      }
      pending.push_back(std::move(row));
    }
  }

  Json ledgers = Json::array();
  if (ws.is_dir(dir)) {
    std::vector<std::string> names;
    for (const auto& p : *listed) {
      std::string name = p.filename().string();
      if (text::is_valid_utf8(name) && text::starts_with(name, "fr-") && text::ends_with(name, ".md"))
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    static const regex::Regex entry_line = regex::Regex::must("(?m)^## Entry:");
    for (const auto& name : names) {
      // Prefix and suffix are stripped repeatedly, so "fr-fr-a.md" gives "a". `tk` stays a view
      // into `name`, and its offset (6 here) lets the path be rebuilt around the masked key as
      // "fr-fr-" + "a" + ".md".
      std::string_view tk = name;
      while (text::starts_with(tk, "fr-")) tk.remove_prefix(3);
      while (text::ends_with(tk, ".md")) tk.remove_suffix(3);
      file_read::FileRead read = ws.read_file(dir / name);
      std::string body = read.ok() && text::is_valid_utf8(read.bytes) ? std::move(read.bytes) : std::string();
      // The path as shown is built from the masked type key: a file name made from a
      // user's text shows no secret, also where the whole path does not read as one.
      const size_t head = size_t(tk.data() - name.data());
      const std::string shown_tk = secrets::mask_text(tk);
      std::string rel = std::string(kFrictionDirRel) + "/" + name.substr(0, head) + shown_tk + name.substr(head + tk.size());
      for (char& c : rel)
        if (c == '\\') c = '/';
      rel = secrets::mask_text(rel);
      Json row = Json::object();
      row["typeKey"] = shown_tk;
      row["path"] = rel;
      row["entryCount"] = entry_line.find_all(body).size();
      if (read.failure == file_read::Failure::too_large) row["error"] = "input too large: " + rel;
      ledgers.push_back(std::move(row));
    }
  }

  Json inbox_obj = Json::object();
  inbox_obj["path"] = kInboxRel;
  inbox_obj["present"] = ws.exists(inbox);
  // The size has to be taken before `pending` is moved into the object on the next step.
  inbox_obj["pendingLines"] = pending.size();
  inbox_obj["pending"] = std::move(pending);
  if (inbox_too_large) inbox_obj["error"] = "input too large: " + std::string(kInboxRel);

  Json out = Json::object();
  out["schema"] = "vorn-friction-report/v1";
  out["mode"] = "read-only";
  out["inbox"] = std::move(inbox_obj);
  out["ledgers"] = std::move(ledgers);
  out["forbiddenKeyPolicy"] = "friction-inbox-fields/v1";
  return out;
}

// Builds the whole merge in memory and returns it as one change. An unreadable file or a single
// invalid line ends it with an error, so no partial set of writes is returned.
Result<apply::ControlledChange> merge_change(const workspace::WorkspaceReader& ws, const fs::path& root, bool consume,
                                             std::string_view seen_at) {
  if (auto o = outside(root, kInboxRel)) return err(*o);
  // An inbox that is there but cannot be read is never read as empty (and never emptied).
  auto inbox_text = friction_text(ws, root, kInboxRel);
  if (!inbox_text) return inbox_text.failure();
  std::string_view t = *inbox_text ? std::string_view(**inbox_text) : std::string_view();

  // Each ledger is read once, when its first line turns up, and later lines for it work on the
  // copy in memory. Reading it again would lose the merges made so far. The ordered map also gives
  // the writes a fixed order by path.
  std::map<std::string, Ledger> working;
  int64_t line_count = 0;
  size_t pos = 0;
  while (pos <= t.size()) {
    size_t nl = t.find('\n', pos);
    std::string_view piece = t.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? t.size() + 1 : nl + 1;
    if (text::trim(piece).empty()) continue;
    ++line_count;
    Json value;
    std::string error;
    if (!parse_json(piece, value, error)) return err("invalid inbox JSON: " + error);
    auto record = normalize_record(value, seen_at);
    if (!record) return record.failure();
    std::string rel = ledger_rel(record->type_key);
    auto it = working.find(rel);
    if (it == working.end()) {
      // Must come before the read, since friction_text itself does not look at where a link leads.
      // The type key has passed is_valid_key by now, so `rel` is a plain name in the friction
      // folder.
      if (auto o = outside(root, rel)) return err(*o);
      auto current = friction_text(ws, root, rel);
      if (!current) return current.failure();
      it = working.emplace(rel, Ledger::parse(*current ? **current : new_ledger_text(record->type_key))).first;
    }
    it->second.merge(*record);
  }

  apply::ControlledChange change;
  change.action = "friction.merge";
  change.project_root = root;
  // Trimming first and adding one newline makes each ledger end in exactly one, however many
  // merges it has been through.
  for (const auto& [rel, ledger] : working) change.writes.push_back({rel, rtrim(ledger.render()) + "\n"});
  // Emptying the inbox is listed after the ledgers that take over its lines. Without `consume` the
  // lines stay, and another merge would count them again.
  if (consume) change.writes.push_back({std::string(kInboxRel), ""});
  Json pre = Json::object();
  pre["id"] = "inbox-lines-valid";
  pre["status"] = "passed";
  pre["lineCount"] = line_count;
  change.preconditions.push_back(std::move(pre));
  change.validation_handoff = {std::string(kHandoff)};
  change.rollback_note = "restore fr-*.md from snapshot; if --consume was used, replay inbox from audit before re-merge";
  change.schema = "vorn-friction-merge/v1";
  return change;
}

// Converts a packet into the inbox line that normalize_record will accept later. Only the fields
// named here are carried over, and sanitizedEvidence becomes evidenceRefs. The delta is fixed at
// 1, so a packet cannot set its own count.
Result<Json> packet_to_merge_line(const Json& packet) {
  if (!packet.is_object()) return err("packet must be an object");
  // A refusal names the offending key, which is itself masked should it look like a secret.
  if (auto violation = secrets::check_record_keys(packet, /*automated=*/false)) return err(secrets::mask_text(*violation));
  auto ver = packet.find("packetVersion");
  if (ver == packet.end() || !is_integer_one(*ver)) return err("packet.packetVersion must be 1");

  std::string type_key = trim_slice(str_field(packet, "typeKey"), std::string::npos);
  std::string fingerprint = trim_slice(str_field(packet, "fingerprint"), std::string::npos);
  std::string method = trim_slice(str_field(packet, "generalizableMethod"), 600);
  std::string summary = trim_slice(str_field(packet, "summary"), 600);
  std::string signal = trim_slice(str_field(packet, "observedSignal"), 1400);
  // The first non-empty of method, summary and signal wins, with a fixed text as the last resort.
  // The summary is therefore never empty, and the line cannot fail the "summary required" check at
  // merge.
  std::string headline = !method.empty()    ? method
                         : !summary.empty() ? summary
                         : !signal.empty()  ? signal
                                            : std::string("Friction packet intake");
  std::string status = trim_slice(str_field(packet, "status"), std::string::npos);
  if (!is_status(status)) status = "observed";
  if (signal.empty()) signal = std::string(text::take_chars(headline, 800));
  auto or_default = [&](const char* key, size_t max, const char* fallback) {
    auto v = str_field(packet, key);
    return v ? trim_slice(v, max) : std::string(fallback);
  };
  auto packet_id = str_field(packet, "packetId");

  Json line = Json::object();
  line["schemaVersion"] = 1;
  line["kind"] = "friction-merge";
  line["typeKey"] = type_key;
  line["fingerprint"] = fingerprint;
  line["summary"] = headline;
  line["observedSignal"] = signal;
  line["expectedBehavior"] = or_default("expectedBehavior", 600, "N/A");
  line["impact"] = or_default("impact", 500, "unknown");
  line["status"] = status;
  line["followUpHandoff"] = or_default("followUpHandoff", std::string::npos, "discourse");
  line["evidenceRefs"] = trim_slice(str_field(packet, "sanitizedEvidence"), 900);
  line["occurrenceCountDelta"] = 1;
  line["source"] = "packet:" + std::string(packet_id ? *packet_id : std::string_view("anonymous"));

  if (!is_valid_key(type_key)) return err("packet.typeKey invalid");
  if (!is_valid_key(fingerprint)) return err("packet.fingerprint invalid");
  // The finished line gets the same automated check that normalize_record runs. A line refused
  // there would block the whole inbox at merge, so it is turned away before it is stored.
  if (auto violation = secrets::check_record_keys(line, /*automated=*/true)) return err(secrets::mask_text(*violation));
  return line;
}

// The change carries the complete inbox text, old lines plus the new one, because a write replaces
// the file. An inbox that exists but cannot be read must end in an error here, or its lines would
// be overwritten.
Result<apply::ControlledChange> append_change(const workspace::WorkspaceReader& ws, const fs::path& root,
                                              const Json& packet) {
  auto line = packet_to_merge_line(packet);
  if (!line) return line.failure();
  if (auto o = outside(root, kInboxRel)) return err(*o);
  auto current = friction_text(ws, root, kInboxRel);
  if (!current) return current.failure();
  std::string text = current->value_or("");
  // The new line always starts a line of its own.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  // JSON escapes a newline inside a string value, so the record stays on one line and the
  // line-by-line readers see it whole.
  text += dump_compact(*line) + "\n";

  apply::ControlledChange change;
  change.action = "friction.append";
  change.project_root = root;
  change.writes.push_back({std::string(kInboxRel), std::move(text)});
  Json pre = Json::object();
  pre["id"] = "packet-valid";
  pre["status"] = "passed";
  change.preconditions.push_back(std::move(pre));
  change.validation_handoff = {std::string(kHandoff)};
  change.rollback_note = "remove the appended inbox line (last line); see audit for line hash";
  change.schema = "vorn-friction-append/v1";
  return change;
}

}  // namespace vorn::hooks_friction
