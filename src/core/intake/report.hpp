#pragma once
// The report every store answers alike: totals of the index lines kept, and the routing
// summary of the routing issues among them (pairs, runner-ups, escalation candidates).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/intake/store.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::intake_report {

using intake_store::ListFilter;

using RecordLoader = std::function<Result<Json>(const std::string& id)>;

// The records of the lines' issues whose confusionType is "routing", in line order; the
// first record that cannot be loaded ends it with its error.
Result<std::vector<Json>> load_routing_records_for_index(const std::vector<Json>& lines, const RecordLoader& load);
Result<Json> build_report_response(std::vector<Json> lines, const std::optional<std::vector<Json>>& routing,
                                   const ListFilter& filter);

}  // namespace vorn::intake_report
