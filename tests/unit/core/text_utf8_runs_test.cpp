// The UTF-8 check skips ASCII runs a word at a time: it must still find a bad byte at any
// offset, after runs of every length, and accept well-formed text of every length.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/text.hpp"

using namespace vorn;

TEST(TextUtf8Runs, AgreesWithBytewiseRepairOnEveryOffset) {
  const std::vector<std::string> bad = {"\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF",
                                        "\xE4\xB8", "\xE4", "\xE4\x41\x80", "\xE4\xB8\xC0", "\xEF\xBF", "\xE0\x80\x80"};
  const std::vector<std::string> good = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F", "\xE4\xB8\xAD",
                                         "\xE1\x80\x80", "\xEC\xBF\xBF", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF"};
  for (size_t before = 0; before < 20; ++before) {
    for (size_t after = 0; after < 12; ++after) {
      const std::string a(before, 'a'), b(after, 'b');
      for (const auto& x : bad) EXPECT_FALSE(text::is_valid_utf8(a + x + b)) << before << " " << after;
      for (const auto& x : good) EXPECT_TRUE(text::is_valid_utf8(a + x + b)) << before << " " << after;
    }
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string s(rng() % 40, 'x');
    for (auto& c : s)
      if (rng() % 9 == 0) c = static_cast<char>(rng() % 256);
    EXPECT_EQ(text::is_valid_utf8(s), text::sanitize_utf8(s) == s);
  }
  // Texts of three-byte characters (CJK and its neighbours) with bytes changed among the
  // lead and continuation bytes nearby.
  const unsigned char near[] = {0xE0, 0xE1, 0xE4, 0xE9, 0xEC, 0xED, 0xEE, 0xEF, 0x80, 0x9F, 0xA0, 0xB8, 0xBF, 0xC0, 'x'};
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    for (size_t n = rng() % 12; n > 0; --n) s += "\xE4\xB8\xAD";
    for (auto& c : s)
      if (rng() % 7 == 0) c = static_cast<char>(near[rng() % sizeof near]);
    EXPECT_EQ(text::is_valid_utf8(s), text::sanitize_utf8(s) == s) << s;
  }
}
