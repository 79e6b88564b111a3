/*
 * Builds the quoted form in one pass over the bytes, escaping some and copying the rest.
 */
#include "core/quote.hpp"

#include <cstdio>

namespace vorn::quote {

std::string debug(std::string_view s) {
  std::string out = "\"";
  // Read as unsigned, bytes from 0x80 up miss the control test below, so UTF-8 text stays
  // unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace vorn::quote
