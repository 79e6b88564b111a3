#pragma once
// The common tail of every edit of an existing Feature or Step document: load it, apply
// JSON Patch operations, normalise, render canonically and wrap the text in a
// controlled change.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/apply.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::workflow_write {

namespace fs = std::filesystem;

struct LoadedDocument {
  fs::path path;
  Json doc;
};

apply::ControlledChange write_change(const fs::path& root, const std::string& rel, std::string content,
                                     const std::string& action);
Result<LoadedDocument> load_document(const fs::path& root, const std::string& id);
Result<apply::ControlledChange> patch_document(const fs::path& root, const std::string& id,
                                               const std::vector<Json>& ops, const std::string& action);
Result<apply::ControlledChange> patch_file(const fs::path& root, const std::string& id, const std::vector<Json>& ops);
Result<apply::ControlledChange> field_set(const fs::path& root, const std::string& id, const std::string& field,
                                          Json value);
Result<apply::ControlledChange> section_set(const fs::path& root, const std::string& id, const std::string& section,
                                            Json items);
Result<apply::ControlledChange> link_set(const fs::path& root, const std::string& id, const std::string& rel,
                                         const std::string& target_id);
Result<apply::ControlledChange> intent_apply(const fs::path& root, const Json& intent);
// Incremental ledger refresh after an applied write; answers the ledger's write error
// (text and kind) when it could not be written.
std::optional<Error> post_write_ledger(const fs::path& root);

}  // namespace vorn::workflow_write
