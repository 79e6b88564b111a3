#pragma once
// New Feature and Step documents: the file name slug, the placeholder document and the
// controlled change that creates it, and the completion of the placeholders once the
// change has been applied.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/apply.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::workflow_propose {

namespace fs = std::filesystem;

inline constexpr std::string_view kDraftDir = "docs/.vorn/draft";
inline constexpr std::string_view kStepsDir = "docs/.vorn/steps";
// The document schema version a completed proposal carries.
inline constexpr int kCurrentSchemaVersion = 5;

// Trimmed, lower-cased, every non-alphanumeric character turned into "-", runs of "-"
// collapsed, "-" trimmed from both ends, then cut to 60 characters.
std::string slug_from_title(std::string_view title);

// The proposal changes themselves: pure functions of their inputs (no file is read).
apply::ControlledChange propose_feature_change(const fs::path& root, const std::string& feature_id,
                                               const std::string& title, const std::string& owner,
                                               const std::string& summary, const std::string& next_handoff);
apply::ControlledChange propose_step_change(const fs::path& root, const std::string& step_id,
                                            const std::string& source_feature, const std::string& title,
                                            const std::string& owner, const std::string& next_handoff);

// Checks before a proposal: the id has the form of its kind (F-VORN-#### for a Feature,
// S-VORN-#### optionally followed by "-" and digits for a Step) and no document of that
// id exists yet, so a proposal never replaces an existing document.
Status check_new_feature_id(const fs::path& root, std::string_view feature_id);
Status check_new_step_id(const fs::path& root, std::string_view step_id);

// The checked proposals the commands use.
Result<apply::ControlledChange> propose_feature(const fs::path& root, const std::string& feature_id,
                                                const std::string& title, const std::string& owner,
                                                const std::string& summary, const std::string& next_handoff);
Result<apply::ControlledChange> propose_step(const fs::path& root, const std::string& step_id,
                                             const std::string& source_feature, const std::string& title,
                                             const std::string& owner, const std::string& next_handoff);

bool is_proposal_action(std::string_view action);

// Replaces the placeholders of an applied proposal that the document schemas reject:
// "TBD" timestamps become `now`, `schemaVersion` becomes the current version, the
// section status "draft" becomes "not-started", and a Step's `sourceFeature.href` becomes
// the relative path from the Step file (`rel`, project-relative) to the Feature file found
// for its id (left as it is when no Feature file exists).
void fill_placeholders(const fs::path& root, std::string_view rel, Json& doc, const std::string& now);

}  // namespace vorn::workflow_propose
