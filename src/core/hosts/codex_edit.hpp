#pragma once
// The edit of a Codex `config.toml` in its text: the tables of the `vorn` server replaced
// or taken out and every other line kept, and the look at the data the edit must keep.
#include <optional>
#include <string>
#include <string_view>

#include "core/hosts/codex_toml.hpp"
#include "core/json.hpp"

namespace vorn::hosts_codex_edit {

using hosts_codex_toml::TomlHeader;

// Whether a table header names the `vorn` server or one of its sub-tables
// ([mcp_servers.vorn], [mcp_servers.vorn.env], ...).
bool is_vorn_header(const TomlHeader& h);

// The `vorn` entry of a document's `mcp_servers` table, or nullptr.
const Json* vorn_entry(const Json& doc);

// Whether two documents hold the same data, whatever the order of members; an empty
// server table counts as none, since a removal may leave the one and the text then holds
// the other.
bool same_data(const Json& a, const Json& b);

// `raw` with the tables of the `vorn` server replaced by `block` (TOML text with "\n"
// line ends, rendered as a table of its own), or taken out when `block` is empty. The
// first of the old tables takes the block's place, in place; without one the block goes
// after the last `mcp_servers` table, else at the end, after one blank line. Every
// other line stays byte for byte; new lines take the file's line ends. A table's lines
// run from its header to its last line that is not blank or a comment: what follows
// belongs to the next table. Nullopt when there is nothing to do.
std::optional<std::string> edit_vorn_tables(std::string_view raw, std::string_view block);

}  // namespace vorn::hosts_codex_edit
