/*
 * Checks HIR-QAP documents and a project's decision folders, gathering problems as findings that
 * report_of turns into one report. A document passes through its schema first and then through the
 * question rules, whose severity depends on the gate flag and on the document's own thread. The
 * tree checks read file contents through Confined. The writeback audit indexes the Features, loads
 * the exemptions, judges each Feature, and then compares the receipts in each decision folder with
 * the Feature of the same name, so the index must be complete before either later step runs.
 */
#include "core/hirqap/validate.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/beneath.hpp"
#include "core/file_read.hpp"
#include "core/hirqap/schema.hpp"
#include "core/json_patch.hpp"
#include "core/json_scan.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace vorn::hirqap_validate {

namespace {

const char* const kExemptionsRel = "assets/reference/hir-qap-writeback-exemptions.json";

// ---- reading JSON values that may be of any type ----

const Json* member(const Json& v, const char* key) {
  // Values that are not objects give null, so callers can probe input of unknown shape without
  // testing it first. The pointer refers into `v` and must not outlive it.
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// A key whose value is JSON null still counts as present.
bool present(const Json& v, const char* key) { return member(v, key) != nullptr; }

// Takes the pointer from member() or nested() directly, null included. A string of blanks passes,
// since only the length matters.
bool is_nonempty_string(const Json* v) { return v && v->is_string() && !v->get_ref<const std::string&>().empty(); }

bool is_string_eq(const Json* v, std::string_view s) { return v && v->is_string() && v->get_ref<const std::string&>() == s; }

// Null when either key is missing, and also when the value under `a` is not an object.
const Json* nested(const Json& v, const char* a, const char* b) {
  const Json* x = member(v, a);
  return x ? member(*x, b) : nullptr;
}

const regex::Regex& sequential_pattern() {
  // `Q02-B` and `Q02-B1` match; `Q2-B` has too few digits and a bare `B` lacks the prefix.
  static const regex::Regex r = regex::Regex::must("^Q[0-9]{2}-[A-Z][0-9]*$");
  return r;
}

const regex::Regex& batch_pattern() {
  // `B` and `B12` match. `Q02-B` does not, because no hyphen is allowed.
  static const regex::Regex r = regex::Regex::must("^[A-Z][0-9]*$");
  return r;
}

constexpr std::string_view kError = "error";
constexpr std::string_view kWarning = "warning";
constexpr std::string_view kInfo = "info";
constexpr std::string_view kNonWeakening = "hir-qap-non-weakening";

// Only errors decide the status: five warnings and no error give `pass` with `warnings` 5. Info
// findings stay in the list but are counted in neither total.
Json report_of(std::string_view name, const std::vector<Json>& findings) {
  size_t errors = 0;
  size_t warnings = 0;
  for (const Json& f : findings) {
    const Json* level = member(f, "level");
    if (is_string_eq(level, kError)) ++errors;
    else if (is_string_eq(level, kWarning)) ++warnings;
  }
  Json r = Json::object();
  r["report"] = name;
  r["status"] = errors > 0 ? "fail" : "pass";
  r["findings"] = Json::array();
  for (const Json& f : findings) r["findings"].push_back(f);
  r["summary"] = Json::object();
  r["summary"]["errors"] = errors;
  r["summary"]["warnings"] = warnings;
  return r;
}

// Goes through finding_json so that messages are masked before they reach a report.
std::vector<Json> to_json(std::vector<Finding> findings) {
  std::vector<Json> out;
  out.reserve(findings.size());
  for (Finding& f : findings) out.push_back(finding_json(std::move(f)));
  return out;
}

// ---- reading the file system confined to the project root ----

// Paths under one project root, read through the project's confined reader: a path that
// resolves outside the root counts as absent, so a link out of the tree is never followed.
class Confined {
 public:
  explicit Confined(const fs::path& root) : reader_(root) {
    std::error_code ec;
    // canonical() needs an existing path. When the root is missing, `ok_` stays false and
    // resolve() gives nothing for any path.
    root_ = fs::canonical(root, ec);
    ok_ = !ec;
  }

  // The resolved form of `p` when it lies inside the root.
  std::optional<fs::path> resolve(const fs::path& p) const {
    if (!ok_) return std::nullopt;
    std::error_code ec;
    // The weak form resolves links in the part of the path that exists and accepts a missing tail,
    // so a path need not exist to be judged.
    fs::path c = fs::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    // Compares whole path components, not characters: with root `/a/b`, the path `/a/bc` is
    // outside although its text begins the same. Reaching the end of the root means that all its
    // components matched.
    auto [r, _] = std::mismatch(root_.begin(), root_.end(), c.begin(), c.end());
    if (r != root_.end()) return std::nullopt;
    return c;
  }

  bool is_dir(const fs::path& p) const { return reader_.is_dir(p); }
  // Whether anything is at `p`; a look that failed is the reader's read-failed error.
  Result<bool> present(const fs::path& p) const { return reader_.present(p); }

  // The bytes of a regular file inside the root, or why there are none.
  file_read::FileRead read(const fs::path& p) const { return reader_.read_file(p); }

  // Whole contents of a regular file inside the root that is valid UTF-8, nothing when
  // there is none; a read that failed is read_text_or_failure's error, naming `shown`.
  Result<std::optional<std::string>> read_text_or_failure(const fs::path& p, const fs::path& shown) const {
    return workspace::read_text_or_failure(reader_, p, shown);
  }

  // Entries of a directory inside the root, as `p` joined with each name, in byte order
  // of the names; empty when there is none, the reader's error when it cannot be listed.
  Result<std::vector<fs::path>> list(const fs::path& p) const {
    auto listed = reader_.list_names(p);
    if (!listed) return listed.failure();
    std::vector<std::string>& names = *listed;
    // Sorting makes the order of findings, and which of two Features with one id wins, depend on
    // file names and not on the order the directory yields them.
    std::sort(names.begin(), names.end());
    std::vector<fs::path> out;
    out.reserve(names.size());
    for (const std::string& n : names) out.push_back(p / n);
    return out;
  }

 private:
  workspace::LocalFs reader_;
  fs::path root_;
  bool ok_ = false;
};

// The part of a name after its last dot; none when the only dot is the first character.
bool has_json_extension(const fs::path& p) {
  const std::string name = p.filename().native();
  // `a.json` qualifies; `.json`, `a.JSON` and `a.json.bak` do not.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == "json";
}

}  // namespace

Json finding_json(Finding f) {
  Json j = Json::object();
  j["level"] = std::string(f.level);
  j["code"] = std::string(f.code);
  j["ruleId"] = std::string(f.rule_id);
  // The message can quote ids and other text from the document, so it is masked here, the one
  // place where findings become JSON.
  j["message"] = secrets::mask_text(f.message);
  return j;
}

// ---- question rules ----

std::vector<Finding> validate_question_rules(const Json& doc, bool gate) {
  // A missing or non-array `options` is read as an empty list. The counting rules then report
  // `found 0`, while the per-option loops have nothing to report. The static gives the reference
  // below an object that outlives the call.
  static const Json kNoOptions = Json::array();
  const Json* opts_member = member(doc, "options");
  const Json& options = opts_member && opts_member->is_array() ? *opts_member : kNoOptions;
  const bool gate_thread = is_string_eq(member(doc, "thread"), "gate");
  // An absent mode is treated as sequential-gate, so the rules for that mode apply to it as well.
  const std::string mode = string_member_or(doc, "interactionMode", "sequential-gate");
  // A broken rule is an error only when the caller asks for gating and the document's thread is
  // `gate`; with just one of the two it is a warning and the report can still pass. Rules 8, 17
  // and 18 ignore this level and are warnings in every case.
  const std::string_view L = gate && gate_thread ? kError : kWarning;
  const Json* advisor = member(doc, "advisorRecommendation");
  const std::string recommended = advisor ? string_member_or(*advisor, "recommendedOptionId") : "";
  // True only when `advisor` is not null, which is what lets rule 9b dereference it without
  // another test.
  const bool recommend = advisor && is_string_eq(member(*advisor, "status"), "recommend");

  // Null for an option whose id is missing or not a string. The rules about ids skip such an
  // option, while the rules about its content still apply and name it `?`.
  auto id_of = [](const Json& opt) -> const std::string* {
    const Json* id = member(opt, "id");
    return id && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
  };
  auto shown = [&](const Json& opt) { return id_of(opt) ? *id_of(opt) : std::string("?"); };
  auto count_posture = [&](std::string_view posture) {
    size_t n = 0;
    for (const Json& o : options)
      if (is_string_eq(member(o, "posture"), posture)) ++n;
    return n;
  };

  std::vector<Finding> out;
  auto add = [&](std::string_view level, std::string_view code, std::string_view rule, std::string message) {
    out.push_back(Finding{level, code, rule, std::move(message)});
  };

  // 1, 2
  if (size_t n = count_posture("break-accepted"); n != 1)
    add(L, "hir-qap-exactly-one-break-accepted", "hir-qap-exactly-one-break-accepted",
        "Expected exactly one posture=break-accepted, found " + std::to_string(n));
  // Outside a gate thread the number of defer options is not checked.
  if (gate_thread) {
    if (size_t n = count_posture("defer"); n != 1)
      add(L, "hir-qap-defer-when-gate", "hir-qap-defer-when-gate",
          "thread=gate requires exactly one defer option, found " + std::to_string(n));
  }
  // 3
  {
    std::unordered_set<std::string> seen;
    for (const Json& o : options) {
      const std::string* id = id_of(o);
      if (!id) continue;
      // The first use of an id is accepted and each repeat is reported, so three options that
      // share one id give two findings.
      if (!seen.insert(*id).second)
        add(L, "hir-qap-unique-option-ids", "hir-qap-unique-option-ids", "Duplicate option id `" + *id + "`");
    }
  }
  // 4, 5
  if (recommend) {
    // A `recommend` status without an id leaves `recommended` empty, which normally matches no
    // option. The reference is then reported as not in options, and the loop below exempts none of
    // them.
    const bool found = std::any_of(options.begin(), options.end(), [&](const Json& o) {
      const std::string* id = id_of(o);
      return id && *id == recommended;
    });
    if (!found)
      add(L, "hir-qap-recommendation-ref", "hir-qap-recommendation-ref",
          "recommendedOptionId `" + recommended + "` not in options");
    // The recommended option has nothing to be compared with and is skipped. An option without a
    // usable id cannot be the recommended one, so it must explain its difference too.
    for (const Json& o : options) {
      const std::string* id = id_of(o);
      if (id && *id == recommended) continue;
      if (!is_nonempty_string(nested(o, "analysis", "diffFromRecommended")))
        add(L, "hir-qap-diff-from-recommended", "hir-qap-diff-from-recommended",
            "Option `" + shown(o) + "` missing analysis.diffFromRecommended");
    }
  }
  // 6
  if (gate_thread) {
    // Only the presence of the key is tested; its value is not looked at.
    for (const Json& o : options)
      if (!present(o, "telos"))
        add(L, "hir-qap-gate-telos-required", "hir-qap-gate-telos-required",
            "thread=gate requires telos on option `" + shown(o) + "`");
  }
  // 7
  {
    // Every mode other than batch-clarification, unknown ones included, is held to the sequential
    // pattern. The id `B` therefore passes in batch-clarification and is reported elsewhere.
    const regex::Regex& pattern = mode == "batch-clarification" ? batch_pattern() : sequential_pattern();
    for (const Json& o : options) {
      const std::string* id = id_of(o);
      if (id && !pattern.is_match(*id))
        add(L, "hir-qap-id-pattern-by-mode", "hir-qap-id-pattern-by-mode",
            "Option id `" + *id + "` does not match interactionMode `" + mode + "` pattern");
    }
  }
  // 8
  if (options.size() < 3)
    add(kWarning, "hir-qap-skill-min-options-advisory", "hir-qap-skill-min-options-advisory",
        "C1 discipline: target >=3 options, found " + std::to_string(options.size()));
  // 9a, 9b
  if (!recommend)
    add(L, "hir-qap-non-weakening-advisor-recommend", kNonWeakening,
        "non-weakening: advisorRecommendation.status must be recommend");
  else if (!is_nonempty_string(member(*advisor, "rationale")))
    add(L, "hir-qap-non-weakening-advisor-rationale", kNonWeakening,
        "non-weakening: advisorRecommendation.rationale must be non-empty");
  // 10
  for (const char* key : {"background", "meaning"})
    if (!is_nonempty_string(member(doc, key)))
      add(L, "hir-qap-non-weakening-required-shape", kNonWeakening,
          std::string("non-weakening: `") + key + "` must be non-empty");
  // 11, 12, 13
  for (const Json& o : options) {
    // Title and summary are reported one by one, so an option lacking both gives two findings. The
    // analysis and pros/cons checks below each give one finding for their pair, whether one half
    // or both are missing.
    for (const char* key : {"title", "summary"})
      if (!is_nonempty_string(member(o, key)))
        add(L, "hir-qap-non-weakening-option-body", kNonWeakening,
            "non-weakening: option `" + shown(o) + "` missing `" + key + "`");
    if (!is_nonempty_string(nested(o, "analysis", "fitWhen")) || !is_nonempty_string(nested(o, "analysis", "impact")))
      add(L, "hir-qap-non-weakening-option-analysis", kNonWeakening,
          "non-weakening: option `" + shown(o) + "` missing analysis.fitWhen/impact");
    const Json* pros = member(o, "pros");
    const Json* cons = member(o, "cons");
    // Each list must be a non-empty array; a plain string in its place is treated as missing.
    if (!(pros && pros->is_array() && !pros->empty()) || !(cons && cons->is_array() && !cons->empty()))
      add(L, "hir-qap-non-weakening-option-pros-cons", kNonWeakening,
          "non-weakening: option `" + shown(o) + "` requires non-empty pros and cons");
  }
  // 14
  const bool has_prompt = is_nonempty_string(member(doc, "freeformSupplementPrompt"));
  // Either of the two is enough for rule 14. Rule 19 uses the same flags but wants both when no
  // tool status is given.
  const Json* mechanism = nested(doc, "delivery", "confirmationMechanism");
  const bool has_mechanism = mechanism && mechanism->is_string();
  if (!has_prompt && !has_mechanism)
    add(L, "hir-qap-non-weakening-markdown-fallback", kNonWeakening,
        "non-weakening: freeformSupplementPrompt or delivery.confirmationMechanism required for Markdown fallback");
  // 15
  if (gate_thread && mode != "sequential-gate")
    add(L, "hir-qap-non-weakening-sequential-gate", kNonWeakening,
        "non-weakening: thread=gate requires interactionMode=sequential-gate, found `" + mode + "`");
  // 16
  if (mode == "sequential-gate") {
    // A badly formed id in this mode is reported twice, here and by rule 7, under different codes
    // and rule ids. Anyone counting findings per option must allow for that.
    for (const Json& o : options) {
      const std::string* id = id_of(o);
      if (id && !sequential_pattern().is_match(*id))
        add(L, "hir-qap-non-weakening-option-namespace", kNonWeakening,
            "non-weakening: sequential-gate option id `" + *id + "` must use Qnn-X namespace");
    }
  }
  // 17, 18
  if (const Json* ctx = member(doc, "changePostureContext"); ctx && ctx->is_string()) {
    const std::string& context = ctx->get_ref<const std::string&>();
    if (context == "break-accepted") {
      // Only the first break-accepted option is considered. If it has no string id, or no such
      // option exists, this stays empty, any recommended id counts as a mismatch, and the message
      // shows `?`.
      std::optional<std::string> break_id;
      for (const Json& o : options) {
        if (is_string_eq(member(o, "posture"), "break-accepted")) {
          if (const std::string* id = id_of(o)) break_id = *id;
          break;
        }
      }
      // Reads the id itself and not `recommended`, so that an absent id can be told from an empty
      // one and raises no warning. The advisor's status plays no part: an id given with a status
      // other than `recommend` is compared too.
      const Json* rec = advisor ? member(*advisor, "recommendedOptionId") : nullptr;
      if (rec && rec->is_string() && (!break_id || *break_id != rec->get_ref<const std::string&>()))
        add(kWarning, "hir-qap-posture-context-recommendation", "hir-qap-posture-context-alignment",
            "changePostureContext=break-accepted but recommendedOptionId `" + rec->get<std::string>() +
                "` is not the break-accepted option `" + break_id.value_or("?") + "`");
    } else if (context == "dual-track" || context == "migrate-forward") {
      // The context value doubles as the posture to look for: `dual-track` with options that are
      // only break-accepted and defer gives one warning. Unlike the break-accepted case, the
      // recommendation is not compared.
      if (count_posture(context) == 0)
        add(kWarning, "hir-qap-posture-context-option-missing", "hir-qap-posture-context-alignment",
            "changePostureContext=" + context + " but no option has posture=" + context);
    }
  }
  // 19
  if (gate_thread) {
    // Any non-empty status text is enough. Without it, a gate question that has only a freeform
    // prompt satisfies rule 14 but is reported here.
    const bool structured = is_nonempty_string(nested(doc, "delivery", "structuredChoiceToolStatus"));
    if (!structured && !(has_prompt && has_mechanism))
      add(L, "hir-qap-structured-choice-priority", "hir-qap-structured-choice-priority",
          "thread=gate requires delivery.structuredChoiceToolStatus or freeformSupplementPrompt with "
          "delivery.confirmationMechanism (structured-choice or Markdown fallback)");
  }
  return out;
}

// ---- documents ----

std::vector<Finding> validate_document(const Json& doc, bool gate) {
  std::vector<Finding> out;
  const bool question_shape = present(doc, "questionId") && present(doc, "options");
  // schema_for also picks the question schema for such a document, because its question test comes
  // first. This finding names the mixing of the two kinds, whatever the schema then says.
  if (question_shape && present(doc, "answers"))
    out.push_back(Finding{kError, "hir-qap-non-weakening-gate-boundary", kNonWeakening,
                          "non-weakening: canonical Question must not contain receipt-only `answers` field"});
  if (auto s = hirqap_schema::validate_value(doc); !s) {
    out.push_back(Finding{kError, "schema-violation", "hir-qap-schema", s.error()});
    // A question goes on to the rules even after a schema error, since they tolerate members of
    // any type, and one run can then show both kinds of problem. Other documents stop here with
    // the schema error alone.
    if (!question_shape) return out;
  }
  auto append = [&](std::vector<Finding> more) {
    for (Finding& f : more) out.push_back(std::move(f));
  };
  if (question_shape) {
    append(validate_question_rules(doc, gate));
  } else if (present(doc, "questions")) {
    // Reached only for a schema-valid session, whose `questions` is a non-empty array.
    for (const Json& q : doc["questions"]) append(validate_question_rules(q, gate));
  } else if (!present(doc, "answers")) {
    // Reached by a document that passed the question schema yet lacks `questionId` or `options`. A
    // valid receipt matches none of the branches and gets no rule findings.
    append(validate_question_rules(doc, gate));
  }
  return out;
}

Json validate_value(const Json& document, bool gate) { return report_of("hir-qap", to_json(validate_document(document, gate))); }

Result<Json> validate_text(std::string_view text, bool gate) {
  Json doc;
  std::string error;
  // Text that does not parse is a failed Result, with no report at all. validate_tree instead
  // turns the same fault into a finding, because a tree check must still deliver a report.
  if (!parse_json(text, doc, error)) return err("Invalid JSON: " + error);
  return validate_value(doc, gate);
}

Json validate_tree(const fs::path& root, bool gate) {
  static constexpr std::string_view kFixture = "fixtures/hir-qap/question-lifecycle-q01.json";
  const std::string name = gate ? "hir-qap-gate" : "hir-qap";
  const fs::path path = root / kFixture;

  // A fixture that is there but cannot be checked must not pass as if it were absent.
  auto unusable = [&](const std::string& reason) {
    // The finding is an error whatever `gate` says, so the report's status is `fail`.
    return report_of(name, {finding_json(Finding{kError, "schema-violation", "hir-qap-schema",
                                                 "fixture " + std::string(kFixture) + ": " + reason})});
  };
  std::error_code ec;
  // Looks at the link itself and not its target, so a dangling link counts as something that is
  // there and is rejected further down instead of passing as absent.
  const fs::file_status st = fs::symlink_status(path, ec);
  // Only a fixture that is not there passes; one that could not be looked at cannot be checked.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return unusable("cannot be read: " + ec.message());
  // Absence can show up as an error code or as a not-found status, so both are tested. The empty
  // findings list gives a passing report.
  if (ec || !fs::exists(st)) return report_of(name, {});
  const Confined confined(root);
  auto resolved = confined.resolve(path);
  if (!resolved) return unusable("resolves outside the project root");
  if (!fs::is_regular_file(*resolved, ec)) return unusable("not a regular file");
  // The shared reader: never blocks, never reads past the input cap, and names why a
  // read failed (a file that grew past the cap, or a system error).
  auto read = confined.read(path);
  // The outcome is judged again from the read itself, because the file may have changed since the
  // checks above.
  if (read.failure == file_read::Failure::outside_root) return unusable("resolves outside the project root");
  if (!read.ok()) {
    if (read.failure == file_read::Failure::too_large) return unusable("cannot be read: input too large");
    if (read.failure == file_read::Failure::not_regular) return unusable("not a regular file");
    // EIO stands in when the reader gives no error number; strerror(0) would describe a success.
    return unusable(std::string("cannot be read: ") + std::strerror(read.error ? read.error : EIO));
  }
  const std::string& bytes = read.bytes;
  if (!text::is_valid_utf8(bytes)) return unusable("not UTF-8 text");
  Json doc;
  std::string error;
  if (!parse_json(bytes, doc, error)) return unusable("not JSON: " + error);
  return report_of(name, to_json(validate_document(doc, gate)));
}

// ---- writeback audit ----

Result<WritebackExemptions> load_exemptions(const fs::path& root) {
  WritebackExemptions ex;
  const Confined confined(root);
  auto read = confined.read_text_or_failure(root / kExemptionsRel, kExemptionsRel);
  if (!read) return read.failure();
  const std::optional<std::string>& text = *read;
  // With no exemptions text, three finished or parked statuses are exempt by default, and a
  // missing decision folder is an error.
  if (!text) {
    ex.grandfather_statuses = {"delivered", "superseded", "deferred"};
    ex.missing_decision_dir_is_error = true;
    return ex;
  }
  auto doc = parse_json(*text);
  // A file that does not parse exempts no status and switches both folder flags off, so damaging
  // the file cannot widen the exemptions. The fault itself is not reported from here.
  if (!doc) {
    ex.designed_without_decision_dir = false;
    ex.draft_without_decision_dir = false;
    ex.missing_decision_dir_is_error = true;
    return ex;
  }
  auto texts = [](const Json* arr, std::set<std::string>& into) {
    if (!arr || !arr->is_array()) return;
    for (const Json& v : *arr)
      if (v.is_string()) into.insert(v.get<std::string>());
  };
  if (const Json* policy = member(*doc, "policy"); policy && policy->is_object()) {
    // Once the file parses, the three default statuses above are not added: a list holding only
    // `delivered` does not bring in `deferred`.
    texts(member(*policy, "grandfatherStatuses"), ex.grandfather_statuses);
    if (const Json* b = member(*policy, "designedWithoutDecisionDir"); b && b->is_boolean())
      ex.designed_without_decision_dir = b->get<bool>();
    if (const Json* b = member(*policy, "draftWithoutDecisionDir"); b && b->is_boolean())
      ex.draft_without_decision_dir = b->get<bool>();
    // Assigned whenever a policy object exists. A policy that leaves the severity out, or gives
    // anything but `error`, turns missing folders into warnings.
    ex.missing_decision_dir_is_error = is_string_eq(member(*policy, "postCutoverMissingReceiptSeverity"), "error");
  }
  // Read outside the policy block, so explicit ids count even in a file without a policy.
  texts(member(*doc, "explicitFeatureIds"), ex.explicit_feature_ids);
  return ex;
}

bool references_receipt(const Json& feature) {
  // Whatever value is found at this path counts as a reference. The confirmation below is the
  // second place to look and counts only as text that mentions the field name.
  if (json_patch::find(feature, "/sections/options-telos/items/hirQapReceiptRef")) return true;
  const Json* confirmation = json_patch::find(feature, "/sections/decision-summary/items/userConfirmation");
  return confirmation && confirmation->is_string() &&
         text::contains(confirmation->get_ref<const std::string&>(), "hirQapReceiptRef");
}

bool is_legacy_writeback_exempt(const Json& feature, std::string_view feature_id, const WritebackExemptions& ex,
                                bool has_receipt_json) {
  // A Feature that points to a receipt is not exempt, even if its id or status is listed, so an
  // exemption cannot hide a broken reference.
  if (references_receipt(feature)) return false;
  const std::string status = string_member_or(feature, "status");
  // Listed ids and statuses are exempt even when receipt files exist. The designed and draft
  // exemptions further down end as soon as the folder holds a receipt JSON.
  if (ex.explicit_feature_ids.count(std::string(feature_id))) return true;
  if (ex.grandfather_statuses.count(status)) return true;
  if (status == "designed" && ex.designed_without_decision_dir && !has_receipt_json) return true;
  if (status == "draft" && ex.draft_without_decision_dir && !has_receipt_json) return true;
  return false;
}

namespace {

// The option id that a selected id stands for, given the Feature's option ids.
std::optional<std::string> normalised_option_id(const std::string& selected, const std::vector<std::string>& ids) {
  auto is_id = [&](std::string_view s) { return std::find(ids.begin(), ids.end(), s) != ids.end(); };
  if (is_id(selected)) return selected;
  // Takes what follows the last dash: `Q02-B` gives `B`. Only tails of one or two characters
  // count, so `fast` in `option-b-fast` is not tried as an id.
  const size_t dash = selected.rfind('-');
  const std::string tail = dash == std::string::npos ? selected : selected.substr(dash + 1);
  if (tail.size() < 3 && is_id(tail)) return tail;
  const std::string lowered = text::to_lower(selected);
  // Looks for a one-character id inside a descriptive selection, ignoring case. With ids `A` and
  // `B`, `option-b-fast` contains `option-b` and `b-fast` starts with `b-`, so both give `B`. The
  // first id in the Feature's order that fits wins.
  for (const std::string& id : ids) {
    if (id.size() != 1) continue;
    const std::string lid = text::to_lower(id);
    if (text::contains(lowered, "option-" + lid) || text::starts_with(lowered, lid + "-")) return id;
  }
  return std::nullopt;
}

// Whether the folder's answers (or, with answers present, the decision summary) confirm
// the Feature's recommended option.
bool confirms(const Json& feature, const std::string& recommended, const std::vector<Json>& answers) {
  // These ids serve only the normalising step; an exact match below works even when the Feature
  // lists no options.
  std::vector<std::string> ids;
  if (const Json* options = json_patch::find(feature, "/sections/options-telos/items/options"); options && options->is_array())
    for (const Json& o : *options)
      if (const Json* id = member(o, "id"); id && id->is_string()) ids.push_back(id->get<std::string>());

  const std::string option_label = "Option " + recommended;
  // One confirming answer is enough, whatever the others selected. An answer without a string
  // `selectedOptionId` is passed over entirely, its title included.
  for (const Json& a : answers) {
    const Json* sel = member(a, "selectedOptionId");
    if (!sel || !sel->is_string()) continue;
    const std::string& s = sel->get_ref<const std::string&>();
    if (s == recommended) return true;
    // An empty optional compares unequal to any string, so a selection that cannot be mapped
    // simply fails to confirm.
    if (normalised_option_id(s, ids) == recommended) return true;
    const Json* title = member(a, "selectedOptionTitle");
    if (title && title->is_string() && text::starts_with(title->get_ref<const std::string&>(), option_label)) return true;
  }
  // The decision summary is the Feature's own text, so it can support a recorded answer but cannot
  // replace one.
  if (answers.empty()) return false;
  for (const char* key : {"/sections/decision-summary/items/decision", "/sections/decision-summary/items/userConfirmation",
                          "/sections/decision-summary/items/rationale"}) {
    const Json* v = json_patch::find(feature, key);
    if (v && v->is_string() && text::contains(v->get_ref<const std::string&>(), option_label)) return true;
  }
  return false;
}

}  // namespace

Result<Json> validate_writeback_tree(const workspace::WorkspaceReader& /*workspace*/, const fs::path& root) {
  // Failures are handled at two levels from here on. A directory that cannot be listed ends the
  // audit with an error and drops the findings so far; a single file that cannot be read becomes a
  // finding, and the audit goes on.
  const Confined confined(root);
  const fs::path decision_root = root / "docs/.vorn/decision";
  std::vector<Json> findings;
  auto add = [&](std::string_view level, std::string_view code, std::string_view rule, std::string message) {
    findings.push_back(finding_json(Finding{level, code, rule, std::move(message)}));
  };
  // A file that is there and could not be read fails the report, never passes as absent.
  auto read_failed = [&](const fs::path& p, int e) {
    add(kError, "read-failed", "hir-qap-writeback", beneath::read_failure(paths::rel(root, p), e).message);
  };

  // Feature index by id; a later file with the same id replaces an earlier one.
  std::map<std::string, Json> features;
  // Listed whether or not it looks like a folder: one that cannot even be looked at (its
  // parent closed to us) is the reader's error, not a project without Features.
  const fs::path draft = root / "docs/.vorn/draft";
  {
    auto listed = confined.list(draft);
    if (!listed) return listed.failure();
    for (const fs::path& entry : *listed) {
      if (!has_json_extension(entry)) continue;
      file_read::FileRead read = confined.read(entry);
      if (read.failure == file_read::Failure::too_large) {
        add(kError, "input-too-large", "hir-qap-writeback", "input too large: " + entry.string());
        continue;
      }
      if (read.failure == file_read::Failure::io) {
        read_failed(entry, read.error);
        continue;
      }
      // Remaining read failures and text that is not UTF-8 are passed over without a finding, as
      // are drafts that do not parse or are of another kind.
      if (!read.ok() || !text::is_valid_utf8(read.bytes)) continue;
      // The event scanner accepts what the reader accepts and builds the same value, faster.
      auto doc = json_scan::parse(read.bytes);
      if (!doc || !is_string_eq(member(*doc, "kind"), "feature")) continue;
      const Json* id = member(*doc, "featureId");
      if (!id || !id->is_string()) continue;
      // Because the list is sorted, with `a.json` and `b.json` both holding one id it is `b.json`
      // that stays.
      features[id->get<std::string>()] = std::move(*doc);
    }
  }

  // The exemptions decide each Feature's finding: with them unread, none is judged.
  auto loaded = load_exemptions(root);
  if (!loaded) add(kError, "read-failed", "hir-qap-writeback", loaded.error());
  const WritebackExemptions ex = loaded ? std::move(*loaded) : WritebackExemptions{};

  const std::map<std::string, Json> none;
  // When the exemptions could not be loaded, the loop runs over the empty map, and the
  // default-built `ex` is not used to judge anything. The folder pass further down does not need
  // the exemptions and still runs. Both operands are named maps, so neither is copied.
  for (const auto& [id, feature] : loaded ? features : none) {
    const fs::path folder = decision_root / id;
    // A folder that could not be looked at is that failed read, never a missing folder.
    auto there = confined.present(folder);
    if (!there) {
      add(kError, "read-failed", "hir-qap-writeback", there.error());
      continue;
    }
    // Something other than a directory at this path is treated like a missing folder.
    const bool folder_is_dir = *there && confined.is_dir(folder);
    bool has_receipt_json = false;
    if (folder_is_dir) {
      auto entries = confined.list(folder);
      if (!entries) return entries.failure();
      // Judged by file name alone, so an unreadable or malformed receipt also ends the designed
      // and draft exemptions.
      has_receipt_json = std::any_of(entries->begin(), entries->end(), has_json_extension);
    }
    // References come first: such a Feature needs its folder, with the severity taken from the
    // exemptions. If the folder exists but holds no receipt, the second pass reports that.
    if (references_receipt(feature)) {
      if (!folder_is_dir)
        add(ex.missing_decision_dir_is_error ? kError : kWarning, "hir-qap-writeback-missing-decision-dir",
            "hir-qap-writeback", "Feature " + id + " references hirQapReceiptRef but " + folder.string() + " is missing");
    } else if (is_legacy_writeback_exempt(feature, id, ex, has_receipt_json)) {
      add(kInfo, "hir-qap-writeback-legacy-exempt", "hir-qap-writeback-legacy-exempt",
          "Feature " + id + " grandfathered from missing-receipt check (Q02-B legacy exempt)");
    } else {
      // Only a warning, so Features without a receipt do not fail the report by themselves.
      add(kWarning, "hir-qap-writeback-missing-receipt", "hir-qap-writeback",
          "Feature " + id + " has no hirQapReceiptRef (advisory for legacy docs)");
    }
  }

  {
    // The second pass starts from the folders, so receipts without a matching Feature are checked
    // as well; for them only the comparison with a recommendation is left out.
    auto folders = confined.list(decision_root);
    if (!folders) return folders.failure();
    for (const fs::path& folder : *folders) {
      if (!confined.is_dir(folder)) continue;
      const std::string raw = folder.filename().native();
      // The name goes into JSON messages, which must be UTF-8, so an invalid one is replaced.
      const std::string name = text::is_valid_utf8(raw) ? raw : "?";
      auto feature_it = features.find(name);
      const Json* feature = feature_it == features.end() ? nullptr : &feature_it->second;

      size_t receipts = 0;
      std::vector<Json> answers;
      auto receipt_files = confined.list(folder);
      if (!receipt_files) return receipt_files.failure();
      for (const fs::path& entry : *receipt_files) {
        if (!has_json_extension(entry)) continue;
        // Counted before the read, so a folder whose only receipt is unreadable is not also
        // reported as empty.
        ++receipts;
        const std::string shown = entry.string();
        file_read::FileRead read = confined.read(entry);
        if (read.failure == file_read::Failure::too_large) {
          add(kWarning, "hir-qap-writeback-receipt-unreadable", "hir-qap-writeback", "input too large: " + shown);
          continue;
        }
        if (read.failure == file_read::Failure::io) {
          read_failed(entry, read.error);
          continue;
        }
        std::optional<std::string> text;
        if (read.ok() && text::is_valid_utf8(read.bytes)) text = std::move(read.bytes);
        if (!text) {
          add(kWarning, "hir-qap-writeback-receipt-unreadable", "hir-qap-writeback", "Cannot read decision receipt " + shown);
          continue;
        }
        auto doc = json_scan::parse(*text);
        if (!doc) {
          add(kWarning, "hir-qap-writeback-receipt-invalid-json", "hir-qap-writeback",
              "Decision receipt " + shown + " is not valid JSON");
          continue;
        }
        // A schema failure does not end the work on this receipt: its answers are still collected
        // and can confirm the recommendation.
        if (auto s = hirqap_schema::validate_value(*doc); !s)
          add(kWarning, "hir-qap-writeback-receipt-schema", "hir-qap-writeback",
              "Decision receipt " + shown + " failed schema: " + s.error());
        // Raised as an error, while the schema failure above is a warning, so a missing tool
        // status on a sequential-gate receipt fails the report by itself.
        if (is_string_eq(member(*doc, "interactionMode"), "sequential-gate") &&
            !is_nonempty_string(member(*doc, "structuredChoiceToolStatus")))
          add(kError, "hir-qap-structured-choice-priority", "hir-qap-structured-choice-priority",
              "Feature " + name + " sequential-gate receipt " + shown + " missing structuredChoiceToolStatus");
        // Answers from all receipts in the folder are pooled, so a match in any one of them
        // confirms the recommendation.
        if (const Json* a = member(*doc, "answers"); a && a->is_array())
          for (const Json& answer : *a) answers.push_back(answer);
      }

      if (receipts == 0) {
        add(kWarning, "hir-qap-writeback-empty-decision-dir", "hir-qap-writeback",
            "Decision directory docs/.vorn/decision/" + name + "/ has no receipt JSON");
        continue;
      }
      if (!feature) continue;
      const Json* rec = json_patch::find(*feature, "/sections/options-telos/items/recommendedOption");
      // Without a recommended option in text form there is nothing to compare, and the folder ends
      // without a mismatch.
      if (!rec || !rec->is_string()) continue;
      const std::string& recommended = rec->get_ref<const std::string&>();
      if (confirms(*feature, recommended, answers)) continue;
      // Gathered for the message only. Recommending `B` against the answers `Q02-A` and `Q02-C`
      // lists both. Receipts that yielded no answers also reach this point, since confirms() is
      // false for an empty list, and the brackets are then empty.
      std::vector<std::string> selected;
      for (const Json& a : answers)
        if (const Json* s = member(a, "selectedOptionId"); s && s->is_string()) selected.push_back(s->get<std::string>());
      add(kError, "hir-qap-writeback-projection-mismatch", "hir-qap-writeback",
          "Feature " + name + " recommendedOption `" + recommended + "` does not match decision receipt answers [" +
              text::join(selected, ", ") + "]");
    }
  }

  return report_of("hir-qap-writeback", findings);
}

}  // namespace vorn::hirqap_validate
