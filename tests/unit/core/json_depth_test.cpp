// Nesting depth: both JSON readers refuse the same over-deep texts, so nothing downstream
// (walks, canonical printing) recurses past what the stack holds.
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "support/json_expect.hpp"
#include "core/json_scan.hpp"

using namespace vorn;

using vorn::test::nested;

namespace {

}  // namespace

TEST(JsonDepth, ReadersAgreeAtTheLimit) {
  const size_t max = json_scan::kMaxDepth;
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {nested(max, "[", "", "]"), true},
      {nested(max + 1, "[", "", "]"), false},
      {nested(max, "{\"a\":", "1", "}"), true},
      {nested(max + 1, "{\"a\":", "1", "}"), false},
      {nested(max - 1, "[", "{}", "]"), true},
      {nested(max, "[", "{}", "]"), false},
      {nested(max - 1, "[", "[1,[]]", "]"), false},
      {nested(max - 2, "[", "[1,[]]", "]"), true},
      // Brackets inside strings, escaped quotes included, are no nesting.
      {"[\"" + std::string(max + 5, '[') + "\\\"" + std::string(max + 5, '{') + "\"]", true},
      {nested(200000, "[", "", "]"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.accepted) << c.text.size();
    EXPECT_EQ(json_scan::is_valid(c.text), c.accepted) << c.text.size();
    Json out;
    std::string error;
    EXPECT_EQ(parse_json(c.text, out, error), c.accepted) << c.text.size();
    if (!c.accepted) {
      EXPECT_FALSE(error.empty());
    }
  }
}
