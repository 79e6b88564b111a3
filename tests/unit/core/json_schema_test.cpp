// The shared JSON Schema validator: keyword semantics and the exact violation texts.
#include "core/json_schema.hpp"
#include "core/json_scan.hpp"
#include "core/regex.hpp"
#include "support/json_expect.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <random>
#include <string>
#include <vector>

namespace js = vorn::json_schema;
using vorn::Json;

namespace {

js::Validator must(const char* schema) {
  auto v = js::Validator::compile(Json::parse(schema));
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error());
  return *v;
}

// The first violation of an instance, checked both as the library's value and as a
// compact tree of the same text, which must give the same answer.
std::string first(const char* schema, const char* instance) {
  const js::Validator v = must(schema);
  auto e = v.first_error(Json::parse(instance));
  vorn::json_scan::Tree tree;
  EXPECT_TRUE(tree.read(instance)) << instance;
  EXPECT_EQ(v.first_error(tree.root()), e) << schema << " / " << instance;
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
      {R"({"enum":["ab","ac"]})", R"("ac")", true},  // strings of one length, by every byte
      {R"({"enum":["ab","ac"]})", R"("ad")", false},
      {R"({"enum":["ab","ac"]})", R"("bc")", false},
      {R"({"const":""})", R"("")", true},
      {R"({"const":"a"})", R"("")", false},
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
  for (const auto& c : cases) EXPECT_EQ(first(c.schema, c.instance) == "<valid>", c.valid) << c.schema << " / " << c.instance;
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

// A schema that names many members finds each member once in a table of its names: the
// answers are those of a search by name, for names that differ only in their middle bytes,
// names of every length around the eight-byte words the table compares, names written
// with escapes, and members in any order.
TEST(JsonSchemaOrder, ManyNamesFoundByTable) {
  const char* schema = R"({"type":"object",
    "required":["a","ab","abcdefgh","abcdefgi","abcdefghijklmnopq","abcdefghXjklmnopq","\u00e9t\u00e9"],
    "additionalProperties":false,
    "properties":{"a":{"type":"integer"},"ab":{"type":"integer"},"abcdefgh":{"type":"integer"},
      "abcdefgi":{"type":"integer"},"abcdefghijklmnopq":{"type":"integer"},"abcdefghXjklmnopq":{"type":"integer"},
      "\u00e9t\u00e9":{"type":"integer"},"abcdefghijklmnopqrstuvwxyz":{"enum":["x","xy","xz","\u00e9"]}}})";
  const std::string all = R"("a":1,"ab":2,"abcdefgh":3,"abcdefgi":4,"abcdefghijklmnopq":5,"abcdefghXjklmnopq":6,"été":7)";
  struct Case {
    std::string instance;
    const char* message;
  } cases[] = {
      {"{" + all + "}", "<valid>"},
      {R"({"été":7,"abcdefghXjklmnopq":6,"abcdefghijklmnopq":5,"abcdefgi":4,"abcdefgh":3,"ab":2,"a":1})", "<valid>"},
      {R"({"a":1,"ab":2,"abcdefgh":3,"abcdefghijklmnopq":5,"abcdefghXjklmnopq":6,"été":7})",
       R"("abcdefgi" is a required property)"},
      {R"({"a":1,"ab":2,"abcdefgh":3,"abcdefgi":4,"abcdefghijklmnopq":5,"abcdefghYjklmnopq":6,"été":7})",
       R"("abcdefghXjklmnopq" is a required property)"},
      {"{" + all + R"(,"abcdefghijklmnopqrstuvwxyz":"xz"})", "<valid>"},
      {"{" + all + R"(,"abcdefghijklmnopqrstuvwxyz":"é"})", "<valid>"},
      {"{" + all + R"(,"abcdefghijklmnopqrstuvwxyz":"xyz"})", R"("xyz" is not one of ["x","xy","xz","é"])"},
      {"{" + all + R"(,"abcdefghijklmnopqrstuvwxyz":1})", R"(1 is not one of ["x","xy","xz","é"])"},
      {R"({"abcdefghXjklmnopq":"six",)" + all.substr(0, all.find(R"(,"abcdefghXjklmnopq")")) + R"(,"été":7})",
       R"("six" is not of type "integer")"},
      {R"({"ab":2,"abcdefgh":3,"abcdefgi":4,"abcdefghijklmnopq":5,"abcdefghXjklmnopq":6,"été":7,"a":"one"})",
       R"("one" is not of type "integer")"},
      {"{" + all + R"(,"abcdefghijklmnopqrstuvwxyZ":1,"b":2,"abcdefgj":3})",
       "Additional properties are not allowed ('abcdefghijklmnopqrstuvwxyZ', 'b', 'abcdefgj' were unexpected)"},
  };
  for (const auto& c : cases) EXPECT_EQ(first(schema, c.instance.c_str()), c.message) << c.instance;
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

// Patterns are ECMA-262 patterns over Unicode text: `.` and property escapes take any
// character, while \d, \w, \s and \b (and their negations) are the ones ECMA-262 defines,
// for `pattern` and `patternProperties` alike.
TEST(JsonSchemaCompile, PatternIsUnicodeAware) {
  EXPECT_TRUE(must(R"({"pattern":"^\\p{L}+$"})").first_error(Json("Größe")) == std::nullopt);
  EXPECT_TRUE(must(R"({"pattern":"^.{3}$"})").first_error(Json("äöü")) == std::nullopt);
}

TEST(JsonSchemaPattern, ClassesFollowEcma262) {
  const char* stamp = R"({"pattern":"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"})";
  const char* word_keys = R"({"patternProperties":{"^\\w+$":true},"additionalProperties":false})";
  const char* letter_keys = R"({"patternProperties":{"^\\p{L}+$":true},"additionalProperties":false})";
  const char* spaced = R"({"pattern":"^\\S+(\\s\\S+)*$"})";
  const char* bounded = R"({"pattern":"\\bcole\\b"})";
  const char* in_class = R"({"pattern":"^[\\d\\s]+$"})";
  struct Case {
    const char* schema;
    const char* instance;
    bool valid;
  } cases[] = {
      {stamp, R"("2026-12-17T18:00:00.000Z")", true},
      {stamp, R"("\u0662\u0660\u0662\u0666-\u0661\u0662-17T18:00:00.000Z")", false},
      {stamp, R"("2026-12-17T18:00:00.\u09e6\u09e6\u09e6Z")", false},
      {word_keys, R"({"ecole_1":1})", true},
      {word_keys, R"({"\u00e9cole":1})", false},
      {letter_keys, R"({"\u00e9cole":1})", true},
      {letter_keys, R"({"ecole1":1})", false},
      {spaced, R"("a\u00a0b\ufeffc")", true},
      {spaced, R"("a\u0085b")", true},
      {spaced, R"("a\u2003\u2003b")", false},
      {bounded, R"("l'\u00e9cole")", true},
      {bounded, R"("ecoles")", false},
      {in_class, R"("1 2\u30003")", true},
      {in_class, R"("1\u0662")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(first(c.schema, c.instance) == "<valid>", c.valid) << c.schema << " / " << c.instance;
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

// `pattern` answers as a PCRE2 search of the same text with ECMA-262's classes does:
// anchored and free-standing patterns, groups, alternation, bounded and unbounded repeats,
// classes, and subjects with line breaks and non-ASCII text (where `.` and negated classes
// reach past ASCII), so that no shortcut of the validator may answer otherwise.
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
    auto re = vorn::regex::Regex::compile(p, vorn::regex::kEcma262 | vorn::regex::kNoJit);
    if (!re) {
      EXPECT_FALSE(js::Validator::compile(Json{{"pattern", p}}).ok()) << p;
      continue;
    }
    auto v = must(Json{{"pattern", p}}.dump().c_str());
    for (const char* s : subjects) EXPECT_EQ(v.first_error(Json(s)) == std::nullopt, re->is_match(s)) << p << " / " << s;
  }
  // A repeat that would backtrack for ages is answered at once.
  auto v = must(R"({"pattern":"^(a|a)*(a|a)*(a|a)*b$"})");
  EXPECT_TRUE(v.first_error(Json(std::string(200, 'a'))).has_value());
}

// Schema, instance and what the validator must answer: valid, invalid, or a refusal at
// compile time whose text holds `refusal`. A schema that compiles answers the same
// compiled whole and compiled on first use.
namespace {

enum class Want { Valid, Invalid, Refused };

struct SuiteCase {
  const char* schema;
  const char* instance;
  Want want;
  const char* refusal = "";
};

void run_suite(const std::vector<SuiteCase>& cases) {
  for (const auto& c : cases) {
    const Json schema = Json::parse(c.schema);
    auto v = js::Validator::compile(schema);
    if (c.want == Want::Refused) {
      ASSERT_FALSE(v.ok()) << c.schema;
      EXPECT_NE(v.error().find(c.refusal), std::string::npos) << c.schema << ": " << v.error();
      continue;
    }
    ASSERT_TRUE(v.ok()) << c.schema << ": " << v.error();
    const Json instance = Json::parse(c.instance);
    const bool valid = c.want == Want::Valid;
    EXPECT_EQ(!v->first_error(instance).has_value(), valid) << c.schema << " / " << c.instance;
    vorn::json_scan::Tree tree;
    ASSERT_TRUE(tree.read(c.instance)) << c.instance;
    EXPECT_EQ(v->first_error(tree.root()), v->first_error(instance)) << c.schema << " / " << c.instance;
    EXPECT_EQ(js::Validator::compile_on_use(schema).first_error(instance) == std::nullopt, valid) << c.schema << " / " << c.instance;
  }
}

constexpr const char* kResources = "embedded schema resources are not supported";
constexpr const char* kCycle = "a reference cycle that does not descend into the instance";
constexpr const char* kNonLocal = "only local references are allowed";

// `levels` arrays, each the only element of the one around it, built in memory.
Json deep_array(size_t levels) {
  Json v = Json::array();
  for (size_t i = 1; i < levels; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

}  // namespace

// An `$id` below the root would start a resource whose references resolve against it:
// such a schema is refused, never read as if the `$id` were not there.
TEST(JsonSchemaSuite, NestedIdIsRefused) {
  run_suite({
      {R"({"$defs":{"x":{"type":"string"}},"properties":{"a":{"$id":"http://e.test/n.json",)"
       R"("$defs":{"x":{"type":"integer"}},"$ref":"#/$defs/x"}}})",
       "", Want::Refused, kResources},
      {R"({"$id":"http://e.test/r.json","items":{"$id":"n.json","type":"string"}})", "", Want::Refused, kResources},
      {R"({"allOf":[{"$id":"#"}]})", "", Want::Refused, kResources},
      // A pointer that passes through such a subschema into one without an `$id`.
      {R"({"$defs":{"n":{"$id":"http://e.test/n.json","$defs":{"x":{"$ref":"#/$defs/y"},"y":{"type":"integer"}}},)"
       R"("y":{"type":"string"}},"$ref":"#/$defs/n/$defs/x"})",
       "", Want::Refused, kResources},
      {R"({"$id":5})", "", Want::Refused, "must be a string"},
      // The root's own `$id`, and `$id` as a member name or inside a value, are no resource.
      {R"({"$id":"http://e.test/r.json","type":"string"})", R"("s")", Want::Valid},
      {R"({"properties":{"$id":{"type":"string"}}})", R"({"$id":1})", Want::Invalid},
      {R"({"properties":{"$id":{"type":"string"}}})", R"({"$id":"x"})", Want::Valid},
      {R"({"$defs":{"$id":{"type":"integer"}},"$ref":"#/$defs/$id"})", "1", Want::Valid},
      {R"({"enum":[{"$id":"http://e.test/n.json"}]})", R"({"$id":"http://e.test/n.json"})", Want::Valid},
      {R"({"const":{"$id":"x"}})", R"({"$id":"y"})", Want::Invalid},
  });
}

// References that lead back to a schema applied to the same value never end: refused.
// A recursion through a keyword that descends into members or elements ends with the value.
TEST(JsonSchemaSuite, CyclesWithoutDescentAreRefused) {
  run_suite({
      {R"({"$ref":"#"})", "", Want::Refused, kCycle},
      {R"({"$ref":""})", "", Want::Refused, kCycle},
      {R"({"$defs":{"a":{"$ref":"#/$defs/b"},"b":{"$ref":"#/$defs/a"}},"$ref":"#/$defs/a"})", "", Want::Refused,
       "#/$defs/a: a reference cycle"},
      {R"({"allOf":[{"type":"number"},{"$ref":"#"}]})", "", Want::Refused, kCycle},
      {R"({"anyOf":[{"type":"string"},{"not":{"$ref":"#"}}]})", "", Want::Refused, kCycle},
      {R"({"oneOf":[{"$ref":"#/$defs/a"}],"$defs":{"a":{"allOf":[{"$ref":"#"}]}}})", "", Want::Refused, kCycle},
      {R"({"$defs":{"a":{"if":true,"then":{"$ref":"#/$defs/a"}}},"$ref":"#/$defs/a"})", "", Want::Refused, kCycle},
      {R"({"$defs":{"a":{"if":false,"else":{"$ref":"#/$defs/a"}}},"$ref":"#/$defs/a"})", "", Want::Refused, kCycle},
      {R"({"$defs":{"a":{"if":{"$ref":"#/$defs/a"}}},"$ref":"#/$defs/a"})", "", Want::Refused, kCycle},
      {R"({"properties":{"a":{"$ref":"#/properties/a"}}})", "", Want::Refused, "#/properties/a: a reference cycle"},
      // Recursion into the value.
      {R"({"type":"array","items":{"$ref":"#"}})", "[[[]],[]]", Want::Valid},
      {R"({"type":"array","items":{"$ref":"#"}})", "[[[1]]]", Want::Invalid},
      {R"({"required":["v"],"properties":{"next":{"$ref":"#"}}})", R"({"v":1,"next":{"v":2,"next":{"v":3}}})", Want::Valid},
      {R"({"required":["v"],"properties":{"next":{"$ref":"#"}}})", R"({"v":1,"next":{"v":2,"next":{}}})", Want::Invalid},
      {R"({"type":"object","additionalProperties":{"$ref":"#"}})", R"({"a":{"b":{}}})", Want::Valid},
      {R"({"type":"object","additionalProperties":{"$ref":"#"}})", R"({"a":{"b":1}})", Want::Invalid},
      {R"({"type":"object","patternProperties":{"^a":{"$ref":"#"}}})", R"({"a":{"ab":1}})", Want::Invalid},
      {R"({"type":["array","integer"],"prefixItems":[{"$ref":"#"}]})", "[[[1]]]", Want::Valid},
      {R"({"type":["array","integer"],"contains":{"$ref":"#"}})", R"([["x"]])", Want::Invalid},
      {R"({"anyOf":[{"type":"integer"},{"items":{"$ref":"#"},"type":"array"}]})", "[1,[2,[3]]]", Want::Valid},
      // The same definition reached twice on one value is no cycle.
      {R"({"$defs":{"a":{"$ref":"#/$defs/b"},"b":{"type":"string"}},"allOf":[{"$ref":"#/$defs/a"},{"$ref":"#/$defs/b"}],)"
       R"("not":{"$ref":"#/$defs/a"}})",
       R"("s")", Want::Invalid},
      {R"({"$defs":{"a":{"$ref":"#/$defs/b"},"b":{"type":"string"}},"allOf":[{"$ref":"#/$defs/a"},{"$ref":"#/$defs/b"}]})",
       R"("s")", Want::Valid},
  });
}

// A count beyond what an integer holds is the largest count, not a cast gone wrong.
TEST(JsonSchemaSuite, CountsSaturate) {
  run_suite({
      {R"({"minLength":1e30})", R"("abc")", Want::Invalid},
      {R"({"minLength":18446744073709551615})", R"("abc")", Want::Invalid},
      {R"({"maxLength":1e300})", R"("abc")", Want::Valid},
      {R"({"minItems":18446744073709551616.0})", "[]", Want::Invalid},
      {R"({"minItems":9.3e18})", "[1]", Want::Invalid},
      {R"({"maxItems":1e30})", "[1]", Want::Valid},
      {R"({"maxItems":18446744073709551615})", "[1,2]", Want::Valid},
      {R"({"minItems":2.0})", "[1]", Want::Invalid},
      {R"({"maxItems":1.0})", "[1]", Want::Valid},
      {R"({"minLength":1.5})", "", Want::Refused, "must be a non-negative integer"},
      {R"({"maxItems":-1e30})", "", Want::Refused, "must be a non-negative integer"},
      // Count keywords the validator does not know are refused, never skipped.
      {R"({"minProperties":1e30})", "", Want::Refused, "unsupported keyword"},
      {R"({"maxContains":1e30,"contains":{}})", "", Want::Refused, "unsupported keyword"},
  });
  EXPECT_EQ(first(R"({"minLength":1e30})", R"("abc")"), R"("abc" is shorter than 18446744073709551615 characters)");
  EXPECT_EQ(first(R"({"minItems":18446744073709551616.0})", "[]"), "[] has less than 18446744073709551615 items");
}

// A reference is a URI: its fragment is percent-decoded first, then read as a JSON
// pointer ("~1" is "/", "~0" is "~"). The document's `$id`, with or without an empty
// fragment, names the document itself.
TEST(JsonSchemaSuite, ReferencesDecodeInTheDraftsOrder) {
  const std::string defs =
      R"("$defs":{"a/b":{"type":"integer"},"a~1b":{"type":"string"},"a~b":{"type":"boolean"},"a%b":{"type":"null"},)"
      R"("a b":{"type":"array"},"x":{"properties":{"y":{"type":"integer"}}}})";
  auto with = [&](const char* ref) { return "{" + defs + R"(,"$ref":")" + ref + "\"}"; };
  const std::string slash = with("#/$defs/a%7E1b"), slash_plain = with("#/$defs/a~1b"), tilde = with("#/$defs/a~0b"),
                    tilde_pct = with("#/$defs/a%7E0b"), percent = with("#/$defs/a%25b"), space = with("#/$defs/a%20b"),
                    sep = with("#/$defs/x%2Fproperties%2Fy"), dollar = with("#/%24defs/a~1b"),
                    literal = with("#/$defs/a%b");
  run_suite({
      {slash.c_str(), "1", Want::Valid},
      {slash.c_str(), R"("s")", Want::Invalid},
      {slash_plain.c_str(), "1", Want::Valid},
      {tilde.c_str(), "true", Want::Valid},
      {tilde_pct.c_str(), "true", Want::Valid},
      {percent.c_str(), "null", Want::Valid},
      {percent.c_str(), "1", Want::Invalid},
      {space.c_str(), "[]", Want::Valid},
      {sep.c_str(), "1", Want::Valid},
      {sep.c_str(), R"("s")", Want::Invalid},
      {dollar.c_str(), "1", Want::Valid},
      {literal.c_str(), "null", Want::Valid},  // a "%" without two hex digits is itself
      // The root `$id` alone, and an `$id` that ends in an empty fragment.
      {R"({"$id":"http://e.test/r.json","type":"array","items":{"$ref":"http://e.test/r.json"}})", "[[[]]]", Want::Valid},
      {R"({"$id":"http://e.test/r.json","type":"array","items":{"$ref":"http://e.test/r.json"}})", "[[1]]", Want::Invalid},
      {R"({"$id":"http://e.test/r.json","type":"array","items":{"$ref":"http://e.test/r.json#"}})", "[[1]]", Want::Invalid},
      {R"({"$id":"http://e.test/r.json#","$defs":{"a":{"type":"string"}},"$ref":"http://e.test/r.json#/$defs/a"})",
       R"("s")", Want::Valid},
      {R"({"$id":"http://e.test/r.json#","$defs":{"a":{"type":"string"}},"$ref":"http://e.test/r.json#/$defs/a"})", "1",
       Want::Invalid},
      {R"({"$id":"http://e.test/r.json#","type":"array","items":{"$ref":"http://e.test/r.json"}})", "[[1]]", Want::Invalid},
      {R"({"$id":"http://e.test/r.json#","type":"array","items":{"$ref":"#"}})", "[[]]", Want::Valid},
      // Array indexes as JSON pointers write them.
      {R"({"prefixItems":[{"type":"string"},{"type":"integer"}],"properties":{"a":{"$ref":"#/prefixItems/1"}}})",
       R"({"a":1})", Want::Valid},
      {R"({"prefixItems":[{"type":"string"},{"type":"integer"}],"properties":{"a":{"$ref":"#/prefixItems/1"}}})",
       R"({"a":"s"})", Want::Invalid},
      // Refused: other documents, near misses of the `$id`, pointers that find nothing.
      {R"({"$id":"http://e.test/r.json","$defs":{"a":{}},"$ref":"http://e.test/r.jsonx#/$defs/a"})", "", Want::Refused,
       kNonLocal},
      {R"({"$id":"http://e.test/r.json","$ref":"http://e.test/other.json"})", "", Want::Refused, kNonLocal},
      {R"({"$id":"http://e.test/r.json","$ref":"http://e.test/r.js"})", "", Want::Refused, kNonLocal},
      {R"({"$defs":{"a~1b":{}},"$ref":"#/$defs/a%7E1b"})", "", Want::Refused, "cannot resolve reference"},
      {R"({"prefixItems":[{},{}],"$ref":"#/prefixItems/01"})", "", Want::Refused, "cannot resolve reference"},
      {R"({"prefixItems":[{},{}],"$ref":"#/prefixItems/+1"})", "", Want::Refused, "cannot resolve reference"},
      {R"({"prefixItems":[{},{}],"$ref":"#/prefixItems/2"})", "", Want::Refused, "cannot resolve reference"},
      {R"({"$defs":{"a":{}},"$ref":"#$defs/a"})", "", Want::Refused, "cannot resolve reference"},
      {R"({"$defs":{"a":{}},"$ref":"#a"})", "", Want::Refused, "cannot resolve reference"},
  });
}

// A value built in memory may nest deeper than any text the readers accept: its check
// stops at the depth limit with a message, whatever the keywords around would make of
// a sub-check that stopped.
TEST(JsonSchemaSuite, DeepValuesFailCleanly) {
  const std::string too_deep = "Value nested too deeply to check";
  const Json deep = deep_array(10000);
  for (const char* schema : {R"({"items":{"$ref":"#"}})", R"({"not":{"items":{"$ref":"#/not"}}})",
                             R"({"anyOf":[{"type":"integer"},{"items":{"$ref":"#"}}]})",
                             R"({"$defs":{"n":{"type":"array","items":{"$ref":"#/$defs/n"}}},"$ref":"#/$defs/n"})"}) {
    auto v = must(schema);
    EXPECT_EQ(v.first_error(deep), too_deep) << schema;
    // Compiled on first use, where a cycle has not been looked for, the same.
    EXPECT_EQ(js::Validator::compile_on_use(Json::parse(schema)).first_error(deep), too_deep) << schema;
  }
  // The deepest texts the readers accept are checked to the end, through a definition
  // that refers to itself.
  const std::string deepest = vorn::test::nested(vorn::json_scan::kMaxDepth, "[", "", "]");
  EXPECT_EQ(first(R"({"$defs":{"n":{"type":"array","items":{"$ref":"#/$defs/n"}}},"$ref":"#/$defs/n"})", deepest.c_str()),
            "<valid>");
  const std::string deepest_object = vorn::test::nested(vorn::json_scan::kMaxDepth - 1, "{\"a\":", "{}", "}");
  EXPECT_EQ(first(R"({"$defs":{"n":{"type":"object","properties":{"a":{"$ref":"#/$defs/n"}}}},"$ref":"#/$defs/n"})",
                  deepest_object.c_str()),
            "<valid>");
  EXPECT_EQ(first(R"({"not":{"items":{"$ref":"#/not"}}})", "[[[]]]"), R"({"items":{"$ref":"#/not"}} is not allowed for [[[]]])");
  // Keywords that quote or compare the whole deep value answer as well.
  EXPECT_EQ(must(R"({"type":"object"})").first_error(deep), std::string(200, '[') + "\u2026 is not of type \"object\"");
  Json pair = Json::array();
  pair.push_back(deep);
  pair.push_back(deep);
  EXPECT_TRUE(must(R"({"uniqueItems":true})").first_error(pair).has_value());
  // A cycle in a schema compiled on first use (never one of ours: each embedded form is
  // compiled whole by a test) fails the check instead of the process.
  EXPECT_EQ(js::Validator::compile_on_use(Json::parse(R"({"$ref":"#"})")).first_error(Json(1)), too_deep);
}

// On a thread with a stack far smaller than the nesting the budget allows (1 MB; the
// budget lets a check go thousands of levels deep), a deep value fails the same way
// instead of overflowing the stack, and a modest one is still checked to the end.
TEST(JsonSchemaSuite, DeepValuesFailCleanlyOnASmallStack) {
  static constexpr const char* kSchemas[] = {
      R"({"items":{"$ref":"#"}})", R"({"not":{"items":{"$ref":"#/not"}}})",
      R"({"$defs":{"n":{"type":"array","items":{"$ref":"#/$defs/n"}}},"$ref":"#/$defs/n"})"};
  struct Run {
    Json deep = deep_array(10000);
    Json modest = deep_array(50);
    std::vector<std::string> answers;
  } run;
  static constexpr auto answers = [](Run& r) {
    for (const char* schema : kSchemas) {
      const auto v = js::Validator::compile(Json::parse(schema));
      r.answers.push_back(v.ok() ? v->first_error(r.deep).value_or("<valid>") : v.error());
      r.answers.push_back(v.ok() ? v->first_error(r.modest).value_or("<valid>") : v.error());
    }
  };
  Run full;
  answers(full);
  pthread_attr_t attr;
  ASSERT_EQ(::pthread_attr_init(&attr), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attr, 1024 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(::pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  answers(*static_cast<Run*>(arg));
                  return nullptr;
                },
                &run),
            0);
  ::pthread_join(thread, nullptr);
  ::pthread_attr_destroy(&attr);
  const std::string too_deep = "Value nested too deeply to check";
  ASSERT_EQ(run.answers.size(), 6u);
  for (size_t i = 0; i < 6; i += 2) EXPECT_EQ(run.answers[i], too_deep) << kSchemas[i / 2];
  EXPECT_EQ(run.answers, full.answers);
  EXPECT_EQ(full.answers[1], "<valid>");
  EXPECT_EQ(full.answers[5], "<valid>");
}

// Compiled on first use, a nested `$id` that a check reaches stops the process as any
// fault of such a schema does.
TEST(JsonSchemaSuiteDeathTest, NestedIdReachedOnUseIsAFault) {
  const Json nested_id = Json::parse(R"({"properties":{"a":{"$id":"http://e.test/n.json","type":"string"}}})");
  EXPECT_DEATH(js::Validator::compile_on_use(nested_id).first_error(Json::parse(R"({"a":1})")), kResources);
  const Json through = Json::parse(R"({"$defs":{"n":{"$id":"n.json","$defs":{"x":{}}}},"properties":{"a":{"$ref":"#/$defs/n/$defs/x"}}})");
  EXPECT_DEATH(js::Validator::compile_on_use(through).first_error(Json::parse(R"({"a":1})")), kResources);
}

// A value found valid without messages is valid: an object's `required`, `properties`
// and `additionalProperties` taken in one walk over its members answer as the keywords
// one by one do, with few names and with many, beside a pattern and without.
TEST(JsonSchemaSuite, OneWalkOverMembersAnswersAsTheKeywords) {
  const char* few = R"({"required":["a"],"properties":{"a":{"type":"integer"}},"additionalProperties":false})";
  const char* many =
      R"({"required":["a","b","b"],"properties":{"a":{"type":"integer"},"b":{"enum":["x","y"]},"c":{"type":"string"},)"
      R"("d":{"type":"array","items":{"type":"integer"}}},"additionalProperties":{"type":"boolean"}})";
  const char* needs_unnamed = R"({"required":["a","z"],"properties":{"a":true},"additionalProperties":false})";
  const char* with_pattern =
      R"({"properties":{"a":true},"patternProperties":{"^x-":{"type":"integer"}},"additionalProperties":false})";
  const char* extra_patterns = R"({"properties":{"a":true,"b":true,"c":true,"d":true},"patternProperties":{"^x-":true},)"
                               R"("additionalProperties":{"type":"string"}})";
  run_suite({
      {few, R"({"a":1})", Want::Valid},
      {few, R"({"a":"1"})", Want::Invalid},
      {few, R"({})", Want::Invalid},
      {few, R"({"a":1,"b":1})", Want::Invalid},
      {few, R"([1])", Want::Valid},
      {many, R"({"a":1,"b":"x"})", Want::Valid},
      {many, R"({"b":"x","a":1,"c":"s","d":[1,2],"e":true})", Want::Valid},
      {many, R"({"a":1})", Want::Invalid},
      {many, R"({"a":1,"b":"z"})", Want::Invalid},
      {many, R"({"a":1,"b":"x","d":[1,"2"]})", Want::Invalid},
      {many, R"({"a":1,"b":"x","e":"not a boolean"})", Want::Invalid},
      {many, R"({"a":1,"b":"x","b":"z"})", Want::Invalid},
      {many, R"({"a":1,"b":"z","b":"x"})", Want::Valid},
      {many, R"("text")", Want::Valid},
      {needs_unnamed, R"({"a":1,"z":1})", Want::Invalid},
      {needs_unnamed, R"({"a":1})", Want::Invalid},
      {with_pattern, R"({"a":1,"x-1":2})", Want::Valid},
      {with_pattern, R"({"a":1,"x-1":"2"})", Want::Invalid},
      {with_pattern, R"({"a":1,"y":2})", Want::Invalid},
      {extra_patterns, R"({"a":1,"x-q":1,"e":"s"})", Want::Valid},
      {extra_patterns, R"({"a":1,"e":2})", Want::Invalid},
      {R"({"$ref":"#/$defs/o","$defs":{"o":{"required":["n"],"properties":{"n":{"anyOf":[{"type":"null"},{"$ref":"#/$defs/o"}]}}}}})",
       R"({"n":{"n":{"n":null}}})", Want::Valid},
      {R"({"$ref":"#/$defs/o","$defs":{"o":{"required":["n"],"properties":{"n":{"anyOf":[{"type":"null"},{"$ref":"#/$defs/o"}]}}}}})",
       R"({"n":{"n":{"m":null}}})", Want::Invalid},
      {R"({"not":{"required":["a"]},"oneOf":[{"required":["b"]},{"required":["c"]}]})", R"({"b":1})", Want::Valid},
      {R"({"not":{"required":["a"]},"oneOf":[{"required":["b"]},{"required":["c"]}]})", R"({"b":1,"c":1})", Want::Invalid},
      {R"({"if":{"required":["a"]},"then":{"required":["b"]},"else":{"required":["c"]}})", R"({"a":1})", Want::Invalid},
      {R"({"if":{"required":["a"]},"then":{"required":["b"]},"else":{"required":["c"]}})", R"({"c":1})", Want::Valid},
      {R"({"contains":{"required":["a"]},"prefixItems":[{"type":"integer"}]})", R"([1,{"a":1}])", Want::Valid},
      {R"({"contains":{"required":["a"]},"prefixItems":[{"type":"integer"}]})", R"(["1",{"a":1}])", Want::Invalid},
  });
}
