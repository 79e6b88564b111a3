// The string walk of a JSON value does linear work: it is checked by counting its
// iterator operations on a node type that counts them, not by timing it.
#include "core/json_walk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/workflow/validate.hpp"

using namespace vorn;

namespace {

// What the walk asked of the iterators: containers begun, and steps from one child to
// the next.
struct Work {
  size_t begins = 0;
  size_t steps = 0;
};
Work g_work;

// A JSON-like value with the members the walk uses, and counting iterators (forward
// only: a walk that needs more than that does not compile here).
struct Node {
  enum Kind { kNumber, kString, kArray, kObject } kind = kNumber;
  std::string text;
  std::vector<Node> children;  // elements, or member values

  static Node str(std::string s) { return Node{kString, std::move(s), {}}; }
  static Node arr(std::vector<Node> c) { return Node{kArray, {}, std::move(c)}; }
  static Node obj(std::vector<Node> c) { return Node{kObject, {}, std::move(c)}; }
  // An array of one element, moved in (an initializer list would copy it).
  static Node wrap(Node inner) {
    Node n{kArray, {}, {}};
    n.children.push_back(std::move(inner));
    return n;
  }

  bool is_string() const { return kind == kString; }
  bool is_array() const { return kind == kArray; }
  bool is_object() const { return kind == kObject; }

  struct const_iterator {
    const Node* at;
    const_iterator& operator++() {
      ++g_work.steps;
      ++at;
      return *this;
    }
    const Node& operator*() const { return *at; }
    bool operator==(const const_iterator& o) const { return at == o.at; }
  };
  const_iterator cbegin() const {
    ++g_work.begins;
    return {children.data()};
  }
  const_iterator cend() const { return {children.data() + children.size()}; }
};

std::vector<std::string> walk(const Node& n) {
  std::vector<std::string> out;
  json_walk::for_each_string(n, [&](const Node& s) { out.push_back(s.text); });
  return out;
}

}  // namespace

// A long array costs one step per element: reaching each element again from the start
// (stepping from begin() to each child again) would take about n²/2 steps.
TEST(JsonWalk, LongArrayTakesOneStepPerElement) {
  constexpr size_t kItems = 20000;
  std::vector<Node> items;
  std::vector<std::string> want;
  for (size_t i = 0; i < kItems; ++i) {
    items.push_back(Node::str("item " + std::to_string(i)));
    want.push_back("item " + std::to_string(i));
  }
  // {"kind": 1, "scope": {"inScope": [...], "outOfScope": []}}
  std::vector<Node> scope;
  scope.push_back(Node::arr(std::move(items)));
  scope.push_back(Node::arr({}));
  std::vector<Node> members;
  members.push_back(Node{});
  members.push_back(Node::obj(std::move(scope)));
  Node doc = Node::obj(std::move(members));
  g_work = {};
  EXPECT_EQ(walk(doc), want);
  EXPECT_EQ(g_work.begins, 4u);              // each container once
  EXPECT_EQ(g_work.steps, kItems + 2 + 2);  // each child once
}

// Deep nesting and wide objects: still one begin per container and one step per child,
// strings in document order, other scalars skipped.
TEST(JsonWalk, NestedValuesInDocumentOrder) {
  Node deep = Node::str("bottom");
  constexpr size_t kDepth = 5000;
  for (size_t i = 0; i < kDepth; ++i) deep = Node::wrap(std::move(deep));
  std::vector<Node> wide;
  for (int i = 0; i < 3000; ++i) wide.push_back(i % 2 ? Node::str("w" + std::to_string(i)) : Node{});
  std::vector<Node> top;
  top.push_back(Node::str("a"));
  top.push_back(std::move(deep));
  top.push_back(Node::obj(std::move(wide)));
  top.push_back(Node::str("z"));
  Node doc = Node::arr(std::move(top));
  g_work = {};
  auto got = walk(doc);
  ASSERT_EQ(got.size(), 1u + 1u + 1500u + 1u);
  EXPECT_EQ(got.front(), "a");
  EXPECT_EQ(got[1], "bottom");
  EXPECT_EQ(got[2], "w1");
  EXPECT_EQ(got.back(), "z");
  EXPECT_EQ(g_work.begins, 1u + kDepth + 1u);
  EXPECT_EQ(g_work.steps, 4u + kDepth + 3000u);
  // A lone scalar is visited (a string) or not, without any iteration.
  g_work = {};
  EXPECT_EQ(walk(Node::str("s")), std::vector<std::string>{"s"});
  EXPECT_TRUE(walk(Node{}).empty());
  EXPECT_EQ(g_work.begins + g_work.steps, 0u);
}

// The program's JSON type: member values are walked, member names are not.
TEST(JsonWalk, ProgramJsonType) {
  Json doc = Json::parse(R"({"k":"v","name":[1,"x",{"inner":"y","n":null}],"e":[],"o":{}})");
  std::vector<std::string> got;
  json_walk::for_each_string(doc, [&](const Json& s) { got.push_back(s.get<std::string>()); });
  EXPECT_EQ(got, (std::vector<std::string>{"v", "x", "y"}));
}

// The prose link check walks a long array with this walk: its last element is reached.
TEST(JsonWalk, ProseLinkCheckReachesTheEndOfALongArray) {
  Json items = Json::array();
  for (int i = 0; i < 100000; ++i) items.push_back("plain item " + std::to_string(i));
  items.push_back("see [x](../steps/S-VORN-0001-a.md)");
  Json doc = Json::object();
  doc["sections"]["scope"]["items"]["inScope"] = std::move(items);
  std::vector<workflow_validate::Finding> f;
  workflow_validate::collect_prose_md_hrefs(doc, "p", f);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].code, "workflow-json-href-in-prose");
}
