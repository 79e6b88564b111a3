#include <gtest/gtest.h>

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
    if (l.text.empty() || l.text.back() != '\n') out += "$\n";
  }
  return out;
}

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
    ASSERT_EQ(equal, lcs(line_diff::split_lines(a), line_diff::split_lines(b))) << a << "|" << b;
  }
}

}  // namespace
