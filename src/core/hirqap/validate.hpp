#pragma once
// HIR-QAP checks: the question rules, the document report (one text, one value or the
// project's golden fixture) and the writeback audit of decisions against Features.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::hirqap_validate {

namespace fs = std::filesystem;

// One HIR-QAP finding; its JSON form has no path and no fix.
struct Finding {
  std::string_view level;    // "error", "warning" or "info"
  std::string_view code;     // kebab-case check code
  std::string_view rule_id;  // the rule family; equal to the code for a stand-alone rule
  std::string message;
};

// {level, code, ruleId, message}, each a string, in this order.
Json finding_json(Finding f);

// The question rules over one question object, in rule order. With `gate` set, the rule
// findings of a question whose `thread` is "gate" are errors instead of warnings.
std::vector<Finding> validate_question_rules(const Json& document, bool gate);

// Gate boundary, schema and rule findings of one document. A schema-valid session gets
// the rule findings of each of its questions, in order.
std::vector<Finding> validate_document(const Json& document, bool gate);

// The "hir-qap" report of one document.
Json validate_value(const Json& document, bool gate);

// The report of a JSON text, or "Invalid JSON: {reason}".
Result<Json> validate_text(std::string_view text, bool gate);

// The report ("hir-qap", or "hir-qap-gate" with `gate`) of the golden fixture
// fixtures/hir-qap/question-lifecycle-q01.json under `root`. A missing fixture passes
// with no findings; one that is present but cannot be checked (not a regular file, not
// UTF-8, not JSON, or resolving outside the root) gives one "schema-violation" error.
Json validate_tree(const fs::path& root, bool gate);

// The loaded writeback exemptions file.
struct WritebackExemptions {
  std::set<std::string> grandfather_statuses;
  std::set<std::string> explicit_feature_ids;
  bool designed_without_decision_dir = true;
  bool draft_without_decision_dir = true;
  bool missing_decision_dir_is_error = false;
};

// The exemptions from assets/reference/hir-qap-writeback-exemptions.json under `root`
// (the defaults when there is none); a read that failed is the read-failed error.
Result<WritebackExemptions> load_exemptions(const fs::path& root);

// Whether a Feature references a decision receipt (the `hirQapReceiptRef` item, or a
// `userConfirmation` text naming it).
bool references_receipt(const Json& feature);

// Whether a Feature without a receipt reference is grandfathered.
bool is_legacy_writeback_exempt(const Json& feature, std::string_view feature_id, const WritebackExemptions& exemptions,
                                bool has_receipt_json);

// The "hir-qap-writeback" report: Features under docs/.vorn/draft against their decision
// folders under docs/.vorn/decision. Reads the file system under `root` directly (the
// reader is not used); nothing that resolves outside the root is read. Features are
// visited by id, listings by byte order of names. A folder that is there and cannot be
// listed is the error.
Result<Json> validate_writeback_tree(const workspace::WorkspaceReader& workspace, const fs::path& root);

}  // namespace vorn::hirqap_validate
