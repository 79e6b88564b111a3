#pragma once
// Check of the feedback corpus under docs/feedback (and its archive): the README and the
// template, each document's metadata lines, statuses, ids, closure and archive rules,
// counts, open items and the next free id. Only reads; every problem is a report line.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/workspace.hpp"

namespace vorn::hooks_feedback {

namespace fs = std::filesystem;

struct Record {
  std::optional<std::string> feedback_id;
  std::string filename_id;
  std::optional<std::string> status;
  std::optional<std::string> record_type;
  std::optional<std::string> feedback_kind;
  std::optional<std::string> plugin_target;
  std::optional<std::string> suggestion_type;
  std::optional<std::string> privacy_review;
  std::optional<std::string> change_requested;
  std::optional<std::string> suggested_handoff;
  std::optional<std::string> closure_reason;
  std::optional<std::string> next_action;
  std::optional<std::string> triage_target;
  std::string file;
  bool has_compatibility_note = false;
  bool archived = false;
  bool too_large = false;  // over the read limit: not read, reported as such
};

// The "plugin-feedback-check" report. A file it judges that is there and cannot be looked
// at or read is the error "read-failed: {path}: {system text}" (kind read_failed), never a
// missing or empty file.
Result<Json> check(const workspace::WorkspaceReader& ws, const fs::path& root, bool include_archive);

// The record of one feedback document; a read that failed is read_failed's error.
Result<Record> parse_feedback(const workspace::WorkspaceReader& ws, const fs::path& root, const fs::path& path,
                              bool archived);

// Names of the feedback documents directly in `dir`, in byte order; the reader's error for
// a folder that is there and cannot be listed.
Result<std::vector<std::string>> feedback_file_names(const workspace::WorkspaceReader& ws, const fs::path& dir);

// The value of the first "- `field`: value" line; nullopt when there is none.
std::optional<std::string> parse_field(std::string_view text, std::string_view field);

}  // namespace vorn::hooks_feedback
