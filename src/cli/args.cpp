/*
 * Looks up option values in the parsed arguments and appends a handler's output to its buffer. The
 * single-value readers all go through get, so a name with an empty list counts as absent and the
 * last of repeated values wins.
 */
#include "cli/cli.hpp"

namespace vorn::cli {

bool Args::has(const std::string& name) const {
  auto it = values.find(name);
  return it != values.end() && !it->second.empty();
}

std::optional<std::string> Args::get(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::string Args::get_or(const std::string& name, const std::string& fallback) const {
  auto v = get(name);
  return v ? *v : fallback;
}

bool Args::flag(const std::string& name) const {
  auto v = get(name);
  return v && *v == "true";
}

std::vector<std::string> Args::all(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::vector<std::string>{} : it->second;
}

std::optional<uint64_t> Args::u64(const std::string& name) const {
  auto v = get(name);
  if (!v) return std::nullopt;
  std::string_view s = *v;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so n never wraps: with n at 1844674407370955161 a next digit 5
    // gives UINT64_MAX and is taken, while 6 makes the limit 1844674407370955160 and is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

void Io::print_json(const Json& v) {
  out += dump_pretty(v);
  out += '\n';
}
void Io::print_compact(const Json& v) {
  out += dump_compact(v);
  out += '\n';
}
void Io::print(std::string_view text) { out += text; }

}  // namespace vorn::cli
