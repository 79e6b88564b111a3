#pragma once
// Research documents in docs/research/, the metadata block they carry, the derived
// research ledger docs/.vorn/research-ledger.json, the README evidence table and the
// research metadata audit. Nothing here prints; only the apply mode of the two ledger
// operations writes a file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/outcome.hpp"
#include "core/research/findings.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::research_ledger {

namespace fs = std::filesystem;

// The record read from a document's fenced metadata block.
struct ResearchMetadata {
  uint32_t schema_version = 0;
  std::string research_id;
  std::string title;
  std::string retrieved_at;
  std::string research_status;
  std::string method;
  std::string scope_boundary;
  std::string conflict_note;
  std::vector<std::string> related_features;
  std::vector<std::string> related_research;
  std::vector<std::string> supersedes;
  std::optional<std::string> superseded_by;
  std::vector<std::string> amends;
  std::optional<std::string> amended_by;
  std::optional<std::string> promoted_to;
  std::string implementation_posture;
  std::vector<std::string> tags;
};

// The research id at the start of a bare file name ("R-VORN-" four ASCII digits and a
// hyphen); the extension is not looked at.
std::optional<std::string> parse_research_filename(std::string_view name);

// The trimmed content of the first ```yaml research-metadata fenced block; absent when
// the document has none.
std::optional<std::string> extract_metadata_yaml(std::string_view body);

// Reads the first metadata block of a document into its record. Errors:
// "missing ```yaml research-metadata``` fenced block" and
// "invalid research-metadata YAML: {reader message}".
Result<ResearchMetadata> parse_metadata_from_body(std::string_view body);

// "not-applicable".
std::string default_implementation_posture();

// One broken rule of one research document.
using Finding = research_findings::Finding;

// Entries keyed by the file-name id (byte order) and the edges of every document, and a
// finding for each document that was left out because it is over the read limit.
struct ResearchLedgerData {
  std::map<std::string, Json> entries;
  std::vector<Json> edges;
  std::vector<Finding> findings;
};

Json metadata_to_entry(const ResearchMetadata& meta, const std::string& rel_path);
std::vector<Json> build_edges(const ResearchMetadata& meta);

// Derives entries and edges from every research document. Each call below that lists
// docs/research (or docs/.vorn/draft) fails with the reader's error when the folder is
// there and cannot be listed, before anything is written.
Result<ResearchLedgerData> build_ledger_data(const workspace::WorkspaceReader& reader, const fs::path& root);

// Full rebuild of the ledger, written with `apply`. The report has `status` "ok", or
// "fail" with a last key `error` (the writer's text) when the write failed; a document
// over the read limit is named in `findings` (after `edgeCount`, only when there is one).
// The failed write's error (text and kind) is the failure.
Result<Reported> rebuild_ledger(const workspace::WorkspaceReader& reader, const fs::path& root, bool apply);

// Refreshes the entry and edges of one research id in the existing ledger file. Reports
// "ok", "not-found" or "fail" (metadata unreadable, or the write failed), as the
// two-space text that printing the report gives (no final line end), with the writer's
// error when the write failed. The ledger is edited on its text, so no tree of it is
// built (see ledger_text.hpp).
struct IncrementalReport {
  std::string text;
  std::optional<Error> write_error;
};
Result<IncrementalReport> update_ledger_incremental_text(const workspace::WorkspaceReader& reader,
                                                         const fs::path& root, const std::string& id, bool apply);

// The whole docs/research/README.md text: fixed preamble and the evidence table. With
// `left_out`, the findings of the documents left out of the table (over the read
// limit) are added to it.
Result<std::string> render_ledger(const workspace::WorkspaceReader& reader, const fs::path& root,
                                  std::vector<Finding>* left_out = nullptr);
// The evidence table alone: header, separator and one row per entry.
Result<std::string> render_ledger_table(const workspace::WorkspaceReader& reader, const fs::path& root,
                                        std::vector<Finding>* left_out = nullptr);

// The "research-metadata" report over every research document. `check_ledger` adds the
// comparison with docs/.vorn/research-ledger.json (read through the reader as well).
// Status "fail" when any finding is an error, else "pass". Writes nothing.
Result<Json> audit(const workspace::WorkspaceReader& reader, const fs::path& root, bool check_ledger);

}  // namespace vorn::research_ledger
