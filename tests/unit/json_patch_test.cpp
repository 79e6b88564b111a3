/*
 * Runs JSON Patch documents against small JSON values and pins the exact error texts, the
 * all-or-nothing result of a failed patch, and the member order left behind. Each test goes
 * through one helper that parses the operations, applies them to its own copy and turns the
 * outcome into a string, where empty means success.
 */
#include <gtest/gtest.h>

#include "core/json_patch.hpp"

using namespace vorn;

namespace {
// Takes `doc` by value, so a caller's document can serve many cases. A parse failure returns
// before `out` is written.
std::string run(Json doc, const char* ops_text, Json* out = nullptr) {
  auto ops = json_patch::parse(Json::parse(ops_text));
  if (!ops) return "invalid patch: " + ops.error();
  auto s = json_patch::apply(doc, *ops);
  // Copied on failure too, so a test can see what a half-applied patch left.
  if (out) *out = doc;
  return s ? "" : s.error();
}
}  // namespace

TEST(JsonPatch, ErrorTexts) {
  Json doc = Json::parse(R"({"a":{"b":[1,2]},"c":"x"})");
  // The array `/a/b` has two elements, so index 3 lies past the append position 2, and `01` fails
  // for its leading zero.
  struct Case {
    const char* ops;
    const char* error;
  } cases[] = {
      {R"([{"op":"replace","path":"/validationSummary","value":1}])",
       "operation '/0' failed at path '/validationSummary': path is invalid"},
      {R"([{"op":"add","path":"/c","value":1},{"op":"remove","path":"/zz"}])",
       "operation '/1' failed at path '/zz': path is invalid"},
      {R"([{"op":"test","path":"/c","value":"y"}])", "operation '/0' failed at path '/c': value did not match"},
      {R"([{"op":"move","from":"/a","path":"/a/b/x"}])",
       "operation '/0' failed at path '/a/b/x': cannot move the value inside itself"},
      {R"([{"op":"copy","from":"/nope","path":"/d"}])",
       "operation '/0' failed at path '/d': \"from\" path is invalid"},
      {R"([{"op":"add","path":"/a/b/3","value":0}])", "operation '/0' failed at path '/a/b/3': path is invalid"},
      {R"([{"op":"add","path":"/a/b/01","value":0}])", "operation '/0' failed at path '/a/b/01': path is invalid"},
      {R"([{"op":"add","path":"a","value":0}])", "operation '/0' failed at path 'a': path is invalid"},
      {R"([{"path":"/a"}])", "invalid patch: missing field `op`"},
      {R"([{"op":"add","path":"/a"}])", "invalid patch: missing field `value`"},
      {R"([{"op":"nope","path":"/a"}])",
       "invalid patch: unknown variant `nope`, expected one of `add`, `remove`, `replace`, `move`, `copy`, `test`"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(doc, c.ops), c.error) << c.ops;
}

TEST(JsonPatch, FailedPatchLeavesDocumentUnchanged) {
  Json doc = Json::parse(R"({"a":1})");
  Json out;
  // The add of `/b` succeeds before the remove of `/x` fails, so an unchanged result proves the
  // add was undone.
  EXPECT_NE(run(doc, R"([{"op":"add","path":"/b","value":2},{"op":"remove","path":"/x"}])", &out), "");
  EXPECT_EQ(out, doc);
}

TEST(JsonPatch, OperationsKeepMemberOrder) {
  Json out;
  Json doc = Json::parse(R"({"a":1,"b":2,"c":3,"d":{"e":[1,2,3]}})");
  EXPECT_EQ(run(doc,
                R"([{"op":"remove","path":"/b"},{"op":"replace","path":"/a","value":9},
                    {"op":"add","path":"/d/e/-","value":4},{"op":"add","path":"/d/e/0","value":0},
                    {"op":"move","from":"/c","path":"/z"},{"op":"copy","from":"/a","path":"/a2"},
                    {"op":"test","path":"/d","value":{"e":[0,1,2,3,4]}},
                    {"op":"add","path":"/k~1l","value":true}])",
                &out),
            "");
  // Compared as text so that order counts: `a` and `d` keep their places, then `z`, `a2` and `k/l`
  // follow in the order they were added, `~1` standing for a slash in the path.
  EXPECT_EQ(out.dump(), R"({"a":9,"d":{"e":[0,1,2,3,4]},"z":3,"a2":9,"k/l":true})");
}

TEST(JsonPatch, TestIgnoresObjectMemberOrder) {
  Json doc = Json::parse(R"({"o":{"x":1,"y":2}})");
  EXPECT_EQ(run(doc, R"([{"op":"test","path":"/o","value":{"y":2,"x":1}}])"), "");
}
