#pragma once
// The Codex host: its MCP servers live in the TOML file `config.toml`, read through its
// JSON form. A change edits the lines of the `vorn` tables only, so comments, layout and
// the other tables stay as they were.
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "core/hosts/adapters.hpp"

namespace vorn::hosts_codex {

namespace fs = std::filesystem;
using hosts_adapters::HostAdapter;
using hosts_adapters::RawDocument;
using hosts_adapters::Rendered;
using hosts_types::Host;
using hosts_types::SetupOptions;

class CodexAdapter : public HostAdapter {
 public:
  Host host() const override { return Host::Codex; }
  bool supports_project_scope() const override { return true; }
  Result<fs::path> resolve_path(const SetupOptions& o) const override;
  Result<Json> build_vorn_entry(const SetupOptions& o) const override;
  Result<RawDocument> read_document(const fs::path& path) const override;
  Result<std::string> write_document(const fs::path& path, const Json& doc) const override;
  // Edits the `vorn` tables in the text and keeps every other line; renders the whole
  // document anew (format_preserved false) when the entry is no table of its own or the
  // edited text would not read back as the document.
  Result<Rendered> render_change(const fs::path& path, const std::string& raw, const Json& doc) const override;
  Status merge_setup(Json& doc, const Json& entry) const override;
  Result<bool> merge_remove(Json& doc) const override;
  std::string manual_snippet(const SetupOptions& o) const override;
  Json initial_document() const override;
};

// A table header line ("[a.b]" or "[[a.b]]", quoted keys, blanks and a trailing comment
// allowed) split into its key path; nullopt for any other line.
struct TomlHeader {
  bool array = false;
  std::vector<std::string> keys;
};
std::optional<TomlHeader> parse_toml_header(std::string_view line);

// What each line of a TOML text is to a scan for tables: its header, if it is one, and
// whether it is blank or a comment. A line that begins inside a multi-line string or a
// multi-line array is neither, whatever it holds; brackets and "#" inside strings and
// quoted keys count for nothing.
struct TomlLine {
  std::optional<TomlHeader> header;
  bool loose = false;  // blank or a comment
};
std::vector<TomlLine> scan_toml_lines(const std::vector<std::string_view>& lines);

// What makes a TOML text one that the reader is never given, checked before it is: a
// character outside ASCII anywhere but in a string or a comment (TOML allows none there),
// "a character outside ASCII stands outside a string or comment (line {}, column {})", a
// control character other than tab and a line end (a line feed, with or without a
// carriage return before it) there ("a control
// character stands outside a string or comment (line {}, column {})"), a quote inside a
// bare key or value ("a quote stands inside a bare key or value (line {}, column {})"), a
// table header that does not begin with a key, or
// a node more than json_scan::kMaxDepth levels below the root table (through dotted
// keys, table headers, inline tables and arrays), "nesting deeper than 1000 levels (line
// {}, column {})". A byte order mark at the start is allowed.
std::optional<std::string> toml_text_fault(std::string_view text);

// TOML text to its JSON form, refused first for toml_text_fault. Date-times and non-finite floats, which JSON cannot hold,
// become a one-member object carrying their TOML text, so they are written back as read.
// The error is the reader's message with its position.
Result<Json> toml_to_json(std::string_view text);

// The JSON form rendered as a TOML document; a null or an integer out of range fails.
Result<std::string> json_to_toml(const Json& doc);

}  // namespace vorn::hosts_codex
