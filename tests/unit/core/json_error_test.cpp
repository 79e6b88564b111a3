// The reader's message for a text that does not parse: the kind of error, the line and the
// column, never any of the text itself and no library prefix.
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "core/workflow/validate.hpp"

using namespace vorn;
using namespace std::string_literals;

namespace {

struct Case {
  std::string text;
  std::string message;
};

const Case kCases[] = {
    {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
    {"tru", "syntax error while parsing value - invalid literal at line 1 column 4"},
    {"[1,]", "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line 1 column 4"},
    {R"({"a" 1})", "syntax error while parsing object separator - unexpected number literal; expected ':' at line 1 column 6"},
    {R"({"a":1,})", "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 8"},
    {R"(["sk-x" "y"])", "syntax error while parsing array - unexpected string literal; expected ']' at line 1 column 11"},
    {"{\"token\":\"sk-secret123",
     "syntax error while parsing value - invalid string: missing closing quote at line 1 column 23"},
    {R"("\x")", "syntax error while parsing value - invalid string: forbidden character after backslash at line 1 column 3"},
    {R"("\u12)", "syntax error while parsing value - invalid string: '\\u' must be followed by 4 hex digits at line 1 column 6"},
    {R"("\uDC00")",
     "syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF at line 1 column 7"},
    {"{\n  \"k\": \"ab\ncd\"}",
     "syntax error while parsing value - invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n at line 3 column 0"},
    {"\"\xC3\x28\"", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 3"},
    {"-", "syntax error while parsing value - invalid number; expected digit after '-' at line 1 column 2"},
    {"{} x", "syntax error while parsing value - invalid literal; expected end of input at line 1 column 4"},
    {"\xEF\xBB", "syntax error while parsing value - invalid BOM; must be 0xEF 0xBB 0xBF if given at line 1 column 3"},
    {"[1e500]", "number overflow at line 1 column 6"},
    {"\xEF\xBB\xBF{\n\"n\": -1e999}", "number overflow at line 2 column 11"},
    {"{\"a\":1,\n\"sk-secret\"}", "syntax error while parsing object separator - unexpected '}'; expected ':' at line 2 column 12"},
};

TEST(JsonErrorMessage, NamesKindAndPositionOnly) {
  for (const auto& c : kCases) {
    Json out;
    std::string error;
    EXPECT_FALSE(parse_json(c.text, out, error)) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
    // The event reader used by validation words its failures the same way.
    auto described = workflow_validate::parse_json_described(c.text, out);
    ASSERT_TRUE(described.has_value()) << c.text;
    EXPECT_EQ(*described, c.message) << c.text;
  }
}

// A NUL is refused where it stands, like any other byte that is not JSON there; the
// library's own reader would take one outside a string for the end of the text.
TEST(JsonErrorMessage, NulIsRefusedWhereItStands) {
  const Case cases[] = {
      {"{}\0 not json {{{"s,
       "syntax error while parsing value - invalid literal; expected end of input at line 1 column 3"},
      {"[1]\n\0"s, "syntax error while parsing value - invalid literal; expected end of input at line 2 column 1"},
      {"\0{}"s, "syntax error while parsing value - invalid literal at line 1 column 1"},
      {"{\"a\":\0}"s, "syntax error while parsing value - invalid literal at line 1 column 6"},
      {"[1,\0]"s, "syntax error while parsing value - invalid literal at line 1 column 4"},
      {"\"a\0b\""s,
       "syntax error while parsing value - invalid string: control character U+0000 (NUL) must be escaped to \\u0000 at line 1 column 3"},
      {"[\"\\\"\0\"]"s,
       "syntax error while parsing value - invalid string: control character U+0000 (NUL) must be escaped to \\u0000 at line 1 column 5"},
      {"[\"\\\\\",\0]"s, "syntax error while parsing value - invalid literal at line 1 column 7"},
  };
  for (const auto& c : cases) {
    Json out;
    std::string error;
    EXPECT_FALSE(parse_json(c.text, out, error)) << c.message;
    EXPECT_EQ(error, c.message);
    EXPECT_FALSE(parse_json(c.text).has_value()) << c.message;
    auto described = workflow_validate::parse_json_described(c.text, out);
    ASSERT_TRUE(described.has_value()) << c.message;
    EXPECT_EQ(*described, c.message);
  }
}

TEST(JsonErrorMessage, PositionAgreesWithTheReader) {
  // The line and column are those the reader itself counts.
  for (const auto& c : kCases) {
    std::string what;
    try {
      const Json parsed = Json::parse(c.text);
      ADD_FAILURE() << "parsed: " << parsed.dump();
    } catch (const Json::exception& e) {
      what = e.what();
    }
    if (what.find("parse error at line ") == std::string::npos) continue;
    const size_t at = c.message.rfind(" at line ");
    std::string pos = c.message.substr(at + 1);               // "at line L column C"
    pos.replace(pos.find(" column"), 7, ", column");          // the reader's "at line L, column C"
    EXPECT_NE(what.find(pos + ":"), std::string::npos) << what;
  }
}

TEST(JsonErrorMessage, QuotesNoInput) {
  // Cut at every byte of a document holding a credential: no message carries any of it.
  const std::string doc = "{\"kind\":\"step\",\n\"token\":\"sk-secret123\",\"n\":[1,2e3,true]}";
  for (size_t n = 0; n < doc.size(); ++n) {
    Json out;
    std::string error;
    if (parse_json(doc.substr(0, n), out, error)) continue;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    EXPECT_EQ(error.find("last read"), std::string::npos) << error;
    EXPECT_EQ(error.find("[json.exception"), std::string::npos) << error;
    EXPECT_NE(error.find(" at line "), std::string::npos) << error;
  }
}

TEST(JsonErrorMessage, TooDeepNamesWhere) {
  Json out;
  std::string error;
  EXPECT_FALSE(parse_json("\n" + std::string(1001, '['), out, error));
  EXPECT_EQ(error, "nesting deeper than 1000 levels at line 2 column 1001");
}

}  // namespace
