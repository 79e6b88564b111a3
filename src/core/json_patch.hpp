#pragma once
// JSON Patch (RFC 6902) over order-preserving JSON values.
#include <string>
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

// Reads patch operations; the error is a description such as "missing field `op`".
Result<std::vector<Operation>> parse(const Json& ops);

// Applies the operations in order to `doc`. On failure `doc` is left unchanged and the
// error reads "operation '/{index}' failed at path '{path}': {reason}".
Status apply(Json& doc, const std::vector<Operation>& ops);

}  // namespace vorn::json_patch
