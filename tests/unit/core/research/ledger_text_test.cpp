/*
 * Drives lt::edit over a table of ledgers and compares the text it returns with the expected
 * ledger, parsed and pretty-printed. Each row gives the ledger, the old edges a callback hands
 * back and the expected result, while the new entry, the new edges and the "NOW" timestamp are the
 * same for every row. A row without an expected text asks the edit to decline by returning no
 * value. A second, small test covers lt::nest, which shifts printed JSON to a deeper level.
 */
#include "core/research/ledger_text.hpp"

#include <gtest/gtest.h>

using namespace vorn;
namespace lt = vorn::research_ledger_text;

namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON. The broken ledger of
// the "no JSON" row goes to lt::edit as raw text and does not pass through here.
Json j(const char* text) { return *parse_json(text); }

// The order from, to, rel matters: one row expects an edge written as to, from, rel to survive
// although its values are the same.
Json edge(const char* from, const char* to, const char* rel) {
  Json e = Json::object();
  e["from"] = from;
  e["to"] = to;
  e["rel"] = rel;
  return e;
}

struct Case {
  const char* name;
  std::string ledger;
  std::vector<Json> old_edges;  // what the previous entry stands for
  const char* previous;         // the previous entry the edit must hand over, or null
  const char* expected;         // the updated ledger, or null when the text is left to the tree
};

// The entry set by every case, and the edges it gives.
const Json kEntry = j(R"({"kind":"research","researchId":"R-VORN-0002","supersedes":["R-VORN-0009"]})");
// Must agree with kEntry: its one superseded id gives one edge. lt::edit receives the entry and
// the edges separately, so change both together.
const std::vector<Json> kNewEdges = {edge("R-VORN-0002", "R-VORN-0009", "supersedes")};

TEST(ResearchLedgerText, EditsAsTheTreeUpdateDoes) {
  // In the first row the ledger holds the 0002 to 0003 edge at positions 0 and 2 and the callback
  // returns it once, so position 0 goes, position 2 stays and the 0002 to 0009 edge lands after
  // it. Fractions depend on where they stand: 1.5 inside the entry being replaced is accepted,
  // while 0.5 elsewhere makes the edit decline.
  const Case cases[] = {
      {"canonical ledger: entry replaced in place, first equal old edge removed, new edge last",
       dump_pretty(j(R"({"schemaVersion":1,"generatedAt":"old","entries":{
          "R-VORN-0001":{"researchId":"R-VORN-0001","tags":[]},
          "R-VORN-0002":{"researchId":"R-VORN-0002","supersedes":["R-VORN-0003"]},
          "R-VORN-0003":{"researchId":"R-VORN-0003","promotedTo":null}},
          "edges":[{"from":"R-VORN-0002","to":"R-VORN-0003","rel":"supersedes"},
                   {"from":"R-VORN-0001","to":"R-VORN-0002","rel":"amends"},
                   {"from":"R-VORN-0002","to":"R-VORN-0003","rel":"supersedes"}]})")),
       {edge("R-VORN-0002", "R-VORN-0003", "supersedes")},
       R"({"researchId":"R-VORN-0002","supersedes":["R-VORN-0003"]})",
       R"({"schemaVersion":1,"generatedAt":"NOW","entries":{
          "R-VORN-0001":{"researchId":"R-VORN-0001","tags":[]},
          "R-VORN-0002":{"kind":"research","researchId":"R-VORN-0002","supersedes":["R-VORN-0009"]},
          "R-VORN-0003":{"researchId":"R-VORN-0003","promotedTo":null}},
          "edges":[{"from":"R-VORN-0001","to":"R-VORN-0002","rel":"amends"},
                   {"from":"R-VORN-0002","to":"R-VORN-0003","rel":"supersedes"},
                   {"from":"R-VORN-0002","to":"R-VORN-0009","rel":"supersedes"}]})"},
      {"compact text with escapes, numbers and nested values is written in the two-space layout",
       "\xEF\xBB\xBF {\"x\":[-7,18446744073709551615,true,false,null,{},[],[[]]],\"s\":\"q\\\"b\\\\\\u0001\\t\\n\\/"
       "\xC3\xA9\\u00e9\x7F\",\"entries\":{\"R-VORN-0002\":{\"deep\":{\"a\":[1.5]}}},\"edges\":[],\"generatedAt\":"
       "{\"k\":[1]}}",
       {},
       R"({"deep":{"a":[1.5]}})",
       "{\"x\":[-7,18446744073709551615,true,false,null,{},[],[[]]],\"s\":\"q\\\"b\\\\\\u0001\\t\\n/\xC3\xA9\xC3\xA9\x7F\","
       "\"entries\":{\"R-VORN-0002\":{\"kind\":\"research\",\"researchId\":\"R-VORN-0002\","
       "\"supersedes\":[\"R-VORN-0009\"]}},"
       "\"edges\":[{\"from\":\"R-VORN-0002\",\"to\":\"R-VORN-0009\",\"rel\":\"supersedes\"}],\"generatedAt\":\"NOW\"}"},
      {"absent entry and generatedAt are appended last; no edges member gets none",
       R"({"entries":{"R-VORN-0001":{}},"schemaVersion":1})",
       {},
       nullptr,
       R"({"entries":{"R-VORN-0001":{},
          "R-VORN-0002":{"kind":"research","researchId":"R-VORN-0002","supersedes":["R-VORN-0009"]}},
          "schemaVersion":1,"generatedAt":"NOW"})"},
      {"only equal edges go: other member order or an extra member stays; each old edge removes one",
       R"({"entries":{"R-VORN-0002":{}},"edges":[
          {"to":"b","from":"a","rel":"r"},{"from":"a","to":"b","rel":"r","x":1},{"from":"a","to":"b","rel":"r"},
          {"from":"a","to":"b","rel":"r"},{"from":"a","to":"b","rel":"r"},{"from":"a","to":["b"],"rel":"r"}]})",
       {edge("a", "b", "r"), edge("a", "b", "r")},
       "{}",
       R"({"entries":{"R-VORN-0002":{"kind":"research","researchId":"R-VORN-0002","supersedes":["R-VORN-0009"]}},
          "edges":[{"to":"b","from":"a","rel":"r"},{"from":"a","to":"b","rel":"r","x":1},
          {"from":"a","to":"b","rel":"r"},{"from":"a","to":["b"],"rel":"r"},
          {"from":"R-VORN-0002","to":"R-VORN-0009","rel":"supersedes"}],"generatedAt":"NOW"})"},
      {"removing the first and only element leaves the new edge alone",
       R"({"entries":{"R-VORN-0002":{}},"edges":[{"from":"a","to":"b","rel":"r"}],"generatedAt":"x"})",
       {edge("a", "b", "r")},
       "{}",
       R"({"entries":{"R-VORN-0002":{"kind":"research","researchId":"R-VORN-0002","supersedes":["R-VORN-0009"]}},
          "edges":[{"from":"R-VORN-0002","to":"R-VORN-0009","rel":"supersedes"}],"generatedAt":"NOW"})"},
      {"edges that are no array are kept as they are",
       R"({"entries":{},"edges":{"a":1}})",
       {},
       nullptr,
       R"({"entries":{"R-VORN-0002":{"kind":"research","researchId":"R-VORN-0002","supersedes":["R-VORN-0009"]}},
          "edges":{"a":1},"generatedAt":"NOW"})"},
      // Left to the tree update.
      {"repeated top-level member", R"({"entries":{},"entries":{}})", {}, nullptr, nullptr},
      {"repeated member inside an entry", R"({"entries":{"R-VORN-0001":{"a":1,"a":2}}})", {}, nullptr, nullptr},
      {"repeated entry id", R"({"entries":{"R-VORN-0002":{},"R-VORN-0002":{}}})", {}, nullptr, nullptr},
      {"a fraction outside the replaced entry", R"({"entries":{},"x":0.5})", {}, nullptr, nullptr},
      {"an exponent", R"({"entries":{},"x":1e2})", {}, nullptr, nullptr},
      {"edges before entries", R"({"edges":[],"entries":{}})", {}, nullptr, nullptr},
      {"entries that is no object", R"({"entries":[],"edges":[]})", {}, nullptr, nullptr},
      {"entries that is a text", R"({"entries":"x"})", {}, nullptr, nullptr},
      {"a ledger that is no object", R"([1,2])", {}, nullptr, nullptr},
      {"no JSON", R"({"entries":{})", {}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Json> seen;
    // The callback records the entry it was given, which leaves seen empty if it never runs. It
    // captures seen and c by reference, so it is valid only within this pass of the loop.
    lt::Edit e{"R-VORN-0002", kEntry,
               [&](const Json& previous) {
                 seen = previous;
                 return c.old_edges;
               },
               kNewEdges, "NOW"};
    auto out = lt::edit(c.ledger, e);
    // For a declined edit the test leaves open whether the callback ran. The dereference in the
    // failure message is reached only when out does hold a value.
    if (!c.expected) {
      EXPECT_FALSE(out.has_value()) << *out;
      continue;
    }
    ASSERT_TRUE(out.has_value());
    // Both sides are strings, so member order, indentation and escapes must match byte for byte,
    // not just the parsed values.
    EXPECT_EQ(*out, dump_pretty(j(c.expected)));
    // In these rows a null previous means the ledger had no entry under the id, and then the
    // callback must not run at all.
    if (c.previous) {
      ASSERT_TRUE(seen.has_value());
      EXPECT_EQ(*seen, j(c.previous));
    } else {
      EXPECT_FALSE(seen.has_value());
    }
  }
}

TEST(ResearchLedgerText, NestIndentsEveryLineButTheFirst) {
  // Each level adds two spaces after a line break: at depth 1 the member moves from two spaces to
  // four and the closing brace from none to two. Text without a line break stays the same, even at
  // depth 3.
  EXPECT_EQ(lt::nest("{\n  \"a\": 1\n}", 1), "{\n    \"a\": 1\n  }");
  EXPECT_EQ(lt::nest("[]", 3), "[]");
}

}  // namespace
