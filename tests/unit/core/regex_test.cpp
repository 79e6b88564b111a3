#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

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

// Under kEcma262, \d \w \s \b and their negations mean what ECMA-262 says, inside classes
// and out; property escapes, `.` and negated classes keep their Unicode meaning, and the
// pattern is read as PCRE2 reads it (escaped backslashes, quoted text, a `]` that opens a
// class, POSIX classes, comments).
TEST(RegexEcma262, ClassEscapesAsEcmaDefinesThem) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool match;
  } cases[] = {
      // \d and \D: ASCII digits only.
      {R"(^\d$)", "7", true}, {R"(^\d$)", "\u0662", false}, {R"(^\d$)", "\u07c0", false}, {R"(^\d+$)", "\u09ea\u09e8", false},
      {R"(^\D$)", "\u0662", true}, {R"(^\D$)", "7", false}, {R"(^\D$)", "\U0001F600", true},
      {R"(^[\d]$)", "\u0662", false}, {R"(^[^\d]$)", "\u0662", true}, {R"(^[\D]$)", "\u0662", true},
      {R"(^[\D]$)", "7", false}, {R"(^[^\D]$)", "7", true}, {R"(^[^\D]$)", "\u0662", false},
      {R"(^[\da-f]+$)", "0f9", true}, {R"(^[\d-]+$)", "1-2", true}, {R"(^[x\D]$)", "x", true},
      // \w and \W: [A-Za-z0-9_].
      {R"(^\w+$)", "azAZ09_", true}, {R"(^\w$)", "\u00e9", false}, {R"(^\w$)", "\u017f", false},
      {R"(^\W$)", "\u00e9", true}, {R"(^\W$)", "_", false}, {R"(^[\w.]+$)", "a.b", true},
      {R"(^[\w]$)", "\u00df", false}, {R"(^[\W]$)", "_", false}, {R"(^[\W]$)", "\u00df", true}, {R"(^[^\W]$)", "q", true},
      // \s and \S: ECMA-262's white space and line terminators, nothing else.
      {R"(^\s$)", " ", true}, {R"(^\s$)", "\t", true}, {R"(^\s$)", "\v", true}, {R"(^\s$)", "\f", true},
      {R"(^\s$)", "\n", true}, {R"(^\s$)", "\r", true}, {R"(^\s$)", "\u00a0", true}, {R"(^\s$)", "\u1680", true},
      {R"(^\s$)", "\u2000", true}, {R"(^\s$)", "\u200a", true}, {R"(^\s$)", "\u2028", true}, {R"(^\s$)", "\u2029", true},
      {R"(^\s$)", "\u202f", true}, {R"(^\s$)", "\u205f", true}, {R"(^\s$)", "\u3000", true}, {R"(^\s$)", "\ufeff", true},
      {R"(^\s$)", "\u0085", false}, {R"(^\s$)", "\u180e", false}, {R"(^\s$)", "\u200b", false},
      {R"(^\s$)", "\u0001", false}, {R"(^\s$)", "\u2013", false},
      {R"(^\S$)", "\ufeff", false}, {R"(^\S$)", "\u00a0", false}, {R"(^\S$)", "\u0085", true}, {R"(^\S$)", "\u2013", true},
      {R"(^[\s]$)", "\ufeff", true}, {R"(^[\S]$)", "\ufeff", false}, {R"(^[\S]$)", "\u200b", true},
      {R"(^[^\s]$)", "\u3000", false}, {R"(^[^\S]$)", "\u3000", true}, {R"(^[^\S]$)", "x", false},
      // \b and \B: boundaries of [A-Za-z0-9_]; [\b] is the backspace.
      {R"(\bcole)", "\u00e9cole", true}, {R"(\Bcole)", "\u00e9cole", false}, {R"(\bcole)", "ecole", false},
      {R"(\Bcole)", "ecole", true}, {R"(^a\b$)", "a", true}, {R"(^\b$)", "", false}, {R"(^\B$)", "", true},
      {R"(\b\x{e9})", "a\u00e9", true}, {R"(\B\x{e9})", "a\u00e9", false}, {R"(^[\b]$)", "\b", true},
      // Unicode everywhere else.
      {R"(^\p{L}+$)", "\u00e9cole", true}, {R"(^\p{Nd}+$)", "\u0662\u0660", true}, {R"(^\P{Nd}$)", "a", true},
      {R"(^.$)", "\u00e9", true}, {R"(^.$)", "\U0001F600", true}, {R"(^[^a]$)", "\u00e9", true}, {R"(^\x{661}$)", "\u0661", true},
      // Read as PCRE2 reads it.
      {R"(^\\d$)", "\\d", true}, {R"(^\\\d$)", "\\7", true}, {R"(^\Q\d\E$)", "\\d", true}, {R"(^\Q\d$)", "\\d$", true},
      {R"(^[\]\d]+$)", "]7", true}, {R"(^[]\d]+$)", "]7", true}, {R"(^[^]\d]$)", "\u0662", true},
      {R"(^[[:alpha:]\d]+$)", "a7", true}, {R"(^[[:alpha:]\d]+$)", "a\u0662", false}, {R"(^\cJ$)", "\n", true},
      {R"(^(?#\b)a$)", "a", true}, {R"(^(a)\d\1$)", "a1a", true}, {R"(^(?<n>\w)\k<n>$)", "qq", true},
  };
  for (const auto& c : cases) {
    auto re = regex::Regex::compile(c.pattern, regex::kEcma262);
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error();
    EXPECT_EQ(re->is_match(c.subject), c.match) << c.pattern << " on " << c.subject;
    auto jit = regex::Regex::compile(c.pattern, regex::kEcma262 | regex::kNoJit);
    EXPECT_EQ(jit->is_match(c.subject), c.match) << c.pattern << " on " << c.subject << " (interpreted)";
  }
  // Groups are counted as written: the spelt-out forms add none.
  EXPECT_EQ(regex::Regex::must(R"((\d)\b(\w)\s)", regex::kEcma262).capture_count(), 2u);
  // Without the flag the classes stay Unicode.
  EXPECT_TRUE(regex::Regex::must(R"(^\d$)").is_match("\u0662"));
}

TEST(RegexEcma262, ErrorsNameTheOffsetInThePatternAsGiven) {
  // A quantified boundary is refused, as ECMA-262 refuses it.
  for (const char* p : {R"(\d\w()", R"(\s\d))", R"([\d)", R"(\b\d{3,2})", R"(\D\S\W\B(?<)", R"(a\b*)", R"(\B{2})",
                        R"(\d\b+)"}) {
    auto plain = regex::Regex::compile(p);
    auto ecma = regex::Regex::compile(p, regex::kEcma262);
    ASSERT_FALSE(plain.ok()) << p;
    ASSERT_FALSE(ecma.ok()) << p;
    EXPECT_EQ(ecma.error(), plain.error()) << p;
  }
}

// For \d, \w and \b, ECMA-262's classes are PCRE2's ASCII ones: patterns put together at
// random from escapes, classes (a `]` first, negated, with ranges), quoted text, groups and
// repeats compile alike and find the same first match with either, so the reading of the
// pattern (where a class ends, what is escaped) is PCRE2's own. (Property escapes stay out:
// PCRE2's ASCII mode misreads a negated class that holds one beside \D.)
TEST(RegexEcma262, AgreesWithAsciiClassesOnRandomPatterns) {
  const char* atoms[] = {R"(\d)", R"(\D)", R"(\w)", R"(\W)", R"(\b)", R"(\B)", R"([\d])", R"([^\d])", R"([\D])",
                         R"([\w-])", R"([^\W])", R"([a\d])", "a", "\u00e9", "\u0662", "_", " ", "(", ")", "|", "*",
                         "+", "?", "[", "]", "^", "$", ".", R"(\\)", "x", R"(\Q\d\E)", R"([]\d])", "{2}"};
  const char* subjects[] = {"", "a", "\u00e9", "\u0662", "a_1 \u00e9\u0662", "__", "a b", "\\d", "1\u00e92", "ab12cd", "]7"};
  std::mt19937 rng(20261217);
  int compiled = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string p;
    for (int len = 1 + int(rng() % 6); len > 0; --len) p += atoms[rng() % std::size(atoms)];
    auto ecma = regex::Regex::compile(p, regex::kEcma262 | regex::kNoJit);
    auto ascii = regex::Regex::compile(p, regex::kNoUcp | regex::kNoJit);
    ASSERT_EQ(ecma.ok(), ascii.ok()) << p;
    if (!ecma.ok()) continue;
    ++compiled;
    for (const char* s : subjects) {
      auto a = ecma->find(s), b = ascii->find(s);
      ASSERT_EQ(a.has_value(), b.has_value()) << p << " on " << s;
      if (a) {
        EXPECT_EQ(std::make_pair(a->start(), a->end()), std::make_pair(b->start(), b->end())) << p << " on " << s;
      }
    }
  }
  EXPECT_GT(compiled, 10000);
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
