#pragma once
// JSON Schema (draft 2020-12) validator over vorn::Json, shared by every subsystem that
// checks JSON against an embedded schema.
//
// A schema is compiled once into a tree of keyword checks; checking a value walks that
// tree and stops at the first violation, in the order in which the schema lists its
// keywords (and, inside `properties`, its properties). Only local references ("#",
// "#/$defs/name" or any JSON pointer into the same document as a URI fragment,
// optionally prefixed by the schema's own `$id`, or that `$id` alone) are resolved;
// nothing is ever fetched. Annotation keywords (`title`, `description`, `deprecated`,
// `format`, ...) are accepted and ignored. An unknown keyword, a malformed keyword
// value, an unresolvable reference, a pattern that PCRE2 cannot compile, an `$id` below
// the root (a resource of its own, "embedded schema resources are not supported") and a
// cycle of references that does not descend into the instance make compilation fail.
// A count larger than any value can have is the largest count. A check that goes deeper
// than its depth limit (a value built in memory, nested far deeper than any text the
// readers accept) fails with its own message.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_scan.hpp"
#include "core/result.hpp"

namespace vorn::json_schema {

struct Compiled;

class Validator {
 public:
  // Compiles a schema value, every keyword reachable from the root at once. The error
  // text names the schema location and the fault.
  static Result<Validator> compile(const Json& schema);
  static Result<Validator> compile(Json&& schema);

  // A member of the root `$defs` given as its own JSON text.
  struct Definition {
    std::string_view name;
    std::string_view text;
  };

  // The validator of a schema known to compile (an embedded form, which a test compiles
  // whole with `compile`): each subschema and pattern is compiled when a check first
  // reaches it, and each of `defs` is parsed when a reference first reaches it, so a run
  // pays only for the parts its values use; a fault found then stops the process. Checks
  // give what they give after `compile`. The texts must outlive the validator.
  static Validator compile_on_use(Json schema, const std::vector<Definition>& defs = {});
  // The same for a schema text whose bytes [defs_begin, defs_end) are its root `$defs`
  // value, whose members `defs` lists: that value is left unread.
  static Validator compile_on_use(std::string_view text, std::size_t defs_begin, std::size_t defs_end,
                                  const std::vector<Definition>& defs);

  // nullopt when the instance is valid; otherwise the message of the first violation.
  std::optional<std::string> first_error(const Json& instance) const;
  // The same for a value of a compact tree, with the same answer and message as for the
  // value `parse_json` builds of the same text.
  std::optional<std::string> first_error(const json_scan::Tree::Ref& instance) const;

 private:
  // Checking may compile more of the schema, so the compiled state is not const.
  std::shared_ptr<Compiled> c_;
};

// JSON equality as the draft defines it: numbers compare by value (1 equals 1.0) and
// objects compare without regard to member order.
bool json_equal(const Json& a, const Json& b);

}  // namespace vorn::json_schema
