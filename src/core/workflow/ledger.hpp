#pragma once
// The workflow ledger: the derived index of every Feature and Step document of a project
// (entries, edges, step plans, computed order, content hash), its file
// docs/.vorn/workflow-ledger.json, its Markdown view and the queries over it.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/outcome.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::journal {
class Lock;
}

namespace vorn::workflow_ledger {

namespace fs = std::filesystem;
using workspace::WorkspaceReader;

inline constexpr std::string_view kLedgerRelPath = "docs/.vorn/workflow-ledger.json";

// The facts of one document from which its entry is made.
struct DocMeta {
  std::string id;
  std::string kind;
  std::string status;
  std::string path;
  std::optional<std::string> title;
  std::optional<std::string> validationSummary;
  std::optional<std::string> sourceFeatureId;
  std::optional<std::string> promotedAt;
  std::optional<bool> rootMount;
};

struct LedgerEdge {
  std::string from;
  std::string to;
  std::string rel;                  // "sourceFeature", "supersedes", "dependsOn"
  std::optional<std::string> kind;  // "hard" or "defaultSeq" on "dependsOn" edges
};

struct StepPlanEdge {
  std::string from;  // the dependent Step
  std::string to;    // its prerequisite
  std::string kind;  // "hard" or "defaultSeq"
};

struct StepPlan {
  std::vector<std::string> steps;
  std::vector<StepPlanEdge> edges;
  std::vector<std::string> computedOrder;
};

// Entries ordered by id (bytewise), edges sorted by (from, rel, to).
using Entries = std::map<std::string, Json>;
struct LedgerData {
  Entries entries;
  std::vector<LedgerEdge> edges;
};

// One entry of the ledger as it is built, before it takes the form of its file: the facts
// of its document (`meta.kind` is "feature" or "step") and, for a Feature, its step plan
// and whether its delivery is complete.
struct Entry {
  DocMeta meta;
  std::vector<std::string> steps;
  std::vector<std::string> computedOrder;
  bool deliveryComplete = false;
};

// The ledger as built: entries in id order (bytewise, each id once), edges sorted by
// (from, rel, to).
struct Built {
  std::vector<Entry> entries;
  std::vector<LedgerEdge> edges;
  // The entry of `id`, or nullptr.
  const Entry* find(std::string_view id) const;
};

// What the ranking of `workflow next` reads of a JSON document, taken in the same pass as
// its ledger facts, each as a lookup in the whole document answers it (a later member of
// a name replaces an earlier one): the top-level `nextHandoff`, and under `sections` the
// handoff gate's `informationComplete`, the brief's `readiness.readiness` (each only when
// a string) and the items of the step breakdown's `steps` (when that is an array).
struct DocReading {
  bool json = false;  // the file read as one JSON value; nothing else is set otherwise
  std::optional<std::string> nextHandoff, informationComplete, readiness;
  struct StepItem {
    bool object = false;                 // the item is an object (the rest only then)
    std::optional<bool> materialized;    // its `materialized`, when a boolean
    std::optional<std::string> stepId;   // its `stepId`, when a string
  };
  bool steps_listed = false;  // `steps` is an array: `step_items` are its items
  std::vector<StepItem> step_items;
};

// One document file read for the build: the id its name carries, its path, and what was
// read of it for `workflow next`.
struct ReadDoc {
  std::string id;
  fs::path path;
  DocReading reading;
};

// Document id to the absolute path of its file.
using DocumentMap = std::unordered_map<std::string, fs::path>;

// ---- discovery -----------------------------------------------------------------
// The error of a document folder that is there and cannot be listed.
Result<DocumentMap> collect_document_paths(const fs::path& root);
// The same files in id order.
Result<std::vector<std::pair<std::string, fs::path>>> document_files(const fs::path& root);
// The error collect_document_paths would give, found by listing the folders alone.
Status document_folders_listable(const fs::path& root);
std::optional<std::string> id_from_basename(std::string_view name);

// ---- reading -------------------------------------------------------------------
// The JSON document at `path`, a file of the project `root` (read confined to it).
// Nothing for a file that is not there or holds no JSON; a read that failed is its error.
Result<std::optional<Json>> read_json_doc(const fs::path& root, const fs::path& path);
// (id, status) of a Markdown document.
std::pair<std::string, std::string> read_md_metadata(std::string_view text, std::string_view file_name, bool is_step);
std::optional<std::string> step_id_from_text(std::string_view text);

// ---- build ---------------------------------------------------------------------
// Fails only when a document folder is there and cannot be listed.
Result<Built> build_ledger(const WorkspaceReader& fs, const fs::path& root);
// The ledger together with the files read to build it, in id order (the ids their names
// carry, each once).
struct BuiltFromDocs {
  Built ledger;
  std::vector<ReadDoc> docs;
  // The file read for the name id `id`, or nullptr.
  const ReadDoc* doc(std::string_view id) const;
};
Result<BuiltFromDocs> build_ledger_from_docs(const WorkspaceReader& fs, const fs::path& root);
// The same ledger with each entry in the form of its file (entry_to_json).
Result<LedgerData> build_ledger_data(const WorkspaceReader& fs, const fs::path& root);

// ---- file format ---------------------------------------------------------------
Json entry_to_json(const DocMeta& meta, const StepPlan* plan, bool delivery_complete);
// The ledger file's object: schemaVersion, entries, edges, generatedAt and contentHash (the
// content_hash of the data). The entries are taken over from `data`, not copied.
Json ledger_to_json(LedgerData&& data, const std::string& content_hash, const std::string& generated_at);
std::string content_hash(const Entries& entries, const std::vector<LedgerEdge>& edges);
std::string content_hash(const Built& ledger);
// The text of the ledger file, written straight from the built ledger: byte for byte
// dump_pretty(ledger_to_json(...)) of the same ledger, without building that value.
std::string ledger_text(const Built& ledger, std::string_view content_hash, std::string_view generated_at);

// ---- rebuild and incremental update ----------------------------------------------
// Reports "workflow-ledger". A failed write gives `status` "fail", `written` false and an
// `error` member with the file-system message; that error (text and kind) is the
// failure. A document folder that cannot be listed is the error, with no report and
// nothing written.
Result<Reported> rebuild_ledger(const WorkspaceReader& fs, const fs::path& root, bool apply);
Result<Reported> update_ledger_incremental(const WorkspaceReader& fs, const fs::path& root, bool apply);

// The incremental update with `apply`, made under the project lock `held` that the
// caller holds (the one its change was applied under), so that no other writer comes
// between the change and its ledger. Returns the update's outcome (as
// update_ledger_incremental's).
Result<Reported> refresh_ledger(const WorkspaceReader& fs, const fs::path& root, const journal::Lock& held);

// ---- views and queries ----------------------------------------------------------
// These three fail only as build_ledger_data does.
Result<std::string> render_ledger(const WorkspaceReader& fs, const fs::path& root);
Result<Json> list_nodes(const WorkspaceReader& fs, const fs::path& root, const std::optional<std::string>& status);
Result<Json> graph(const WorkspaceReader& fs, const fs::path& root);
Result<Json> get_meta(const fs::path& root, const std::string& id);
Result<Json> get_section(const fs::path& root, const std::string& id, const std::string& section_id);

}  // namespace vorn::workflow_ledger
