#pragma once
// Friction records: the inbox, the ledger and the merge of inbox lines into it. Every
// record passes the key policy of core/secrets.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/apply.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::hooks_friction {

namespace fs = std::filesystem;

// --- friction records ------------------------------------------------------------

inline constexpr std::string_view kFrictionDirRel = "docs/research/Friction";
inline constexpr std::string_view kInboxRel = "docs/research/Friction/inbox.jsonl";

// One inbox line after checking and completion.
struct NormalizedRecord {
  std::string type_key;
  std::string fingerprint;
  std::string summary;
  std::string observed_signal;
  std::string expected_behavior;
  std::string impact;
  std::string status;
  std::string follow_up_handoff;
  std::string evidence_refs;
  std::string source;
  std::string kind;
  std::string seen_at;
  int64_t occurrence_count_delta = 1;
  bool skill_read_approximation = false;
};

// Whether a type key or fingerprint has the allowed form: 1 to 192 characters of
// [a-z0-9-|._], the first a letter or digit.
bool is_valid_key(std::string_view key);

// The member `key` of an object when it is a string.
std::optional<std::string_view> str_field(const Json& value, std::string_view key);
// Trimmed and cut to `max_chars` characters; empty when absent.
std::string trim_slice(std::optional<std::string_view> text, size_t max_chars);
// Safe for one Markdown table cell: "|" becomes ":", white-space runs one blank, trimmed,
// cut to `max_chars` characters.
std::string cell(std::string_view text, size_t max_chars);

// Checks one parsed inbox line and completes it; `seen_at` is stored unchanged.
Result<NormalizedRecord> normalize_record(const Json& record, std::string_view seen_at);

// The read-only "vorn-friction-report/v1" report of the inbox and the ledgers; the error of
// a friction folder that is there and cannot be listed.
Result<Json> report(const workspace::WorkspaceReader& ws, const fs::path& root);

// Every inbox line merged into its ledger, as a controlled change (writes nothing). An
// inbox or ledger that links out of the project (through a link at the file or at one of
// its folders) is never read: "blocked-with-reason(path-outside-root): {path}".
Result<apply::ControlledChange> merge_change(const workspace::WorkspaceReader& ws, const fs::path& root, bool consume,
                                             std::string_view seen_at);

// The inbox line a friction outbox packet becomes.
Result<Json> packet_to_merge_line(const Json& packet);
// That line appended to the inbox, as a controlled change (writes nothing); an inbox that
// links out of the project is refused as in merge_change.
Result<apply::ControlledChange> append_change(const workspace::WorkspaceReader& ws, const fs::path& root,
                                              const Json& packet);

}  // namespace vorn::hooks_friction
