// The byte automaton of the ASCII patterns against PCRE2 as JSON Schemas use it (kEcma262,
// a subject that is no UTF-8 searched in its sanitized form): the same answer for every
// subject, on the schemas' own patterns and on the edges of the form it takes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/regex.hpp"
#include "core/regex_ascii.hpp"
#include "core/text.hpp"

using namespace vorn;

namespace {

bool pcre2_answer(const regex::Regex& re, const std::string& s) {
  return text::is_valid_utf8(s) ? re.is_match(s) : re.is_match(text::sanitize_utf8(s));
}

// Subjects near the pattern's own: random texts over the bytes it names and a few it
// does not (a multi-byte character, a byte that is no UTF-8), and the examples with one
// byte changed, dropped or doubled.
std::vector<std::string> subjects(const std::string& pattern, const std::vector<std::string>& examples, uint32_t seed) {
  std::string alphabet = "-aZ09\xC3\xA9\xFF";
  for (char c : pattern)
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) alphabet.push_back(c);
  std::mt19937 rng(seed);
  std::vector<std::string> out = examples;
  out.emplace_back();
  for (int n = 0; n < 400; ++n) {
    std::string s;
    const size_t len = rng() % 24;
    for (size_t k = 0; k < len; ++k) s.push_back(alphabet[rng() % alphabet.size()]);
    out.push_back(s);
  }
  for (const auto& e : examples)
    for (size_t k = 0; k < e.size(); ++k) {
      std::string changed = e, dropped = e, doubled = e;
      changed[k] = alphabet[rng() % alphabet.size()];
      dropped.erase(k, 1);
      doubled.insert(k, 1, e[k]);
      out.insert(out.end(), {changed, dropped, doubled, "x" + e, e + "x", e + "\xC3\xA9", "\xFF" + e});
    }
  return out;
}

}  // namespace

TEST(RegexAscii, AnswersAsPcre2) {
  struct Case {
    std::string pattern;
    bool handled;  // whether the automaton takes the pattern
    std::vector<std::string> examples;
  } cases[] = {
      // The workflow schemas' own.
      {"^(F|S)-VORN-[0-9]{4}(-[0-9]+)?$", true, {"F-VORN-0001", "S-VORN-1234-12"}},
      {"^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$", true, {"2026-12-04T09:48:41.000Z"}},
      {"^(S-VORN-[0-9]{4}|S-VORN-[0-9]{4}-[0-9]+)$", true, {"S-VORN-0001", "S-VORN-0001-3"}},
      {"^sha256:[a-f0-9]{64}$", true, {"sha256:" + std::string(64, 'a'), "sha256:" + std::string(63, '0')}},
      {"^docs/\\.vorn/(draft|steps)/", true, {"docs/.vorn/draft/F.json", "docs/.vorn/steps/"}},
      {"^blocked-with-reason\\(.+\\)$", false, {"blocked-with-reason(x)"}},
      {"^\\.\\./", true, {"../draft/F.json", "../"}},
      {"^Q[0-9]{2}-[A-Z][0-9]*$", true, {"Q01-A", "Q12-B77"}},
      {"^(Q[0-9]{2}-[A-Z][0-9]*|[A-Z][0-9]*|break-accepted|defer|custom-[a-z0-9-]+)$", true, {"defer", "custom-a-1", "Z9"}},
      {"^(Q-[0-9]{2,}|hir-qap-[a-z0-9-]+)$", true, {"Q-123", "hir-qap-x"}},
      // Unanchored, one end anchored, empty and nullable forms.
      {"VORN", true, {"F-VORN-1", "VOR"}},
      {"-[0-9]+$", true, {"a-12", "a-12b"}},
      {"", true, {"", "x"}},
      {"^", true, {"x"}},
      {"$", true, {"x"}},
      {"^$", true, {"", "a"}},
      {"^a*$", true, {"", "aaa", "ab"}},
      {"a?b?$", true, {"ab", "ba"}},
      {"^(a|)b$", true, {"ab", "b"}},
      {"^(ab)*c+$", true, {"ababc", "c", "abc", "aab"}},
      {"^a{2,}b{0,2}$", true, {"aa", "aaabb", "abbb"}},
      {"^a*a*a*a*b$", true, {std::string(20, 'a'), std::string(20, 'a') + "b"}},
      {"^[a-]-[-b]$", true, {"a--", "---", "-b"}},
      {"^[\\d.]+[\\-x]$", true, {"1.2-", "..x"}},
      {"^\\/\\$\\^\\{\\}$", true, {"/$^{}"}},
      // Left to PCRE2: anything beyond ASCII atoms and greedy quantifiers.
      {"^.+$", false, {"x"}},
      {"^[^a]$", false, {"b"}},
      {"^\\w+$", false, {"ab"}},
      {"^a+?$", false, {"aa"}},
      {"^a++$", false, {"aa"}},
      {"^(?:a)$", false, {"a"}},
      {"^a{,2}$", false, {"a{,2}"}},
      {"^\\p{L}$", false, {"a"}},
      {"^\xC3\xA9$", false, {"\xC3\xA9"}},
      {"^a$|b", false, {"a", "b"}},
      {"^(a$)", false, {"a"}},
      {"a^b", false, {"a^b"}},
      {"^[\\d-x]$", false, {"-"}},
      {"^[]a]$", false, {"]"}},
      {"^a)$", false, {"a)"}},
      {"^a]$", false, {"a]"}},
      {"^a}$", false, {"a}"}},
      {"^\\bx$", false, {"x"}},
      {"^[0-9]{200}$", false, {std::string(200, '1')}},
  };
  uint32_t seed = 1;
  for (auto& c : cases) {
    auto ascii = regex_ascii::Pattern::compile(c.pattern);
    EXPECT_EQ(ascii.has_value(), c.handled) << c.pattern;
    if (!ascii) continue;
    const auto re = regex::Regex::compile(c.pattern, regex::kEcma262);
    ASSERT_TRUE(static_cast<bool>(re)) << c.pattern;
    for (const auto& s : subjects(c.pattern, c.examples, seed++))
      EXPECT_EQ(ascii->search(s), pcre2_answer(*re, s)) << c.pattern << " on " << s;
  }
}

// Past the bound of states it keeps, the automaton works its states out on each search,
// with the same answers.
TEST(RegexAscii, PastTheStateBoundAnswersTheSame) {
  const std::string pattern = "[ab]*a[ab]{10}$";
  auto ascii = regex_ascii::Pattern::compile(pattern);
  ASSERT_TRUE(ascii.has_value());
  const auto re = regex::Regex::compile(pattern, regex::kEcma262);
  ASSERT_TRUE(static_cast<bool>(re));
  std::mt19937 rng(7);
  for (int n = 0; n < 600; ++n) {
    std::string s;
    for (size_t k = 0, len = 8 + rng() % 30; k < len; ++k) s.push_back(rng() % 2 ? 'a' : 'b');
    EXPECT_EQ(ascii->search(s), re->is_match(s)) << s;
  }
}
