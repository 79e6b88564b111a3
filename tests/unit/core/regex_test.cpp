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

TEST(RegexFindAll, PrevalidatedSubjectsMatchAsCheckedOnes) {
  // Text already checked as UTF-8 skips the library's own check; the matches must not change.
  const char* subjects[] = {"é中 ab\nçd", "", "中a", "a\u00e9b context-7 /home/u/p", "𝔘nicode ǅ ok"};
  const char* patterns[] = {R"(\w+)", "x*", R"((?i)\bcontext-?7\b)", R"(/home/[a-z]+/[a-z]+)", "."};
  for (const char* p : patterns) {
    auto re = regex::Regex::must(p);
    for (const char* s : subjects) {
      auto checked = re.find_all(s);
      auto valid = re.find_all(s, regex::Utf8::Valid);
      ASSERT_EQ(checked.size(), valid.size()) << p << " on " << s;
      for (size_t i = 0; i < checked.size(); ++i) EXPECT_EQ(checked[i].str(), valid[i].str()) << p << " on " << s;
      EXPECT_EQ(re.is_match(s), re.is_match(s, 0, regex::Utf8::Valid)) << p << " on " << s;
    }
  }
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
