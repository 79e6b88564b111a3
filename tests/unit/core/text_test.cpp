/*
 * Pins the text helpers and the regex wrapper with literal inputs and exact outputs. The tests
 * share no state and run in any order. Many inputs sit where bytes, code points and UTF-16 units
 * differ, or where a byte sequence is malformed. The two table tests send each row through one
 * loop and stream the input on failure, so that a failing row names itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/regex.hpp"
#include "core/text.hpp"

using namespace vorn;

TEST(Text, TrimUnicodeWhiteSpace) {
  // U+3000 and U+00A0 take three and two bytes in UTF-8, so a trim that tested single bytes would
  // leave them; the blank between the letters stays.
  EXPECT_EQ(text::trim("\u3000 a b\u00a0\n"), "a b");
  EXPECT_EQ(text::trim("\t\r\n"), "");
  EXPECT_EQ(text::trim_end("x\u2003"), "x");
}

TEST(Text, LowerIsFullUnicode) {
  EXPECT_EQ(text::to_lower("ÀÉÎ ABC"), "àéî abc");
  EXPECT_EQ(text::to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(text::to_lower("中文ABC"), "中文abc");
}

TEST(Text, Utf8Sanitise) {
  EXPECT_TRUE(text::is_valid_utf8("中文"));
  EXPECT_FALSE(text::is_valid_utf8("\xff"));
  EXPECT_FALSE(text::is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_EQ(text::sanitize_utf8("a\xffz"), "a\xEF\xBF\xBDz");
  // E4 opens a three-byte character but the text ends after two: the whole cut-off prefix becomes
  // one U+FFFD, not one for each byte.
  EXPECT_EQ(text::sanitize_utf8("\xe4\xb8"), "\xEF\xBF\xBD");
}

TEST(Text, Lengths) {
  EXPECT_EQ(text::char_count("中a"), 2u);
  // The emoji lies above U+FFFF and takes a surrogate pair, so 2 units plus 1 for the letter.
  EXPECT_EQ(text::utf16_len("😀a"), 3u);
  EXPECT_EQ(text::take_chars("中文abc", 3), "中文a");
}

TEST(Text, SplitKeepsTerminators) {
  auto v = text::split_inclusive("a\r\nb\nc");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], "a\r\n");
  EXPECT_EQ(v[2], "c");
  // Here both kinds of line end are dropped, and the final one opens no empty third line.
  auto l = text::lines("a\r\nb\n");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "a");
}

TEST(Regex, UnicodeWordBoundaryAndDigits) {
  auto w = regex::Regex::must(R"(\bapi\b)");
  EXPECT_TRUE(w.is_match("use the api now"));
  EXPECT_FALSE(w.is_match("rapid"));
  EXPECT_TRUE(regex::Regex::must(R"(^\d+$)").is_match("١٢٣"));  // Arabic-Indic digits
  EXPECT_TRUE(regex::Regex::must(R"(\w+)").is_match("中文"));
}

TEST(Regex, DollarOnlyAtEndUnlessMultiline) {
  // Some engines let $ match before a final line feed by default; this one must not.
  EXPECT_FALSE(regex::Regex::must("a$").is_match("a\n"));
  EXPECT_TRUE(regex::Regex::must("a$", regex::kMultiline).is_match("a\nb"));
}

TEST(Regex, ReplaceAndCaptures) {
  auto r = regex::Regex::must(R"((\w+)@(\w+))");
  EXPECT_EQ(r.replace_all("x a@b y c@d", "$2:$1"), "x b:a y d:c");
  // The braces end the group number and $$ stands for one literal dollar: "a" and then "$".
  EXPECT_EQ(r.replace_all("a@b", "${1}$$"), "a$");
  auto m = r.find("-- u@h");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str(1), "u");
  EXPECT_FALSE(regex::Regex::compile("(").ok());
}

// The JSON and the TOML basic-string forms side by side: they differ only in DEL and in
// the case of the hexadecimal digits.
TEST(Text, QuotedFormsOfJsonAndTomlStrings) {
  struct Case {
    std::string in;
    std::string json;
    std::string toml;
  };
  // The NUL row passes its length, since the literal alone would end the string after the a. The
  // row of FF FE shows that malformed UTF-8 is copied through and not repaired.
  const std::vector<Case> cases = {
      {"", R"("")", R"("")"},
      {"plain text", R"("plain text")", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")", R"("say \"hi\"")"},
      {"C:\\dir\\", R"("C:\\dir\\")", R"("C:\\dir\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
      {std::string("a\0b", 3), R"("a\u0000b")", R"("a\u0000b")"},
      {"\x01\x1b\x1f", R"("\u0001\u001b\u001f")", R"("\u0001\u001B\u001F")"},
      {"\x0b", R"("\u000b")", R"("\u000B")"},
      {"del\x7f!", "\"del\x7f!\"", R"("del\u007F!")"},
      {" ~", R"(" ~")", R"(" ~")"},
      {"ünï 中文 \xf0\x9f\x98\x80", "\"ünï 中文 \xf0\x9f\x98\x80\"", "\"ünï 中文 \xf0\x9f\x98\x80\""},
      {"\xff\xfe", "\"\xff\xfe\"", "\"\xff\xfe\""},
      {"x\n\"\\\x7f", R"("x\n\"\\)" "\x7f\"", R"("x\n\"\\\u007F")"},
  };
  for (const auto& c : cases) {
    // Starting from a bracket shows that the function appends and does not overwrite what the
    // buffer holds.
    std::string json = "[", toml = "[";
    text::append_quoted(json, c.in, text::QuotedForm::json);
    text::append_quoted(toml, c.in, text::QuotedForm::toml_basic);
    EXPECT_EQ(json, "[" + c.json) << c.in;
    EXPECT_EQ(toml, "[" + c.toml) << c.in;
  }
}

// Base64 in either alphabet, with or without its padding; anything else is refused.
TEST(Text, Base64DecodesBothAlphabetsAndRefusesTheRest) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  // Both alphabets give the same digits: 62, 63, 62, 63 are the bits 111110 111111 111110 111111,
  // which regroup to FB FF BF.
  const std::vector<Case> cases = {
      {"", true, ""},
      {"YQ", true, "a"},
      {"YQ==", true, "a"},
      {"YWI", true, "ab"},
      {"YWJj", true, "abc"},
      {"eyJhIjoxfQ", true, "{\"a\":1}"},
      {"-_-_", true, "\xfb\xff\xbf"},
      {"+/+/", true, "\xfb\xff\xbf"},
      {"Y", false, ""},        // one character left over stands for no byte
      {"YWJjZ", false, ""},
      {"YW Jj", false, ""},    // a blank is no digit
      {"YW=Jj", false, ""},    // padding only at the end
      {"YWJj\n", false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(text::base64_decode(c.in, out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}
