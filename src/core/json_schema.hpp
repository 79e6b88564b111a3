#pragma once
// JSON Schema (draft 2020-12) validator over vorn::Json, shared by every subsystem that
// checks JSON against an embedded schema.
//
// A schema is compiled once into a tree of keyword checks; checking a value walks that
// tree and stops at the first violation, in the order in which the schema lists its
// keywords (and, inside `properties`, its properties). Only local references ("#",
// "#/$defs/name" or any JSON pointer into the same document, optionally prefixed by the
// schema's own `$id`) are resolved; nothing is ever fetched. Annotation keywords
// (`title`, `description`, `deprecated`, `format`, ...) are accepted and ignored. An
// unknown keyword, a malformed keyword value, an unresolvable reference or a pattern
// that PCRE2 cannot compile makes compilation fail.
#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::json_schema {

struct Compiled;

class Validator {
 public:
  // Compiles a schema value. The error text names the schema location and the fault.
  static Result<Validator> compile(const Json& schema);

  // nullopt when the instance is valid; otherwise the message of the first violation.
  std::optional<std::string> first_error(const Json& instance) const;
  bool is_valid(const Json& instance) const;

 private:
  std::shared_ptr<const Compiled> c_;
};

// JSON equality as the draft defines it: numbers compare by value (1 equals 1.0) and
// objects compare without regard to member order.
bool json_equal(const Json& a, const Json& b);

}  // namespace vorn::json_schema
