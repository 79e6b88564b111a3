// Promotion of a JSON Step from "review-passed" to "promoted".
#include "core/workflow_promote.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/workflow_fmt.hpp"

namespace vorn::workflow_promote {

namespace {

Json passed(std::string_view id) {
  // Records a check as already met; promote_change calls it only after its own checks have let the
  // Step through.
  Json p = Json::object();
  p["id"] = std::string(id);
  p["status"] = "passed";
  return p;
}

// A target may only name something directly inside the steps directory.
bool confined_target(std::string_view target) {
  if (target.empty() || target == "." || target == "..") return false;
  if (target.find('/') != std::string_view::npos || target.find('\\') != std::string_view::npos) return false;
  // A NUL inside the string would end the path early in system calls, so the file opened would
  // differ from the name checked.
  if (target.find('\0') != std::string_view::npos) return false;
  return !fs::path(std::string(target)).has_root_path();
}

// "{target}-" followed by at least one character and ".md" or ".json", matched literally.
bool matches_target(std::string_view name, std::string_view target) {
  // The dash closes the id: S-VORN-1 matches S-VORN-1-login.json but not S-VORN-12-login.json.
  std::string prefix = std::string(target) + "-";
  if (!text::starts_with(name, prefix)) return false;
  std::string_view rest = name.substr(prefix.size());
  if (rest.find('\n') != std::string_view::npos) return false;
  // The strict size test asks for a character before the extension: after the prefix, a.json
  // matches and .json alone does not.
  for (std::string_view ext : {std::string_view(".json"), std::string_view(".md")})
    if (rest.size() > ext.size() && text::ends_with(rest, ext)) return true;
  return false;
}

void set_member(Json& doc, const char* key, Json value) {
  auto it = doc.find(key);
  if (it != doc.end()) *it = std::move(value);
  else doc[key] = std::move(value);
}

}  // namespace

// Narrows the target to one file name, then checks the parsed document step by step, the first
// failed check returning its error. The edits are made to the document in memory, and the result
// carries the new text for the caller to apply.
Result<apply::ControlledChange> promote_change(const workspace::WorkspaceReader& reader, const fs::path& root,
                                               const std::string& target,
                                               const std::optional<std::string>& validation_summary,
                                               const std::string& promoted_at) {
  (void)promoted_at;  // only the Markdown path records it
  const std::string steps_rel(kStepsDir);
  // Has to come before the target is joined to the steps directory, because joining an absolute
  // path would replace that directory and a ".." would climb out of it.
  if (!confined_target(target))
    return err("target must be a Step id or a file name inside " + steps_rel + "/: " + target);
  const fs::path steps = root / steps_rel;

  std::string file_name;
  // An exact file name wins over a match by id, so naming the file in full settles a target that
  // would otherwise be ambiguous.
  if (reader.is_file(steps / target)) {
    file_name = target;
  } else {
    std::vector<std::string> kept;
    for (const auto& entry : reader.list_dir(steps)) {
      std::string name = entry.filename().string();
      // The file test comes last, so the reader is asked only about names that already match; a
      // directory with a matching name is passed over.
      if (!text::is_valid_utf8(name) || !matches_target(name, target) || !reader.is_file(entry)) continue;
      kept.push_back(std::move(name));
    }
    // Sorted so that the error listing several files reads the same whatever order the directory
    // gave.
    std::sort(kept.begin(), kept.end());
    if (kept.empty()) return err("no Step file found in " + steps_rel + "/ for target: " + target);
    // A Step kept both as .md and as .json counts as two files and is refused here; neither form
    // is preferred.
    if (kept.size() > 1) return err("multiple Step files found for target " + target + ": " + text::join(kept, ", "));
    file_name = kept.front();
  }

  if (!text::ends_with(file_name, ".json"))
    return err("promotion of a Markdown Step is not supported yet: " + file_name);

  auto raw = reader.read_text(steps / file_name);
  if (!raw) return err("cannot read Step: " + file_name);
  Json doc;
  std::string parse_error;
  if (!parse_json(*raw, doc, parse_error)) return err("invalid Step JSON: " + parse_error);
  // Tested before any member lookup; an array or a bare string gets the same error as a missing
  // stepId.
  if (!doc.is_object()) return err("Step missing stepId field");
  auto sid = doc.find("stepId");
  if (sid == doc.end() || !sid->is_string()) return err("Step missing stepId field");
  const std::string step_id = sid->get<std::string>();
  // Stays empty when the member is missing or not a string, which the next test refuses with
  // nothing after "current status=".
  std::string status;
  if (auto st = doc.find("status"); st != doc.end() && st->is_string()) status = st->get<std::string>();
  // A Step that is already promoted is refused too, so a second run yields no second change.
  if (status != "review-passed")
    return err("Step " + step_id + " must be review-passed before promotion; current status=" + status);
  // The caller's summary takes precedence over the document's own; only when neither exists is the
  // promotion refused, and an empty string counts as given.
  std::optional<std::string> summary = validation_summary;
  if (!summary) {
    if (auto vs = doc.find("validationSummary"); vs != doc.end() && vs->is_string()) summary = vs->get<std::string>();
  }
  if (!summary) return err("missing validation summary; pass --validation-summary or add validationSummary to Step");

  set_member(doc, "status", "promoted");
  set_member(doc, "nextHandoff", "promoted");
  // Replaces an older summary when the caller passed one; otherwise it writes back the value just
  // read.
  set_member(doc, "validationSummary", *summary);

  apply::ControlledChange c;
  c.action = "workflow.promote-step";
  c.project_root = root;
  // The write holds the whole document in canonical form, so the layout of untouched members may
  // change as well.
  c.writes.push_back({steps_rel + "/" + file_name, workflow_fmt::to_canonical_string(doc)});
  for (const char* id : {"step-in-steps-root", "status-review-passed", "validation-summary-present"})
    c.preconditions.push_back(passed(id));
  // These commands are only listed for whoever applies the change; none of them runs here.
  c.validation_handoff = {"vorn workflow ledger --incremental --apply", "cargo test --workspace",
                          "vorn validation run --scope workflow-layout",
                          "vorn validation run --scope workflow-closure",
                          "vorn validation run --scope workflow-feature-lifecycle"};
  c.rollback_note = "restore Step status/nextHandoff for " + step_id +
                    "; run `vorn workflow ledger --rebuild --apply`; or `git checkout -- " + steps_rel + "/`";
  // The feature link is optional: without an object holding a string id, feature_id is left as it
  // was and the promotion goes on.
  if (auto sf = doc.find("sourceFeature"); sf != doc.end() && sf->is_object()) {
    if (auto fid = sf->find("id"); fid != sf->end() && fid->is_string()) c.feature_id = fid->get<std::string>();
  }
  c.schema = "vorn-workflow-preview/v1";
  return c;
}

}  // namespace vorn::workflow_promote
