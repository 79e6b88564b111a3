#include "core/workflow/migrate.hpp"
#include "core/journal.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/doc_lookup.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/workflow/failed_writes.hpp"
#include "core/workflow/fmt.hpp"
#include "core/workflow/ledger.hpp"
#include "core/workflow/lifecycle.hpp"
#include "core/workflow/lifecycle_audit.hpp"
#include "core/workflow/time.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_migrate {

namespace {

bool is_regular(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Doc {
  fs::path file;
  Json json;
};

// The JSON object documents of docs/.vorn/draft then docs/.vorn/steps, one level each,
// in listing order; files that are no UTF-8 text and texts that are not JSON objects are
// passed over. A folder that cannot be listed or a file that could not be read is the
// error, before `fn` sees any document (so before the first write).
template <typename Fn>
Status visit_documents(const workspace::WorkspaceReader& reader, const fs::path& root, Fn&& fn) {
  std::vector<fs::path> files;
  for (const char* sub : {"docs/.vorn/draft", "docs/.vorn/steps"}) {
    auto listed = workflow_lifecycle_audit::list_entries(root, root / sub);
    if (!listed) return listed.failure();
    files.insert(files.end(), listed->begin(), listed->end());
  }
  std::vector<std::pair<fs::path, std::string>> bodies;
  for (const auto& file : files) {
    std::string name = file.filename().string();
    if (!text::is_valid_utf8(name)) return doc_lookup::name_not_utf8(paths::rel(root, file.parent_path()), name);
    if (name.size() < 5 || !text::ends_with(name, ".json") || !is_regular(file)) continue;
    auto read = workspace::read_text_or_failure(reader, file, paths::rel(root, file));
    if (!read) return read.failure();
    if (*read) bodies.emplace_back(file, std::move(**read));
  }
  for (const auto& [file, body] : bodies) {
    auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object()) continue;
    fn(file, *parsed);
  }
  return {};
}

// Whether both document folders can be listed: a migration that cannot list them is
// refused before it takes the lock, so the refusal leaves nothing behind.
Status folders_listable(const fs::path& root) {
  for (const char* sub : {"docs/.vorn/draft", "docs/.vorn/steps"}) {
    auto listed = workflow_lifecycle_audit::list_entries(root, root / sub);
    if (!listed) return listed.failure();
    for (const auto& file : *listed)
      if (const std::string name = file.filename().string(); !text::is_valid_utf8(name))
        return doc_lookup::name_not_utf8(sub, name);
  }
  return {};
}

// schemaVersion when it is an integer that fits a signed 64-bit number, else 0.
std::int64_t doc_version(const Json& doc) {
  auto v = doc.find("schemaVersion");
  if (v == doc.end() || !v->is_number_integer()) return 0;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
  }
  return v->get<std::int64_t>();
}

std::string_view trim_backquotes(std::string_view s) {
  while (!s.empty() && s.front() == '`') s.remove_prefix(1);
  while (!s.empty() && s.back() == '`') s.remove_suffix(1);
  return s;
}

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> gate_result(std::string_view raw) {
  std::string_view t = trim_backquotes(text::trim(raw));
  if (t == "pass" || t == "passed") return "passed";
  if (t == "skip" || t == "skipped" || t == "not-needed" || t == "not-applicable") return "skipped";
  if (t == "block" || t == "blocked") return "blocked";
  return std::nullopt;
}

std::optional<std::string> decision_status(std::string_view raw) {
  std::string_view t = text::trim(raw);
  if (text::starts_with(t, "resolved") || t == "closed") return "resolved";
  if (t == "open") return "open";
  if (t == "deferred") return "deferred";
  return std::nullopt;
}

std::optional<std::string> requirement_status(std::string_view raw) {
  std::string_view t = trim_backquotes(text::trim(raw));
  if (contains(t, "not-applicable")) return "not-applicable";
  if (t == "Expected state" || t == "Status" || t == "\xE9\x97\xAE\xE9\xA2\x98" || iequals_ascii(t, "n/a"))
    return "not-applicable";
  if (contains(t, "implemented") || t == "done") return "implemented";
  if (contains(t, "partial")) return "partial";
  if (contains(t, "missing")) return "missing";
  return std::nullopt;
}

// Rewrites obj[key] with the mapped value when it differs from the stored text.
template <typename Map>
void rewrite(Json& obj, const char* key, Map map, const char* line, std::vector<std::string>& changes) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return;
  const std::string stored = it->get<std::string>();
  auto next = map(stored);
  if (!next || *next == stored) return;
  *it = *next;
  changes.emplace_back(line);
}

// The writes of one applied migration, under the project lock. The documents' writes
// are held until the closing ledger rebuild: every target (the documents and the ledger)
// is looked at first, and one that the write would refuse (outside the root, not a
// regular file) is the one failed write of a migration that then writes nothing. A write
// that fails after that leaves the document listed in the changes, is listed in
// `failedWrites` and makes the report fail; the run goes on with the other documents.
struct MigrationWriter {
  fs::path root;
  bool apply = false;
  std::optional<journal::Lock> lock;
  workflow_failed_writes::FailedWrites failures;
  std::vector<std::pair<fs::path, std::string>> pending;
  bool refused = false;

  MigrationWriter(const fs::path& r, bool a) : root(r), apply(a) {
    if (!apply) return;
    auto l = journal::lock_project(root);
    if (l) {
      lock.emplace(std::move(*l));
      // Temporary files a killed run left in the document folders go first, also when
      // this run has nothing to rewrite there.
      for (const char* dir : {"docs/.vorn/draft", "docs/.vorn/steps"}) atomic_write::sweep_beneath(root, dir);
    } else {
      fail(root / std::string(journal::kLockRelPath), journal::lock_refusal(l.failure()));
    }
  }
  void fail(const fs::path& file, const Error& error) {
    failures.add(paths::rel(root, file), error.message, error.kind);
  }
  void write(const fs::path& file, const Json& doc) {
    if (!apply) return;
    if (!lock) {
      fail(file, err("not written: the project lock could not be taken"));
      return;
    }
    pending.emplace_back(file, workflow_fmt::to_canonical_string(doc));
  }
  // Whether the migration may write (more): applied, locked and no target refused.
  bool writes_allowed() const { return apply && lock && !refused; }
  // The held writes, once every target has been looked at.
  void flush() {
    if (!writes_allowed()) return;
    const fs::path ledger = root / std::string(workflow_ledger::kLedgerRelPath);
    std::vector<fs::path> targets;
    for (const auto& [file, text] : pending) targets.push_back(file);
    targets.push_back(ledger);
    for (const auto& t : targets) {
      auto shown = t == ledger ? std::string(workflow_ledger::kLedgerRelPath) : t.string();
      if (Status c = atomic_write::check_target(root, t, atomic_write::WriteUse::replace, shown); !c) {
        fail(t, c.failure());
        refused = true;
        pending.clear();
        return;
      }
    }
    for (const auto& [file, text] : pending)
      if (Status st = atomic_write::write_file(root, file, text); !st) fail(file, st.failure());
    pending.clear();
  }
  // The held writes, then the closing ledger rebuild of an applied migration; a ledger
  // that could not be written is a failed write like a document's.
  void rebuild_ledger(const workspace::WorkspaceReader& reader) {
    flush();
    if (!writes_allowed()) return;
    auto rebuilt = workflow_ledger::rebuild_ledger(reader, root, true);
    if (!rebuilt) fail(root / std::string(workflow_ledger::kLedgerRelPath), rebuilt.failure());
    else if (rebuilt->failure) fail(root / std::string(workflow_ledger::kLedgerRelPath), *rebuilt->failure);
  }
  // The report marked failed by the failed writes, the first of them its failure, else
  // `otherwise` (a failure the report holds further down).
  Reported finish(Json report, std::optional<Error> otherwise = std::nullopt) const {
    if (failures.empty()) return {std::move(report), std::move(otherwise)};
    report["status"] = "fail";
    report["failedWrites"] = failures.list;
    return {std::move(report), failures.first};
  }
};

Json report_object(const char* name, bool apply, Json changes) {
  Json report = Json::object();
  report["report"] = name;
  report["status"] = "ok";
  report["dryRun"] = !apply;
  report["documentCount"] = changes.size();
  report["changes"] = std::move(changes);
  return report;
}

Json entry(const fs::path& root, const fs::path& file, const std::vector<std::string>& lines) {
  Json e = Json::object();
  e["path"] = paths::rel(root, file);
  Json arr = Json::array();
  for (const auto& l : lines) arr.push_back(l);
  e["changes"] = std::move(arr);
  return e;
}

}  // namespace


void normalize_section_enum_walk(Json& value, std::vector<std::string>& changes) {
  if (value.is_array()) {
    for (auto& el : value) normalize_section_enum_walk(el, changes);
    return;
  }
  if (!value.is_object()) return;
  rewrite(value, "result", gate_result, "gateOutcome.result-normalized", changes);
  if (value.contains("decision") && value.contains("requiredBeforeImplement"))
    rewrite(value, "status", decision_status, "openDecision.status-normalized", changes);
  if (value.contains("requirement"))
    rewrite(value, "status", requirement_status, "requirementAudit.status-normalized", changes);
  for (auto& [k, v] : value.items()) normalize_section_enum_walk(v, changes);
}

Result<Reported> migrate_schema_v4(const workspace::WorkspaceReader& reader, const fs::path& root, bool apply) {
  if (Status st = folders_listable(root); !st) return st.failure();
  MigrationWriter writer(root, apply);
  Json changes = Json::array();
  Status visited = visit_documents(reader, root, [&](const fs::path& file, Json& doc) {
    std::vector<std::string> lines;
    if (doc_version(doc) < 4) {
      doc["schemaVersion"] = 4;
      lines.emplace_back("schemaVersion->4");
      for (const char* key : {"createdAt", "updatedAt"}) {
        auto it = doc.find(key);
        if (it == doc.end() || !it->is_string()) continue;
        const std::string stored = it->get<std::string>();
        std::string norm = workflow_time::normalize_to_utc_millis(stored);
        if (norm == stored) continue;
        *it = norm;
        lines.push_back(std::string(key) + "->utcMillis");
      }
      {
        auto it = doc.find("nextHandoff");
        if (it != doc.end() && it->is_string()) {
          const std::string stored = it->get<std::string>();
          std::string norm = workflow_time::normalize_next_handoff(stored);
          if (norm != stored) {
            *it = norm;
            lines.emplace_back("nextHandoff-normalized");
          }
        }
      }
      const std::string kind = string_member_or(doc, "kind");
      static const std::vector<std::string> feature_removed = {"evidenceInvalidationFrom", "informationComplete",
                                                               "observableSuccess", "testabilityRisks"};
      static const std::vector<std::string> other_removed = {"testCaseSummary", "coverageSummary"};
      for (const auto& key : kind == "feature" ? feature_removed : other_removed)
        if (swap_remove(doc, key)) lines.push_back("removed-" + key);
      if (kind == "step") {
        auto it = doc.find("stepProfile");
        if (it != doc.end() && it->is_string() && *it == "not-applicable") {
          swap_remove(doc, "stepProfile");
          lines.emplace_back("removed-stepProfile-not-applicable");
        }
      }
    }
    normalize_section_enum_walk(doc, lines);
    if (lines.empty()) return;
    changes.push_back(entry(root, file, lines));
    writer.write(file, doc);
  });
  if (!visited) return visited.failure();
  writer.rebuild_ledger(reader);
  return writer.finish(report_object("workflow-migrate-schema-v4", apply, std::move(changes)));
}

Result<Reported> migrate_schema_v5(const workspace::WorkspaceReader& reader, const fs::path& root, bool apply) {
  if (Status st = folders_listable(root); !st) return st.failure();
  MigrationWriter writer(root, apply);
  auto built = workflow_ledger::build_ledger(reader, root);
  if (!built) return built.failure();
  const workflow_ledger::Built& ledger = *built;
  Json changes = Json::array();
  std::optional<Error> unlisted;
  Status visited = visit_documents(reader, root, [&](const fs::path& file, Json& doc) {
    if (unlisted || doc_version(doc) > 4) return;
    const std::string kind = string_member_or(doc, "kind");
    std::vector<std::string> lines;
    if (kind == "feature") {
      // Only a Feature's entry has a delivery flag.
      const workflow_ledger::Entry* e = ledger.find(string_member_or(doc, "featureId"));
      const bool delivered = e && e->meta.kind == "feature" && e->deliveryComplete;
      auto applied = workflow_lifecycle_audit::apply_v5_feature_status_rules(doc, root, delivered);
      if (!applied) {
        unlisted = applied.failure();
        return;
      }
      lines = std::move(*applied);
    } else if (kind == "step") {
      doc["schemaVersion"] = 5;
      lines.emplace_back("schemaVersion->5");
      doc["migrationProvenance"] = workflow_lifecycle_audit::migration_provenance("0.1.22", "migrate-schema-v5");
      lines.emplace_back("migrationProvenance");
    } else {
      return;
    }
    if (lines.empty()) return;
    changes.push_back(entry(root, file, lines));
    writer.write(file, doc);
  });
  if (!visited) return visited.failure();
  if (unlisted) return *unlisted;
  writer.rebuild_ledger(reader);
  Json report = report_object("workflow-migrate-schema-v5", apply, std::move(changes));
  auto repair = workflow_lifecycle_audit::repair_v5_handoffs(reader, root, writer.writes_allowed());
  if (!repair) return repair.failure();
  report["handoffRepair"] = std::move(repair->report);
  return writer.finish(std::move(report), std::move(repair->failure));
}

}  // namespace vorn::workflow_migrate
