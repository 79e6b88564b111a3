// Terminology governance checks and their report.
#include "core/research/terminology.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "core/beneath.hpp"
#include "core/file_read.hpp"
#include "core/json_scan.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace vorn::research_terminology {

namespace {

// These paths are relative to the project root and use forward slashes. The same text is joined to
// the root for lookups and printed in messages, so changing one changes both the file read and the
// report.
constexpr const char* kReadme = "docs/research/README.md";
constexpr const char* kLedger = "docs/research/terminology-candidates.jsonl";
constexpr const char* kSignals = "docs/research/Terminology/fixtures/terminology-signals.valid.jsonl";
constexpr const char* kSchema = "docs/research/terminology-signals.schema.json";
constexpr const char* kHandoffReport = "docs/research/Terminology/handoff-report.md";
// Order matters: check_research_handoff picks its marker tests by position, with R-VORN-0010 at 0,
// R-VORN-0011 at 1 and R-VORN-0016 at 2. A reordered list would test the wrong document for each
// marker.
const std::array<const char*, 3> kResearchDocs = {
    "docs/research/R-VORN-0010-vorn-terminology-glossary-draft-2026-05-11.md",
    "docs/research/R-VORN-0011-canonical-and-layering-terminology-draft-2026-05-11.md",
    "docs/research/R-VORN-0016-terminology-runtime-tooling-greenfield-research-2026-05-11.md",
};

std::string ln(uint64_t line) { return "line " + std::to_string(line) + ": "; }

// The comparison is exact and case-sensitive: with "plugin" in the list, "Plugin" is not found.
bool in_list(std::initializer_list<const char*> list, const std::string& s) {
  for (const char* x : list)
    if (s == x) return true;
  return false;
}

}  // namespace

// ---- shared helpers ----------------------------------------------------------

namespace {

// The text of the project file `rel`, nothing when it cannot be read as text. A file
// that is there and is not taken for a missing one sets `problem` to the error line that
// reports it: "input too large: {rel}" over the read limit, "read-failed: {rel}: {system
// text}" for a read that failed.
std::optional<std::string> read_project_text(const workspace::WorkspaceReader& reader, const fs::path& root,
                                             const std::string& rel, std::string& problem) {
  file_read::FileRead r = reader.read_file(root / rel);
  // Cleared on each call, so a caller can pass the same string again without seeing the problem of
  // an earlier file.
  problem.clear();
  if (r.failure == file_read::Failure::too_large) problem = "input too large: " + rel;
  if (r.failure == file_read::Failure::io) problem = beneath::read_failure(rel, r.error).message;
  // Bytes that are not valid UTF-8 give nothing and leave `problem` empty, just as a missing file
  // does. A caller that gets nothing must therefore look at `problem` before choosing its own
  // message.
  if (!r.ok() || !text::is_valid_utf8(r.bytes)) return std::nullopt;
  // A member of a local object is not moved implicitly on return; without the explicit move the
  // whole file content would be copied.
  return std::move(r.bytes);
}

}  // namespace

// Collects the records that parse, each with its line number, and appends an error for each line
// that does not. A bad line does not end the walk, so one call reports them all. An empty result
// can mean an empty file or an unreadable one; `errors` tells them apart.
std::vector<JsonlRecord> parse_jsonl(const workspace::WorkspaceReader& reader, const fs::path& root,
                                     const std::string& rel, std::vector<std::string>& errors) {
  std::vector<JsonlRecord> out;
  std::string problem;
  auto body = read_project_text(reader, root, rel, problem);
  if (!body) {
    errors.push_back(!problem.empty() ? problem : "missing terminology candidate ledger: " + rel);
    return out;
  }
  uint64_t n = 0;
  for (auto piece : text::split(*body, "\n")) {
    ++n;
    if (text::trim(piece).empty()) continue;
    // The scanner builds the same value faster; the reader is asked again only for the
    // message of a line that does not parse.
    if (auto v = json_scan::parse(piece)) {
      out.push_back({n, std::move(*v)});
      continue;
    }
    Json v;
    std::string message;
    if (parse_json(piece, v, message)) {
      // The second reader has the last word: a line that the scanner turned down but this reader
      // accepts is kept as a record, not reported.
      out.push_back({n, std::move(v)});
    } else {
      errors.push_back(rel + ":" + std::to_string(n) + ": invalid JSON: " + message);
    }
  }
  return out;
}

// Turns a caller's path into the form the checks join to the root: "\docs\a.md" becomes
// "docs/a.md" and "//" becomes "". Leading slashes have to go because joining an absolute path to
// `root` would replace the root. Segments such as ".." are left as they are.
std::string normalize_rel(std::string_view s) {
  std::string out = text::replace_all(s, "\\", "/");
  size_t i = out.find_first_not_of('/');
  return i == std::string::npos ? "" : out.substr(i);
}

bool scheme_prefixed(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
  return i > 0 && i < s.size() && s[i] == ':';
}

// Three outcomes: a failure when the README could not be read, false when it has no text to read
// or holds no matching link, and true at the first match. Callers must test for the failure before
// using the bool.
Result<bool> markdown_links_to(const workspace::WorkspaceReader& reader, const fs::path& root,
                               const std::string& target) {
  // Group 1 is what stands between the parentheses, up to the first closing one. The bracketed
  // link text must hold at least one character.
  static const auto link = regex::Regex::must(R"(\[[^\]]+\]\(([^)]+)\))");
  auto read = workspace::read_text_or_failure(reader, root / kReadme, kReadme);
  if (!read) return read.failure();
  const auto& body = *read;
  if (!body) return false;
  // Links in the README are relative to its own directory, while `target` is relative to the root.
  // Both are brought to normalized paths under `root` before comparing, so
  // "./terminology-candidates.jsonl" in the README equals the target
  // "docs/research/terminology-candidates.jsonl".
  const fs::path base = root / "docs/research";
  const fs::path wanted = paths::lexically_normal(root / target, paths::LeadingParent::drop);
  for (const auto& m : link.find_all(*body)) {
    std::string_view t = text::trim(m.str(1));
    // Cuts the anchor: "a.md#terms" gives "a.md". With no '#' the find yields npos and substr
    // keeps the whole text. A pure anchor such as "#terms" becomes empty and is skipped on the
    // next line.
    std::string_view part = t.substr(0, t.find('#'));
    if (part.empty() || scheme_prefixed(part)) continue;
    if (paths::lexically_normal(base / fs::path(std::string(part)), paths::LeadingParent::drop) == wanted) return true;
  }
  return false;
}

// Appends the error of a research README that does not link `target`; a README that could
// not be read is its read error, appended once.
void expect_readme_link(const workspace::WorkspaceReader& reader, const fs::path& root, const std::string& target,
                        std::vector<std::string>& errors) {
  auto links = markdown_links_to(reader, root, target);
  if (!links) {
    // check_authority can call this four times for the same README, once for the ledger and once
    // per research document. Comparing the error text keeps a single read failure from filling the
    // list. This works per list, so another check still reports it in its own.
    if (std::find(errors.begin(), errors.end(), links.error()) == errors.end()) errors.push_back(links.error());
  } else if (!*links) {
    errors.push_back(std::string(kReadme) + " must link to " + target);
  }
}

// ---- candidate authority -------------------------------------------------------

bool is_source_type(const std::string& s) {
  return in_list({"conversation", "research", "pr", "route", "skill", "reference", "companion", "manual"}, s);
}

// "both" and "unknown" are valid scopes that the layer comparison in check_authority does not
// restrict; that comparison acts on "plugin" and "project".
bool is_scope(const std::string& s) { return in_list({"plugin", "project", "both", "unknown"}, s); }

// The order is a contract. The Field constants index into this list and bit i of
// Candidate::present stands for element i, so inserting or moving a name means updating Field too.
// Missing members are also reported in this order.
const std::array<const char*, 15>& candidate_fields() {
  static const std::array<const char*, 15> fields = {
      "candidateId",     "status",         "createdAt",          "updatedAt",       "sourceType",
      "sourceRefs",      "observedPhrase", "normalizedCandidate", "trigger",        "frictionSummary",
      "noiseAssessment", "potentialAuthority", "scopeGuess",     "recommendedNextAction", "notes"};
  return fields;
}

namespace {

// Positions in candidate_fields() of the members whose values the checks read.
enum Field : int {
  kCandidateId = 0,
  kStatus = 1,
  // Positions 2 and 3, createdAt and updatedAt, have no constant because their presence is checked
  // but their values are not.
  kSourceType = 4,
  kSourceRefs = 5,
  kObservedPhrase = 6,
  kNormalizedCandidate = 7,
  kPotentialAuthority = 11,
  kScopeGuess = 12,
  kNextAction = 13,
};

// Fills a Candidate from the reader's events for one line, keeping only what the checks
// read; nested values are walked over. Works with either reader's event interface.
class CandidateScan {
 public:
  // A scan serves a single line and writes straight into the given Candidate, which must be fresh
  // and outlive it. Nothing resets depth_, field_ or in_authority_ when parsing begins, so reusing
  // a scan after a failed parse would carry over stale state.
  explicit CandidateScan(Candidate& c) : c_(c) {}

  // Handlers return true to let the parser go on. Null, booleans, numbers and binary all pass
  // nullptr, so the record keeps "not a string" without saying which kind it was.
  bool null() { return scalar(nullptr); }
  bool boolean(bool) { return scalar(nullptr); }
  bool number_integer(int64_t) { return scalar(nullptr); }
  bool number_unsigned(uint64_t) { return scalar(nullptr); }
  bool number_float(double, const std::string&) { return scalar(nullptr); }
  bool string(std::string& s) { return scalar(&s); }
  bool binary(Json::binary_t&) { return scalar(nullptr); }
  bool start_object(size_t) {
    // Set when the root itself is an object. For a line such as [1] or 7 the flag stays false, the
    // record is still kept, and check_authority can report that it must be an object.
    if (depth_ == 0) c_.object = true;
    else if (depth_ == 1) member(nullptr, false);
    else if (depth_ == 2 && in_authority_) c_.authority.emplace_back();
    ++depth_;
    return true;
  }
  // Trace for "potentialAuthority":["a",7,{"x":"b"}]: the array starts at depth 1 and sets
  // in_authority_, "a" is stored at depth 2, 7 and the object each store an empty slot, and "b" at
  // depth 3 is ignored. The slots matter because check_authority reports one error for each empty
  // one.
  bool start_array(size_t) {
    if (depth_ == 1) {
      // member() runs first so that entries of an earlier potentialAuthority are cleared before
      // those of this array arrive.
      member(nullptr, true);
      in_authority_ = field_ == kPotentialAuthority;
    } else if (depth_ == 2 && in_authority_) {
      c_.authority.emplace_back();
    }
    ++depth_;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    // Names inside nested values are ignored; otherwise a nested "status" would be taken for the
    // record's own.
    if (depth_ != 1) return true;
    // Reset before the search, so the value of an unknown member falls to the default case in
    // member() instead of overwriting the previous known field.
    field_ = -1;
    for (size_t i = 0; i < names().size(); ++i) {
      if (k == names()[i]) {
        field_ = static_cast<int>(i);
        // The bit records that the name occurred, whatever its value: "status": null sets bit 1
        // and is not reported as missing. With all 15 names present the mask is 32767.
        c_.present |= 1u << i;
        break;
      }
    }
    return true;
  }
  // False ends the parse as failed. The error details are dropped because read_candidate_ledger
  // gets its message from parse_json.
  bool parse_error(size_t, const std::string&, const Json::exception&) { return false; }

 private:
  Candidate& c_;
  size_t depth_ = 0;
  int field_ = -1;
  bool in_authority_ = false;

  // The required names with their lengths, so that most of them are told apart by length.
  static const std::array<std::string_view, 15>& names() {
    // Built once, on first use. The views point at the string literals of candidate_fields(),
    // which live as long as the program, so they do not dangle.
    static const std::array<std::string_view, 15> n = [] {
      std::array<std::string_view, 15> a;
      for (size_t i = 0; i < a.size(); ++i) a[i] = candidate_fields()[i];
      return a;
    }();
    return n;
  }

  bool scalar(std::string* s) {
    // At depth 1 the value belongs to the current member; at depth 2 it counts only inside
    // potentialAuthority. A scalar at the root or deeper down matches neither branch and leaves no
    // trace.
    if (depth_ == 1) member(s, false);
    else if (depth_ == 2 && in_authority_) c_.authority.push_back(s ? std::optional<std::string>(*s) : std::nullopt);
    return true;
  }
  bool close() {
    // Coming back to depth 1 means the top-level value has ended. Closing an object nested in the
    // authority array goes from 3 to 2 and keeps the flag, so later elements are still collected.
    if (--depth_ == 1) in_authority_ = false;
    return true;
  }
  // The value of the current top-level member: a string's text, or nothing for another
  // kind; `array` tells whether it is an array. It replaces what an earlier member of the
  // same name gave.
  void member(std::string* s, bool array) {
    auto text = [&] { return s ? std::optional<std::string>(*s) : std::nullopt; };
    switch (field_) {
      case kCandidateId: c_.candidate_id = text(); break;
      case kStatus: c_.status = text(); break;
      case kSourceType: c_.source_type = text(); break;
      case kObservedPhrase: c_.observed_phrase = text(); break;
      case kNormalizedCandidate: c_.normalized_candidate = text(); break;
      case kScopeGuess: c_.scope_guess = text(); break;
      case kNextAction: c_.next_action = text(); break;
      case kSourceRefs: c_.source_refs_array = array; break;
      case kPotentialAuthority:
        c_.authority_array = array;
        c_.authority.clear();
        break;
      // Takes the fields that are checked for presence alone, such as createdAt and notes, and the
      // -1 of an unknown name.
      default: break;
    }
  }
};

}  // namespace

// Result shared by check_authority and check_route_lifecycle. `rel` holds the normalized path and
// is the name used in messages and for resolving targets; `errors` holds the read failure or the
// lines that did not parse, while the other lines still become records.
CandidateLedger read_candidate_ledger(const workspace::WorkspaceReader& reader, const fs::path& root,
                                      const std::string& ledger_in) {
  CandidateLedger c;
  c.rel = normalize_rel(ledger_in);
  std::string problem;
  auto body = read_project_text(reader, root, c.rel, problem);
  if (!body) {
    c.errors.push_back(!problem.empty() ? problem : "missing terminology candidate ledger: " + c.rel);
    return c;
  }
  uint64_t n = 0;
  for (auto piece : text::split(*body, "\n")) {
    ++n;
    if (text::trim(piece).empty()) continue;
    // Only the members the checks read are kept; the reader is asked again only for the
    // message of a line that does not parse.
    Candidate rec;
    rec.line = n;
    {
      CandidateScan scan(rec);
      if (json_scan::sax_parse(piece, scan)) {
        c.records.push_back(std::move(rec));
        continue;
      }
    }
    Json v;
    std::string message;
    if (parse_json(piece, v, message)) {
      // Starts from a new Candidate because the failed scan may have filled `rec` partly. Its
      // authority entries or presence bits would otherwise mix with those of the second pass.
      Candidate again;
      again.line = n;
      CandidateScan scan(again);
      // The result is not tested: parse_json has just accepted the same text, and this pass exists
      // to fill `again`.
      json_scan::library_sax_parse(piece, &scan);
      c.records.push_back(std::move(again));
    } else {
      c.errors.push_back(c.rel + ":" + std::to_string(n) + ": invalid JSON: " + message);
    }
  }
  return c;
}

// Convenience form that reads the ledger itself. report() uses the other overload so that one read
// serves two checks.
Findings check_authority(const workspace::WorkspaceReader& reader, const fs::path& root, const std::string& ledger_in) {
  return check_authority(reader, root, read_candidate_ledger(reader, root, ledger_in));
}

Findings check_authority(const workspace::WorkspaceReader& reader, const fs::path& root,
                         const CandidateLedger& candidates) {
  // Needs exactly three digits: "TC-VORN-042" passes, "TC-VORN-42" and "TC-VORN-0042" do not.
  static const auto id_re = regex::Regex::must(R"(^TC-VORN-[0-9]{3}$)", regex::kNoUcp);
  const auto& fields = candidate_fields();
  Findings f;
  const std::string& ledger = candidates.rel;
  const auto& records = candidates.records;
  // Starts with the ledger's own errors, so lines that did not parse are reported ahead of the
  // record findings.
  f.errors = candidates.errors;
  expect_readme_link(reader, root, ledger, f.errors);
  for (const char* doc : kResearchDocs) {
    // A document that is absent is passed over without an error, since there is nothing to link
    // to; check_research_handoff is the check that reports it as missing.
    auto there = reader.present(root / doc);
    if (!there) f.errors.push_back(there.error());
    else if (*there) expect_readme_link(reader, root, doc, f.errors);
  }

  // Targets are written relative to the directory of the ledger, not to the root. For a ledger in
  // docs/research, "../../skills/x/SKILL.md" resolves to "skills/x/SKILL.md" under the root.
  const fs::path ledger_dir = root / fs::path(ledger).parent_path();
  // The layer of an authority target ("research", "project", "plugin" or "unknown"), or
  // nothing when it does not exist inside the project; a look that failed is its error.
  auto target_layer = [&](std::string_view t) -> Result<std::optional<std::string>> {
    fs::path resolved = paths::lexically_normal(ledger_dir / fs::path(std::string(t)), paths::LeadingParent::drop);
    const auto rest = paths::under(root, resolved, paths::RelForm::names);
    std::string rel = normalize_rel(rest.value_or(""));
    // A target outside the root is answered as not existing, before the file system is asked about
    // it.
    if (!rest || (rel.size() >= 2 && text::starts_with(rel, ".."))) return std::optional<std::string>{};
    auto there = reader.present(resolved);
    if (!there) return there.failure();
    if (!*there) return std::optional<std::string>{};
    std::string layer = "unknown";
    // The research prefix must be tested before "docs/", which it also begins with; in the other
    // order research files would count as project layer and the final-Authority error would not be
    // raised.
    if (text::starts_with(rel, "docs/research/")) layer = "research";
    else if (text::starts_with(rel, "docs/")) layer = "project";
    else {
      // The trailing slash in each prefix keeps a sibling such as "skills-old/a.md" from counting
      // as plugin. A path that matches no prefix and none of the three root file names stays
      // "unknown", which none of the layer tests reject.
      for (const char* pre : {"skills/", "rules/", "reference/", "scripts/", "hooks/", "mcp/", "commands/",
                              ".codex-plugin/", ".cursor-plugin/"})
        if (text::starts_with(rel, pre)) layer = "plugin";
      if (rel == "package.json" || rel == "AGENTS.md" || rel == "README.md") layer = "plugin";
    }
    return std::optional<std::string>(std::move(layer));
  };
  // Failed lookups are kept as well as layers, so a target that cannot be examined is not tried
  // again for later records. The transparent std::less<> lets find() take a string_view without
  // building a string.
  std::map<std::string, Result<std::optional<std::string>>, std::less<>> layers;
  for (const Candidate& rec : records) {
    const std::string L = ln(rec.line);
    if (!rec.object) {
      f.errors.push_back(L + "record must be an object");
      continue;
    }
    for (size_t i = 0; i < fields.size(); ++i)
      if (!(rec.present & (1u << i))) f.errors.push_back(L + "missing required field " + fields[i]);
    // Value tests run when the member held a string. For an absent member the loop above has
    // already added an error, so no second one about its format follows.
    if (rec.candidate_id && !id_re.is_match(*rec.candidate_id)) f.errors.push_back(L + "candidateId must match TC-VORN-###");
    auto enum_check = [&](const char* key, const std::optional<std::string>& s,
                          std::initializer_list<const char*> allowed) {
      if (s && !in_list(allowed, *s)) f.errors.push_back(L + "invalid " + key + " " + *s);
    };
    enum_check("status", rec.status, {"candidate", "noise-candidate", "accepted-for-draft", "rejected", "superseded"});
    if (rec.source_type && !is_source_type(*rec.source_type))
      f.errors.push_back(L + "invalid sourceType " + *rec.source_type);
    if (rec.scope_guess && !is_scope(*rec.scope_guess)) f.errors.push_back(L + "invalid scopeGuess " + *rec.scope_guess);
    enum_check("recommendedNextAction", rec.next_action,
               {"draft-entry", "ask-maintainer", "ignore", "split-feature", "capture", "unknown"});
    if (!rec.source_refs_array) f.errors.push_back(L + "sourceRefs must be an array");
    // Without an array there are no entries to walk, so the record ends at this point. An absent
    // member gives two errors, one for the missing field and one for the kind.
    if (!rec.authority_array) {
      f.errors.push_back(L + "potentialAuthority must be an array");
      continue;
    }
    // An absent status or action becomes "", which equals none of the names compared below, so
    // such a record does not escape the warning.
    const std::string status = rec.status.value_or("");
    const std::string action = rec.next_action.value_or("");
    if (rec.authority.empty()) {
      // An empty list is a warning, not an error, because a candidate may still be waiting for its
      // authority. Records marked as noise, rejected or to be ignored are not expected to get one
      // and stay silent.
      if (status != "noise-candidate" && status != "rejected" && action != "ignore")
        f.warnings.push_back(L + "no potentialAuthority yet; semantic completion remains report-only");
      continue;
    }
    const std::string scope = rec.scope_guess.value_or("");
    for (const auto& e : rec.authority) {
      if (!e || text::trim(*e).empty()) {
        f.errors.push_back(L + "potentialAuthority entries must be non-empty strings");
        continue;
      }
      const std::string& entry = *e;
      std::string_view t = text::trim(entry);
      // Trimmed again because cutting the anchor can leave a blank: "../../rules/a.md #use" gives
      // "../../rules/a.md". `entry` stays whole so that messages show what the ledger says.
      t = text::trim(t.substr(0, t.find('#')));
      // A bare anchor or a URL-like target has no path to look up, so it gets no existence or
      // layer test.
      if (t.empty() || scheme_prefixed(t)) continue;
      // The layer of a target depends on its text alone; the ledger names the same few
      // targets many times, so each is resolved and looked up once.
      auto known = layers.find(t);
      // The map stores its own copy of the text, since `t` is a view into the record. Keys are the
      // cut form, so "a.md#x" and "a.md#y" share one lookup.
      if (known == layers.end()) known = layers.emplace(std::string(t), target_layer(t)).first;
      if (!known->second) {
        // This error carries no line prefix, so every record naming the same target would repeat
        // the identical text; the search keeps one.
        if (std::find(f.errors.begin(), f.errors.end(), known->second.error()) == f.errors.end())
          f.errors.push_back(known->second.error());
        continue;
      }
      const std::optional<std::string>& layer_of = *known->second;
      if (!layer_of) {
        f.errors.push_back(L + "potentialAuthority target does not exist: " + entry);
        continue;
      }
      const std::string& layer = *layer_of;
      // Raised whatever the scope. The two scope tests below cannot add to it, because they look
      // for the project and plugin layers; scopes "both" and "unknown" trigger neither of them.
      if (layer == "research") f.errors.push_back(L + "Research file cannot be final Authority: " + entry);
      if (scope == "plugin" && layer == "project")
        f.errors.push_back(L + "plugin scope cannot use project-layer Authority: " + entry);
      if (scope == "project" && layer == "plugin")
        f.errors.push_back(L + "project scope cannot use plugin-layer Authority: " + entry);
    }
  }
  return f;
}

// ---- signal schema ---------------------------------------------------------------

Findings check_signal_schema(const workspace::WorkspaceReader& reader, const fs::path& root,
                             const std::string& signals_in, const std::string& schema_in) {
  static const auto id_re = regex::Regex::must(R"(^TS-VORN-[0-9]{3}$)", regex::kNoUcp);
  static const auto statement = regex::Regex::must(R"((?i)not glossary Authority|not .*Authority|not .*SSOT)");
  // Words may be parted by any white space and in any letter case, so "Raw  messages" matches. The
  // word boundaries keep "draw messages" from matching.
  static const std::array<regex::Regex, 3> telemetry = {
      regex::Regex::must(R"((?i)\bfull\s+(conversation|transcript|telemetry)\b)"),
      regex::Regex::must(R"((?i)\braw\s+(conversation|messages|transcript)\b)"),
      regex::Regex::must(R"((?i)\bprivate\s+transcript\b)"),
  };
  // This list serves twice: each name is required, and a name outside it is reported as unknown. A
  // new signal member has to be added to it or every signal that uses it fails.
  static const std::array<const char*, 10> fields = {"signalId",          "status",        "observedAt",
                                                      "surface",           "observedPhrase", "contextSummary",
                                                      "recommendedAction", "privacyLevel",  "retention",
                                                      "sourceRefs"};
  // None of these names is in `fields`, so a record carrying "rawMessages" gets two errors: the
  // forbidden-field one and the unknown-field one.
  static const std::array<const char*, 6> forbidden = {"rawMessages",       "fullTelemetry",    "rawConversation",
                                                       "fullConversation", "messageTranscript", "privateTranscript"};
  Findings f;
  const std::string signals = normalize_rel(signals_in);
  const std::string schema = normalize_rel(schema_in);
  auto schema_there = reader.present(root / schema);
  if (!schema_there) f.errors.push_back(schema_there.error());
  else if (!*schema_there) f.errors.push_back("missing terminology signal schema: " + schema);
  expect_readme_link(reader, root, schema, f.errors);
  expect_readme_link(reader, root, signals, f.errors);
  auto schema_read = workspace::read_text_or_failure(reader, root / schema, schema);
  if (!schema_read && *schema_there) f.errors.push_back(schema_read.error());
  if (auto body = schema_read ? *schema_read : std::nullopt) {
    if (auto doc = parse_json(*body)) {
      // Both texts stay empty when the schema is not a JSON object, so the statement test below
      // fails and the schema is reported.
      std::string desc, title;
      if (doc->is_object()) {
        desc = string_member_or(*doc, "description");
        title = string_member_or(*doc, "title");
      }
      // Title and description are tested as one text, so the statement may stand in either.
      if (!statement.is_match(desc + " " + title))
        f.errors.push_back(schema + ": must state signals are non-authoritative");
      // Follows properties, surface, enum. If a step is absent or of another kind the flag stays
      // false and no error is raised; a flag is used so that a repeated value gives one error.
      bool bad_surface = false;
      if (doc->is_object()) {
        auto props = doc->find("properties");
        if (props != doc->end() && props->is_object()) {
          auto surface = props->find("surface");
          if (surface != props->end() && surface->is_object()) {
            auto en = surface->find("enum");
            if (en != surface->end() && en->is_array())
              for (const auto& item : *en)
                if (item.is_string() && item.get<std::string>() == "full-conversation-telemetry") bad_surface = true;
          }
        }
      }
      if (bad_surface) f.errors.push_back(schema + ": full-conversation-telemetry must not be an allowed surface");
    }
  }
  auto records = parse_jsonl(reader, root, signals, f.errors);
  for (const auto& rec : records) {
    const Json& v = rec.value;
    const std::string L = ln(rec.line);
    if (!v.is_object()) {
      f.errors.push_back(L + "signal must be an object");
      continue;
    }
    // A separate pass ahead of the others, so that forbidden members are listed before missing and
    // unknown ones.
    for (auto it = v.begin(); it != v.end(); ++it)
      for (const char* k : forbidden)
        if (it.key() == k) f.errors.push_back(L + "forbidden full-telemetry field " + it.key());
    for (const char* k : fields)
      if (!v.contains(k)) f.errors.push_back(L + "missing required field " + k);
    for (auto it = v.begin(); it != v.end(); ++it) {
      bool known = false;
      for (const char* k : fields) known = known || it.key() == k;
      if (!known) f.errors.push_back(L + "unknown field " + it.key());
    }
    if (auto it = v.find("signalId"); it != v.end() && it->is_string() && !id_re.is_match(it->get<std::string>()))
      f.errors.push_back(L + "signalId must match TS-VORN-###");
    // An absent value or one that is not a string returns without an error; absence has been
    // reported by the required-field loop.
    auto enum_check = [&](const char* key, std::initializer_list<const char*> allowed) {
      auto it = v.find(key);
      if (it == v.end() || !it->is_string()) return;
      std::string s = it->get<std::string>();
      if (!in_list(allowed, s)) f.errors.push_back(L + "invalid " + key + " " + s);
    };
    enum_check("status", {"observed", "noise-signal", "candidate-signal", "rejected", "superseded"});
    // "full-conversation-telemetry" is not in this list, so a signal that names it is rejected
    // whatever the schema file allows.
    enum_check("surface", {"fixture", "local-file-scan", "explicit-user-summary"});
    enum_check("recommendedAction", {"append-candidate", "invoke-add-term", "ask-maintainer", "ignore", "capture",
                                     "split-feature", "unknown"});
    enum_check("privacyLevel", {"fixture", "public-local-file-reference", "low-sensitive-user-summary"});
    enum_check("retention", {"ephemeral-fixture", "research-evidence", "discard-after-review"});
    // An absent sourceRefs gives two errors, this one and the missing-field one above. An empty
    // array gives this one alone.
    auto refs = v.find("sourceRefs");
    if (refs == v.end() || !refs->is_array() || refs->empty())
      f.errors.push_back(L + "sourceRefs must be a non-empty array");
    // Each pattern that matches adds its own copy of the message: "private transcript, raw
    // messages" matches two and gives two errors.
    if (auto cs = v.find("contextSummary"); cs != v.end() && cs->is_string())
      for (const auto& re : telemetry)
        if (re.is_match(cs->get<std::string>()))
          f.errors.push_back(L + "contextSummary must be summary-only, not full telemetry");
  }
  return f;
}

// ---- research handoff -------------------------------------------------------------

std::vector<std::string> check_research_handoff(const workspace::WorkspaceReader& reader, const fs::path& root) {
  // With (?s) the dot also matches line feeds, so the two parts may be far apart in the document.
  // Their order counts: the term must come first and its status after it.
  static const auto r3 = regex::Regex::must(R"((?s)Canonical.+adopted-in-feature-draft)");
  static const auto r4 = regex::Regex::must(R"((?s)术语捕捉器.+research-only)");
  static const auto r5 = regex::Regex::must(R"((?s)Legacy vs Canonical 路径对照.+explicitly-excluded)");
  static const auto r6 = regex::Regex::must(R"(`status`: `(adopted-by-feature-draft|implemented-by-feature)`)");
  const std::array<const char*, 4> files = {kResearchDocs[0], kResearchDocs[1], kResearchDocs[2], kHandoffReport};
  std::vector<std::string> errors;
  for (const char* p : files) {
    auto there = reader.present(root / p);
    if (!there) errors.push_back(there.error());
    else if (!*there) errors.push_back(std::string("missing required file: ") + p);
  }
  // Stops before the files are read, so a missing file is reported once and not also through each
  // marker it would have held.
  if (!errors.empty()) return errors;
  // Runs parallel to `files`: t[0] to t[2] are the research documents and t[3] is the handoff
  // report. The marker tests below depend on these positions.
  std::array<std::string, 4> t;
  for (size_t i = 0; i < 4; ++i) {
    std::string problem;
    // A file that is not valid UTF-8 sets no problem and becomes empty text, so it shows up
    // through its missing markers.
    t[i] = read_project_text(reader, root, files[i], problem).value_or("");
    if (!problem.empty()) errors.push_back(problem);
  }
  // A file over the read limit, or one that could not be read, is not checked for its markers.
  if (!errors.empty()) return errors;
  // Tests are independent: a failed one adds its label and the next still runs, so a single call
  // lists all missing markers.
  auto check = [&](bool ok, const char* label) {
    if (!ok) errors.push_back(std::string(label) + ": expected marker not found");
  };
  check(text::contains(t[0], "R-VORN-0011-canonical-and-layering-terminology-draft-2026-05-11.md"), "R010 links R011");
  check(text::contains(t[0], "R-VORN-0016-terminology-runtime-tooling-greenfield-research-2026-05-11.md"),
        "R010 links R016");
  check(r3.is_match(t[1]), "R011 has adopted static terms");
  check(r4.is_match(t[1]), "R011 keeps tooling research-only");
  check(r5.is_match(t[1]), "R011 keeps legacy exclusions explicit");
  check(r6.is_match(t[2]), "R016 adopted or implemented by feature");
  check(text::contains(t[2], "F-VORN-087-terminology-governance-infrastructure-draft.md"), "R016 points to F087");
  check(text::contains(t[3], "Canonical / 规范"), "Report lists included static term");
  check(text::contains(t[3], "S-VORN-0006"), "Report lists tooling handoff");
  check(text::contains(t[3], "Legacy vs Canonical 路径对照"), "Report preserves exclusions");
  check(text::contains(t[3], "not glossary Authority"), "Report is not authority");
  return errors;
}

// ---- route lifecycle ----------------------------------------------------------------

RouteLifecycle check_route_lifecycle(const workspace::WorkspaceReader& reader, const fs::path& root,
                                     const std::string& ledger_in) {
  return check_route_lifecycle(read_candidate_ledger(reader, root, ledger_in));
}

namespace {

// What the owner of an authority target checks before a candidate changes it.
const Json& checklist_of(std::string_view owner) {
  // The lists are static and handed out by reference, so they are built once and the result stays
  // valid for the caller. Three plain strings in braces make a JSON array.
  static const Json router = {"review routes.yaml keyword contract", "add/update router matrix case if route changes",
                              "run route coverage spotcheck"};
  static const Json skill = {"review skill name/trigger/reporting-template impact",
                             "use skill-evolution before editing Skill contract",
                             "consider route coverage if trigger text changes"};
  static const Json capture = {"use capture before promoting reusable wording",
                               "keep Research as evidence, not Authority", "handoff to owner document if accepted"};
  if (owner == "router-sync") return router;
  if (owner == "skill-evolution") return skill;
  // Serves "capture" and is also the fallback, so a new owner added in check_route_lifecycle would
  // get this list until it has its own branch.
  return capture;
}

}  // namespace

RouteLifecycle check_route_lifecycle(const CandidateLedger& candidates) {
  // Exactly one directory between: "skills/router/SKILL.md" matches, "skills/router/x/SKILL.md"
  // does not.
  static const auto skill_md = regex::Regex::must(R"(^skills/[^/]+/SKILL\.md$)");
  RouteLifecycle out;
  // Copied, not moved, because the ledger is const and shared with check_authority.
  out.findings.errors = candidates.errors;
  for (const Candidate& rec : candidates.records) {
    // Malformed records are passed over silently; check_authority is the check that reports them.
    if (!rec.object || !rec.authority_array) continue;
    for (const auto& e : rec.authority) {
      if (!e) continue;
      const std::string& entry = *e;
      std::string_view t = text::trim(entry);
      t = text::trim(t.substr(0, t.find('#')));
      // The owner is found from the text alone, with no file system lookup, so a target that does
      // not exist can still give a handoff. Leading "../" steps and slashes are dropped:
      // "../../skills/router/routes.yaml" becomes "skills/router/routes.yaml".
      std::string c = text::replace_all(t, "\\", "/");
      while (text::starts_with(c, "../")) c.erase(0, 3);
      size_t lead = c.find_first_not_of('/');
      c = lead == std::string::npos ? "" : c.substr(lead);
      if (c.empty()) continue;
      const char* owner = nullptr;
      // Must come before the skill test: "x/skills/router/routes.yaml" also contains "/skills/"
      // and would otherwise go to skill-evolution.
      if (c == "skills/router/routes.yaml" || text::ends_with(c, "/skills/router/routes.yaml")) owner = "router-sync";
      else if (skill_md.is_match(c) || text::contains(c, "/skills/")) owner = "skill-evolution";
      else if (text::starts_with(c, "reference/") || text::starts_with(c, "rules/") ||
               text::starts_with(c, "commands/"))
        owner = "capture";
      // Targets that belong to no owner, such as those under docs/, need no handoff and are left
      // out.
      if (!owner) continue;
      // Members are appended in report order: the object is built once, never searched.
      Json h(Json::value_t::object);
      reserve_members(h, 8);
      append_new_member(h, "line", rec.line);
      append_new_member(h, "candidateId", rec.candidate_id ? *rec.candidate_id : "line-" + std::to_string(rec.line));
      // Takes the observed phrase, then the normalized candidate, then an empty string, so the
      // member is present in each handoff.
      append_new_member(h, "observedPhrase", rec.observed_phrase        ? *rec.observed_phrase
                                             : rec.normalized_candidate ? *rec.normalized_candidate
                                                                        : std::string());
      append_new_member(h, "authority", entry);
      append_new_member(h, "owner", owner);
      append_new_member(h, "checklist", checklist_of(owner));
      append_new_member(h, "mode", "report-only");
      out.handoffs.push_back(std::move(h));
    }
  }
  // This warning also appears when the ledger could not be read; the errors copied above then give
  // the cause.
  if (out.handoffs.empty()) out.findings.warnings.push_back("no route/skill/capture lifecycle handoff candidates found");
  return out;
}

// ---- report ---------------------------------------------------------------------------

Json report(const workspace::WorkspaceReader& reader, const fs::path& root) {
  // The candidate ledger is read once for the two checks that look at it.
  const CandidateLedger candidates = read_candidate_ledger(reader, root, kLedger);
  Findings authority = check_authority(reader, root, candidates);
  Findings signal = check_signal_schema(reader, root, kSignals, kSchema);
  std::vector<std::string> handoff = check_research_handoff(reader, root);
  RouteLifecycle route = check_route_lifecycle(candidates);

  // The counts must be taken before the lists are moved into the report below; a moved-from vector
  // no longer has a dependable size. Ledger errors are held by both the authority and the
  // lifecycle check, so one line that does not parse adds 2.
  size_t errors = authority.errors.size() + signal.errors.size() + handoff.size() + route.findings.errors.size();
  size_t warnings = authority.warnings.size() + signal.warnings.size() + route.findings.warnings.size();

  Json r = Json::object();
  r["reportId"] = "terminology-governance";
  r["mode"] = "read-only";
  r["summary"] = Json::object();
  // Errors alone decide the status: 0 errors and 3 warnings is "pass" with hardFail false.
  r["summary"]["status"] = errors == 0 ? "pass" : "fail";
  r["summary"]["errorCount"] = errors;
  r["summary"]["warningCount"] = warnings;
  r["summary"]["hardFail"] = errors > 0;

  Json checks = Json::object();
  Json a = Json::object();
  a["id"] = "terminology-authority";
  a["ledger"] = kLedger;
  a["errors"] = std::move(authority.errors);
  a["warnings"] = std::move(authority.warnings);
  checks["authority"] = std::move(a);
  Json s = Json::object();
  s["id"] = "terminology-signal-schema";
  s["schema"] = kSchema;
  s["signals"] = kSignals;
  s["errors"] = std::move(signal.errors);
  s["warnings"] = std::move(signal.warnings);
  checks["signalSchema"] = std::move(s);
  Json h = Json::object();
  h["id"] = "terminology-research-handoff";
  // Names the files in the order check_research_handoff reads them; a change to its list has to be
  // repeated in this one.
  h["files"] = {kResearchDocs[0], kResearchDocs[1], kResearchDocs[2], kHandoffReport};
  h["errors"] = std::move(handoff);
  checks["researchHandoff"] = std::move(h);
  Json l = Json::object();
  l["id"] = "terminology-route-lifecycle";
  l["ledger"] = kLedger;
  l["mode"] = "report-only";
  // The vector becomes a JSON array, and an empty one gives [] rather than null, so readers can
  // walk it without a test.
  l["handoffs"] = Json(std::move(route.handoffs));
  l["errors"] = std::move(route.findings.errors);
  l["warnings"] = std::move(route.findings.warnings);
  checks["routeLifecycle"] = std::move(l);
  r["checks"] = std::move(checks);
  return r;
}

}  // namespace vorn::research_terminology
