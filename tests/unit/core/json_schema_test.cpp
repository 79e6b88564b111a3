// The shared JSON Schema validator: keyword semantics and the exact violation texts.
#include "core/json_schema.hpp"
#include "core/regex.hpp"

#include <gtest/gtest.h>

#include <random>

namespace js = vorn::json_schema;
using vorn::Json;

namespace {

js::Validator must(const char* schema) {
  auto v = js::Validator::compile(Json::parse(schema));
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error());
  return *v;
}

std::string first(const char* schema, const char* instance) {
  auto e = must(schema).first_error(Json::parse(instance));
  return e ? *e : "<valid>";
}

}  // namespace

TEST(JsonSchemaMessages, OnePerKeyword) {
  struct Case {
    const char* schema;
    const char* instance;
    const char* message;
  } cases[] = {
      {R"({"required":["a","b"]})", R"({"a":1})", R"("b" is a required property)"},
      {R"({"additionalProperties":false,"properties":{"a":{}}})", R"({"a":1,"x":2})",
       "Additional properties are not allowed ('x' was unexpected)"},
      {R"({"additionalProperties":false,"properties":{"a":{}}})", R"({"y":1,"a":1,"x":2})",
       "Additional properties are not allowed ('y', 'x' were unexpected)"},
      {R"({"patternProperties":{"^F-":{}},"additionalProperties":false})", R"({"F-1":1,"X-1":2})",
       "Additional properties are not allowed ('X-1' was unexpected)"},
      {R"({"type":"object"})", R"([1,"a"])", R"([1,"a"] is not of type "object")"},
      {R"({"type":"integer"})", "1.5", R"(1.5 is not of type "integer")"},
      {R"({"type":["string","null"]})", "1", R"(1 is not of types "string", "null")"},
      {R"({"enum":[4,5]})", "6", "6 is not one of [4,5]"},
      {R"({"enum":["a","b"]})", R"("c")", R"("c" is not one of ["a","b"])"},
      {R"({"const":"feature"})", R"("step")", R"("feature" was expected)"},
      {R"({"pattern":"^F-VORN-[0-9]{4}$"})", R"("F-7")", R"("F-7" does not match "^F-VORN-[0-9]{4}$")"},
      {R"({"pattern":"^\\d{4}$"})", R"("12")", R"("12" does not match "^\d{4}$")"},
      {R"({"minLength":1})", R"("")", R"("" is shorter than 1 character)"},
      {R"({"minLength":3})", R"("ab")", R"("ab" is shorter than 3 characters)"},
      {R"({"minItems":1})", "[]", "[] has less than 1 item"},
      {R"({"minItems":2})", "[1]", "[1] has less than 2 items"},
      {R"({"oneOf":[{"type":"string"},{"type":"integer"}]})", "true",
       "true is not valid under any of the schemas listed in the 'oneOf' keyword"},
      {R"({"oneOf":[{"type":"number"},{"type":"integer"}]})", "3",
       "3 is valid under more than one of the schemas listed in the 'oneOf' keyword"},
      {R"({"not":{"required":["kind"]}})", R"({"kind":"x"})", R"({"required":["kind"]} is not allowed for {"kind":"x"})"},
      {R"({"minimum":1})", "0", "0 is less than the minimum of 1"},
      {R"({"maxLength":2})", R"("abc")", R"("abc" is longer than 2 characters)"},
      {R"({"anyOf":[{"type":"string"},{"type":"integer"}]})", "null",
       "null is not valid under any of the schemas listed in the 'anyOf' keyword"},
      {R"({"uniqueItems":true})", R"([1,{"a":1,"b":2},{"b":2,"a":1}])", R"([1,{"a":1,"b":2},{"b":2,"a":1}] has non-unique elements)"},
      {R"({"contains":{"const":1}})", "[2,3]", "None of [2,3] are valid under the given schema"},
      {"false", "1", "False schema does not allow 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(c.schema, c.instance), c.message) << c.schema << " / " << c.instance;
}

TEST(JsonSchemaSemantics, Cases) {
  struct Case {
    const char* schema;
    const char* instance;
    bool valid;
  } cases[] = {
      {R"({"type":"integer"})", "3.0", true},
      {R"({"type":"integer"})", "-7", true},
      {R"({"type":"number"})", "true", false},
      {R"({"const":1})", "1.0", true},
      {R"({"enum":[{"a":1,"b":2}]})", R"({"b":2,"a":1})", true},
      {R"({"minLength":2})", R"("äö")", true},  // characters, not bytes
      {R"({"maxLength":1})", R"("ä")", true},
      {R"({"pattern":"b"})", R"("abc")", true},  // a search, not anchored
      {R"({"pattern":"^x"})", "5", true},       // applies to strings only
      {R"({"minimum":1.5})", "2", true},
      {R"({"minimum":18446744073709551615})", "-1", false},
      {R"({"format":"date","deprecated":true,"description":"d","title":"t"})", R"("not a date")", true},
      {R"({"properties":{"a":{"type":"string"}}})", R"({"b":1})", true},
      {R"({"items":{"type":"string"}})", R"(["a",1])", false},
      {R"({"prefixItems":[{"type":"integer"}],"items":{"type":"string"}})", R"([1,"a"])", true},
      {R"({"if":{"properties":{"k":{"const":"f"}},"required":["k"]},"then":{"required":["p"]}})", R"({"k":"s"})", true},
      {R"({"if":{"properties":{"k":{"const":"f"}},"required":["k"]},"then":{"required":["p"]}})", R"({"k":"f"})", false},
      {R"({"if":{"type":"string"},"else":{"type":"integer"}})", "1.5", false},
      {R"({"$defs":{"a":{"type":"string"}},"$ref":"#/$defs/a"})", "1", false},
      {R"({"$id":"https://x.example/s.json","$defs":{"a":{"type":"string"}},"$ref":"https://x.example/s.json#/$defs/a"})", R"("s")", true},
      {R"({"$defs":{"n":{"type":"array","items":{"$ref":"#/$defs/n"}}},"$ref":"#/$defs/n"})", "[[[]],[]]", true},
      {R"({"$defs":{"n":{"type":"array","items":{"$ref":"#/$defs/n"}}},"$ref":"#/$defs/n"})", "[[[1]]]", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(must(c.schema).is_valid(Json::parse(c.instance)), c.valid) << c.schema << " / " << c.instance;
}

TEST(JsonSchemaOrder, FirstViolationInKeywordOrder) {
  // `required` stands before `properties`: the missing member is reported first.
  EXPECT_EQ(first(R"({"type":"object","required":["z"],"properties":{"a":{"type":"string"}}})", R"({"a":1})"),
            R"("z" is a required property)");
  // Properties are visited in schema order, not instance order.
  EXPECT_EQ(first(R"({"properties":{"a":{"type":"string"},"b":{"type":"string"}}})", R"({"b":1,"a":2})"),
            R"(2 is not of type "string")");
  // Members found in any order, with the look-up starting where the last one was found.
  EXPECT_EQ(first(R"({"required":["a","b","c"]})", R"({"c":1,"a":1})"), R"("b" is a required property)");
  EXPECT_EQ(first(R"({"properties":{"a":{"type":"string"},"b":{"type":"string"},"c":{"type":"string"}}})",
                  R"({"c":"x","b":3,"a":4})"),
            R"(4 is not of type "string")");
  EXPECT_EQ(first(R"({"properties":{"a":{},"b":{}},"additionalProperties":false})", R"({"b":1,"z":1,"a":1,"y":2})"),
            "Additional properties are not allowed ('z', 'y' were unexpected)");
  // The violation deep inside arrays of objects.
  EXPECT_EQ(first(R"({"items":{"items":{"properties":{"x":{"minLength":2}}}}})", R"([[{"x":"ab"}],[{"x":"ab"},{"x":"a"}]])"),
            R"("a" is shorter than 2 characters)");
  // Lengths count characters, not bytes, on both sides of the bound.
  EXPECT_EQ(first(R"({"minLength":3})", R"("äö")"), R"("äö" is shorter than 3 characters)");
  EXPECT_EQ(first(R"({"maxLength":2})", R"("äöü")"), R"("äöü" is longer than 2 characters)");
  EXPECT_EQ(first(R"({"maxLength":3,"minLength":3})", R"("äöü")"), "<valid>");
  // allOf reports the nested violation itself.
  EXPECT_EQ(first(R"({"allOf":[{"required":["a"]},{"required":["b"]}]})", R"({"a":1})"),
            R"("b" is a required property)");
}

TEST(JsonSchemaCompile, Faults) {
  const char* bad[] = {
      R"({"pattern":"("})",
      R"({"patternProperties":{"[":{}}})",
      R"({"$ref":"other.json#/$defs/a"})",
      R"({"$ref":"#/$defs/missing"})",
      R"({"type":"text"})",
      R"({"maxContains":1})",
      R"({"minLength":-1})",
      R"(3)",
  };
  for (const char* s : bad) EXPECT_FALSE(js::Validator::compile(Json::parse(s)).ok()) << s;
}

TEST(JsonSchemaCompile, PatternIsUnicodeAware) {
  EXPECT_TRUE(must(R"({"pattern":"^\\w+$"})").is_valid(Json("Größe")));
  EXPECT_TRUE(must(R"({"pattern":"^.{3}$"})").is_valid(Json("äöü")));
}

// Duplicates are found by value whatever the representation or member order, and a long
// array of distinct items is checked in linear time.
TEST(JsonSchemaUniqueItems, EqualityAndScale) {
  struct Case {
    const char* instance;
    bool unique;
  } cases[] = {
      {R"(["a","b","c"])", true},           {R"(["a","b","a"])", false},
      {R"([1,1.0])", false},                {R"([1,2,1.5])", true},
      {R"([{"a":1,"b":2},{"b":2,"a":1}])", false}, {R"([{"a":1},{"a":2}])", true},
      {R"([[1,"x"],[1,"x"]])", false},      {R"([[1,"x"],["x",1]])", true},
      {R"([null,false,0,""])", true},       {R"([true,true])", false},
  };
  auto v = must(R"({"uniqueItems":true})");
  for (const auto& c : cases) EXPECT_EQ(!v.first_error(Json::parse(c.instance)).has_value(), c.unique) << c.instance;
  Json big = Json::array();
  for (int i = 0; i < 1000000; ++i) big.push_back("item-" + std::to_string(i));
  EXPECT_FALSE(v.first_error(big).has_value());  // pairwise, this takes minutes
  big.push_back("item-4711");
  EXPECT_TRUE(v.first_error(big).has_value());
}

TEST(JsonSchemaMessages, LongValuesAreQuotedShort) {
  std::string value(100000, 'x');
  auto e = must(R"({"type":"integer"})").first_error(Json(value));
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "\"" + std::string(199, 'x') + "\u2026 is not of type \"integer\"");
}

// `pattern` answers as a PCRE2 search of the same text does: anchored and free-standing
// patterns, groups, alternation, bounded and unbounded repeats, classes, and subjects
// with line breaks and non-ASCII text (where `\d`, `.` and negated classes reach past
// ASCII), so that no shortcut of the validator may answer otherwise.
TEST(JsonSchemaPattern, AnswersAsPcre2) {
  const char* patterns[] = {
      "^INT-VORN-[0-9]{3}$", R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$)", "^(F|S)-VORN-[0-9]{4}(-[0-9]+)?$",
      "^(S-VORN-[0-9]{4}|S-VORN-[0-9]{4}-[0-9]+)$", "^sha256:[a-f0-9]{64}$", R"(^docs/\.vorn/(draft|steps)/)",
      R"(^blocked-with-reason\(.+\)$)", R"(^\.\./)", "^[A-Z][0-9]*$", "^(Q-[0-9]{2,}|hir-qap-[a-z0-9-]+)$",
      "b", "", "a|", "^$", "x*", "^(a*)*$", "^(a|ab)(c|bcd)(d*)$", "^a{2,3}$", "^a{0}b$", "[^a]", "^[^a]$",
      "^.$", "^.+$", "a.c", R"(^\d+$)", "^[-a]+$", "^[a-]+$", R"(^[\]a]+$)", "^[]a]+$", "x{,3}", "a{2}{3}",
      "^a+?$", R"(^\w+$)", "(?i)^abc$", "^(?:ab)+$", R"(^(a)\1$)", "^a$|^b$", "[a-c]{2}$", "^ab*?c",
  };
  const char* subjects[] = {
      "", "a", "b", "aa", "aaa", "aaaa", "ab", "abc", "abcd", "abd", "abbc", "xbx", "x", "a\n", "a\r", "\n", "é",
      "aé", "١٢٣", "123", "INT-VORN-001", "INT-VORN-1000", "2026-06-15T00:00:01.001Z", "2026-06-15T00:00:01.001Z\n",
      "F-VORN-0001", "S-VORN-0001-2", "S-VORN-001", "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
      "docs/.vorn/steps/x.json", "docs/xvorn/steps/", "blocked-with-reason(x)", "blocked-with-reason()", "../a",
      "Q7", "Q", "Q-12", "Q-1", "hir-qap-x-1", "-a-", "]a", "a]", "abcd", "abcdd", "xyz", "aab",
  };
  for (const char* p : patterns) {
    auto re = vorn::regex::Regex::compile(p, vorn::regex::kNoJit);
    if (!re) {
      EXPECT_FALSE(js::Validator::compile(Json{{"pattern", p}}).ok()) << p;
      continue;
    }
    auto v = must(Json{{"pattern", p}}.dump().c_str());
    for (const char* s : subjects) EXPECT_EQ(v.is_valid(Json(s)), re->is_match(s)) << p << " / " << s;
  }
  // A repeat that would backtrack for ages is answered at once.
  auto v = must(R"({"pattern":"^(a|a)*(a|a)*(a|a)*b$"})");
  EXPECT_FALSE(v.is_valid(Json(std::string(200, 'a'))));
}
