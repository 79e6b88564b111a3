#include "core/secrets_table.hpp"

namespace vorn::secrets_table {

size_t folded_at(std::string_view t, size_t i, std::string_view w) {
  size_t j = i;
  for (char wc : w) {
    const char lw = lower(wc);
    if (j < t.size() && lower(t[j]) == lw) {
      ++j;
    } else if (lw == 's' && t.substr(j, 2) == "\xC5\xBF") {
      j += 2;
    } else if (lw == 'k' && t.substr(j, 3) == "\xE2\x84\xAA") {
      j += 3;
    } else {
      return npos;
    }
  }
  return j - i;
}

size_t folding_letter(std::string_view t, size_t i) {
  if (t.substr(i, 2) == "\xC5\xBF") return 2;
  if (t.substr(i, 3) == "\xE2\x84\xAA") return 3;
  return 0;
}

std::string folded_name(std::string_view n) {
  std::string out;
  for (size_t i = 0; i < n.size();) {
    const size_t f = folding_letter(n, i);
    out += f == 2 ? 's' : f == 3 ? 'k' : n[i];
    i += f ? f : 1;
  }
  return out;
}

}  // namespace vorn::secrets_table
