// The member accessors of core/json.hpp over every shape a document may hold.
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"

using vorn::Json;

TEST(JsonMembers, StringMemberOnlyForAStringMemberOfAnObject) {
  struct Case {
    const char* value;
    const char* expected;  // nullptr: no string member "k"
  };
  const Case cases[] = {
      {R"({"k":"v"})", "v"},
      {R"({"k":""})", ""},
      {R"({"a":1,"k":"last"})", "last"},
      {R"({"k":1})", nullptr},
      {R"({"k":null})", nullptr},
      {R"({"k":["v"]})", nullptr},
      {R"({"k":{"k":"v"}})", nullptr},
      {R"({"K":"v"})", nullptr},
      {R"({})", nullptr},
      {R"(["k","v"])", nullptr},
      {R"("k")", nullptr},
      {R"(null)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Json v = Json::parse(c.value);
    const std::string* s = vorn::string_member(v, "k");
    if (c.expected == nullptr) {
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(vorn::string_member_or(v, "k"), "");
      EXPECT_EQ(vorn::string_member_or(v, "k", "fallback"), "fallback");
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(*s, c.expected);
      EXPECT_EQ(s, &v["k"].get_ref<const std::string&>());  // the member itself, not a copy
      EXPECT_EQ(vorn::string_member_or(v, "k", "fallback"), c.expected);
    }
  }
}

// The object type keeps its members in one list in insertion order. append_new_member
// and reserve_members rely on that (a member appended goes last, the room reserved keeps
// the members in place), and the document builders keep pointers to members while they
// append: this pins it for the library version in use.
TEST(JsonMembers, AppendedMembersKeepOrderAndPlaceWithinTheRoomReserved) {
  Json obj = Json::object();
  const size_t n = 64;
  vorn::reserve_members(obj, n);
  Json::object_t::value_type& first = vorn::append_new_member(obj, "m0", 0);
  const std::string* first_name = &first.first;
  const Json* first_value = &first.second;
  for (size_t i = 1; i < n; ++i) {
    auto& m = vorn::append_new_member(obj, "m" + std::to_string(i), Json(i));
    EXPECT_EQ(m.first, "m" + std::to_string(i));
    EXPECT_EQ(&m.second, &obj.at("m" + std::to_string(i)));
  }
  EXPECT_EQ(&obj.begin().key(), first_name);
  EXPECT_EQ(&obj.at("m0"), first_value);
  ASSERT_EQ(obj.size(), n);
  size_t i = 0;
  for (auto it = obj.begin(); it != obj.end(); ++it, ++i) {
    EXPECT_EQ(it.key(), "m" + std::to_string(i));
    EXPECT_EQ(it.value(), Json(i));
  }
  // Keyed access and the text see the appended members as any others.
  EXPECT_TRUE(obj.contains("m63"));
  EXPECT_EQ(obj.find("m7")->get<size_t>(), 7u);
  EXPECT_EQ(vorn::dump_compact(obj).substr(0, 19), R"({"m0":0,"m1":1,"m2")");
  obj["m1"] = "changed";
  EXPECT_EQ(obj.size(), n);
  EXPECT_EQ(std::next(obj.begin())->get<std::string>(), "changed");
}
