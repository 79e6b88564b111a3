// The JSON reader's results, pinned as fixed texts: member order and names given twice,
// empty names, integers, big integers, floats and -0, strings and their UTF-8, the nesting
// limit, and the messages (with their positions) of texts that do not parse. Both forms of
// parse_json must give them, whatever way the reader builds its objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/json_expect.hpp"

using namespace vorn;

using vorn::test::nested;

namespace {

// The value with the kind of every number spelled out ("u" unsigned, "i" signed, "f"
// float) and non-ASCII text escaped, so that kinds and bytes show in the comparison.
std::string shape(const Json& v) {
  // Recurses once per level of nesting, which stays bounded because the reader refuses anything
  // deeper than 1000 levels.
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    // The digits alone do not tell the kinds apart: 1 prints the same whether signed or unsigned.
    // The prefix makes the difference visible, as for -0, which is read as a signed zero and gives
    // i0, while 0 gives u0.
    case Json::value_t::number_integer: return "i" + v.dump();
    case Json::value_t::number_unsigned: return "u" + v.dump();
    case Json::value_t::number_float: return "f" + v.dump();
    case Json::value_t::string: return v.dump(-1, ' ', true);
    case Json::value_t::array: {
      std::string s = "[";
      for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + shape(v[i]);
      return s + "]";
    }
    case Json::value_t::object: {
      std::string s = "{";
      bool first = true;
      // Walks the members in stored order without sorting, so a reader that moved a member would
      // change the text.
      for (auto it = v.begin(); it != v.end(); ++it) {
        s += (first ? "" : ",") + Json(it.key()).dump(-1, ' ', true) + ":" + shape(it.value());
        first = false;
      }
      return s + "}";
    }
    // Catches the library's remaining kinds, such as binary, which JSON text cannot produce; no
    // wanted text holds a question mark, so one would fail its case.
    default: return "?";
  }
}

// Both fields are std::string because some texts hold a NUL byte, which would end a C string
// early, and others are built at run time.
struct Case {
  std::string text;
  std::string want;  // the value's shape, or "error: " and the message
};

std::vector<Case> cases() {
  // Twelve members, three of them given again: the index of a wide object's names keeps
  // the first place and takes the last value, as a narrow object does.
  std::string wide = "{";
  // Each member ends in a comma and a space, so the repeated names can follow directly. After them
  // m0 is null, m3 is "again" and m11 is an object, each still at its first place.
  for (int i = 0; i < 12; ++i) wide += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  wide += "\"m3\": \"again\", \"m11\": {\"x\": [1]}, \"m0\": null}";
  // Integers stay exact within 64 bits: 18446744073709551615 is unsigned and one more becomes a
  // float; -9223372036854775808 is signed and one less becomes a float. Too large a float is an
  // error, but 1e-400 quietly becomes 0.0. Depth errors point at the bracket that goes too deep:
  // each {"a": takes five characters, so the 1001st brace is at column 1000 * 5 + 1 = 5001. After
  // "[1,,]" the column is 5 + 1001 = 1006, so excess depth is reported even though the syntax
  // already breaks at column 4.
  return {
      {R"({"mcpServers": {"b": {"url": "x"}, "a": {"command": "y", "args": ["1", 2, 3.5, true, null]}}})",
       "{\"mcpServers\":{\"b\":{\"url\":\"x\"},\"a\":{\"command\":\"y\",\"args\":[\"1\",u2,f3.5,true,null]}}}"},
      {R"({"z": 1, "a": {"y": 2, "b": 3}, "m": []})",
       "{\"z\":u1,\"a\":{\"y\":u2,\"b\":u3},\"m\":[]}"},
      {R"({"k": 1, "k": 2})",
       "{\"k\":u2}"},
      {R"({"a": 1, "b": 2, "a": 3})",
       "{\"a\":u3,\"b\":u2}"},
      {R"({"a": {"x": 1}, "b": 0, "a": [1, {"a": 2, "a": 3}]})",
       "{\"a\":[u1,{\"a\":u3}],\"b\":u0}"},
      {R"({"a": {"k": 1, "k": {}}})",
       "{\"a\":{\"k\":{}}}"},
      {wide,
       "{\"m0\":null,\"m1\":u1,\"m2\":u2,\"m3\":\"again\",\"m4\":u4,\"m5\":u5,\"m6\":u6,\"m7\":u7,\"m8\":u8,\"m9\":u9,\"m10\":u10,\"m11\":{\"x\":[u1]}}"},
      {R"({"": 1, "x": {"": []}, "": 2})",
       "{\"\":u2,\"x\":{\"\":[]}}"},
      {R"({"a\u0062": 1, "ab": 2})",
       "{\"ab\":u2}"},
      {"[0, -0, 0.0, -0.0, 1.5, 1E2, 2.5e-3, 1e300, 5e-324, 100000000000000000000]",
       "[u0,i0,f0.0,f-0.0,f1.5,f100.0,f0.0025,f1e+300,f5e-324,f1e+20]"},
      {"[18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809, 9223372036854775807]",
       "[u18446744073709551615,f1.8446744073709552e+19,i-9223372036854775808,f-9.223372036854776e+18,u9223372036854775807]"},
      {"[1e500]",
       "error: number overflow at line 1 column 6"},
      {"[-1e999]",
       "error: number overflow at line 1 column 7"},
      {"[1e-400]",
       "[f0.0]"},
      {R"(["\u00e9\ud83d\ude00\n\t\"\\\/\b\f\r\u0000", "\u0001\u001f\u007f"])",
       "[\"\\u00e9\\ud83d\\ude00\\n\\t\\\"\\\\/\\b\\f\\r\\u0000\",\"\\u0001\\u001f\\u007f\"]"},
      {"[\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"]",
       "[\"\\u00e9\\ud83d\\ude00\\u007f\"]"},
      {"[\"\xC3\x28\"]",
       "error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 4"},
      {"[\"\xC0\xAF\"]",
       "error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 3"},
      {"[\"\xED\xA0\x80\"]",
       "error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 4"},
      {"[\"\xF4\x90\x80\x80\"]",
       "error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 4"},
      {"[\"\xE2\x82\"]",
       "error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 5"},
      {"[\"\xFF\"]",
       "error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 3"},
      {R"(["\ud800"])",
       "error: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 9"},
      {R"(["\udc00"])",
       "error: syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF at line 1 column 8"},
      {R"(["\ud800\u0041"])",
       "error: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 14"},
      {"\xEF\xBB\xBF{\"a\": 1}",
       "{\"a\":u1}"},
      {"\xEF\xBB{}",
       "error: syntax error while parsing value - invalid BOM; must be 0xEF 0xBB 0xBF if given at line 1 column 3"},
      {" \t\r\n{}\n ",
       "{}"},
      {"{} []",
       "error: syntax error while parsing value - unexpected '['; expected end of input at line 1 column 4"},
      {R"({"a": 1,})",
       "error: syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 9"},
      {R"({"a": )",
       "error: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 7"},
      {"",
       "error: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
      {"nul",
       "error: syntax error while parsing value - invalid literal at line 1 column 4"},
      {"[01]",
       "error: syntax error while parsing array - unexpected number literal; expected ']' at line 1 column 3"},
      {"[1.]",
       "error: syntax error while parsing value - invalid number; expected digit after '.' at line 1 column 4"},
      {"[-]",
       "error: syntax error while parsing value - invalid number; expected digit after '-' at line 1 column 3"},
      {"{\n\"a\": 1,\n\"b\" 2}",
       "error: syntax error while parsing object separator - unexpected number literal; expected ':' at line 3 column 5"},
      {R"("just a string")",
       "\"just a string\""},
      {"true",
       "true"},
      {std::string("[\"a\0b\"]", 7),
       "error: syntax error while parsing value - invalid string: control character U+0000 (NUL) must be escaped to \\u0000 at line 1 column 4"},
      {std::string("[1]\0", 4),
       "error: syntax error while parsing value - invalid literal; expected end of input at line 1 column 4"},
      {nested(1000, "[", "", "]"),
       nested(1000, "[", "", "]")},
      {nested(1001, "[", "", "]"),
       "error: nesting deeper than 1000 levels at line 1 column 1001"},
      {nested(1000, "{\"a\":", "1", "}"),
       nested(1000, "{\"a\":", "u1", "}")},
      {nested(1001, "{\"a\":", "1", "}"),
       "error: nesting deeper than 1000 levels at line 1 column 5001"},
      {"[1,,]" + nested(1001, "[", "", "]"),
       "error: nesting deeper than 1000 levels at line 1 column 1006"},
      {"[\"" + std::string(1005, '[') + "\\\"" + "\"]",
       "[\"" + std::string(1005, '[') + "\\\"" + "\"]"},
      {nested(700, "[", "", "]"),
       nested(700, "[", "", "]")},
  };
}

}  // namespace

TEST(JsonReader, PinnedResults) {
  for (const auto& c : cases()) {
    // Clipped because the nested texts run to thousands of characters and would swamp a failure
    // message.
    const std::string label = c.text.substr(0, 60);
    Json out;
    std::string error;
    const bool ok = parse_json(c.text, out, error);
    EXPECT_EQ(ok ? shape(out) : "error: " + error, c.want) << label;
    // This form returns no message, so only acceptance and the value can be held against the first
    // form.
    const auto value = parse_json(c.text);
    // Stops the whole test on a disagreement. Past this point a value is present exactly when the
    // first form succeeded, so want is then a shape and not an error text.
    ASSERT_EQ(value.has_value(), ok) << label;
    if (value) {
      EXPECT_EQ(shape(*value), c.want) << label;
    }
  }
}

// A failed read leaves the target as it was.
TEST(JsonReader, FailureLeavesTheTarget) {
  Json out = Json::parse(R"({"kept": true})");
  std::string error;
  // The text breaks off inside an array, after two elements have been read; a reader that filled
  // its target as it went would have lost "kept" by then.
  EXPECT_FALSE(parse_json(R"({"a": [1, 2)", out, error));
  EXPECT_EQ(dump_compact(out), R"({"kept":true})");
}

// Objects of many members, all distinct or all one name, read in time linear in the text
// and in document order.
TEST(JsonReader, WideObjects) {
  // Large enough for quadratic work to show: checking each new name against all earlier ones would
  // take about 20 billion comparisons. No time is asserted, so a regression appears as a very slow
  // run.
  const size_t n = 200000;
  std::string distinct = "{", same = "{";
  for (size_t i = 0; i < n; ++i) {
    distinct += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    // Uses one name throughout, so every member after the first is a duplicate that replaces the
    // value.
    same += (i ? ",\"k\":" : "\"k\":") + std::to_string(i);
  }
  distinct += "}";
  same += "}";
  auto a = parse_json(distinct);
  ASSERT_TRUE(a);
  // Checked before the walk, which compares only the members present and would pass on an object
  // cut short.
  ASSERT_EQ(a->size(), n);
  size_t i = 0;
  for (auto it = a->begin(); it != a->end(); ++it, ++i) {
    if (it.key() != "k" + std::to_string(i) || it.value() != i) {
      ADD_FAILURE() << "member " << i << " is " << it.key();
      // One misplaced member usually shifts all that follow, so the first report is enough.
      break;
    }
  }
  // For an object back() gives the value of the last member, here 199999.
  EXPECT_EQ(a->back(), n - 1);
  auto b = parse_json(same);
  ASSERT_TRUE(b);
  // All 200000 members collapse into one that holds the last value, 199999.
  EXPECT_EQ(dump_compact(*b), "{\"k\":" + std::to_string(n - 1) + "}");
}
