#pragma once
// JSON Patch (RFC 6902) over order-preserving JSON values.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::json_patch {

enum class Op { Add, Remove, Replace, Move, Copy, Test };

struct Operation {
  Op op;
  std::string path;
  std::string from;  // move, copy
  Json value;        // add, replace, test
};

// Reads patch operations; the error is a description such as "missing field `op`" (an
// unknown op is quoted masked, as mask_text shows it).
Result<std::vector<Operation>> parse(const Json& ops);

// Applies the operations in order to `doc`. On failure `doc` is left unchanged and the
// error reads "operation '/{index}' failed at path '{path}': {reason}", the path as
// shown_pointer shows it.
Status apply(Json& doc, const std::vector<Operation>& ops);

// The value a JSON pointer addresses in `doc` (the empty pointer is the whole document);
// nullptr when the pointer is malformed (not starting with "/", a "~" not followed by "0"
// or "1") or addresses nothing. An array index is "0" or digits without a leading zero.
const Json* find(const Json& doc, std::string_view pointer);

// One reference token of a JSON pointer unescaped: "~1" is "/", "~0" is "~", any other
// "~" stays as it is.
std::string unescape_token(std::string_view token);

// A JSON pointer as a message quotes it: as written, but each reference token that holds
// a secret once unescaped ("~1" read as "/", "~0" as "~") is shown masked, as mask_text
// masks the unescaped token, and escaped again. A pointer that still reads as holding a
// secret then (one spread over several tokens) is shown as "***" whole.
std::string shown_pointer(std::string_view pointer);

}  // namespace vorn::json_patch
