#pragma once
// The dry-run proposals a store answers from one record: the export (a feedback text and,
// for a routing issue, a matrix case) and the triage (where the record should go next).
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::intake_proposals {

std::optional<Json> matrix_case_proposal_from_record(const Json& record);
Result<Json> export_proposal_from_record(const std::string& id, const Json& record);
Result<Json> triage_response(const std::string& id, const std::string& handoff, std::optional<Json> matrix_case,
                             std::optional<std::string> cluster, std::optional<std::string> notes);
Result<Json> triage_proposal_from_record(const std::string& id, const Json& record);

// The answer of export_proposal_from_record or triage_proposal_from_record.
using FromRecord = Result<Json> (*)(const std::string& id, const Json& record);

}  // namespace vorn::intake_proposals
