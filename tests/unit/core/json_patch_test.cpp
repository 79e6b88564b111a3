/*
 * Pins what a caller sees of JSON Patch: the exact error texts, the member order left by the
 * operations, and which value a pointer addresses. The patch tests go through one helper that
 * parses the operations, applies them to a copy of the document and reduces the outcome to a
 * single string, empty on success. Pointer lookup is tested directly on a parsed document, with no
 * patch involved. Errors are compared as whole strings, so rewording one breaks its case here.
 */
#include <gtest/gtest.h>

#include "core/json_patch.hpp"

using namespace vorn;

namespace {
// Takes the document by value, so one doc can serve a whole table of cases without one patch
// affecting the next. The "invalid patch: " prefix marks operations refused by parse before
// anything is applied; an error from apply comes back as it is. Text in ops_text that is not JSON
// throws from Json::parse instead of giving a string.
std::string run(Json doc, const char* ops_text, Json* out = nullptr) {
  auto ops = json_patch::parse(Json::parse(ops_text));
  if (!ops) return "invalid patch: " + ops.error();
  auto s = json_patch::apply(doc, *ops);
  // Copied before the result is looked at, so a caller can also inspect the document after a
  // failed apply. A patch refused by parse returned earlier and leaves out untouched.
  if (out) *out = doc;
  return s ? "" : s.error();
}
}  // namespace

// The number in operation '/N' counts from zero: in the second case the add to /c succeeds and the
// remove of /zz fails, hence '/1'. A copy with a bad source still names the target path, /d, not
// the source. In the two-element array /a/b, index 3 is refused because 2 is the append position.
TEST(JsonPatch, ErrorTexts) {
  Json doc = Json::parse(R"({"a":{"b":[1,2]},"c":"x"})");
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
      // A pointer without a secret is quoted as written, its escapes kept.
      {R"([{"op":"add","path":"/k~1l/~0m~01/~2","value":0}])",
       "operation '/0' failed at path '/k~1l/~0m~01/~2': path is invalid"},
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
  // The add of /b succeeds before the remove of /x fails, so a patch applied without rollback
  // would leave b in out.
  EXPECT_NE(run(doc, R"([{"op":"add","path":"/b","value":2},{"op":"remove","path":"/x"}])", &out), "");
  EXPECT_EQ(out, doc);
}

TEST(JsonPatch, OperationsKeepMemberOrder) {
  Json out;
  Json doc = Json::parse(R"({"a":1,"b":2,"c":3,"d":{"e":[1,2,3]}})");
  // Traced through: b goes, a becomes 9 in place, e grows to [1,2,3,4] and then [0,1,2,3,4], c
  // leaves and returns last as z, a2 copies the already replaced 9, and ~1 in the last path
  // decodes to a slash. The test operation in the middle fails the whole run if the array edits
  // went wrong.
  EXPECT_EQ(run(doc,
                R"([{"op":"remove","path":"/b"},{"op":"replace","path":"/a","value":9},
                    {"op":"add","path":"/d/e/-","value":4},{"op":"add","path":"/d/e/0","value":0},
                    {"op":"move","from":"/c","path":"/z"},{"op":"copy","from":"/a","path":"/a2"},
                    {"op":"test","path":"/d","value":{"e":[0,1,2,3,4]}},
                    {"op":"add","path":"/k~1l","value":true}])",
                &out),
            "");
  EXPECT_EQ(out.dump(), R"({"a":9,"d":{"e":[0,1,2,3,4]},"z":3,"a2":9,"k/l":true})");
}

// Objects keep their members in insertion order, so comparing the two lists in sequence would
// report a mismatch here.
TEST(JsonPatch, TestIgnoresObjectMemberOrder) {
  Json doc = Json::parse(R"({"o":{"x":1,"y":2}})");
  EXPECT_EQ(run(doc, R"([{"op":"test","path":"/o","value":{"y":2,"x":1}}])"), "");
}

TEST(JsonPatch, RemoveAndMoveKeepTheOrderOfTheRemainingMembers) {
  struct Case {
    const char* doc;
    const char* ops;
    // Exact text of the patched document, compared with dump() so that member order counts as well
    // as the values.
    const char* after;
  } cases[] = {
      // Removing a middle member must not pull the last one into its place.
      {R"({"a":1,"b":2,"c":3,"d":4})", R"([{"op":"remove","path":"/b"}])", R"({"a":1,"c":3,"d":4})"},
      {R"({"a":1,"b":2,"c":3,"d":4})", R"([{"op":"remove","path":"/a"}])", R"({"b":2,"c":3,"d":4})"},
      {R"({"s":{"x":1,"y":2,"z":3,"w":4}})", R"([{"op":"remove","path":"/s/y"}])", R"({"s":{"x":1,"z":3,"w":4}})"},
      {R"({"a":[1,2,3,4]})", R"([{"op":"remove","path":"/a/1"}])", R"({"a":[1,3,4]})"},
      // A moved member leaves a gap that closes in order, and lands last.
      {R"({"a":1,"b":2,"c":3,"d":4})", R"([{"op":"move","from":"/b","path":"/e"}])", R"({"a":1,"c":3,"d":4,"e":2})"},
      // Replacing and re-adding an existing member keep its place.
      {R"({"a":1,"b":2,"c":3})", R"([{"op":"add","path":"/b","value":9}])", R"({"a":1,"b":9,"c":3})"},
  };
  for (const auto& c : cases) {
    Json out;
    EXPECT_EQ(run(Json::parse(c.doc), c.ops, &out), "") << c.ops;
    EXPECT_EQ(out.dump(), c.after) << c.ops;
  }
}

// Index 2 is refused for remove although add would accept it as the append position. An empty from
// is the whole document, so any target lies inside it. Swapped array elements do not match, unlike
// swapped object members.
TEST(JsonPatch, MoreErrorTexts) {
  Json doc = Json::parse(R"({"a":{"b":[1,2]},"c":"x"})");
  struct Case {
    const char* ops;
    const char* error;
  } cases[] = {
      {R"([{"op":"remove","path":"/a/b/2"}])", "operation '/0' failed at path '/a/b/2': path is invalid"},
      {R"([{"op":"replace","path":"/a/x/y","value":1}])", "operation '/0' failed at path '/a/x/y': path is invalid"},
      {R"([{"op":"add","path":"/q/r","value":1}])", "operation '/0' failed at path '/q/r': path is invalid"},
      {R"([{"op":"move","from":"/zz","path":"/d"}])", "operation '/0' failed at path '/d': \"from\" path is invalid"},
      {R"([{"op":"move","from":"","path":"/d"}])",
       "operation '/0' failed at path '/d': cannot move the value inside itself"},
      {R"([{"op":"test","path":"/a/b","value":[2,1]}])", "operation '/0' failed at path '/a/b': value did not match"},
      {R"([{"op":"test","path":"/none","value":1}])", "operation '/0' failed at path '/none': path is invalid"},
      {R"([{"op":"copy","path":"/d"}])", "invalid patch: missing field `from`"},
      {R"([{"op":"remove"}])", "invalid patch: missing field `path`"},
      {R"([1])", "invalid patch: invalid type: expected internally tagged enum PatchOperation"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(doc, c.ops), c.error) << c.ops;
}

// The document of the pointer examples of RFC 6901, section 5, with what each pointer
// addresses, and the pointers that address nothing.
TEST(JsonPatch, FindAddressesWhatAPointerNames) {
  const Json doc = Json::parse(R"({"foo":["bar","baz"],"":0,"a/b":1,"c%d":2,"e^f":3,"g|h":4,"i\\j":5,
                                   "k\"l":6," ":7,"m~n":8})");
  // The empty pointer is the whole document, while "/" is the member whose name is empty. In a
  // pointer ~1 stands for a slash and ~0 for a tilde, so /a~1b reaches "a/b" and /m~0n reaches
  // "m~n".
  const std::pair<const char*, Json> found[] = {
      {"", doc},     {"/foo", Json::parse(R"(["bar","baz"])")},
      {"/foo/0", "bar"}, {"/", 0}, {"/a~1b", 1}, {"/c%d", 2}, {"/e^f", 3}, {"/g|h", 4}, {"/i\\j", 5},
      {"/k\"l", 6},  {"/ ", 7},   {"/m~0n", 8},
  };
  for (const auto& [pointer, value] : found) {
    const Json* at = json_patch::find(doc, pointer);
    ASSERT_NE(at, nullptr) << pointer;
    EXPECT_EQ(*at, value) << pointer;
  }
  // Each of these must give null, not a near match: no leading slash, an index past the end, with
  // a leading zero or a sign, a tilde not followed by 0 or 1, an absent name, a step into a
  // scalar. "-" is a valid place to add to, but no element stands there.
  for (const char* pointer : {"foo", "/foo/2", "/foo/01", "/foo/-", "/foo/+1", "/m~n", "/a~2b", "/a~", "/zz",
                              "/foo/0/x", "/a~1b/c"})
    EXPECT_EQ(json_patch::find(doc, pointer), nullptr) << pointer;
}
