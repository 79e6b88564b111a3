#pragma once
// Read-only queries over workflow documents: the value at a path of one document, and the
// ledger's node list narrowed by kind and status, with chosen values of each document.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_query {

// The JSON Pointer a path expression stands for: "$.a.b" -> "/a/b", "/a/b" unchanged,
// anything else gets "/" in front.
std::string expression_to_pointer(const std::string& expression);

// "workflow-query": the value at `path` in the document `id` (read from the file system).
// A document folder that cannot be listed is the error.
Result<Json> query_document(const std::filesystem::path& root, const std::string& id, const std::string& path);

// "workflow-query-filter": ledger nodes of one kind and status, with their status and title,
// or with one member per field holding the value of that path in the node's document.
// Fails only as the ledger's node list does.
Result<Json> query_filter(const workspace::WorkspaceReader& reader, const std::filesystem::path& root,
                          const std::optional<std::string>& kind, const std::optional<std::string>& status,
                          const std::vector<std::string>& fields);

}  // namespace vorn::workflow_query
