// The lower-casing of text::to_lower against the Unicode Character Database of the same
// version as the case mapping compiled into the program.
//
// The reference is Debian's unicode-data package (UnicodeData.txt, SpecialCasing.txt and
// DerivedCoreProperties.txt under /usr/share/unicode), read here and turned into the full
// lowercase mapping by the standard's own rules: a character's unconditional SpecialCasing
// entry, else its simple lowercase in UnicodeData, else the character itself, and the
// Final_Sigma condition (the one condition that is not tied to a language) decided from the
// Cased and Case_Ignorable properties. Python's str.lower is no reference here: its
// character database is of another Unicode version than the program's.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "support/slurp.hpp"

using namespace vorn;

namespace {

const char* const kUcd = "/usr/share/unicode/";

std::string utf8(const std::u32string& cps) {
  std::string out;
  for (char32_t c : cps) text::append_utf8(out, c);
  return out;
}

std::u32string code_points(const std::string& field) {
  std::u32string out;
  std::istringstream in(field);
  std::string hex;
  while (in >> hex) out.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string body = line.substr(0, line.find('#'));
  size_t start = 0;
  for (;;) {
    size_t semi = body.find(';', start);
    out.push_back(std::string(text::trim(std::string_view(body).substr(start, semi == std::string::npos ? std::string::npos : semi - start))));
    if (semi == std::string::npos) return out;
    start = semi + 1;
  }
}

struct CaseData {
  std::string version;                        // of the data files, "15.0.0"
  std::map<char32_t, std::u32string> lower;   // characters that do not lower to themselves
  std::set<char32_t> cased, case_ignorable;
};

// The full lowercase mapping outside any context, and the two properties of the
// Final_Sigma condition. Empty when the files are missing.
const CaseData& case_data() {
  static const CaseData data = [] {
    CaseData d;
    std::string unicode_data = test::slurp(std::string(kUcd) + "UnicodeData.txt");
    std::string special = test::slurp(std::string(kUcd) + "SpecialCasing.txt");
    std::string derived = test::slurp(std::string(kUcd) + "DerivedCoreProperties.txt");
    if (unicode_data.empty() || special.empty() || derived.empty()) return d;
    const std::string tag = "# DerivedCoreProperties-";
    if (text::starts_with(derived, tag)) d.version = derived.substr(tag.size(), derived.find(".txt") - tag.size());
    for (auto line : text::lines(unicode_data)) {
      auto f = fields(std::string(line));
      if (f.size() > 13 && !f[13].empty()) d.lower[code_points(f[0])[0]] = code_points(f[13]);
    }
    for (auto line : text::lines(special)) {
      auto f = fields(std::string(line));
      // code; lower; title; upper; [conditions;] — only entries without conditions apply
      // everywhere.
      if (f.size() < 5 || !f[4].empty() || f[0].empty()) continue;
      d.lower[code_points(f[0])[0]] = code_points(f[1]);
    }
    for (auto line : text::lines(derived)) {
      auto f = fields(std::string(line));
      if (f.size() < 2 || (f[1] != "Cased" && f[1] != "Case_Ignorable")) continue;
      auto& set = f[1] == "Cased" ? d.cased : d.case_ignorable;
      size_t dots = f[0].find("..");
      char32_t lo = static_cast<char32_t>(std::stoul(f[0].substr(0, dots), nullptr, 16));
      char32_t hi = dots == std::string::npos ? lo : static_cast<char32_t>(std::stoul(f[0].substr(dots + 2), nullptr, 16));
      for (char32_t c = lo; c <= hi; ++c) set.insert(c);
    }
    return d;
  }();
  return data;
}

// The full lowercase of a text of code points, Final_Sigma decided in context: a capital
// sigma after a cased letter (case-ignorable characters between) and not before one is a
// final sigma.
std::u32string expected_lower(const std::u32string& in) {
  const CaseData& d = case_data();
  std::u32string out;
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c == 0x03A3) {
      size_t b = i;
      while (b > 0 && d.case_ignorable.count(in[b - 1])) --b;
      size_t a = i + 1;
      while (a < in.size() && d.case_ignorable.count(in[a])) ++a;
      const bool after_cased = b > 0 && d.cased.count(in[b - 1]);
      const bool before_cased = a < in.size() && d.cased.count(in[a]);
      if (after_cased && !before_cased) {
        out.push_back(0x03C2);
        continue;
      }
    }
    auto it = d.lower.find(c);
    if (it == d.lower.end())
      out.push_back(c);
    else
      out += it->second;
  }
  return out;
}

bool is_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

void require_case_data() {
  ASSERT_FALSE(case_data().lower.empty()) << "the Unicode data files are missing under " << kUcd
                                          << " (Debian package unicode-data, installed by scripts/deps)";
  // The mapping compiled into the program and the files must be of one Unicode version.
  ASSERT_TRUE(text::starts_with(case_data().version, std::string(U_UNICODE_VERSION) + "."))
      << "data files " << case_data().version << ", case mapping " << U_UNICODE_VERSION;
}

}  // namespace

TEST(TextLower, HardCases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ΟΔΟΣ", "οδος"},                    // final sigma
      {"ΟΔΟΣ ΚΑΙ", "οδος και"},            // final before a space
      {"ΑΣΑ", "ασα"},                      // not final before a letter
      {"Σ", "σ"},                          // no cased letter before: not final
      {"ΑΣ'Α", "ασ'α"},                    // the apostrophe is case-ignorable: a letter follows
      {"Α'Σ.", "α'ς."},                    // ... and before: final
      {"İ", "i\u0307"},                    // dotted capital I: two code points
      {"İSTANBUL", "i\u0307stanbul"},      // the root locale, not Turkish
      {"I", "i"},                          // no Turkish dotless i
      {"ı", "ı"},                          // dotless small i stays
      {"ẞ", "ß"},                          // capital sharp s
      {"\u13A0\u13F5", "\uAB70\u13FD"},    // Cherokee capitals lower to letters elsewhere
      {"\uAB70", "\uAB70"},                // Cherokee small letter stays
      {"ȺȾ", "ⱥⱦ"},                        // two bytes each, three lowered
      {"\u212A\u2126\u212B", "kωå"},       // Kelvin, Ohm and Ångström signs: shorter
      {"ǅǄ", "ǆǆ"},                        // title-case and capital digraphs
      {"\U00010400", "\U00010428"},        // Deseret, four bytes
      {"ΆΈ", "άέ"},
      {"ÀÉÎ ABC 中文", "àéî abc 中文"},
      {"a\xff" "B", "a\uFFFDb"},           // invalid UTF-8: the replacement character
  };
  for (const auto& c : cases) EXPECT_EQ(text::to_lower(c.in), c.out) << c.in;
}

TEST(TextLower, EveryScalarValueAlone) {
  require_case_data();
  size_t checked = 0, wrong = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!is_scalar(c)) continue;
    ++checked;
    const std::string got = text::to_lower(utf8(std::u32string(1, c)));
    const std::string want = utf8(expected_lower(std::u32string(1, c)));
    if (got != want && ++wrong <= 20) ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
  }
  EXPECT_EQ(checked, 1112064u);
  EXPECT_EQ(wrong, 0u);
}

TEST(TextLower, EveryScalarValueAsOneText) {
  require_case_data();
  std::u32string all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (is_scalar(c)) all.push_back(c);
  const std::string got = text::to_lower(utf8(all));
  const std::string want = utf8(expected_lower(all));
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "first difference at byte " << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
}
