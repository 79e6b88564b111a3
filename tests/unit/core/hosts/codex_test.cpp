// The TOML form of the Codex file: what is written reads back as the same data.
#include "core/hosts/codex.hpp"

#include <gtest/gtest.h>

#include <toml++/toml.h>

using namespace vorn;

namespace {

TEST(CodexToml, WrittenTextReadsBackToEqualData) {
  const char* inputs[] = {
      "",
      "a = 1.0\nb = -0.5\nc = 1e300\nd = 9223372036854775807\n",
      "when = 1979-05-27T07:32:00-08:00\nday = 1979-05-27\nat = 07:32:00\nlocal = 1979-05-27T07:32:00\n",
      "p = inf\nm = -inf\nq = nan\n",
      "s = \"tab\\tquote\\\" back\\\\ ctl\\u0001 é\"\n\"key with space\" = 1\n",
      "[[t]]\n[[t]]\nx = 1\n[t.sub]\ny = 2\n[[t]]\nz = [[1, 2], [\"a\"]]\n",
      "[a.b.c]\n[e]\n",
      "arr = [{ a = 1 }, 2]\nmany = [1, 2, 3]\n",
  };
  for (const char* in : inputs) {
    auto doc = hosts_codex::toml_to_json(in);
    ASSERT_TRUE(doc.ok()) << in << ": " << doc.error();
    auto text = hosts_codex::json_to_toml(*doc);
    ASSERT_TRUE(text.ok()) << text.error();
    if (!text->empty()) { EXPECT_EQ(text->back(), '\n'); }
    toml::table original = toml::parse(in), reread;
    ASSERT_NO_THROW(reread = toml::parse(*text)) << *text;
    // NaN never equals itself: compare the texts for that one case.
    if (std::string(in).find("nan") == std::string::npos) { EXPECT_EQ(original, reread) << *text; }
    auto again = hosts_codex::json_to_toml(*hosts_codex::toml_to_json(*text));
    EXPECT_EQ(*again, *text);
  }
}

TEST(CodexToml, FloatsStayFloatsAndNullIsRefused) {
  auto doc = hosts_codex::toml_to_json("x = 1.0\ny = 3\n");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(*hosts_codex::json_to_toml(*doc), "x = 1.0\ny = 3\n");
  Json bad = Json::object();
  bad["n"] = nullptr;
  EXPECT_FALSE(hosts_codex::json_to_toml(bad).ok());
  Json big = Json::object();
  big["u"] = uint64_t(18446744073709551615ull);
  EXPECT_FALSE(hosts_codex::json_to_toml(big).ok());
}

TEST(CodexToml, SyntaxErrorNamesPosition) {
  auto doc = hosts_codex::toml_to_json("a = \"unclosed\n");
  ASSERT_FALSE(doc.ok());
  EXPECT_NE(doc.error().find("line 1"), std::string::npos) << doc.error();
}

}  // namespace
