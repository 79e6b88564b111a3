#pragma once
// The id and file-name grammar of Features (F-VORN-####), Steps (S-VORN-####[-N]) and
// research documents (R-VORN-####): the numbering audit of a project and the next-id hint.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/doc_lookup.hpp"
#include "core/json.hpp"
#include "core/workflow/validate.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_numbering {

namespace fs = std::filesystem;
using Finding = workflow_validate::Finding;

struct FeatureName {
  std::string id;
  uint32_t serial = 0;
};

struct StepName {
  std::string id;
  uint32_t base = 0;
  std::optional<uint32_t> sub;
};

std::optional<FeatureName> parse_feature_filename(std::string_view name);
std::optional<StepName> parse_step_filename(std::string_view name);
// The rest of `text` after `prefix` as an unsigned 32-bit decimal number.
std::optional<uint32_t> parse_num_suffix(std::string_view text, std::string_view prefix);

// A field of a JSON or Markdown document (JSON when the file name ends with ".json").
std::optional<std::string> document_field(std::string_view text, std::string_view file_name, std::string_view field);

// The contiguity check of one serial list: at most one finding.
std::optional<Finding> validate_sequential(std::string_view label, const std::vector<uint32_t>& serials);

Json finding_json(Finding f);

// The "workflow-numbering" report; a folder it reads that cannot be listed is the error.
Result<Json> audit(const workspace::WorkspaceReader& reader, const fs::path& root);

// The "workflow-next-id" report for the kind "feature", "step" or "research"; the error of
// a folder the id is counted from that cannot be listed.
Result<Json> next_id_hint(const workspace::WorkspaceReader& reader, const fs::path& root, std::string_view kind);

}  // namespace vorn::workflow_numbering
