/*
 * Checks line splitting and line diffs against what a correct edit script must satisfy. Unchanged
 * plus removed lines, joined in order, give the old text; unchanged plus added lines give the new
 * one. Small inputs are compared with hand-written scripts, or with a longest common subsequence
 * computed here, which shows that the script is a shortest one. Large inputs mostly get only the
 * rebuild and ordering checks, because minimality is not expected there. The random tests seed
 * their own generators with fixed values, so a failing round comes back on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "core/line_diff.hpp"

using namespace vorn;
using line_diff::Op;

namespace {

std::string render(const std::vector<line_diff::Line>& d) {
  std::string out;
  for (const auto& l : d) {
    out += l.op == Op::kEqual ? ' ' : l.op == Op::kDelete ? '-' : '+';
    out += std::string(l.text);
    // A line carries its own terminator, so one without a final "\n" gets "$" and a break. That
    // keeps "a" and "a\n" apart: diffing them renders as "-a$\n+a\n".
    if (l.text.empty() || l.text.back() != '\n') out += "$\n";
  }
  return out;
}

// Terminators stay on their lines, and nothing follows the last one: "a\n" is one line, not two. A
// lone "\r" ends a line but "\r\n" counts once, so "a\r\r\n\n" gives "a\r", "\r\n" and "\n".
TEST(LineDiff, SplitLinesTable) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a\n"}},
      {"a\nb", {"a\n", "b"}},
      {"a\r\nb\r\n", {"a\r\n", "b\r\n"}},
      {"a\rb\r", {"a\r", "b\r"}},
      {"a\r\r\n\n", {"a\r", "\r\n", "\n"}},
  };
  for (const auto& c : cases) {
    auto got = line_diff::split_lines(c.in);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.out) << c.in;
  }
}

TEST(LineDiff, ScriptsTable) {
  struct Case {
    std::string a, b, expected;
  };
  const Case cases[] = {
      {"a\nb\n", "a\nc\n", " a\n-b\n+c\n"},
      {"", "x\ny\n", "+x\n+y\n"},
      {"x\ny\n", "", "-x\n-y\n"},
      {"a", "a\n", "-a$\n+a\n"},
      {"a\nb\nc\n", "a\nc\n", " a\n-b\n c\n"},
      // Removed lines of one run come before its added lines.
      {"a\nb\nc\nd\n", "a\nX\nY\nd\n", " a\n-b\n-c\n+X\n+Y\n d\n"},
      {"a\r\nb\r\n", "a\nb\r\n", "-a\r\n+a\n b\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(line_diff::diff_lines(c.a, c.b)), c.expected) << c.a << "|" << c.b;
}

// Length of a longest common subsequence, the reference for minimality.
size_t lcs(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // t[i][j] is the answer for the first i lines of a and the first j of b. The extra row and
  // column stay 0 for the empty prefixes, so the i - 1 and j - 1 lookups need no bounds check.
  std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  return t[a.size()][b.size()];
}

TEST(LineDiff, RandomScriptsRebuildBothSidesAndAreShortest) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    auto gen = [&] {
      std::string s;
      int n = static_cast<int>(rng() % 30);
      // Four possible lines make repeats common, so many alignments compete; n may be 0, which
      // covers empty texts.
      for (int i = 0; i < n; ++i) s += std::string(1, static_cast<char>('a' + rng() % 4)) + "\n";
      return s;
    };
    std::string a = gen(), b = gen();
    auto d = line_diff::diff_lines(a, b);
    std::string ra, rb;
    size_t equal = 0;
    for (const auto& l : d) {
      if (l.op != Op::kInsert) ra += l.text;
      if (l.op != Op::kDelete) rb += l.text;
      if (l.op == Op::kEqual) ++equal;
    }
    ASSERT_EQ(ra, a);
    ASSERT_EQ(rb, b);
    // Once both sides rebuild, the script has |a| + |b| - 2 * equal changed lines, so it is
    // shortest exactly when equal reaches the common subsequence length.
    ASSERT_EQ(equal, lcs(line_diff::split_lines(a), line_diff::split_lines(b))) << a << "|" << b;
  }
}

// Checks that `d` rebuilds both texts and that removed lines of a run come before its added
// lines; returns the number of unchanged lines.
size_t check_script(const std::vector<line_diff::Line>& d, const std::string& a, const std::string& b) {
  std::string ra, rb;
  size_t equal = 0;
  // Starting from kEqual lets a script open with a removed line. An unchanged line likewise ends a
  // run, after which removals may come again.
  Op prev = Op::kEqual;
  for (const auto& l : d) {
    if (l.op != Op::kInsert) ra += l.text;
    if (l.op != Op::kDelete) rb += l.text;
    if (l.op == Op::kEqual) ++equal;
    EXPECT_FALSE(prev == Op::kInsert && l.op == Op::kDelete) << "a removed line after an added one";
    prev = l.op;
  }
  // EXPECT rather than ASSERT, since gtest's fatal assertions need a function that returns void.
  EXPECT_EQ(ra, a);
  EXPECT_EQ(rb, b);
  return equal;
}

TEST(LineDiff, ShortestWhileAtMost512LinesChange) {
  // Random texts of a few hundred lines over a small alphabet put the shortest script on
  // both sides of 512 changed lines; up to there the script must be a shortest one.
  std::mt19937 rng(271828);
  int at_most = 0, beyond = 0;
  for (int round = 0; round < 40; ++round) {
    auto gen = [&](size_t n) {
      std::string s;
      for (size_t i = 0; i < n; ++i) s += std::string(1, static_cast<char>('a' + rng() % 5)) + "\n";
      return s;
    };
    std::string a = gen(250 + rng() % 600), b = gen(250 + rng() % 600);
    auto la = line_diff::split_lines(a), lb = line_diff::split_lines(b);
    size_t common = lcs(la, lb);
    // With 300 and 400 lines of which 200 are common, 300 + 400 - 400 = 300 lines change.
    size_t changes = la.size() + lb.size() - 2 * common;
    size_t equal = check_script(line_diff::diff_lines(a, b), a, b);
    if (changes <= 512) {
      ++at_most;
      EXPECT_EQ(equal, common) << "round " << round << ", " << changes << " changes";
    } else {
      ++beyond;
      // Past the bound a longer script is accepted, but no valid script can keep more lines than
      // the longest common subsequence.
      EXPECT_LE(equal, common);
    }
  }
  // Guards the test itself: if the sizes or alphabet change so that rounds fall on one side only,
  // this fails.
  EXPECT_GT(at_most, 5);
  EXPECT_GT(beyond, 5);
}

TEST(LineDiff, LargeRewritesGiveCorrectScripts) {
  auto lines = [](size_t n, const std::function<std::string(size_t)>& f) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += f(i) + "\n";
    return s;
  };
  // Being a constant, n can be read in the lambdas below that capture nothing.
  const size_t n = 6000;
  std::mt19937 rng(314159);
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  struct Case {
    const char* name;
    std::string a, b;
  };
  const Case cases[] = {
      // A JSON file written again with another indent: every line changes, the braces repeat.
      {"reindented", lines(n, [](size_t i) { return "    \"s" + std::to_string(i) + "\": {\"command\": \"x\"},"; }),
       lines(3 * n, [](size_t i) {
         // Three lines replace one: i = 3, 4 and 5 give the opening, the command and the closing
         // brace of "s1".
         return i % 3 == 0 ? "  \"s" + std::to_string(i / 3) + "\": {" : i % 3 == 1 ? "    \"command\": \"x\"" : "  },";
       })},
      {"shuffled", lines(n, [&](size_t i) { return "k" + std::to_string(order[i]); }),
       lines(n, [](size_t i) { return "k" + std::to_string(i); })},
      {"reversed", lines(n, [](size_t i) { return "k" + std::to_string(i); }),
       lines(n, [](size_t i) { return "k" + std::to_string(n - 1 - i); })},
      {"nothing in common", lines(n, [](size_t i) { return "a" + std::to_string(i); }),
       lines(n, [](size_t i) { return "b" + std::to_string(i); })},
      {"one line repeated", lines(n, [](size_t) { return "x"; }), lines(n / 2, [](size_t) { return "x"; })},
      {"two lines alternating", lines(n, [](size_t i) { return i % 2 ? "x" : "y"; }),
       lines(n, [](size_t i) { return i % 3 ? "x" : "y"; })},
      {"halves swapped", lines(n, [](size_t i) { return "k" + std::to_string(i); }),
       lines(n, [](size_t i) { return "k" + std::to_string((i + n / 2) % n); })},
      {"random over few lines", lines(n, [&](size_t) { return std::string(1, static_cast<char>('a' + rng() % 3)); }),
       lines(n, [&](size_t) { return std::string(1, static_cast<char>('a' + rng() % 3)); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check_script(line_diff::diff_lines(c.a, c.b), c.a, c.b);
  }
}

TEST(LineDiff, ScatteredEditsOfALargeFileKeepEveryUnchangedLine) {
  // 3,000 of 6,000 lines rewritten, one in two, far past the search bound; alone, and behind
  // or before 1,000 lines rewritten wholesale. Every unchanged line is still unchanged.
  auto scattered = [](const char* edited) {
    std::string s;
    // Even lines match on both sides and their numbers make them unique, so exactly 3,000 can be
    // kept; the blocks share no line and add none.
    for (int i = 0; i < 6000; ++i) s += (i % 2 ? edited : "line ") + std::to_string(i) + "\n";
    return s;
  };
  auto block = [](const char* word) {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += word + std::to_string(i) + "\n";
    return s;
  };
  struct Case {
    const char* name;
    std::string a, b;
  };
  const Case cases[] = {
      {"scattered", scattered("line "), scattered("edited ")},
      {"behind a rewrite", block("old ") + scattered("line "), block("new ") + scattered("edited ")},
      {"before a rewrite", scattered("line ") + block("old "), scattered("edited ") + block("new ")},
  };
  for (const auto& c : cases) EXPECT_EQ(check_script(line_diff::diff_lines(c.a, c.b), c.a, c.b), 3000u) << c.name;
}

TEST(LineDiff, RandomEditsOfLargeTextsRebuildBothSides) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 30; ++round) {
    std::vector<std::string> base;
    size_t n = 1000 + rng() % 4000;
    unsigned distinct = 2 + rng() % 2000;
    for (size_t i = 0; i < n; ++i) base.push_back("l" + std::to_string(rng() % distinct) + "\n");
    // Edits: lines removed, inserted and replaced at random, a share that varies per round.
    std::string a, b;
    // The rate is a percentage from 1 to 90. At 10, r = 0, 3, 6, 9 drops the line, 1, 4, 7
    // replaces it, and 2, 5, 8 keeps it and inserts one after it.
    unsigned rate = 1 + rng() % 90;
    for (const auto& l : base) {
      a += l;
      unsigned r = rng() % 100;
      if (r >= rate) b += l;
      else if (r % 3 == 1) b += "new" + std::to_string(rng() % distinct) + "\n";
      else if (r % 3 == 2) b += l + "ins\n";
    }
    SCOPED_TRACE(round);
    check_script(line_diff::diff_lines(a, b), a, b);
  }
}

}  // namespace
