/*
 * Checks the lifecycle rules over the Feature and Step documents of a project, and rewrites
 * documents to meet the version-5 rules. The audit reads both folders into memory, builds the Step
 * status map and the ledger, then tests each document against them and gathers findings into a
 * report without touching the disk. The version-5 rules edit one parsed Feature in place and leave
 * the writing to the caller. The repair runs only the top-level handoff normalisers over both
 * folders, and writes when asked to. Throughout, a folder or file that cannot be read ends the
 * call with an error, while a broken rule becomes a finding or a change line.
 */
#include "core/workflow/lifecycle_audit.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "core/atomic_write.hpp"
#include "core/json_scan.hpp"
#include "core/paths.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "core/doc_lookup.hpp"
#include "core/workflow/failed_writes.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/ledger.hpp"
#include "core/workflow/lifecycle.hpp"

namespace vorn::workflow_lifecycle_audit {

using namespace workflow_lifecycle;

namespace {

bool is_regular(const fs::path& p) {
  // stat follows symbolic links, so a link to a regular file counts as one; a path that cannot be
  // examined gives false.
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The value at /sections/step-breakdown/items/steps, when it is an array.
Json* breakdown_steps(Json& doc) {
  if (!doc.is_object()) return nullptr;
  auto sec = doc.find("sections");
  if (sec == doc.end() || !sec->is_object()) return nullptr;
  auto sb = sec->find("step-breakdown");
  if (sb == sec->end() || !sb->is_object()) return nullptr;
  auto items = sb->find("items");
  if (items == sb->end() || !items->is_object()) return nullptr;
  auto steps = items->find("steps");
  if (steps == items->end() || !steps->is_array()) return nullptr;
  // Points into `doc`, so edits made through it change the document. Use it before adding members
  // to or removing them from the objects above it.
  return &*steps;
}

// Replaces each "{}" from left to right with the next value: "{} status `{}`" with "step" and
// "draft" gives "step status `draft`". Inserted text is not scanned again, so a "{}" inside a
// value stays as it is; once the values run out, later "{}" are copied unchanged.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  std::string out;
  auto v = values.begin();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && v != values.end()) {
      out += *v++;
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

// The members the audit reads; the rest of each document is checked and skipped.
const json_scan::Keep kAuditKeep{"",
                                 false,
                                 {{"kind", true, {}},
                                  {"status", true, {}},
                                  {"nextHandoff", true, {}},
                                  {"featureId", true, {}},
                                  {"stepId", true, {}},
                                  {"sections", false, {{"step-breakdown", false, {{"items", false, {{"steps", true, {}}}}}}}}}};

// A Step's entry has no delivery flag: false, as for no entry.
bool ledger_delivery(const workflow_ledger::Built& ledger, const std::string& id, bool& has_entry) {
  const workflow_ledger::Entry* entry = ledger.find(id);
  // Reported apart from the flag, because the caller must tell "no entry" from "entry with the
  // delivery not complete"; both return false.
  has_entry = entry != nullptr;
  return entry && entry->meta.kind == "feature" && entry->deliveryComplete;
}

}  // namespace

Result<std::vector<fs::path>> list_entries(const fs::path& root, const fs::path& dir) {
  return workspace::LocalFs(root).list_dir(dir);
}

Json finding_json(const LifecycleFinding& f) {
  Json j = Json::object();
  j["level"] = "error";
  j["code"] = std::string(f.code);
  j["path"] = f.path;
  // Messages quote values taken from the documents, so the text goes through the masking step
  // before it reaches a report.
  j["message"] = secrets::mask_text(f.message);
  return j;
}

namespace {

// One listed document of the draft or steps folder: its path and the members the audit
// reads (nothing when it is no regular UTF-8 JSON file).
struct AuditDoc {
  fs::path file;
  std::optional<Json> doc;
};

// The JSON documents directly in `dir`, in listing order, each read once.
Result<std::vector<AuditDoc>> read_audit_docs(const workspace::WorkspaceReader& reader, const fs::path& root,
                                              const fs::path& dir) {
  std::vector<AuditDoc> out;
  auto listed = list_entries(root, dir);
  if (!listed) return listed.failure();
  for (auto& file : *listed) {
    std::string name = file.filename().string();
    // Comes before the suffix and file type tests, so one badly encoded name stops the audit
    // whatever kind of entry it belongs to.
    if (!text::is_valid_utf8(name)) return doc_lookup::name_not_utf8(paths::rel(root, dir), name);
    if (!text::ends_with(name, ".json") || !is_regular(file)) continue;
    // A document that could not be read stops the audit: its verdicts are never judged
    // as if it were not there.
    auto read = workspace::read_text_or_failure(reader, file, paths::rel(root, file));
    if (!read) return read.failure();
    const std::optional<std::string>& body = *read;
    if (!body) continue;
    // The path is moved only here, after its last use in the loop. A body that yields no value
    // still gets an entry, with an empty `doc` that later passes skip.
    out.push_back({std::move(file), json_scan::read_kept(*body, kAuditKeep)});
  }
  return out;
}

// step_status_map over documents already read: the same Step files in the same order, a
// later file of one id replacing an earlier one.
StepStatusMap status_map_of(const std::vector<AuditDoc>& steps) {
  StepStatusMap map;
  for (const auto& d : steps) {
    if (!d.doc || !d.doc->is_object()) continue;
    auto id = d.doc->find("stepId");
    auto status = d.doc->find("status");
    if (id == d.doc->end() || status == d.doc->end() || !id->is_string() || !status->is_string()) continue;
    map[id->get<std::string>()] = status->get<std::string>();
  }
  return map;
}

}  // namespace

// Collects what the checks need first, then runs them, so a failed read returns an error and never
// a partial report.
Result<Json> validate_lifecycle_tree(const workspace::WorkspaceReader& reader, const fs::path& root) {
  // Each Step document is read once, for the status map and for its own checks.
  auto draft_read = read_audit_docs(reader, root, root / "docs/.vorn/draft");
  if (!draft_read) return draft_read.failure();
  auto steps_read = read_audit_docs(reader, root, root / "docs/.vorn/steps");
  if (!steps_read) return steps_read.failure();
  std::vector<AuditDoc>& draft_docs = *draft_read;
  std::vector<AuditDoc>& step_docs = *steps_read;
  StepStatusMap steps = status_map_of(step_docs);
  auto built = workflow_ledger::build_ledger(reader, root);
  if (!built) return built.failure();
  const workflow_ledger::Built& ledger = *built;
  std::vector<LifecycleFinding> findings;
  // The steps folder is listed once, for the breakdown rows.
  auto step_names = StepFileNames::of_project(root);
  if (!step_names) return step_names.failure();
  auto materialized = [&](std::string_view step_id) { return step_names->materialized(step_id); };

  // Draft documents come before Steps, which fixes the order of the findings. What is checked
  // depends on a document's kind, not on the folder it lies in.
  for (std::vector<AuditDoc>* group : {&draft_docs, &step_docs}) {
    for (auto& [file, parsed] : *group) {
      if (!parsed) continue;
      Json& doc = *parsed;
      std::string path = paths::rel(root, file);
      std::string kind = string_member_or(doc, "kind");
      std::string status = string_member_or(doc, "status");
      std::string handoff = string_member_or(doc, "nextHandoff");

      if (!handoff_allowed(status, handoff, kind))
        findings.push_back({path, fill("{} status `{}` incompatible with nextHandoff `{}`", {kind, status, handoff}),
                            "handoff-matrix-violation"});
      // The handoff test above covers each parsed document; the rest compares a Feature with its
      // Steps, the ledger and the disk.
      if (kind != "feature") continue;

      std::string feature_id = string_member_or(doc, "featureId");
      std::string derived = derive_feature_status(doc, steps);
      // A held status derives to itself, so comparing it with the Steps would tell nothing.
      if (!is_held_feature_status(status)) {
        if (status != derived)
          findings.push_back({path, fill("Feature `{}` status `{}` != derived `{}` from Steps", {feature_id, status, derived}),
                              "feature-step-set-mismatch"});
        // Adds detail to the mismatch above. A "delivered" Feature with S1 "promoted" and S2
        // "implement-done" derives to "in-delivery", which gives one mismatch finding plus one
        // naming S2. A Step missing from the map is named too.
        if (status == "delivered") {
          for (const auto& id : breakdown_step_ids(doc)) {
            auto it = steps.find(id);
            if (it != steps.end() && it->second == "promoted") continue;
            findings.push_back({path, fill("delivered Feature `{}` but Step `{}` not promoted", {feature_id, id}),
                                "delivered-not-all-promoted"});
          }
        }
      }

      bool has_entry = false;
      bool flag = ledger_delivery(ledger, feature_id, has_entry);
      // Outside the held test on purpose of scope: a "deferred" Feature whose ledger entry says
      // complete is reported as well. A Feature without an entry is not.
      if (has_entry && ((flag && status != "delivered") || (!flag && status == "delivered")))
        findings.push_back({path, fill("ledger deliveryComplete={} vs status `{}` for `{}`", {bool_text(flag), status, feature_id}),
                            "ledger-delivery-mismatch"});

      if (Json* rows = breakdown_steps(doc)) {
        for (const auto& el : *rows) {
          std::string step_id;
          // Three states matter: true, false and not recorded. A missing or non-boolean member
          // stays empty.
          std::optional<bool> recorded;
          if (el.is_object()) {
            auto id = el.find("stepId");
            if (id != el.end() && id->is_string()) step_id = id->get<std::string>();
            auto m = el.find("materialized");
            if (m != el.end() && m->is_boolean()) recorded = m->get<bool>();
          }
          bool disk = materialized(step_id);
          // An unrecorded value is a finding even when no file exists; it then reads
          // "materialized=None but disk=false".
          if (recorded && *recorded == disk) continue;
          std::string rec = recorded ? std::string("Some(") + bool_text(*recorded) + ")" : std::string("None");
          findings.push_back({path, fill("breakdown `{}` materialized={} but disk={}", {step_id, rec, bool_text(disk)}),
                              "materialized-mismatch"});
        }
      }
    }
  }

  Json report = Json::object();
  report["report"] = "workflow-feature-lifecycle";
  report["status"] = findings.empty() ? "pass" : "fail";
  // Taken from the same list as the status, so "pass" goes with a count of 0.
  report["findingCount"] = findings.size();
  Json list = Json::array();
  for (const auto& f : findings) list.push_back(finding_json(f));
  report["findings"] = std::move(list);
  return report;
}

Json migration_provenance(std::string_view tool_version, std::string_view rule_id) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A clock set before 1970 gives a negative count; it is recorded as 0.
  if (ms < 0) ms = 0;
  Json j = Json::object();
  j["toolVersion"] = std::string(tool_version);
  j["ruleId"] = std::string(rule_id);
  j["migratedAt"] = std::to_string(ms);
  return j;
}

// Returns a line only when the value changes, and leaves the document untouched otherwise.
// Statuses not named below, such as "draft", keep their handoff.
std::optional<std::string> normalize_feature_top_handoff(Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto st = doc.find("status");
  if (st == doc.end() || !st->is_string()) return std::nullopt;
  const std::string status = st->get<std::string>();
  const std::string old = string_member_or(doc, "nextHandoff");
  std::string next = old;
  if (status == "designed") {
    // None of these three is in the "designed" row of the Feature table. A "designed" Feature with
    // "implement" becomes "N/A" and reports "nextHandoff:implement->N/A", while "design" is
    // allowed and kept.
    if (old == "promoted" || old == "designed" || old == "implement") next = "N/A";
  } else if (status == "deferred" || status == "superseded" || status == "in-delivery") {
    // "N/A" is the only plain handoff the Feature table lists for these three statuses, so
    // whatever was there is replaced.
    next = "N/A";
  } else if (status == "delivered") {
    // The table also accepts "N/A" for a delivered Feature; this rule settles on "closed", as
    // plan_feature_sync does.
    next = "closed";
  }
  if (next == old) return std::nullopt;
  doc["nextHandoff"] = next;
  return "nextHandoff:" + old + "->" + next;
}

std::optional<std::string> normalize_step_top_handoff(Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto st = doc.find("status");
  auto nh = doc.find("nextHandoff");
  if (st == doc.end() || nh == doc.end() || !st->is_string() || !nh->is_string()) return std::nullopt;
  // Only this pair is rewritten. The "promoted" row of the Step table lists "promoted" and "N/A",
  // so "promote" no longer fits once the Step is promoted.
  if (*st != "promoted" || *nh != "promote") return std::nullopt;
  *nh = "promoted";
  return std::string("nextHandoff:promote->promoted");
}

Result<std::vector<std::string>> apply_v5_feature_status_rules(Json& doc, const fs::path& root,
                                                               bool delivery_complete) {
  std::vector<std::string> lines;
  if (!doc.is_object()) return lines;
  // The status map and the file names are loaded before the first edit, so an error here leaves
  // `doc` as it was.
  auto steps = step_status_map(root);
  if (!steps) return steps.failure();
  auto step_names = StepFileNames::of_project(root);
  if (!step_names) return step_names.failure();
  const std::string old = string_member_or(doc, "status");
  // Derived from the status as it stands before the edits below, since a held status decides the
  // result.
  const std::string derived = derive_feature_status(doc, *steps);

  // The first matching case wins: "ready" becomes "delivered" without a look at the Steps or at
  // `delivery_complete`.
  if (old == "ready") {
    doc["status"] = "delivered";
    lines.emplace_back("status:ready->delivered");
  } else if (delivery_complete) {
    // Ranks above the held test, so even a "deferred" Feature becomes "delivered". The line is
    // added also when the status was already "delivered".
    doc["status"] = "delivered";
    lines.emplace_back("status:*->delivered(deliveryComplete)");
  } else if (is_held_feature_status(old)) {
    // held statuses are kept
  } else if (old != derived) {
    doc["status"] = derived;
    lines.push_back("status:" + old + "->" + derived);
  }

  {
    auto sec = doc.find("sections");
    if (sec != doc.end() && sec->is_object()) {
      auto hg = sec->find("handoff-gate");
      if (hg != sec->end() && hg->is_object()) {
        auto items = hg->find("items");
        if (items != hg->end() && items->is_object()) {
          auto nh = items->find("nextHandoff");
          // This is the copy of the handoff inside the handoff-gate section; the top-level member
          // is handled separately at the end.
          if (nh != items->end() && nh->is_string() && *nh == "promoted") {
            *nh = "closed";
            lines.emplace_back("handoff-gate.nextHandoff:promoted->closed");
          }
        }
      }
    }
  }

  if (Json* rows = breakdown_steps(doc)) {
    for (auto& el : *rows) {
      if (!el.is_object()) continue;
      auto id = el.find("stepId");
      // Rows without a text stepId cannot be matched to a file and are left as they are.
      if (id == el.end() || !id->is_string()) continue;
      std::string step_id = id->get<std::string>();
      bool m = step_names->materialized(step_id);
      // The disk decides and any earlier value is overwritten. A line is added per row whether or
      // not the value changed, for example "materialized:S1=true".
      el["materialized"] = m;
      lines.push_back("materialized:" + step_id + "=" + bool_text(m));
    }
  }

  // Set on each run, like the provenance below, so the lines returned for an object are never
  // empty and do not by themselves show that a rule had something to correct.
  doc["schemaVersion"] = 5;
  lines.emplace_back("schemaVersion->5");
  doc["migrationProvenance"] = migration_provenance("0.1.22", "migrate-schema-v5");
  lines.emplace_back("migrationProvenance");

  // Must follow the status rules, because it reads the status they wrote: "ready" with handoff
  // "promoted" is first made "delivered", and only then does the handoff become "closed".
  if (auto line = normalize_feature_top_handoff(doc)) lines.push_back(*line);
  return lines;
}

// Works in three passes: list both folders, read the bodies, then normalise and perhaps write.
// With `apply` false the same changes are reported and no file is touched.
Result<Reported> repair_v5_handoffs(const workspace::WorkspaceReader& reader, const fs::path& root, bool apply) {
  Json changes = Json::array();
  workflow_failed_writes::FailedWrites failures;
  // Both folders are listed before the first write.
  std::vector<fs::path> files;
  for (const char* sub : {"docs/.vorn/draft", "docs/.vorn/steps"}) {
    auto listed = list_entries(root, root / sub);
    if (!listed) return listed.failure();
    files.insert(files.end(), listed->begin(), listed->end());
  }
  // Every document is read before the first write: one that could not be read stops the
  // repair with nothing written.
  std::vector<std::pair<fs::path, std::string>> bodies;
  for (const auto& file : files) {
    // There is no test of the suffix here; regular files of other types are read too, and dropped
    // below when they do not parse to an object.
    if (!is_regular(file)) continue;
    auto read = workspace::read_text_or_failure(reader, file, paths::rel(root, file));
    if (!read) return read.failure();
    if (*read) bodies.emplace_back(file, std::move(**read));
  }
  for (const auto& [file, body] : bodies) {
    // Parsed in full, unlike in the audit, because the whole document is written back and members
    // not kept would be lost.
    auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object()) continue;
    Json& doc = *parsed;
    auto ver = doc.find("schemaVersion");
    if (ver == doc.end() || !ver->is_number_integer()) continue;
    // The value is read in the type it is stored in, so a very large unsigned number is not turned
    // into a negative one. Version 4 is skipped, 5 goes on.
    if (ver->is_number_unsigned() ? ver->get<std::uint64_t>() < 5 : ver->get<std::int64_t>() < 5) continue;
    std::string kind = string_member_or(doc, "kind");
    std::optional<std::string> line;
    if (kind == "feature")
      line = normalize_feature_top_handoff(doc);
    else if (kind == "step")
      line = normalize_step_top_handoff(doc);
    if (!line) continue;
    Json entry = Json::object();
    entry["path"] = paths::rel(root, file);
    entry["changes"] = Json::array({*line});
    changes.push_back(std::move(entry));
    // A failed write leaves the document listed (the report names what was planned) and
    // is listed in `failedWrites`, which makes the report fail.
    if (apply) {
      // A failed write does not end the loop; the remaining documents are still tried, and the
      // files already written stay written.
      if (Status st = atomic_write::write_file(root, file, workflow_fmt::to_canonical_string(doc)); !st)
        failures.add(paths::rel(root, file), st.error(), st.failure().kind);
    }
  }
  Json report = Json::object();
  report["report"] = "workflow-repair-v5-handoff";
  // Failures are added only when applying, so a dry run reports "ok".
  report["status"] = failures.empty() ? "ok" : "fail";
  report["dryRun"] = !apply;
  // The count must be taken before `changes` is moved into the report on the next step.
  report["documentCount"] = changes.size();
  report["changes"] = std::move(changes);
  if (!failures.empty()) report["failedWrites"] = std::move(failures.list);
  // Carries the first failure beside the report, so the caller gets both the full list of changes
  // and the error.
  return Reported{std::move(report), std::move(failures.first)};
}

}  // namespace vorn::workflow_lifecycle_audit
