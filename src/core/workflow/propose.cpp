// New Feature and Step documents proposed as controlled changes.
#include "core/workflow/propose.hpp"

#include <utility>

#include "core/doc_lookup.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/workflow/fmt.hpp"

namespace vorn::workflow_propose {

namespace {

using regex::Regex;

// Builds the JSON of a new Feature or Step and wraps it in a ControlledChange with a single write.
// propose_feature and propose_step check the id, call the unchecked builder and pass its result to
// checked_new, which also tests the path and attaches a recheck for the time of applying. The
// builders leave placeholder dates, draft section states and a provisional Feature link;
// fill_placeholders later replaces these in the document. The placeholder strings are therefore
// shared between both halves and must stay equal.
constexpr std::string_view kSchemaTag = "vorn-workflow-preview/v1";
constexpr std::string_view kValidationLine = "vorn validation run --scope workflow-json";

Json passed(std::string_view id) {
  Json p = Json::object();
  p["id"] = std::string(id);
  p["status"] = "passed";
  return p;
}

// The file name's slug is made from the title as shown, masked: no name of a file holds
// a secret of the title's, not even lower-cased.
std::string document_path(std::string_view dir, std::string_view id, std::string_view title) {
  // With the id "F-VORN-0007" and the title "Read cache" the file is named
  // "F-VORN-0007-read-cache.json". Masking has to come before the slug, because lower-casing and
  // dashes would change the text the masking looks at.
  return std::string(dir) + "/" + std::string(id) + "-" + slug_from_title(secrets::mask_text(title)) + ".json";
}

Json draft_section(Json items) {
  Json s = Json::object();
  // This exact value is what fill_placeholders looks for when it sets a section to "not-started".
  s["sectionStatus"] = "draft";
  s["items"] = std::move(items);
  return s;
}

// Puts the document in as the first and only write; check_new_document relies on that when it
// reads the path from the front of the list.
apply::ControlledChange proposal(const fs::path& root, std::string action, std::string path, const Json& doc,
                                 std::string_view precondition, std::string rollback) {
  apply::ControlledChange c;
  c.action = std::move(action);
  c.project_root = root;
  c.writes.push_back({std::move(path), workflow_fmt::to_canonical_string(doc)});
  c.preconditions.push_back(passed(precondition));
  c.validation_handoff.emplace_back(kValidationLine);
  c.rollback_note = std::move(rollback);
  c.schema = std::string(kSchemaTag);
  return c;
}

// Relative path from directory `from_dir` to `to`, both project-relative with "/".
std::string relative_between(std::string_view from_dir, std::string_view to) {
  auto a = text::split(from_dir, "/");
  auto b = text::split(to, "/");
  size_t common = 0;
  while (common < a.size() && common + 1 < b.size() && a[common] == b[common]) ++common;
  std::string out;
  for (size_t i = common; i < a.size(); ++i) out += "../";
  for (size_t i = common; i < b.size(); ++i) {
    out += std::string(b[i]);
    if (i + 1 < b.size()) out += "/";
  }
  return out;
}

std::string project_relative(const fs::path& root, const fs::path& p) {
  const auto rest = paths::under(root, p, paths::RelForm::names);
  // A path outside the root, or the root itself, has no usable relative form and is shown in full.
  return rest && !rest->empty() ? *rest : p.generic_string();
}

Status check_new_id(const fs::path& root, std::string_view id, const Regex& form, std::string_view what,
                    std::string_view shape) {
  // The form is tested before the lookup, so a malformed id is refused without searching the
  // document folders.
  if (!form.is_match(id))
    return err("invalid " + std::string(what) + " id: '" + std::string(id) + "' (expected " + std::string(shape) + ")");
  auto existing = doc_lookup::find_document_path(root, id);
  if (!existing) return existing.failure();  // an id whose folder cannot be listed is no free id
  if (*existing)
    return err(std::string(what) + " " + std::string(id) + " already exists: " + project_relative(root, **existing));
  return {};
}

}  // namespace

// Lowers the title, turns each character that is neither alphabetic nor numeric into a dash,
// strips the dashes at the ends, merges runs and cuts the result to 60. "Read/Write: cache!"
// becomes "read-write--cache-" and then "read-write-cache".
std::string slug_from_title(std::string_view title) {
  // Alphanumeric in the Unicode sense: alphabetic (letters, and the vowel signs that
  // scripts such as Devanagari write as marks) or numeric.
  static const auto non_alnum = Regex::must(R"([^\p{Alphabetic}\p{N}])");
  static const auto dashes = Regex::must("-+");
  std::string s = text::to_lower(text::trim(title));
  s = non_alnum.replace_all(s, "-");
  size_t b = s.find_first_not_of('-');
  // A title without a usable character consists of dashes only by now, or is empty; returning here
  // also guarantees that the search from the end finds a position.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of('-');
  s = dashes.replace_all(s.substr(b, e - b + 1), "-");
  return std::string(text::take_chars(s, 60));
}

// Builds the document without checking the id or touching the disk; propose_feature adds the
// checks. Of the ten sections only background and problem-statement are started.
apply::ControlledChange propose_feature_change(const fs::path& root, const std::string& feature_id,
                                               const std::string& title, const std::string& owner,
                                               const std::string& summary, const std::string& next_handoff) {
  Json doc = Json::object();
  // Provisional: fill_placeholders overwrites it with kCurrentSchemaVersion.
  doc["schemaVersion"] = 3;
  doc["kind"] = "feature";
  doc["featureId"] = feature_id;
  doc["status"] = "draft";
  doc["title"] = "Feature " + feature_id + ": " + title;
  doc["owner"] = owner;
  // Must be exactly "TBD" for fill_placeholders to put the time in. The "_TBD_" texts in the
  // sections are different strings and remain for an author to replace.
  doc["createdAt"] = "TBD";
  doc["updatedAt"] = "TBD";
  doc["supersedes"] = "N/A";
  doc["nextHandoff"] = next_handoff;
  Json background = Json::object();
  background["bullets"] = Json::array({summary});
  Json problem = Json::object();
  problem["coreProblem"] = "_TBD_";
  problem["nonGoals"] = Json::array();
  Json sections = Json::object();
  sections["background"] = draft_section(std::move(background));
  sections["problem-statement"] = draft_section(std::move(problem));
  doc["sections"] = std::move(sections);
  return proposal(root, "workflow.propose-feature", document_path(kDraftDir, feature_id, title), doc,
                  "feature-id-provided",
                  "delete the proposed Draft file; or `git checkout -- " + std::string(kDraftDir) + "/`");
}

// The Step counterpart of propose_feature_change, equally unchecked. It starts as "designed" where
// a Feature starts as "draft", and it carries a link to its source Feature.
apply::ControlledChange propose_step_change(const fs::path& root, const std::string& step_id,
                                            const std::string& source_feature, const std::string& title,
                                            const std::string& owner, const std::string& next_handoff) {
  Json doc = Json::object();
  doc["schemaVersion"] = 3;
  doc["kind"] = "step";
  doc["stepId"] = step_id;
  doc["status"] = "designed";
  doc["title"] = "Step " + step_id + ": " + title;
  Json source = Json::object();
  source["id"] = source_feature;
  // Made from the id alone, although a proposed Feature's file name also holds a slug.
  // fill_placeholders replaces it once the actual file is found.
  source["href"] = "../draft/" + source_feature + ".json";
  doc["sourceFeature"] = std::move(source);
  doc["owner"] = owner;
  doc["createdAt"] = "TBD";
  doc["updatedAt"] = "TBD";
  doc["supersedes"] = "N/A";
  doc["nextHandoff"] = next_handoff;
  Json goal = Json::object();
  goal["statement"] = "_TBD_";
  Json readiness = Json::object();
  readiness["readiness"] = "No";
  Json brief = Json::object();
  brief["readiness"] = std::move(readiness);
  Json sections = Json::object();
  sections["goal"] = draft_section(std::move(goal));
  sections["implementation-ready-brief"] = draft_section(std::move(brief));
  doc["sections"] = std::move(sections);
  return proposal(root, "workflow.propose-step", document_path(kStepsDir, step_id, title), doc,
                  "step-id-provided",
                  "delete the proposed Step file; or `git checkout -- " + std::string(kStepsDir) + "/`");
}

Status check_new_feature_id(const fs::path& root, std::string_view feature_id) {
  // Anchored at both ends with exactly four digits: "F-VORN-0007" passes, "F-VORN-7" does not.
  static const auto form = Regex::must("^F-VORN-[0-9]{4}$");
  return check_new_id(root, feature_id, form, "Feature", "F-VORN-####");
}

Status check_new_step_id(const fs::path& root, std::string_view step_id) {
  // The optional suffix admits split Steps such as "S-VORN-0007-2".
  static const auto form = Regex::must("^S-VORN-[0-9]{4}(-[0-9]+)?$");
  return check_new_id(root, step_id, form, "Step", "S-VORN-#### or S-VORN-####-N");
}

namespace {

// The checks that the new document's id is free and nothing sits at its path, made when
// the change is built and again by the apply under the project lock: another writer may
// have taken the id (with another title, so at another path) since the dry run, which
// the token cannot see.
Status check_new_document(const apply::ControlledChange& change, std::string_view id, bool feature) {
  const fs::path& root = change.project_root;
  // The lookup by id finds a document under another title, which the path test below would miss;
  // the path test in turn finds a file that the id does not lead to.
  if (auto st = feature ? check_new_feature_id(root, id) : check_new_step_id(root, id); !st) return st;
  // Another document (of any id) may already sit at the computed path.
  std::error_code ec;
  if (fs::exists(root / change.writes.front().path, ec))
    return err(std::string(feature ? "Feature" : "Step") + " file already exists: " + change.writes.front().path);
  return {};
}

Result<apply::ControlledChange> checked_new(apply::ControlledChange change, const std::string& id, bool feature) {
  if (auto st = check_new_document(change, id, feature); !st) return st.failure();
  // Captures the id by value because the callback outlives this call, and takes the change as an
  // argument, so the one being applied is examined.
  change.recheck = [id, feature](const apply::ControlledChange& c) { return check_new_document(c, id, feature); };
  return change;
}

}  // namespace

Result<apply::ControlledChange> propose_feature(const fs::path& root, const std::string& feature_id,
                                                const std::string& title, const std::string& owner,
                                                const std::string& summary, const std::string& next_handoff) {
  // Refuses a bad id before it becomes part of a path or document. checked_new repeats the test as
  // part of the shared check, which also runs at apply time.
  if (auto st = check_new_feature_id(root, feature_id); !st) return st.failure();
  return checked_new(propose_feature_change(root, feature_id, title, owner, summary, next_handoff), feature_id,
                     /*feature=*/true);
}

Result<apply::ControlledChange> propose_step(const fs::path& root, const std::string& step_id,
                                             const std::string& source_feature, const std::string& title,
                                             const std::string& owner, const std::string& next_handoff) {
  if (auto st = check_new_step_id(root, step_id); !st) return st.failure();
  return checked_new(propose_step_change(root, step_id, source_feature, title, owner, next_handoff), step_id,
                     /*feature=*/false);
}

bool is_proposal_action(std::string_view action) {
  // These names must equal the action strings the two builders pass to proposal.
  return action == "workflow.propose-feature" || action == "workflow.propose-step";
}

// Edits the document in place and replaces only exact placeholder values, so dates and section
// states that were already set survive. `rel` is the document's own project-relative path and
// serves as the base of the new link.
void fill_placeholders(const fs::path& root, std::string_view rel, Json& doc, const std::string& now) {
  if (!doc.is_object()) return;
  for (const char* key : {"createdAt", "updatedAt"}) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string() && *it == "TBD") *it = now;
  }
  if (auto v = doc.find("schemaVersion"); v != doc.end()) *v = kCurrentSchemaVersion;
  if (auto sections = doc.find("sections"); sections != doc.end() && sections->is_object()) {
    for (auto& [id, section] : sections->items()) {
      if (!section.is_object()) continue;
      auto st = section.find("sectionStatus");
      if (st != section.end() && st->is_string() && *st == "draft") *st = "not-started";
    }
  }
  auto source = doc.find("sourceFeature");
  // A Feature has no sourceFeature and is finished here.
  if (source == doc.end() || !source->is_object()) return;
  auto id = source->find("id");
  if (id == source->end() || !id->is_string()) return;
  // The folders were listed for the new id's check already; one that cannot be listed
  // now leaves the link as it is.
  auto found = doc_lookup::find_document_path(root, id->get<std::string>());
  if (!found || !*found) return;
  const fs::path& feature = **found;
  std::string rel_str(rel);
  size_t slash = rel_str.rfind('/');
  // The link starts from the document's folder, so the file name is cut off:
  // "docs/.vorn/steps/S.json" gives "docs/.vorn/steps".
  std::string dir = slash == std::string::npos ? "" : rel_str.substr(0, slash);
  (*source)["href"] = relative_between(dir, project_relative(root, feature));
}

}  // namespace vorn::workflow_propose
