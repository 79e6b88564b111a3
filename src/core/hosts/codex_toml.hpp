#pragma once
// The TOML text of a Codex `config.toml`: the scan of its lines for table headers, the
// check of a text before the reader is given it, the reader to the JSON form and the
// writer back. Of the program, codex_toml.cpp alone includes toml++.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::hosts_codex_toml {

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

// What makes a TOML text one that the reader is never given, checked before it is, the
// first fault found with its place, " (line {}, column {})": a character outside ASCII
// anywhere but in a string or a comment (TOML allows none there; "a character outside
// ASCII stands outside a string or comment"), or after a backslash in a multi-line
// string; a control character other than tab and a line end (a line feed, with or
// without a carriage return before it) there ("a control character stands outside a
// string or comment"); a quote inside a bare key or value ("a quote stands inside a bare
// key or value"); a bare value that is no TOML value; a table header that does not begin
// with a key; a key without a value, an array element missing, a bracket or brace that
// closes nothing; a node more than json_scan::kMaxDepth levels below the root table
// (through dotted keys, table headers, inline tables and arrays), "nesting deeper than
// 1000 levels". A byte order mark at the start is allowed.
std::optional<std::string> toml_text_fault(std::string_view text);

// TOML text to its JSON form, refused first for toml_text_fault. Date-times and
// non-finite floats, which JSON cannot hold, become a one-member object carrying their
// TOML text (a literal), so they are written back as read. The error is the reader's
// message with its position.
Result<Json> toml_to_json(std::string_view text);

// The JSON form rendered as a TOML document; a null or an integer out of range fails.
Result<std::string> json_to_toml(const Json& doc);

// Whether a JSON value of that form stands for a TOML table: an object that is no literal.
bool is_table(const Json& j);

}  // namespace vorn::hosts_codex_toml
