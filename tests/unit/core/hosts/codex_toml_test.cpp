// The TOML form of the Codex file: what is written reads back as the same data.
#include "core/hosts/codex_toml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <toml++/toml.h>

#include "core/text.hpp"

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
    auto doc = hosts_codex_toml::toml_to_json(in);
    ASSERT_TRUE(doc.ok()) << in << ": " << doc.error();
    auto text = hosts_codex_toml::json_to_toml(*doc);
    ASSERT_TRUE(text.ok()) << text.error();
    if (!text->empty()) { EXPECT_EQ(text->back(), '\n'); }
    toml::table original = toml::parse(in), reread;
    ASSERT_NO_THROW(reread = toml::parse(*text)) << *text;
    // NaN never equals itself: compare the texts for that one case.
    if (std::string(in).find("nan") == std::string::npos) { EXPECT_EQ(original, reread) << *text; }
    auto again = hosts_codex_toml::json_to_toml(*hosts_codex_toml::toml_to_json(*text));
    EXPECT_EQ(*again, *text);
  }
}

TEST(CodexToml, FloatsStayFloatsAndNullIsRefused) {
  auto doc = hosts_codex_toml::toml_to_json("x = 1.0\ny = 3\n");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(*hosts_codex_toml::json_to_toml(*doc), "x = 1.0\ny = 3\n");
  Json bad = Json::object();
  bad["n"] = nullptr;
  EXPECT_FALSE(hosts_codex_toml::json_to_toml(bad).ok());
  Json big = Json::object();
  big["u"] = uint64_t(18446744073709551615ull);
  EXPECT_FALSE(hosts_codex_toml::json_to_toml(big).ok());
}

// Which lines a table scan takes for headers: none inside a multi-line string or array,
// whatever brackets, quotes or "#" strings and quoted keys hold.
TEST(CodexToml, TableScanSeesOnlyRealHeaders) {
  struct Case {
    std::string text;
    std::string lines;  // per line: "h" header, "." blank or comment, "-" anything else
  };
  const Case cases[] = {
      {"notes = \"\"\"\n[mcp_servers.vorn]\n\"\"\"\n[t]\n", "---h"},
      {"notes = '''\n[mcp_servers.vorn]\n# inside\n'''\n[t]\n", "----h"},
      {"s = \"\"\"a\\\"\"\"\n[x]\n\"\"\"\n[t]\n", "---h"},   // an escaped quote does not close
      {"s = \"\"\"x\"\"\"\"\"\n[t]\n", "-h"},               // five quotes: the last three close
      {"s = '\"\"\"'\n[t]\n", "-h"},                         // a literal string holding three quotes
      {"\"a\\\"#[\" = \"\"\"\n[x]\n\"\"\"\n[t]\n", "---h"},  // a quoted key with quote, "#" and "["
      {"'k\"\"\"' = 1\n[t]\n", "-h"},
      {"a = 1 # \"\"\" [\n[t]\n", "-h"},                     // a comment opens nothing
      {"a = [\n  [1],\n  [2]\n]\n[t]\n", "----h"},
      {"a = [ \"]\",\n[x]\n]\n[t]\n", "---h"},
      {"a = { b = [ 1 ] }\n\n  # c\n[mcp_servers.\"vorn\"]\n", "-..h"},
  };
  for (const auto& c : cases) {
    auto scan = hosts_codex_toml::scan_toml_lines(text::split_inclusive(c.text));
    std::string got;
    for (const auto& l : scan) got += l.header ? 'h' : l.loose ? '.' : '-';
    EXPECT_EQ(got, c.lines) << c.text;
  }
  auto scan = hosts_codex_toml::scan_toml_lines(text::split_inclusive("[mcp_servers.\"vorn\"] # x\n"));
  ASSERT_TRUE(scan[0].header);
  EXPECT_EQ(scan[0].header->keys, (std::vector<std::string>{"mcp_servers", "vorn"}));
}

TEST(CodexToml, SyntaxErrorNamesPosition) {
  auto doc = hosts_codex_toml::toml_to_json("a = \"unclosed\n");
  ASSERT_FALSE(doc.ok());
  EXPECT_NE(doc.error().find("line 1"), std::string::npos) << doc.error();
}

}  // namespace
