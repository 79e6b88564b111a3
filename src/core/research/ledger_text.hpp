#pragma once
// The incremental ledger update done on the ledger's text in one event scan: the text of
// the updated ledger is written as it is read, and no tree of the whole ledger is built.
// The result is byte for byte the two-space text of the tree update (parse, set the entry,
// drop the old edges, append the new ones, set generatedAt, dump); texts whose tree the
// scan could not follow exactly are left to that tree update.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vorn::research_ledger_text {

struct Edit {
  // The member of "entries" that is set (replaced in place, or appended last).
  std::string_view id;
  const Json& entry;
  // The edges the previous entry stands for; each removes the first element of "edges"
  // equal to it. Called only when "entries" holds a previous member `id`.
  std::function<std::vector<Json>(const Json& previous)> old_edges;
  // Appended to "edges" when it is an array.
  const std::vector<Json>& new_edges;
  // The new value of "generatedAt" (replaced in place, or appended last).
  std::string_view generated_at;
};

// The updated ledger's two-space text (no final line end), or nothing when `text` is not
// a JSON object, or holds what the scan leaves to the tree update: a repeated member name,
// a number with a fraction or an exponent, "entries" that is not an object, or "edges"
// before "entries".
std::optional<std::string> edit(std::string_view text, const Edit& e);

// `text` (a two-space JSON text) as it stands nested `levels` deep in another two-space
// text: every line after the first indented by two blanks per level.
std::string nest(std::string_view text, size_t levels);

}  // namespace vorn::research_ledger_text
