// The fast JSON event reader against the program's JSON reader: the same texts accepted,
// the same events with the same values, on a table of edge cases and on many mutations of
// real workflow documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/json.hpp"
#include "core/json_scan.hpp"
#include "core/json_walk.hpp"
#include "support/slurp.hpp"

using namespace vorn;
using namespace std::string_literals;

namespace {

// Records every event as one line of text.
struct Recorder {
  std::vector<std::string> ev;
  bool null() { return add("null"); }
  bool boolean(bool b) { return add(b ? "true" : "false"); }
  bool number_integer(int64_t i) { return add("i" + std::to_string(i)); }
  bool number_unsigned(uint64_t u) { return add("u" + std::to_string(u)); }
  bool number_float(double d, const std::string& s) {
    std::ostringstream o;
    o.precision(17);
    o << "f" << d << "/" << s;
    return add(o.str());
  }
  bool binary(Json::binary_t&) { return add("binary"); }
  bool string(std::string& s) { return add("s" + s); }
  bool key(std::string& s) { return add("k" + s); }
  bool start_object(size_t n) { return add("{" + std::to_string(n)); }
  bool end_object() { return add("}"); }
  bool start_array(size_t n) { return add("[" + std::to_string(n)); }
  bool end_array() { return add("]"); }
  bool parse_error(size_t, const std::string&, const Json::exception&) { return false; }
  bool add(std::string s) {
    ev.push_back(std::move(s));
    return true;
  }
};

// The strings of a value in the order json_walk visits them.
std::vector<std::string> strings_of(const Json& v) {
  std::vector<std::string> out;
  json_walk::for_each_string(v, [&](const Json& s) { out.push_back(s.get<std::string>()); });
  return out;
}

// A compact tree of the text answers as the reader's value does: the same texts refused,
// the same value (types, numbers, members in order), the same strings visited, and the
// same member lookups; one tree reads text after text, and holds a built value alike.
void same_tree_as_reader(const std::string& text, bool want) {
  static json_scan::Tree tree;  // reused, as the validation runs reuse theirs
  ASSERT_EQ(tree.read(text), want) << text;
  if (!want) return;
  auto whole = parse_json(text);
  ASSERT_TRUE(whole.has_value()) << text;
  const Json back = tree.root().to_json();
  EXPECT_EQ(back, *whole) << text;
  EXPECT_EQ(back.dump(), whole->dump()) << text;
  std::vector<std::string> seen;
  tree.for_each_string([&](std::string_view s) { seen.emplace_back(s); });
  EXPECT_EQ(seen, strings_of(*whole)) << text;
  if (whole->is_object()) {
    for (auto it = whole->begin(); it != whole->end(); ++it) {
      auto found = tree.root().find(it.key());
      ASSERT_TRUE(found.has_value()) << text << " / " << it.key();
      EXPECT_EQ(found->to_json(), it.value()) << text << " / " << it.key();
    }
    EXPECT_FALSE(tree.root().find("\x01" "absent").has_value()) << text;
  }
  json_scan::Tree held;
  ASSERT_TRUE(held.assign(*whole)) << text;
  EXPECT_EQ(held.root().to_json().dump(), whole->dump()) << text;
}

// Compares acceptance with parse_json and, for accepted texts, the event streams.
void same_as_reader(const std::string& text) {
  const bool want = parse_json(text).has_value();
  EXPECT_EQ(json_scan::is_valid(text), want) << text;
  Recorder fast, ref;
  const bool got = json_scan::sax_parse(text, fast);
  EXPECT_EQ(got, want) << text;
  if (want && got) {
    bool ok = false;
    try {
      ok = Json::sax_parse(text.begin(), text.end(), &ref);
    } catch (const Json::exception&) {
      ok = false;
    }
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(fast.ev, ref.ev) << text;
  }
  // The whole value, built from the same events, equals the reader's member for member.
  auto built = json_scan::parse(text);
  EXPECT_EQ(built.has_value(), want) << text;
  if (want && built) {
    auto whole = parse_json(text);
    ASSERT_TRUE(whole.has_value()) << text;
    EXPECT_EQ(*built, *whole) << text;
    EXPECT_EQ(built->dump(), whole->dump()) << text;
  }
  same_tree_as_reader(text, want);
}

}  // namespace

TEST(JsonScan, EdgeCasesMatchTheReader) {
  const std::vector<std::string> cases = {
      "", " ", "{}", "[]", "{ }", "[ ]", "null", "true", "false", "nul", "truex", "0", "-0", "01", "-", "1.", ".5",
      "1e", "1e+", "1E-2", "1.5e3", "-12.25", "1e400", "-1e400", "1e-400", "18446744073709551615",
      "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "123456789012345678901234567890",
      "\"a\"", "\"\\u00e9\\n\\t\\/\\\\\\\"\"", "\"\\uD83D\\uDE00\"", "\"\\uD83D\"", "\"\\uDE00\"", "\"\\uD83Dx\"",
      "\"\\uD83D\\u0041\"", "\"\\u12\"", "\"\\x\"", "\"\\u0000\"", std::string("\"a\0b\"", 5), "\"tab\there\"",
      "\"\xC3\xA9\"", "\"\xC3\"", "\"\xC0\x80\"", "\"\xE0\x80\x80\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
      "\"\xF0\x9F\x98\x80\"", "\"\xFF\"", "\"unterminated", "\xEF\xBB\xBF{}", "\xEF\xBB{}", "\xEF{}", "{}\xEF\xBB\xBF",
      "{\"a\":1,}", "[1,]", "[,1]", "{\"a\" 1}", "{\"a\":}", "{1:2}", "{\"a\":1 \"b\":2}", "[1 2]", "{\"a\":[1,{\"b\":null}]}",
      "{\"a\":1,\"a\":2}", "[[[[[[[[[[]]]]]]]]]]", "[[[[[[[[[[]]]]]]]]]", "{}}", "{} {}", "{}\n\r\t ", "\t[\n1\r]",
      "[1]x", "/*c*/{}", "{\"a\":true,\"b\":false,\"c\":null}", "[-]", "[--1]", "[+1]", "[0x10]", "[Infinity]",
      "[NaN]", "[1.0e+0]", "[0.0000001]", "\"\x7F\"", "\"\x1F\"",
      // A NUL after the value, before it, between tokens and in a string.
      "{}\0"s, "{}\0 not json {{{"s, "[1] \0"s, "\0[]"s,
      "[1,\0 2]"s, "{\"a\":1\0}"s, "[\"\\\"\0\"]"s,
      // Repeated names in narrow and wide objects: first place, last value.
      "{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":{\"x\":1},\"a\":[2]}",
      "{\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,\"k8\":8,\"k9\":9,\"k2\":20,\"k10\":10,\"k9\":90}",
      "[\"a long string that does not fit in place\",{\"name that is long enough\":\"and a value as long\"}]",
      // Names and strings held where they stand in the text beside decoded ones: a name
      // written with an escape repeats the same name written plainly, and the other way.
      "{\"a\\u0062\":1,\"ab\":2}", "{\"ab\":1,\"a\\u0062\":2,\"c\":\"\\u0041bc\",\"d\":\"Abc\"}",
      "[\"\\u0041bc\",\"abc\",\"x\\ny\",\"\",\"\\\\\",\"plain text of more than sixteen bytes\",\"\xC3\xA9 and sixteen more bytes \xC3\xA9\"]",
      "\"sixteen bytes ab\"", "\"sixteen bytes a\\u0062\"", "\"fifteen bytes \x01 in it\"", "\"a string of many bytes\x7F\xC3\"",
  };
  for (const auto& c : cases) same_as_reader(c);
}

// Whitespace is skipped many bytes a step: a byte that is no JSON whitespace (a form feed,
// a vertical tab, a NUL, a byte from 0x80 up) anywhere in a long run of it, at every
// offset across two steps, is refused as the reader refuses it, and a run of each kind of
// whitespace of every length is taken.
TEST(JsonScan, WhitespaceRunsMatchTheReader) {
  for (const char* ws : {" ", "\n", "\r", "\t", "\n  "}) {
    for (size_t n = 0; n <= 40; ++n) {
      std::string run;
      while (run.size() < n) run += ws;
      run.resize(n);
      same_as_reader("[1," + run + "2" + run + "]");
      same_as_reader("{" + run + "\"a\"" + run + ":" + run + "true}" + run);
      for (const char odd : {'\f', '\v', '\0', '\x80', 'x'}) {
        std::string bad = run;
        if (n > 0) bad[n / 2] = odd;
        else bad.push_back(odd);
        same_as_reader("[1," + bad + "2]");
      }
    }
  }
}

// The tree takes what the readers take and no deeper: a text or a built value nested past
// the limit is refused, and the tree reads the next text as if nothing had happened.
TEST(JsonScanTree, RefusesWhatNestsTooDeep) {
  json_scan::Tree tree;
  const std::string at_limit = std::string(json_scan::kMaxDepth, '[') + std::string(json_scan::kMaxDepth, ']');
  const std::string past = "[" + at_limit + "]";
  EXPECT_TRUE(tree.read(at_limit));
  EXPECT_FALSE(tree.read(past));
  EXPECT_FALSE(tree.read(R"({"a":[1,2)"));
  ASSERT_TRUE(tree.read(R"({"a":[1,"x"],"a":{"b":null}})"));
  EXPECT_EQ(tree.root().to_json().dump(), R"({"a":{"b":null}})");
  Json deep = Json::array();
  for (size_t i = 0; i < json_scan::kMaxDepth; ++i) deep = Json::array({std::move(deep)});
  EXPECT_FALSE(tree.assign(deep));
  ASSERT_TRUE(tree.read("[1,2.5,-3]"));
  EXPECT_EQ(tree.root().to_json().dump(), "[1,2.5,-3]");
}

TEST(JsonScan, MutatedDocumentsMatchTheReader) {
  std::vector<std::string> docs;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::filesystem::path(VORN_FIXTURES) / "next/mixed")) {
    if (!entry.is_regular_file()) continue;
    docs.push_back(vorn::test::slurp(entry.path()));
  }
  docs.push_back(R"({"n":[0,-1,2.5,1e3,-0.0,18446744073709551615,-9223372036854775808],"s":"\u00e9\ud83d\ude00\\","e":{}})");
  ASSERT_GT(docs.size(), 10u);
  const std::string alphabet = "{}[],:\"\\ ntfrue0123456789-+.eE\xC3\xA9\xED\xA0\x80\xF0\x9F";
  std::mt19937 rng(12345);
  for (const auto& d : docs) same_as_reader(d);
  for (int round = 0; round < 4000; ++round) {
    std::string t = docs[rng() % docs.size()];
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !t.empty(); ++e) {
      size_t at = rng() % t.size();
      switch (rng() % 3) {
        case 0: t.erase(at, 1 + rng() % 3); break;
        case 1: t.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        default: t[at] = alphabet[rng() % alphabet.size()]; break;
      }
    }
    same_as_reader(t);
  }
}

namespace {

// A Step-like rule: two top-level members whole, and one member two objects down.
const json_scan::Keep kRule{"",
                            false,
                            {{"status", true, {}},
                             {"stepId", true, {}},
                             {"sections", false, {{"brief", false, {{"steps", true, {}}}}}}}};

// What a caller of the kept document looks up, answered from any document.
std::string lookups(const Json& doc) {
  auto at = [](const Json& j, const char* key) -> const Json* {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  std::string out;
  for (const char* k : {"status", "stepId", "other"}) {
    const Json* v = at(doc, k);
    out += std::string(k) + "=" + (v ? v->dump() : "absent") + ";";
  }
  const Json* steps = nullptr;
  if (const Json* s = at(doc, "sections"))
    if (const Json* b = at(*s, "brief")) steps = at(*b, "steps");
  out += "steps=" + (steps ? steps->dump() : "absent");
  return out;
}

}  // namespace

// The kept document answers every lookup of the kept paths as the whole document does,
// and is refused exactly when the reader refuses the text.
TEST(JsonScan, KeptDocumentAnswersAsTheWholeOne) {
  const std::string cases[] = {
      R"({"status":"draft","stepId":"S-VORN-0001","other":1,"sections":{"brief":{"steps":[1,{"a":[2]}],"x":3}}})",
      R"({"status":"draft","status":"promoted"})",                          // a later member replaces
      R"({"status":"draft","status":5})",                                   // ... also with another kind
      R"({"sections":{"brief":{"steps":[1]}},"sections":{"other":{}}})",    // a replaced object drops its members
      R"({"sections":{"brief":{"steps":[1]}},"sections":"flat"})",          // a path ending in a non-object
      R"({"sections":[{"brief":{"steps":[1]}}]})",                          // an array where an object is looked in
      R"({"stepId":{"nested":["deep",{"x":null}]},"status":true})",         // a value kept whole with its depth
      R"(["status","draft"])",
      R"("status")",
      R"({})",
      "\xEF\xBB\xBF{\"status\":\"bom\"}",
      R"({"status":"d\u00e9j\u00e0 \ud83d\ude00"})",
      R"({"status":"draft",})",                                             // refused like the reader
      R"({"status":"unterminated})",
      R"({"other":"\ud800"})",                                              // lone surrogate in a skipped value
      "{\"other\":\"\xC3\x28\"}",                                           // bad UTF-8 in a skipped value
      R"({"other":1e999})",                                                 // overflow in a skipped value
      std::string(1001, '[') + std::string(1001, ']'),
  };
  for (const auto& text : cases) {
    auto whole = parse_json(text);
    auto kept = json_scan::read_kept(text, kRule);
    ASSERT_EQ(kept.has_value(), whole.has_value()) << text;
    if (!whole) continue;
    std::string want = lookups(*whole);
    // Members outside the rule are never built.
    auto pos = want.find("other=");
    want.replace(pos, want.find(';', pos) - pos, "other=absent");
    EXPECT_EQ(lookups(*kept), want) << text;
  }
}

// The token readers the host files' round-trip check walks a text with, position by position.
TEST(JsonScanTokens, StringsNumbersAndWhitespace) {
  struct StringCase {
    const char* text;
    size_t end;  // npos: malformed
    const char* value;
  } strings[] = {
      {R"("ab" x)", 4, "ab"},
      {R"("a\"b")", 6, "a\"b"},
      {R"("\u00e9")", 8, "\xC3\xA9"},
      {R"("\ud83d\ude00")", 14, "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", std::string_view::npos, ""},  // a lone surrogate
      {R"("open)", std::string_view::npos, ""},
      {"\"tab\there\"", std::string_view::npos, ""},  // a control character
  };
  for (const auto& c : strings) {
    SCOPED_TRACE(c.text);
    std::string out;
    const size_t end = json_scan::read_string(c.text, 0, out);
    EXPECT_EQ(end, c.end);
    if (c.end != std::string_view::npos) {
      EXPECT_EQ(out, c.value);
    }
  }
  struct NumberCase {
    const char* text;
    size_t length;
    json_scan::NumberKind kind;
  } numbers[] = {
      {"0,", 1, json_scan::NumberKind::Unsigned},
      {"-12]", 3, json_scan::NumberKind::Integer},
      {"18446744073709551615", 20, json_scan::NumberKind::Unsigned},
      {"18446744073709551616", 20, json_scan::NumberKind::Float},
      {"1.5e3}", 5, json_scan::NumberKind::Float},
      {"1e400", 5, json_scan::NumberKind::Invalid},  // overflows: the reader refuses it
      {"-", 0, json_scan::NumberKind::Invalid},
      {"1.", 0, json_scan::NumberKind::Invalid},
  };
  for (const auto& c : numbers) {
    SCOPED_TRACE(c.text);
    const size_t len = json_scan::number_length(c.text, 0);
    EXPECT_EQ(len, c.length);
    if (len > 0) {
      EXPECT_EQ(json_scan::convert_number(std::string_view(c.text).substr(0, len)).kind, c.kind);
    }
  }
  EXPECT_EQ(json_scan::skip_ws(" \t\r\n x", 0), 5u);
  EXPECT_EQ(json_scan::skip_ws("x", 0), 0u);
  EXPECT_EQ(json_scan::skip_ws("  ", 1), 2u);
}

// A tree copied or moved answers as the one it came from, and the one left behind still
// reads the next text.
TEST(JsonScanTree, CopiedAndMovedTreesAnswerAlike) {
  const std::string text = R"({"a":[1,"two",{"b":null}],"c":"d\u0065"})";
  json_scan::Tree tree;
  ASSERT_TRUE(tree.read(text));
  const std::string want = tree.root().to_json().dump();
  json_scan::Tree copy = tree;
  EXPECT_EQ(copy.root().to_json().dump(), want);
  json_scan::Tree moved = std::move(copy);
  EXPECT_EQ(moved.root().to_json().dump(), want);
  json_scan::Tree assigned;
  assigned = moved;
  EXPECT_EQ(assigned.root().to_json().dump(), want);
  ASSERT_TRUE(copy.read("[true]"));
  EXPECT_EQ(copy.root().to_json().dump(), "[true]");
  EXPECT_EQ(tree.root().to_json().dump(), want);
}
