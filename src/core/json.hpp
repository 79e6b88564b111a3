#pragma once
// The program's JSON reader and writers: parsing a text into a value (`Json`, with its
// member accessors, in json_value.hpp), the reader's message for a text that does not
// parse, and the two printed forms.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.hpp"

namespace vorn {

// Parses a JSON text; nullopt on any syntax error (no exceptions escape).
std::optional<Json> parse_json(std::string_view text);

// Parses a JSON text. On failure `error` is the reader's message (describe_parse_error).
bool parse_json(std::string_view text, Json& out, std::string& error);

// The reader's message for a text that does not parse: "{kind} at line {l} column {c}",
// the kind of error as the reader names it, the line and column counted from 1 over the
// bytes before `position` (the reader's count of bytes read). It never quotes the text:
// documents may hold credentials, and the message reaches reports and error output.
// `last_token` and `ex` are what the reader hands an event handler's parse_error.
std::string describe_parse_error(std::string_view text, std::size_t position, const std::string& last_token,
                                 const Json::exception& ex);

// Two-space indented text, keys in insertion order, invalid UTF-8 replaced, no trailing newline.
std::string dump_pretty(const Json& value);

// Compact one-line text (no whitespace between tokens), invalid UTF-8 replaced.
std::string dump_compact(const Json& value);

// Appends `s` as the two forms above write a string: quoted, escaped, invalid UTF-8
// replaced. For writers that print a value of their own without building it.
void append_json_string(std::string& out, std::string_view s);

}  // namespace vorn
