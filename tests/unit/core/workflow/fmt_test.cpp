/*
 * Pins the canonical JSON layout and the test for whether a text already has it. Rendering is
 * checked first, on a nested document and on single values, and then is_canonical is given texts
 * together with their parsed values. The text is needed beside the value because escapes, number
 * spellings and spacing are lost in parsing.
 */
#include <gtest/gtest.h>

#include "core/workflow/fmt.hpp"

using namespace vorn;

namespace {

// Records a failure and returns null when the text does not parse, so the caller carries on
// without dereferencing an empty result.
Json parsed(std::string_view text) {
  auto j = parse_json(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : Json();
}

// Members keep the order of insertion, here z before a, and are not sorted. Nesting adds two
// spaces a level, empty containers stay on one line as {} and [], and there is no final newline.
TEST(WorkflowFmt, RendersLayoutAndOrder) {
  Json doc = Json::object();
  doc["z"] = 1;
  doc["a"] = Json::array({true, nullptr, -3});
  doc["e"] = Json::object();
  doc["l"] = Json::array();
  doc["n"] = Json::object({{"k", "v"}});
  EXPECT_EQ(workflow_fmt::to_canonical_string(doc),
            "{\n  \"z\": 1,\n  \"a\": [\n    true,\n    null,\n    -3\n  ],\n  \"e\": {},\n  \"l\": [],\n"
            "  \"n\": {\n    \"k\": \"v\"\n  }\n}");
}

// Control characters below 0x20 are escaped while 0x7F stands as it is. 1.0 keeps its fraction, so
// a float does not turn into an integer, and 18446744073709551615 is the largest unsigned 64-bit
// value.
TEST(WorkflowFmt, ScalarsTable) {
  struct Case {
    Json value;
    const char* text;
  };
  const Case cases[] = {
      {Json("a/b"), "\"a/b\""},
      {Json("\x7f"), "\"\x7f\""},
      {Json("\x1f"), "\"\\u001f\""},
      {Json("\x1b"), "\"\\u001b\""},
      {Json("\b\t\n\f\r\"\\"), "\"\\b\\t\\n\\f\\r\\\"\\\\\""},
      {Json("中文"), "\"中文\""},
      {Json(1.0), "1.0"},
      {Json(1), "1"},
      {Json(0.1), "0.1"},
      {Json(-7), "-7"},
      {Json(18446744073709551615ull), "18446744073709551615"},
      {Json("a\xff"), "\"a\xEF\xBF\xBD\""},  // invalid UTF-8 replaced, never an exception
  };
  for (const auto& c : cases) EXPECT_EQ(workflow_fmt::to_canonical_string(c.value), c.text);
}

// Whitespace after the document is ignored, including blank lines and a carriage return, but a
// single space before it is not.
TEST(WorkflowFmt, IsCanonicalTable) {
  const std::string canon = "{\n  \"b\": 1,\n  \"a\": \"x\"\n}";
  struct Case {
    std::string text;
    bool canonical;
  };
  const Case cases[] = {
      {canon, true},
      {canon + "\n\n", true},
      {canon + "  \r\n", true},
      {" " + canon, false},
      {"{\"b\": 1, \"a\": \"x\"}", false},
      {"{\n  \"b\": 1,\n  \"a\": \"\\u0078\"\n}", false},  // escaped form of a plain letter
      {"{\n  \"a\": \"x\",\n  \"b\": 1\n}", true},          // the text's own order is kept
  };
  for (const auto& c : cases)
    EXPECT_EQ(workflow_fmt::is_canonical(c.text, parsed(c.text)), c.canonical) << c.text;
}

// These texts are valid JSON, but rendering their values gives another spelling: the escaped
// character is written out, "\/" becomes "/", and 1.50 loses its zero.
TEST(WorkflowFmt, WrittenFormsThatAreNotCanonical) {
  for (const char* text : {"{\n  \"a\": \"\\u4e2d\"\n}", "{\n  \"a\": \"\\/\"\n}", "{\n  \"a\": 1e2\n}",
                           "{\n  \"a\": 1.50\n}"})
    EXPECT_FALSE(workflow_fmt::is_canonical(text, parsed(text))) << text;
  // An exponent makes the number a float, so 1e2 comes back as 100.0 and not as 100.
  EXPECT_EQ(workflow_fmt::to_canonical_string(parsed("1e2")), "100.0");
}

// A value that is not an object passes through unchanged.
TEST(WorkflowFmt, PrepareLeavesOtherValuesAlone) {
  Json v = Json::array({1, "x"});
  EXPECT_EQ(workflow_fmt::prepare_document(v), v);
}

}  // namespace
