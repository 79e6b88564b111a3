#include <gtest/gtest.h>

#include <algorithm>

#include "core/regex.hpp"
#include "support/timing.hpp"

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
  // Re-validating the rest of the subject at every match took minutes here: the time grew
  // with the square of the subject. A subject four times as long is compared with the short
  // one in CPU time (best of three runs each), so the check does not depend on how busy the
  // machine is.
  auto best_secs = [](int words) {
    std::string s;
    for (int i = 0; i < words; ++i) s += "word é ";
    const auto re = regex::Regex::must(R"(\w+)");
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      const double t0 = vorn::test::thread_cpu_seconds();
      auto v = re.find_all(s);
      best = std::min(best, vorn::test::thread_cpu_seconds() - t0);
      EXPECT_EQ(v.size(), 2u * static_cast<size_t>(words));
    }
    return best;
  };
  const double small = best_secs(25000), large = best_secs(100000);
  // Linear growth gives about 4 times; the quadratic walk gave 16 times. The allowance for
  // a pause of the machine stretches with the suite's time scale.
  EXPECT_LT(large, 10 * small + 0.02 * vorn::test::time_scale()) << small << " s against " << large << " s";
}

}  // namespace
