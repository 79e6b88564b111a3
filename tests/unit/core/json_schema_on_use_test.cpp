// A validator compiled on first use (the way the embedded forms are) checks exactly as one
// compiled whole: same verdicts and same first violation, with its definitions given as a
// parsed value or left as texts, and with its patterns interpreted or JIT-compiled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_schema.hpp"

namespace js = vorn::json_schema;
using vorn::Json;

namespace {

// The compact text of `schema` with the place of its root `$defs` value and members, as the
// catalogue generator writes a form.
struct Split {
  std::string text;
  size_t begin = 0, end = 0;
  std::vector<std::string> names;
  std::vector<std::pair<size_t, size_t>> spans;
};

Split split(const Json& schema) {
  Split s;
  if (!schema.is_object() || !schema.contains("$defs") || !schema["$defs"].is_object()) {
    s.text = schema.dump();
    return s;
  }
  s.text = "{";
  bool first = true;
  for (auto it = schema.begin(); it != schema.end(); ++it) {
    if (!first) s.text += ',';
    first = false;
    s.text += Json(it.key()).dump() + ":";
    if (it.key() != "$defs") {
      s.text += it.value().dump();
      continue;
    }
    s.begin = s.text.size();
    s.text += '{';
    bool first_def = true;
    for (auto d = it->begin(); d != it->end(); ++d) {
      if (!first_def) s.text += ',';
      first_def = false;
      s.text += Json(d.key()).dump() + ":";
      const std::string v = d.value().dump();
      s.names.push_back(d.key());
      s.spans.emplace_back(s.text.size(), v.size());
      s.text += v;
    }
    s.text += '}';
    s.end = s.text.size();
  }
  s.text += '}';
  return s;
}

std::string verdict(const js::Validator& v, const Json& instance) {
  auto e = v.first_error(instance);
  return (e ? "invalid|" : "valid|") + (e ? *e : std::string("<none>"));
}

void same_checks(const char* schema_text, const std::vector<const char*>& instances) {
  const Json schema = Json::parse(schema_text);
  auto whole = js::Validator::compile(schema);
  ASSERT_TRUE(whole.ok()) << schema_text;
  const js::Validator on_use = js::Validator::compile_on_use(schema);
  const Split s = split(schema);
  std::vector<js::Validator::Definition> defs;
  for (size_t i = 0; i < s.names.size(); ++i)
    defs.push_back({s.names[i], std::string_view(s.text).substr(s.spans[i].first, s.spans[i].second)});
  const js::Validator from_text = js::Validator::compile_on_use(s.text, s.begin, s.end, defs);
  // Each instance twice in a row, and the whole list many times over, so that patterns are
  // searched both before and after the JIT takes over.
  for (int round = 0; round < 20; ++round)
    for (const char* text : instances) {
      const Json instance = Json::parse(text);
      const std::string want = verdict(*whole, instance);
      EXPECT_EQ(verdict(on_use, instance), want) << schema_text << " / " << text;
      EXPECT_EQ(verdict(from_text, instance), want) << schema_text << " / " << text;
    }
}

TEST(JsonSchemaOnUse, SameChecksAsCompiledWhole) {
  same_checks(R"({"required":["a","b"],"additionalProperties":false,"properties":{"a":{},"b":{"type":"integer"}}})",
              {R"({"a":1})", R"({"a":1,"b":2})", R"({"a":1,"b":"x"})", R"({"y":1,"a":1,"x":2})", "3"});
  same_checks(R"({"patternProperties":{"^F-":{"type":"string"}},"additionalProperties":false})",
              {R"({"F-1":"a","X-1":2})", R"({"F-1":1})", R"({"F-1":"a"})", "{}"});
  same_checks(R"({"type":"string","pattern":"^S-VORN-[0-9]{4}$","minLength":3,"maxLength":12})",
              {R"("S-VORN-0001")", R"("S-VORN-1")", R"("ab")", "5", R"("S-VORN-00012")"});
  // ECMA-262's classes in patterns compiled on use, interpreted and JIT-compiled alike.
  same_checks(R"({"patternProperties":{"^\\w+$":{"type":"string","pattern":"^\\d+\\s?\\b$"}},"additionalProperties":false})",
              {R"({"a_1":"42"})", R"({"\u00e9":"42"})", R"({"a":"\u0664\u0662"})", R"({"a":"42\ufeff"})", R"({"a":"42\u0085"})"});
  same_checks(R"({"enum":[1,"a",{"b":2}],"not":{"const":"a"}})", {"1", "1.0", R"("a")", R"({"b":2})", "null"});
  same_checks(R"({"oneOf":[{"type":"integer"},{"minimum":2}],"anyOf":[{"type":"number"},{"type":"string"}]})",
              {"1", "3", "2.5", R"("s")", "true"});
  same_checks(R"({"if":{"properties":{"k":{"const":"f"}},"required":["k"]},"then":{"required":["p"]},)"
              R"("else":{"required":["q"]}})",
              {R"({"k":"f"})", R"({"k":"f","p":1})", R"({"k":"s"})", R"({"q":1})"});
  same_checks(R"({"prefixItems":[{"type":"integer"}],"items":{"type":"string"},"contains":{"const":"x"},)"
              R"("uniqueItems":true,"minItems":2,"maxItems":3})",
              {R"([1,"x"])", R"([1,"a"])", R"(["x"])", R"([1,"x","x"])", R"([1,"x","a","b"])"});
  // Definitions that refer to one another, to themselves and into each other's members.
  same_checks(R"({"$defs":{"id":{"type":"string","pattern":"^F-[0-9]+$"},)"
              R"("node":{"type":"object","properties":{"id":{"$ref":"#/$defs/id"},)"
              R"("kids":{"type":"array","items":{"$ref":"#/$defs/node"}}},"required":["id"]},)"
              R"("unused":{"type":"null"},"deep":{"properties":{"x":{"minimum":3}}}},)"
              R"("type":"object","properties":{"root":{"$ref":"#/$defs/node"},)"
              R"("x":{"$ref":"#/$defs/deep/properties/x"}}})",
              {R"({"root":{"id":"F-1","kids":[{"id":"F-2"},{"id":"G"}]}})", R"({"root":{"id":"F-1"},"x":2})",
               R"({"root":{"kids":[]}})", R"({"root":{"id":"F-1","kids":[{"id":"F-2","kids":[{"id":"F-3"}]}]}})",
               R"({"x":5})"});
  // The schema's own `$id` prefixes its references.
  same_checks(R"({"$id":"https://x.example/s.json","$defs":{"a":{"type":"string"}},)"
              R"("$ref":"https://x.example/s.json#/$defs/a"})",
              {R"("s")", "1"});
  // References percent-decoded before their tokens are unescaped, into definitions kept as
  // texts; the `$id` with an empty fragment, and alone, names the document.
  same_checks(R"({"$defs":{"a/b":{"type":"integer"},"a~1b":{"type":"string"}},"properties":{)"
              R"("p":{"$ref":"#/$defs/a%7E1b"},"q":{"$ref":"#/%24defs/a~1b"},"s":{"$ref":"#/$defs/a~01b"}}})",
              {R"({"p":1,"q":2,"s":"x"})", R"({"p":"x"})", R"({"q":"x"})", R"({"s":1})"});
  same_checks(R"({"$id":"https://x.example/s.json#","$defs":{"a":{"type":"string"}},"required":["a"],)"
              R"("properties":{"a":{"$ref":"https://x.example/s.json#/$defs/a"},"n":{"$ref":"https://x.example/s.json"}}})",
              {R"({"a":"s"})", R"({"a":1})", R"({"a":"s","n":{"a":"t"}})", R"({"a":"s","n":{"a":2}})", R"({"a":"s","n":{}})"});
  same_checks("false", {"1", "null"});
  same_checks("true", {"1", "null"});
}

}  // namespace
