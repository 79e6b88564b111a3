#include <gtest/gtest.h>

#include <chrono>

#include "core/regex.hpp"

using namespace vorn;

namespace {

TEST(RegexFindAll, MultibyteAndEmptyMatches) {
  auto words = regex::Regex::must(R"(\w+)");
  auto m = words.find_all("é中 ab\nçd");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].str(), "é中");
  EXPECT_EQ(m[2].str(), "çd");
  // Empty matches advance by whole characters, never into the middle of one.
  auto empty = regex::Regex::must("x*");
  EXPECT_EQ(empty.find_all("中a").size(), 3u);
  EXPECT_EQ(regex::Regex::must("a").replace_all("中a中a", "-"), "中-中-");
  // A subject that is not UTF-8 has no matches (and does not crash).
  EXPECT_TRUE(words.find_all("ab\xff").empty());
}

TEST(RegexFindAll, ManyMatchesOnALargeSubjectStayLinear) {
  std::string s;
  for (int i = 0; i < 100000; ++i) s += "word é ";
  auto t0 = std::chrono::steady_clock::now();
  auto v = regex::Regex::must(R"(\w+)").find_all(s);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(v.size(), 200000u);
  // Re-validating the rest of the subject at every match took minutes here.
  EXPECT_LT(secs, 5.0);
}

}  // namespace
