// The masker over any bytes: it never crashes, its output is a fixed point, and the
// recogniser flags nothing in what it shows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/secrets.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view shown) {
  std::fprintf(stderr, "mask_text: %s\ninput (%zu bytes): %.*s\nshown (%zu bytes): %.*s\n", what, input.size(),
               static_cast<int>(input.size()), input.data(), shown.size(), static_cast<int>(shown.size()),
               shown.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string once = vorn::secrets::mask_text(text);
  if (vorn::secrets::mask_text(once) != once) fail("masking the output again changes it", text, once);
  if (vorn::secrets::contains_secret(once)) fail("the output still holds a secret", text, once);
  return 0;
}
