#pragma once
// JSON answers of the binary as tests read them: a text that must parse (a test failure
// names it when it does not), JSON lines, the member names of an object in order, and
// deeply nested texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"

namespace vorn::test {

// The value of `s`; a null value and a failed expectation when it does not parse.
inline Json parse(const std::string& s) {
  auto v = parse_json(s);
  EXPECT_TRUE(v) << s;
  return v ? *v : Json();
}

// The values of the lines of `text`; empty lines are passed over.
inline std::vector<Json> jsonl(const std::string& text) {
  std::vector<Json> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty()) out.push_back(parse(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// `levels` copies of `open`, then `inner`, then `levels` copies of `close`: deeply nested
// texts for the depth limits.
inline std::string nested(size_t levels, const std::string& open, const std::string& inner, const std::string& close) {
  std::string t;
  for (size_t i = 0; i < levels; ++i) t += open;
  t += inner;
  for (size_t i = 0; i < levels; ++i) t += close;
  return t;
}

// The member names of an object, in its order.
inline std::vector<std::string> keys_of(const Json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

}  // namespace vorn::test
