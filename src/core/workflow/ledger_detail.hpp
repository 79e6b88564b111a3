#pragma once
// The parts the files of the ledger module share among themselves (ledger_discovery,
// ledger_facts, ledger_build, ledger_format, ledger.cpp, ledger_views); nothing outside
// the module uses them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/workflow/ledger.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_ledger_detail {

namespace fs = std::filesystem;

// ---- small readers (ledger_discovery.cpp) ----------------------------------------
// The first line of `text` without its line end.
std::string_view first_line(std::string_view text);
// The title of a Markdown document: its first line "# {title}", trimmed.
std::optional<std::string> md_title(std::string_view text);

// ---- one file's facts (ledger_facts.cpp) -------------------------------------------
// Everything the build takes from one file of the document map.
struct FileFacts {
  bool parsed = false;      // the file reads and parses as JSON
  bool json_meta = false;   // the JSON reading gave a DocMeta
  workflow_ledger::DocMeta meta;
  std::vector<workflow_ledger::LedgerEdge> doc_edges;
  std::vector<std::string> steps;
  std::vector<std::string> prevSteps;
  workflow_ledger::DocReading reading;
};
// A document that cannot be read is the reader's error (kind read_failed), never facts.
// `reading`: FileFacts::reading is read too (else it stays empty).
Result<FileFacts> read_file_facts(const workspace::WorkspaceReader& fs, const fs::path& root, const fs::path& path,
                                  bool reading = false);
// Edges ordered by (from, rel, to).
bool edge_less(const workflow_ledger::LedgerEdge& a, const workflow_ledger::LedgerEdge& b);
// The plan of one Feature: steps, hard and default-sequence edges, computed order.
workflow_ledger::StepPlan derive_plan(const FileFacts* plan_file,
                                      const std::unordered_map<std::string_view, const FileFacts*>& by_id);

// ---- build (ledger_build.cpp) ------------------------------------------------------
using Visit = std::vector<std::pair<std::string, fs::path>>;
// The document map in id order.
Result<Visit> visit_order(const fs::path& root);
// Reads the facts of every visited file, in visit order; the first that cannot be read
// is the error.
Result<std::vector<FileFacts>> gather(const workspace::WorkspaceReader& fs, const fs::path& root, const Visit& visit,
                                      bool reading = false);
// The entries and sorted edges of the gathered files; each file's `meta` is taken over.
workflow_ledger::Built assemble(const Visit& visit, std::vector<FileFacts>& files);
// Appends `s` to `out` as the hashed text quotes it: invalid UTF-8 replaced, JSON escapes.
void append_hashed(std::string& out, std::string_view s);

// ---- file format (ledger_format.cpp) -----------------------------------------------
Json edge_to_json(const workflow_ledger::LedgerEdge& e);

}  // namespace vorn::workflow_ledger_detail
