#pragma once
// Small readers the ledger needs from the document helpers: a bullet field of a Markdown
// text, the UTC timestamp texts and the lookup of a document file by id.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vorn::workflow_ledger::support {

// Value of the first "- `name`: value" line (backquotes around the value removed).
std::optional<std::string> parse_field(std::string_view text, std::string_view name);

// Now in UTC as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string utc_millis_now();
// A date or date-time text in the same form; unreadable texts get "T00:00:00.000Z" appended.
std::string normalize_to_utc_millis(std::string_view value);

// The file of a document id in docs/.vorn/draft or docs/.vorn/steps, JSON first.
std::optional<std::filesystem::path> find_document_path(const std::filesystem::path& root, std::string_view id);

// A Markdown Feature or Step converted to a workflow document; nullopt when it cannot
// be converted.
std::optional<Json> parse_markdown_document(std::string_view text, const std::filesystem::path& path,
                                            const std::filesystem::path& root);

}  // namespace vorn::workflow_ledger::support
