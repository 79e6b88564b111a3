#pragma once
// The validation scopes: the fixed scope table that `explain` describes, and the native
// checks of other subsystems that `run` executes and wraps. Reads only; writes nothing.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::validation {

namespace fs = std::filesystem;

// The 28 scope names of the scope table, in table order.
std::vector<std::string> available_scopes();

// The explain-only description of a scope, or the unknown-scope object for a name that
// is not in the table. Runs nothing.
Json explain(std::string_view scope);

// The "validation-run" report of a scope with a native check; for any other name the
// explain object relabelled "validation-run" with "executed": false. The only error is a
// native scope whose check is not built into this program yet: then nothing is made up.
Result<Json> run(const workspace::WorkspaceReader& reader, const fs::path& root, std::string_view scope);

// {report, scope, executed: true, status, hardFail, result}.
Json wrap_executed(std::string_view scope, bool hard_fail, Json report);

// Whether a native scope's report is a hard failure under that scope's rule; false for a
// scope without a native check.
bool hard_fail(std::string_view scope, const Json& report);

}  // namespace vorn::validation
