// The Codex host's reader over any bytes of valid UTF-8, with toml++'s own assertions on:
// no crash and no undefined behaviour; a text it accepts has no fault of the check run
// before the library, and the data it reads is written as a TOML text that reads back to
// the same data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/hosts/codex_toml.hpp"
#include "core/text.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "Codex reader: %s\ninput (%zu bytes): %.*s\n", what, input.size(),
               static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The host reader gives the TOML reader only valid UTF-8 (read_host_text refuses the rest).
  if (!vorn::text::is_valid_utf8(text)) return 0;
  const auto doc = vorn::hosts_codex_toml::toml_to_json(text);
  if (!doc) {
    if (doc.error().empty()) fail("a refused text without a message", text);
    return 0;
  }
  if (vorn::hosts_codex_toml::toml_text_fault(text)) fail("an accepted text with a fault of the check", text);
  const auto written = vorn::hosts_codex_toml::json_to_toml(*doc);
  if (!written) return 0;
  const auto reread = vorn::hosts_codex_toml::toml_to_json(*written);
  if (!reread) fail("the written text does not read back", text);
  if (*reread != *doc) fail("the written text reads back to other data", text);
  return 0;
}
