// The program's two JSON readers over any bytes: they accept exactly the same texts and
// build the same value (as a document and as a compact tree), and neither crashes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_scan.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "JSON readers: %s\ninput (%zu bytes): %.*s\n", what, input.size(),
               static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = vorn::parse_json(text);
  const auto scanned = vorn::json_scan::parse(text);
  if (document.has_value() != scanned.has_value())
    fail(document ? "parse_json accepts a text that json_scan::parse refuses"
                  : "json_scan::parse accepts a text that parse_json refuses",
         text);
  if (document && *document != *scanned) fail("the two readers build different values", text);
  if (vorn::json_scan::is_valid(text) != document.has_value()) fail("json_scan::is_valid disagrees", text);
  // The compact tree (strings without escapes held where they stand in its copy of the
  // text), reused from one input to the next as the document checks reuse theirs.
  static vorn::json_scan::Tree tree;
  if (tree.read(text) != document.has_value()) fail("json_scan::Tree::read disagrees", text);
  if (document && tree.root().to_json().dump() != document->dump()) fail("the tree holds another value", text);
  vorn::Json value;
  std::string error;
  const bool ok = vorn::parse_json(text, value, error);
  if (ok != document.has_value()) fail("parse_json with a message disagrees with parse_json", text);
  if (!ok && error.empty()) fail("a refused text without a message", text);
  return 0;
}
