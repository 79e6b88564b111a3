#pragma once
// The promoted registry: docs/.vorn/promoted-registry.json, a derived list of every
// workflow document whose status is "promoted", built from the documents in memory.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::workflow_registry {

namespace fs = std::filesystem;

// The registry file, relative to the project root.
inline constexpr std::string_view kTarget = "docs/.vorn/promoted-registry.json";

// The registry document: schemaVersion 1, generatedAt, source "workflow-ledger", entries.
Json registry_document(const std::string& generated_at, Json entries);

// Whether writing `document` would change the stored registry text. The stamp does not
// count: the stored file's own `generatedAt` value stands in for the new one before the
// two texts are compared (each trimmed of white space at both ends). A missing or
// unreadable file, or one that is not a JSON object, compares as text and so differs.
bool would_change(const std::optional<std::string>& stored, const Json& document);

// Builds the registry from the promoted nodes of the ledger's node list. With `apply` it
// writes the file (temporary file and rename, confined to `root`) and answers the report
// {report, status "ok", mode "apply", target, entryCount}, or {report, status "fail",
// error} when the write fails; without it, it writes nothing and answers {report,
// status "ok", mode "dry-run", target, entryCount, wouldChange}. A document folder that
// cannot be listed is the error, with nothing written.
Result<Json> emit_registry(const fs::path& root, bool apply);

}  // namespace vorn::workflow_registry
