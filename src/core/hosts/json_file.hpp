#pragma once
// Checks on the text of a JSON host file before it is rewritten from its parsed form:
// whether the rewrite would change data the user put there (a member name given twice,
// a number the reader cannot hold exactly), and whether a text that is no strict JSON
// only fails for comments or trailing commas.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vorn::hosts_json_file {

// For a text that parses as strict JSON: why its parsed form would not render back to
// the same data, or nullopt. The first fault in the text wins:
//   duplicate key "{name}" at line L     (two members of one object with the same name)
//   number {token} cannot be kept exactly at line L
std::optional<std::string> round_trip_fault(std::string_view text);

struct Position {
  size_t line = 0;    // from 1
  size_t column = 0;  // from 1, in characters
};

// A text that is strict JSON but for its comments and trailing commas: where the first
// of them stands, and the data it holds once they are taken out.
struct Commented {
  Position at;
  Json doc;
};

// For a text that does not parse as strict JSON: the position of its first comment or
// trailing comma and its data when the text parses once those are taken out; nullopt
// otherwise.
std::optional<Commented> read_commented(std::string_view text);

}  // namespace vorn::hosts_json_file
