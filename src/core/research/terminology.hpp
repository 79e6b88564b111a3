#pragma once
// Terminology governance: checks of the candidate ledger, the signal schema and fixture,
// the research handoff markers and the route lifecycle advice, assembled into the
// "terminology-governance" report (the add-term proposal is core/research/add_term).
// Never writes.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/workspace.hpp"

namespace vorn::research_terminology {

namespace fs = std::filesystem;

// Errors and warnings of one check, in rule order.
struct Findings {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

struct JsonlRecord {
  uint64_t line = 0;
  Json value;
};

// Reads a JSON Lines file (project-relative `rel`), appending its problems to `errors`.
std::vector<JsonlRecord> parse_jsonl(const workspace::WorkspaceReader& reader, const fs::path& root,
                                     const std::string& rel, std::vector<std::string>& errors);

// Backslashes to slashes, leading slashes removed.
std::string normalize_rel(std::string_view s);
// Does docs/research/README.md hold a Markdown link resolving to `target`; a README that
// is there and cannot be read is the error "read-failed: {path}: {system text}".
Result<bool> markdown_links_to(const workspace::WorkspaceReader& reader, const fs::path& root, const std::string& target);
// An ASCII URI scheme and a colon at the start.
bool scheme_prefixed(std::string_view s);

// One record of the candidate ledger as the checks see it: which required members it has
// and the values of those they look at. A name given twice counts with its last value, as
// in the parsed document.
struct Candidate {
  uint64_t line = 0;
  bool object = false;   // false: the line holds a value of another kind
  uint32_t present = 0;  // bit i: the i-th required member (candidate_fields()) is there
  // The text of a member that is a string; nothing when it is missing or of another kind.
  std::optional<std::string> candidate_id, status, source_type, scope_guess, next_action, observed_phrase,
      normalized_candidate;
  bool source_refs_array = false;
  bool authority_array = false;
  // The entries of potentialAuthority: the text of each string entry, nothing for others.
  std::vector<std::optional<std::string>> authority;
};

// The names of the members every candidate record must have, in the order they are reported.
const std::array<const char*, 15>& candidate_fields();
// The values a candidate's sourceType and scopeGuess may take.
bool is_source_type(const std::string& s);
bool is_scope(const std::string& s);

// The candidate ledger read once: its normalised project-relative path, its records and
// the problems met reading it (each check that reads the ledger reports them first).
struct CandidateLedger {
  std::string rel;
  std::vector<Candidate> records;
  std::vector<std::string> errors;
};
CandidateLedger read_candidate_ledger(const workspace::WorkspaceReader& reader, const fs::path& root,
                                      const std::string& ledger);

Findings check_authority(const workspace::WorkspaceReader& reader, const fs::path& root, const std::string& ledger);
Findings check_authority(const workspace::WorkspaceReader& reader, const fs::path& root,
                         const CandidateLedger& candidates);
Findings check_signal_schema(const workspace::WorkspaceReader& reader, const fs::path& root,
                             const std::string& signals, const std::string& schema);
std::vector<std::string> check_research_handoff(const workspace::WorkspaceReader& reader, const fs::path& root);

struct RouteLifecycle {
  Findings findings;
  std::vector<Json> handoffs;
};
RouteLifecycle check_route_lifecycle(const workspace::WorkspaceReader& reader, const fs::path& root,
                                     const std::string& ledger);
RouteLifecycle check_route_lifecycle(const CandidateLedger& candidates);

// The "terminology-governance" report; `summary.hardFail` is true when any check has an
// error. Never fails; writes nothing.
Json report(const workspace::WorkspaceReader& reader, const fs::path& root);

}  // namespace vorn::research_terminology
