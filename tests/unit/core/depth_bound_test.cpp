// The one depth bound of outside input (json_scan::kMaxDepth levels): every reader whose
// tree is walked by recursion takes a text nested up to the bound and refuses one nested
// past it with "nesting deeper than 1000 levels", so that no walk of a tree it built
// (conversion, printing, comparison, masking, schema checks) recurses deeper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hosts/codex_toml.hpp"
#include "core/json.hpp"
#include "core/json_patch.hpp"
#include "core/json_scan.hpp"
#include "core/json_walk.hpp"
#include "core/research/ledger.hpp"
#include "support/json_expect.hpp"

using namespace vorn;
using vorn::test::nested;

namespace {

constexpr size_t kMax = json_scan::kMaxDepth;
const std::string kDeep = "nesting deeper than 1000 levels";

// `n` bare keys joined by dots.
std::string key_path(size_t n, const std::string& part = "a", const std::string& between = ".") {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += (i ? between : "") + part;
  return s;
}

bool refused_deep(const Result<Json>& r) { return !r && r.error().rfind(kDeep, 0) == 0; }

}  // namespace

TEST(DepthBound, CodexReaderCountsKeysHeadersInlineTablesAndArrays) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"dotted key at the bound", key_path(kMax) + " = 1\n", true},
      {"dotted key past it", key_path(kMax + 1) + " = 1\n", false},
      {"the issue's 50,000 levels", key_path(50000) + " = 1\n", false},
      {"a string value past it", key_path(kMax + 1) + " = \"x\"\n", false},
      {"header at the bound", "[" + key_path(kMax) + "]\n", true},
      {"header past it", "[" + key_path(kMax + 1) + "]\n", false},
      {"header and dotted key at the bound", "[" + key_path(kMax - 2) + "]\nb.c = 1\n", true},
      {"header and dotted key past it", "[" + key_path(kMax - 1) + "]\nb.c = 1\n", false},
      {"array of tables: its element at the bound", "[[" + key_path(kMax - 1) + "]]\n", true},
      {"array of tables: its element past it", "[[" + key_path(kMax) + "]]\n", false},
      {"quoted keys with dots", "[" + key_path(kMax - 1, "\"x.y\"") + "]\n", true},
      {"inline table at the bound", "[" + key_path(kMax - 3) + "]\nx = { y = { z = 1 } }\n", true},
      {"inline table past it", "[" + key_path(kMax - 2) + "]\nx = { y = { z = 1 } }\n", false},
      {"dotted keys inside an inline table past it", "[" + key_path(kMax - 2) + "]\nx = { y.z = 1 }\n", false},
      {"nested arrays at the bound", "[" + key_path(kMax - 201) + "]\nx = " + nested(200, "[", "1", "]") + "\n", true},
      {"nested arrays past it", "[" + key_path(kMax - 200) + "]\nx = " + nested(200, "[", "1", "]") + "\n", false},
      {"an array over lines past it", "[" + key_path(kMax - 1) + "]\nx = [\n  [1],\n]\n", false},
      {"a statement after a comment", "x = 1 # c\n" + key_path(kMax + 1) + " = 1\n", false},
      {"a later statement stands at the header's level", "[" + key_path(kMax - 1) + "]\nx = 1\ny = 2\n", true},
      // Dots in values and in strings are no levels.
      {"floats", "x = [" + key_path(5000, "1.5", ", ") + "]\n", true},
      {"a long dotted string", "x = \"" + key_path(5000) + "\"\n", true},
      {"a multi-line string", "x = \"\"\"\n" + key_path(5000) + "\n\"\"\"\ny = 1\n", true},
  };
  for (const auto& c : cases) {
    auto r = hosts_codex_toml::toml_to_json(c.text);
    if (c.accepted) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r ? "" : r.error());
      if (r) {
        EXPECT_LE(json_walk::depth(*r), kMax + 1) << c.name;
      }
    } else {
      EXPECT_TRUE(refused_deep(r)) << c.name << ": " << (r ? std::string("accepted") : r.error());
    }
  }
  auto r = hosts_codex_toml::toml_to_json("x = 1\n" + key_path(kMax + 1) + " = 1\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kDeep + " (line 2, column " + std::to_string(2 * (kMax + 1) + 3) + ")");
}

TEST(DepthBound, CodexReaderRefusesWhatTomlAllowsOnlyInStringsAndComments) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::string kStray = "a character outside ASCII stands outside a string or comment";
  const std::vector<Case> cases = {
      // The three bytes that reach undefined behaviour inside the library.
      {"the issue's bytes", "\xd2\x8bn", kStray + " (line 1, column 1)"},
      {"after a value", "a = 1\xc2\xa0\n", kStray + " (line 1, column 6)"},
      {"in a bare key", "\xc3\xa9 = 1\n", kStray + " (line 1, column 1)"},
      {"in a header", "[t]\n[\xc3\xa9]\n", kStray + " (line 2, column 2)"},
      {"in an array over lines", "a = [\n  1,\xe2\x80\x83\n]\n", kStray + " (line 2, column 5)"},
      {"a byte order mark past the start", "a = 1\n\xef\xbb\xbf", kStray + " (line 2, column 1)"},
      {"in a basic string", "a = \"\xc3\xa9\xd2\x8bn\"\n", ""},
      {"in a literal string", "a = '\xc3\xa9'\n", ""},
      {"in a multi-line string", "a = '''\n\xd2\x8bn\n'''\nb = \"\"\"\n\xc3\xa9\"\"\"\n", ""},
      {"in a quoted key", "\"\xc3\xa9\" = 1\n[\"\xc3\xa8\".x]\n", ""},
      {"in a comment", "a = 1 # \xd2\x8bn\n# \xc3\xa9\n", ""},
      {"a byte order mark at the start", "\xef\xbb\xbf" "a = 1\n", ""},
      // Control characters other than tab, carriage return and line feed, which reach an
      // assertion of the library where it looks for a key.
      {"a vertical tab in a header", "[\x0b\n", "a control character stands outside a string or comment (line 1, column 2)"},
      {"a NUL byte after a value", std::string("a = 1\0\n", 7), "a control character stands outside a string or comment (line 1, column 6)"},
      {"DEL in a key", "a\x7f = 1\n", "a control character stands outside a string or comment (line 1, column 2)"},
      {"a table header without a key", "a = 1\n[\n", "a table header that does not begin with a key (line 2, column 3)"},
      {"a table header with a sign for a key", "[=a]\n", "a table header that does not begin with a key (line 1, column 2)"},
      {"a carriage return alone", "[\rb]\n", "a control character stands outside a string or comment (line 1, column 2)"},
      // A quote inside a bare value opens no string: the reader scans on, character by character.
      {"the fuzzer's quote after a number", "a = 1/\"x\xd7\x9a\"\n", "a quote stands inside a bare key or value (line 1, column 7)"},
      {"the fuzzer's bracket after a number", "a = 5L['R\xd7\x9a'\n", "a quote stands inside a bare key or value (line 1, column 8)"},
      {"a brace that closes an array", "a = [1 }\n", "a \"}\" that closes no inline table (line 1, column 8)"},
      {"a bracket that closes an inline table", "a = { b = 1 ]\n", "a \"]\" that closes no array (line 1, column 13)"},
      {"a quote inside a bare key", "a\"b\" = 1\n", "a quote stands inside a bare key or value (line 1, column 2)"},
      {"quotes where keys and values begin", "a.\"b\" = [\"x\", 'y', { \"k\" = \"v\" }]\n[\"t\".'u']\n[[ \"v\" ]]\n", ""},
      // After a backslash in a multi-line basic string the reader asks its white-space
      // tables about the next character, and after a line-ending one about each up to the
      // next that is no blank.
      {"the fuzzer's line-ending backslash", "a = \"\"\",=\"a2 \\\xef\xbb\xbe\"\"\"\n",
       "a character outside ASCII stands after a backslash in a multi-line string (line 1, column 15)"},
      {"after a line-ending backslash", "a = \"\"\"x \\\n  \n  \xd2\x8bn\"\"\"\n",
       "a character outside ASCII stands after a backslash in a multi-line string (line 3, column 3)"},
      {"after a backslash, elsewhere", "a = \"\"\"x \\\\\xd2\x8bn \\n\xd2\x8b\"\"\"\n", ""},
      // Bare values: only those TOML knows, since the reader classifies the rest on
      // assumptions that only those meet.
      {"a date-time cut short", "a = 1979-05-27 0\n", "a value that is no TOML value (line 1, column 5)"},
      {"the fuzzer's date-time", "a = [1979-05-27Tcp_sl:00Z]\n", "a value that is no TOML value (line 1, column 6)"},
      {"a value before a comment", "a = 1x# c\n", "a value that is no TOML value (line 1, column 5)"},
      {"a key without a value", "a = # c\n", "a key without a value (line 1, column 9)"},
      {"a key without a value in an inline table", "a = { b = }\n", "a key without a value (line 1, column 11)"},
      {"an array element missing", "a = [1,,2]\n", "an array element missing (line 1, column 8)"},
      {"every kind of bare value",
       "a = [true, false, 1, -2, +3, 1_000, 0xdead_BEEF, 0o17, 0b101, 1.5, -0.5e-3, 6E2, inf, -nan,\n"
       "  1979-05-27T07:32:00Z, 1979-05-27 07:32:00.999-07:00, 1979-05-27t07:32:00, 1979-05-27, 07:32:00.5, # c\n"
       "]\nb = { c = 1, d = [] }\n",
       ""},
      {"a date and a time", "a = 1979-05-27 07:32:00Z\nb = 1979-05-27\n", ""},
      {"a third bracket", "[[[a]]]\n", "a table header that does not begin with a key (line 1, column 3)"},
      {"tabs and CRLF line ends", "a\t=\t1\r\n[t]\r\n", ""},
  };
  for (const auto& c : cases) {
    auto r = hosts_codex_toml::toml_to_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r ? "" : r.error());
    } else {
      EXPECT_EQ(r ? std::string("accepted") : r.error(), c.error) << c.name;
    }
  }
}

TEST(DepthBound, YamlMetadataRefusesPastTheBound) {
  auto body = [](size_t levels) {
    return "```yaml research-metadata\nid: " + nested(levels, "[", "", "]") + "\n```\n";
  };
  auto at = research_ledger::parse_metadata_from_body(body(kMax));
  ASSERT_FALSE(at.ok());  // an id that is no text, read all the same
  EXPECT_EQ(at.error().find(kDeep), std::string::npos) << at.error();
  for (size_t levels : {kMax + 1, size_t{100000}}) {
    auto past = research_ledger::parse_metadata_from_body(body(levels));
    ASSERT_FALSE(past.ok());
    EXPECT_NE(past.error().find("invalid research-metadata YAML: " + kDeep + " at line "), std::string::npos)
        << past.error().substr(0, 200);
  }
}

// A patch cannot build a document deeper than the readers read: an add, replace, copy or
// move whose path and value together nest past the bound is refused, so repeated copies of
// a value into itself stop at the bound.
TEST(DepthBound, JsonPatchKeepsTheDocumentWithinTheBound) {
  const Json deep_value = *parse_json(nested(kMax - 1, "[", "", "]"));  // kMax - 1 levels
  struct Case {
    const char* name;
    Json ops;
    bool applied;
  };
  const std::vector<Case> cases = {
      {"add at the bound", Json::array({{{"op", "add"}, {"path", "/a"}, {"value", deep_value}}}), true},
      {"add past it", Json::array({{{"op", "add"}, {"path", "/b/0"}, {"value", deep_value}}}), false},
      {"replace past it", Json::array({{{"op", "replace"}, {"path", "/b/0"}, {"value", deep_value}}}), false},
      {"copy past it", Json::array({{{"op", "add"}, {"path", "/a"}, {"value", deep_value}},
                                    {{"op", "copy"}, {"from", "/a"}, {"path", "/b/0"}}}), false},
      {"move past it", Json::array({{{"op", "add"}, {"path", "/a"}, {"value", deep_value}},
                                    {{"op", "move"}, {"from", "/a"}, {"path", "/b/0"}}}), false},
      {"a path of more tokens than the bound", Json::array({{{"op", "add"}, {"path", key_path(kMax + 1, "/x", "")}, {"value", 1}}}), false},
  };
  for (const auto& c : cases) {
    Json doc = {{"b", Json::array({1})}};
    const Json before = doc;
    auto ops = json_patch::parse(c.ops);
    ASSERT_TRUE(ops.ok()) << c.name;
    auto s = json_patch::apply(doc, *ops);
    EXPECT_EQ(s.ok(), c.applied) << c.name << ": " << (s ? "" : s.error());
    if (!c.applied) {
      EXPECT_NE(s.error().find(": " + kDeep), std::string::npos) << c.name << ": " << s.error().substr(0, 200);
      EXPECT_EQ(doc, before) << c.name;
    }
    EXPECT_LE(json_walk::depth(doc), kMax) << c.name;
  }
  // A copy of a value into itself, again and again, stops at the bound.
  Json doc = {{"x", Json::object()}};
  auto copy = json_patch::parse(Json::array({{{"op", "copy"}, {"from", "/x"}, {"path", "/x/x"}}}));
  ASSERT_TRUE(copy.ok());
  size_t applied = 0;
  while (applied <= kMax && json_patch::apply(doc, *copy).ok()) ++applied;
  EXPECT_EQ(applied, kMax - 2);
  EXPECT_EQ(json_walk::depth(doc), kMax);
}
