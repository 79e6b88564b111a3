/*
 * Follows a prompt's way to a skill: the scanner turns routes.yaml text into routes, scoring ranks
 * the routes that match a prompt, and the ranking becomes a primary route, companions, diagnostics
 * and a receipt. Validation is tested apart from that path, by the exact messages it returns for a
 * table. Some tests read the shipped table through shipped(), so a change to its ids, order or
 * keywords can break them; others scan short texts or build routes in code. Many tests loop over a
 * list of cases and print the prompt, line or name of the one that failed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/routing/routing.hpp"
#include "core/routing/table.hpp"
#include "core/workspace.hpp"

using namespace vorn;
using routing_table::RouteDef;
namespace fs = std::filesystem;

namespace {

const fs::path kAssets = VORN_ASSETS_DIR;

// EXPECT is used because the ASSERT macros need a function that returns void. A failed load is
// thus reported but the caller goes on with an empty table, so a test that indexes into the routes
// has to check their number first.
routing_table::RoutesFile shipped() {
  auto t = routing_table::load_routes(kAssets);
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
  return t.ok() ? *t : routing_table::RoutesFile{};
}

// Builds a route without the scanner; summary, paths and weak keywords keep their defaults, so no
// keyword of such a route is weak. The keywords are views that do not own their characters: pass
// literals, as the tests here do, or strings that outlive the route. The index stands for the
// position in the file and decides between equal scores.
RouteDef route(std::string id, std::vector<std::string_view> keywords, size_t index) {
  RouteDef r;
  r.id = std::move(id);
  r.keywords = std::move(keywords);
  r.index = index;
  return r;
}

// Keeps the ranking order, so one comparison checks both which routes matched and how they were
// ranked.
std::vector<std::string> ids(const std::vector<routing::ScoredCandidate>& c) {
  std::vector<std::string> out;
  for (const auto& x : c) out.push_back(x.route_id);
  return out;
}

// A reader over the local file system that remembers every path it was asked about.
struct RecordingFs : workspace::WorkspaceReader {
  workspace::LocalFs real;
  // Mutable because the reader's methods are const. Being a set, it counts distinct paths and not
  // calls: exists() and is_file() on the same path leave one entry.
  mutable std::set<std::string> asked;
  // The comma operator first records the path and then yields the real reader's answer, so results
  // are the same as with LocalFs. An override that did not record would let a lookup go unnoticed
  // by the test that checks which paths were asked about.
  bool exists(const fs::path& p) const override { return asked.insert(p.string()), real.exists(p); }
  bool is_file(const fs::path& p) const override { return asked.insert(p.string()), real.is_file(p); }
  std::optional<std::string> read_text(const fs::path& p) const override { return asked.insert(p.string()), real.read_text(p); }
  Result<std::vector<fs::path>> list_dir(const fs::path& p) const override {
    return asked.insert(p.string()), real.list_dir(p);
  }
  bool is_dir(const fs::path& p) const override { return asked.insert(p.string()), real.is_dir(p); }
};

}  // namespace

// ---- scanner -----------------------------------------------------------------------

TEST(RoutingScanner, ShippedTableHasTheFixedRoutes) {
  auto t = shipped();
  ASSERT_EQ(t.version, 1);
  // Fatal on purpose: the loop and the fixed positions further down index into the routes without
  // another check.
  ASSERT_EQ(t.routes.size(), 27u);
  const std::vector<std::string> order = {"router", "orchestration", "bootstrap", "discourse", "design", "implement",
                                          "review", "promote", "capture", "project-skills", "philosophy", "axis-system",
                                          "tech-stack", "app-direction", "frontend", "backend", "sdk",
                                          "explanation-projection", "docs", "draft", "agent-ordering", "rust-gates",
                                          "skill-evolution", "skill-validation", "routing-quality", "test-design",
                                          "coverage-analysis"};
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& r = t.routes[i];
    EXPECT_EQ(r.id, order[i]);
    EXPECT_EQ(r.index, i);
    // Paths are relative to the directory of routes.yaml, skills/router. The router's own skill
    // lies beside the table, while another one, such as docs, is reached by ../docs/SKILL.md.
    EXPECT_EQ(r.skill_path, i == 0 ? "./SKILL.md" : "../" + order[i] + "/SKILL.md");
    EXPECT_GE(r.keywords.size(), 5u) << r.id;
    // A keyword listed twice counts twice in the score; a quote or blank left over from the
    // inline list would never match.
    std::set<std::string> seen;
    for (const auto& k : r.keywords) {
      EXPECT_TRUE(seen.insert(std::string(k)).second) << r.id << ": " << k;
      EXPECT_FALSE(k.empty() || k.front() == ' ' || k.back() == ' ' || k.front() == '"' || k.back() == '"') << r.id << ": " << k;
    }
    // The weak-only filter only means something for weak keywords the route also lists.
    for (const auto& w : r.weak_keywords)
      EXPECT_TRUE(seen.count(w)) << r.id << ": " << w;
    EXPECT_FALSE(r.summary.empty()) << r.id;
    // Binds only the routes whose expected set is empty: they must declare no weak keywords. For a
    // route with an expected set both sides are the same list; validate_routes compares those
    // sets, and two of them are spelled out below.
    EXPECT_EQ(r.weak_keywords, routing_table::expected_weak_keywords_for_route(r.id).empty()
                                   ? std::vector<std::string>{}
                                   : r.weak_keywords)
        << r.id;
  }
  // The backend route keeps the keywords it was first shipped with, in that order, but for
  // "后端服务", which sent ordinary questions ("把 /api 转到后端服务") to the route.
  const auto& backend = t.routes[15].keywords;
  // Guards begin() + 4 in the next check, which would run past the end of a shorter list.
  ASSERT_GE(backend.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(backend.begin(), backend.begin() + 4),
            (std::vector<std::string>{"开发后端应用", "后端应用", "API 服务", "backend application"}));
  // Positions count from 0: 19 is draft, 21 is rust-gates and 3 is discourse in the order above.
  EXPECT_EQ(t.routes[19].weak_keywords, (std::vector<std::string>{"archive", "staging"}));
  EXPECT_EQ(t.routes[21].weak_keywords, (std::vector<std::string>{"passed", "skipped", "blocked", "测试报告"}));
  // The ".." stays in the resolved path. Comparing fs::path values goes element by element without
  // normalizing, so skills/discourse/SKILL.md would not be equal here.
  EXPECT_EQ(t.routes[3].resolved_skill_path, kAssets / "skills" / "router" / "../discourse/SKILL.md");
}

// A version line has to start in the first column and hold nothing but digits and white space
// after the colon. A line that breaks this is passed over and the search goes on, which is how
// "version: 1 # one" followed by "version: 3" gives 3. A number too large for int64_t differs: it
// stops the search and leaves the version unset.
TEST(RoutingScanner, VersionLineQuirks) {
  struct Case {
    const char* text;
    std::optional<int64_t> version;
  };
  const Case cases[] = {
      {"version: 1\n", 1},
      {"version:   7  \r\n", 7},
      {"version: 1 # one\n", std::nullopt},
      {"version: 1 # one\nversion: 3\n", 3},
      {" version: 1\n", std::nullopt},
      {"version: -1\n", std::nullopt},
      {"version: 99999999999999999999\nversion: 1\n", std::nullopt},  // too large ends the search
      {"routes:\n  - id: a\nversion: 4", 4},                            // found after the routes too
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(routing_table::parse_routes_yaml(c.text, "r.yaml").version, c.version) << c.text;
}

// An opener needs a dash, white space, "id:" and an id; the indent may be missing. Capitals,
// underscores, a trailing comment, an empty id and a dash glued to "id" each reject the line. A
// rejected opener starts no route and uses up no index, so "spaced" gets index 1 although five
// rejected lines stand before it.
TEST(RoutingScanner, OpenersAndFieldLines) {
  auto t = routing_table::parse_routes_yaml(
      "- id: first\n"
      "    summary: one\n"
      "  - id: Bad\n"
      "    summary: two\n"
      "  - id: bad_id\n"
      "  - id: ok # comment\n"
      "  - id:\n"
      "  -id: glued\n"
      "    skill_path: ../x/SKILL.md\n"
      "  -    id:    spaced   \n"
      "summary: not indented\n"
      "    summary: spaced summary\n"
      "    triggers:\n"
      "      keywords: [a]\n",
      "dir/routes.yaml");
  ASSERT_EQ(t.routes.size(), 2u);
  EXPECT_EQ(t.routes[0].id, "first");
  EXPECT_EQ(t.routes[0].summary, "two");  // lines under rejected openers change the open route
  EXPECT_EQ(t.routes[0].skill_path, "../x/SKILL.md");
  EXPECT_EQ(t.routes[1].id, "spaced");
  EXPECT_EQ(t.routes[1].summary, "spaced summary");  // the unindented line is skipped, route stays open
  EXPECT_EQ(t.routes[1].keywords, std::vector<std::string_view>{"a"});
  EXPECT_EQ(t.routes[1].index, 1u);
}

// Every case first sets the keywords to [old]. A line that is no complete inline list leaves that
// value in place, while a well-formed one replaces it, even with nothing, as [] does.
TEST(RoutingScanner, InlineLists) {
  struct Case {
    const char* line;
    std::vector<std::string_view> keywords;
  };
  // The text is split at commas before quotes are looked at, so "a, b" in quotes falls into two
  // items that each keep one quote. An item then loses a matching pair of quotes around it and the
  // blanks inside them, and is dropped if nothing is left. The later cases need whole characters
  // to be compared when trimming: ¢ is C2 A2 and the no-break space C2 A0, so a test of the first
  // byte alone would cut into ¢.
  const Case cases[] = {
      {"    keywords: [plain, 'single', \"double\", , ' ']", {"plain", "single", "double"}},
      {"    keywords: [\"a, b\"]", {"\"a", "b\""}},
      {"    keywords: [x, [y], z]", {"x", "[y]", "z"}},
      {"    keywords:[tight]\t", {"tight"}},
      {"    keywords: ['\"', \"'\", '  in  ']", {"\"", "'", "in"}},
      {"    keywords: [a] # comment", {"old"}},
      {"    keywords: a, b", {"old"}},
      {"    keywords: [a", {"old"}},
      {"    keywords: []", {}},
      // White space above U+0080 at either end is trimmed as well; other characters of
      // several bytes there are kept.
      {"    keywords: [\"\u00A0nbsp\u00A0\", \u3000全角\u3000, ' 中文 ', 末尾。, アイ, \u2003em\u205F]",
       {"nbsp", "全角", "中文", "末尾。", "アイ", "em"}},
      {"    keywords: [café, \"x\u00A0\", ¢, ¢\u00A0, \u1680ᚁ\u1680, 〇]", {"café", "x", "¢", "¢", "ᚁ", "〇"}},
  };
  for (const auto& c : cases) {
    std::string text = std::string("  - id: r\n    keywords: [old]\n") + c.line + "\n";
    auto t = routing_table::parse_routes_yaml(text, "routes.yaml");
    ASSERT_EQ(t.routes.size(), 1u);
    EXPECT_EQ(t.routes[0].keywords, c.keywords) << c.line;
  }
  // A repeated field replaces the earlier list and does not add to it.
  auto t = routing_table::parse_routes_yaml("  - id: r\n    weakKeywords: [a, b]\n    weakKeywords: ['c']\n", "routes.yaml");
  EXPECT_EQ(t.routes[0].weak_keywords, std::vector<std::string>{"c"});
}

// Unlike list items, these two fields are taken as written: a "#" belongs to the summary, and
// quotes stay part of the path. A line with no value, or a skill_path with a blank in it, is
// ignored, so the value read before it stands.
TEST(RoutingScanner, SummaryAndSkillPath) {
  auto t = routing_table::parse_routes_yaml(
      "  - id: a\n"
      "    summary: keeps # everything\n"
      "    summary:\n"
      "    skill_path: \"../a/SKILL.md\"\n"
      "    skill_path: ../with blank/SKILL.md\n"
      "  - id: b\n",
      "skills/router/routes.yaml");
  ASSERT_EQ(t.routes.size(), 2u);
  EXPECT_EQ(t.routes[0].summary, "keeps # everything");
  EXPECT_EQ(t.routes[0].skill_path, "\"../a/SKILL.md\"");
  EXPECT_EQ(t.routes[0].resolved_skill_path, fs::path("skills/router/\"../a/SKILL.md\""));
  EXPECT_EQ(t.routes[1].skill_path, "");
  // Joining a directory with an empty path adds a trailing slash, and fs::path comparison tells
  // "skills/router/" from "skills/router".
  EXPECT_EQ(t.routes[1].resolved_skill_path, fs::path("skills/router/"));
}

// The base is the directory part of the path given for the table. A bare file name has an empty
// base, which adds nothing; the paths "" and "/" fall back to ".", which shows as a leading "./"
// because nothing is normalized.
TEST(RoutingScanner, BaseDirectoryOfThePath) {
  const char* text = "  - id: a\n    skill_path: ../a/SKILL.md\n";
  EXPECT_EQ(routing_table::parse_routes_yaml(text, "routes.yaml").routes[0].resolved_skill_path, fs::path("../a/SKILL.md"));
  EXPECT_EQ(routing_table::parse_routes_yaml(text, "").routes[0].resolved_skill_path, fs::path("./../a/SKILL.md"));
  EXPECT_EQ(routing_table::parse_routes_yaml(text, "/").routes[0].resolved_skill_path, fs::path("./../a/SKILL.md"));
  // Joining with an absolute path drops the base, so the resolved path can lie outside the table's
  // directory. The validation test on outside paths relies on this form.
  EXPECT_EQ(routing_table::parse_routes_yaml("  - id: a\n    skill_path: /abs/SKILL.md\n", "d/r.yaml").routes[0].resolved_skill_path,
            fs::path("/abs/SKILL.md"));
  auto empty = routing_table::parse_routes_yaml("", "some/where.yaml");
  EXPECT_FALSE(empty.version);
  EXPECT_TRUE(empty.routes.empty());
  EXPECT_EQ(empty.path, fs::path("some/where.yaml"));
}

// The same table with each line end widened to CR LF must give the same values. A CR left at a
// line's end would become part of the summary or the path, or would stand behind the closing
// bracket of the list.
TEST(RoutingScanner, CrlfReadsLikeLf) {
  std::string lf = "version: 1\nroutes:\n  - id: a\n    summary: s\n    triggers:\n      keywords: [x, \"y\"]\n    skill_path: ../a/SKILL.md\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto a = routing_table::parse_routes_yaml(lf, "r.yaml");
  auto b = routing_table::parse_routes_yaml(crlf, "r.yaml");
  EXPECT_EQ(b.version, a.version);
  ASSERT_EQ(b.routes.size(), 1u);
  EXPECT_EQ(b.routes[0].summary, "s");
  EXPECT_EQ(b.routes[0].keywords, a.routes[0].keywords);
  EXPECT_EQ(b.routes[0].skill_path, a.routes[0].skill_path);
}

// The error has to carry the system's reason, not only say that loading failed. On success the
// path member holds the location below the root, which later serves as the base for the skill
// paths.
TEST(RoutingLoad, ReadErrorsNameTheFailure) {
  auto missing = routing_table::load_routes("/nonexistent-vorn-root");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos);
  auto t = routing_table::load_routes(kAssets);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->path, kAssets / "skills" / "router" / "routes.yaml");
}

// ---- scoring -----------------------------------------------------------------------

TEST(RoutingScore, ExplicitMentionsWithTheShippedTable) {
  auto t = shipped();
  struct Case {
    const char* prompt;
    bool names_router;
  };
  // A mention by "/" or "@" must not follow a word character and must end before a blank, the end
  // of the prompt or certain punctuation. "，" and "。" end it, while the full-width "！" and "？" do
  // not, nor does "-". A pair of backticks marks its own ends and may stand inside a word, but the
  // closing one is required.
  const Case cases[] = {
      {"/router", true},
      {"/router please", true},
      {"please @router now", true},
      {"/Router，帮我", true},
      {"/ROUTER?", true},
      {"/router。", true},
      {"in a`router`word", true},
      {"a/router", false},
      {"/router-x", false},
      {"/routers", false},
      {"/router！", false},
      {"/router？", false},
      {"`router", false},
  };
  for (const auto& c : cases) {
    auto cands = routing::sorted_candidates(c.prompt, t.routes);
    // An explicit mention ranks above keyword matches, so looking at the first candidate is
    // enough. Testing is_explicit keeps a route found by its keywords alone from counting as
    // named.
    bool named = !cands.empty() && cands[0].route_id == "router" && cands[0].is_explicit;
    EXPECT_EQ(named, c.names_router) << c.prompt;
  }
}

// Each route has one keyword of another kind, so the id in the result tells which kind of matching
// answered. Underscores and digits continue a word, hence no match in "routing_x" or "routing2"; a
// hyphen ends it, so "Routing-table" matches. Blanks inside a keyword must agree exactly: two
// spaces do not match one.
TEST(RoutingScore, WholeWordAndSubstringKeywords) {
  std::vector<RouteDef> routes = {route("r", {"routing"}, 0), route("s", {"sdk development"}, 1),
                                  route("b", {"API 服务"}, 2), route("p", {"!!"}, 3), route("i", {"istanbul"}, 4), route("w", {"ａｐｉ"}, 5)};
  struct Case {
    const char* prompt;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"fix ROUTING.", {"r"}},
      {"Routing-table", {"r"}},
      {"中文routing中文", {"r"}},  // CJK characters are no word characters
      {"rerouting", {}},
      {"routing_x", {}},
      {"routing2", {}},
      {"sdk development", {"s"}},
      {"sdk  development", {}},
      {"新的API 服务器", {"b"}},  // CJK keyword: plain substring
      {"api 服务", {"b"}},
      {"wow!!!", {"p"}},
      {"İSTANBUL trip", {"i"}},  // one-by-one lowering keeps the character count
      {"用ＡＰＩ，好吗", {"w"}},  // full-width letters are lowered, full-width punctuation kept
  };
  for (const auto& c : cases) EXPECT_EQ(ids(routing::sorted_candidates(c.prompt, routes)), c.expected) << c.prompt;
}

// The keywords are found by one byte search over the prompt for all of them; these
// prompts sit where it could part from a search per keyword: a later occurrence at a word
// boundary after an earlier one inside a word, characters of several bytes, one-character
// and empty keywords, and uppercase letters that lower to several-byte characters.
TEST(RoutingScore, OneSearchForAllKeywordsKeepsTheAnswers) {
  std::vector<RouteDef> routes = {route("r", {"routing"}, 0), route("c", {"café"}, 1), route("a", {"a"}, 2),
                                  route("z", {"字"}, 3),        route("e", {""}, 4),    route("d", {"déjà vu"}, 5)};
  struct Case {
    const char* prompt;
    std::vector<std::string> expected;
  };
  // In "rerouting then routing" the first hit is inside a word and the search must go on to the
  // second; in "reroutingrouting" both hits fail. The empty keyword of "e" matches all these
  // prompts but adds no score, so "e" comes last, even behind "d", which has the higher index.
  const Case cases[] = {
      {"rerouting then routing", {"r", "e"}},
      {"reroutingrouting", {"e"}},
      {"CAFÉ au lait", {"c", "e"}},
      {"cafés", {"e"}},
      {"un café", {"c", "e"}},
      {"a", {"a", "e"}},
      {"ab", {"e"}},
      {"汉字", {"z", "e"}},
      {"DÉJÀ VU again", {"d", "e"}},
      {"déjà  vu", {"e"}},
      {"x", {"e"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(routing::sorted_candidates(c.prompt, routes)), c.expected) << c.prompt;
  // An explicit mention needs '/', '@' or '`' in the prompt.
  std::vector<RouteDef> named = {route("docs", {}, 0)};
  // This route has no keywords, so only a mention can bring it up; the plain word "docs" in the
  // last prompt gives no candidate.
  EXPECT_EQ(ids(routing::sorted_candidates("use /docs now", named)), std::vector<std::string>{"docs"});
  EXPECT_EQ(ids(routing::sorted_candidates("use `DOCS`", named)), std::vector<std::string>{"docs"});
  EXPECT_EQ(ids(routing::sorted_candidates("use docs now", named)), std::vector<std::string>{});
}

// Keywords inside, overlapping and ending other keywords, each found where it occurs.
TEST(RoutingScore, KeywordsWithinKeywords) {
  // Results are in score order, and the score grows with the keyword's length. In "一二三五" route "b"
  // has 3 characters and "c" has 1, so "b" comes first. "三" is reported although it lies inside
  // the longer match, as hits do not use up the text they cover.
  std::vector<RouteDef> routes = {route("a", {"一二三四"}, 0), route("b", {"二三五"}, 1),   route("c", {"三"}, 2),
                                  route("d", {"next step"}, 3), route("e", {"step"}, 4),  route("f", {"xt st"}, 5),
                                  route("g", {"\u212A"}, 6),   route("h", {"k"}, 7),      route("i", {"\u0307"}, 8),
                                  route("j", {"stanbul"}, 9)};
  struct Case {
    const char* prompt;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"一二三四", {"a", "c"}},
      {"一二三五", {"b", "c"}},  // the longer keyword fails at 五, the one after 一 goes on
      {"一二三二三五", {"b", "c"}},
      {"the next step", {"d", "e"}},  // "xt st" is inside words
      {"next steps", {}},
      {"a step, next step", {"d", "e"}},
      {"ok", {"g"}},              // the Kelvin sign lowers to k and is a substring keyword
      {"k.", {"g", "h"}},
      {"İstanbul", {"j", "i"}},   // the full lowering has the dot above, the one-by-one lowering not
      {"x\xff stanbul", {"j"}},  // an invalid byte in the prompt
  };
  for (const auto& c : cases) EXPECT_EQ(ids(routing::sorted_candidates(c.prompt, routes)), c.expected) << c.prompt;
}

// A table prepared once answers each prompt as a table prepared for that prompt alone,
// whatever prompts came before.
TEST(RoutingScore, PreparedTableAnswersAsAFreshOne) {
  auto t = shipped();
  const routing::PreparedRoutes prepared = routing::prepare_routes(t.routes);
  // The first prompt comes again at the end, so anything the prompts between left behind in the
  // prepared table would show as a difference. The others change script, hold an invalid byte or
  // name a route outright.
  const char* prompts[] = {"review the step and promote it", "/router pick a skill", "请帮我 review 一下这个 Step",
                           "design the steps, then implement", "İSTANBUL ÇAĞ", "x\xff",
                           "what's next? the roadmap", "review the step and promote it"};
  for (const char* p : prompts) {
    auto once = routing::sorted_candidates(p, prepared);
    auto fresh = routing::sorted_candidates(p, t.routes);
    // Fatal on a difference, since the loop below uses one index for both lists and needs them
    // equally long.
    ASSERT_EQ(ids(once), ids(fresh)) << p;
    for (size_t i = 0; i < once.size(); ++i) {
      EXPECT_EQ(once[i].matched, fresh[i].matched) << p;
      EXPECT_EQ(once[i].score, fresh[i].score) << p;
    }
  }
}

// The keywords of a scanned table are lowered as each on its own would be, whether or not
// the rest of the table text holds characters with a case mapping.
TEST(RoutingScore, ScannedKeywordsLowerAsTheirOwn) {
  // The same keywords are tried in tables with and without cased letters beyond ASCII. The second
  // table has characters of several bytes too, but none of them has a lowercase form, so only the
  // ASCII letters in STEP and A may change.
  struct Case {
    const char* table;
    const char* prompt;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"# Étapes\n  - id: a\n    keywords: [\"ÉTAPE\", Step]\n  - id: b\n    keywords: [ΣΟΦΊΑ]\n", "une étape", {"a"}},
      {"# Étapes\n  - id: a\n    keywords: [\"ÉTAPE\", Step]\n  - id: b\n    keywords: [ΣΟΦΊΑ]\n", "the STEP", {"a"}},
      {"# Étapes\n  - id: a\n    keywords: [\"ÉTAPE\", Step]\n  - id: b\n    keywords: [ΣΟΦΊΑ]\n", "σοφία", {"b"}},
      {"# ASCII\n  - id: a\n    keywords: [STEP, 中文]\n  - id: b\n    keywords: [「A」]\n", "a step", {"a"}},
      {"# ASCII\n  - id: a\n    keywords: [STEP, 中文]\n  - id: b\n    keywords: [「A」]\n", "写中文", {"a"}},
      {"# ASCII\n  - id: a\n    keywords: [STEP, 中文]\n  - id: b\n    keywords: [「A」]\n", "「a」", {"b"}},
  };
  for (const auto& c : cases) {
    auto t = routing_table::parse_routes_yaml(c.table, "routes.yaml");
    EXPECT_EQ(ids(routing::sorted_candidates(c.prompt, t.routes)), c.expected) << c.prompt;
  }
}

// The ideographic space U+3000 counts as blank like the ASCII ones. With no candidates the
// diagnostics keep their neutral values: no primary, margin 0, not ambiguous.
TEST(RoutingScore, BlankPromptsMatchNothing) {
  auto t = shipped();
  for (const char* p : {"", "   ", "\n\t\u3000"}) {
    auto [m, d] = routing::route_diagnostics(p, t.routes);
    EXPECT_FALSE(m.primary);
    EXPECT_TRUE(m.companions.empty());
    EXPECT_TRUE(m.matched.empty());
    EXPECT_FALSE(d.ambiguous);
    EXPECT_EQ(d.margin, 0u);
    EXPECT_FALSE(d.runner_up);
  }
}

// A route whose matches are all weak keywords is dropped from the candidates. One match outside
// the weak set, or an explicit mention, keeps the route, and then its weak matches are listed and
// scored as well.
TEST(RoutingScore, WeakOnlyFilterWithTheShippedTable) {
  auto t = shipped();
  // Returns a copy, because the list of candidates lives only as long as the loop. An empty result
  // means the route was no candidate at all.
  auto find = [&](const char* prompt, const char* id) -> std::optional<routing::ScoredCandidate> {
    for (auto& c : routing::sorted_candidates(prompt, t.routes))
      if (c.route_id == id) return c;
    return std::nullopt;
  };
  EXPECT_FALSE(find("move archive to staging", "draft"));
  // The bare word "draft" is no keyword (it sent "draft an email ..." to the skill); a
  // keyword outside the weak set still makes the weak ones count.
  EXPECT_FALSE(find("the draft: staging or archive?", "draft"));
  auto d = find("the drafts: staging or archive?", "draft");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->matched, (std::vector<std::string>{"staging", "archive", "drafts"}));
  // The score adds up the lengths of the matches: staging 7, archive 7 and drafts 6 make 20. The
  // matches are listed in the table's keyword order, not in the order of the prompt.
  EXPECT_EQ(d->score, 20u);
  auto e = find("/draft archive", "draft");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->is_explicit);
  EXPECT_EQ(e->matched, (std::vector<std::string>{"draft", "archive"}));
  // The mention scores the length of the id: 5 for draft and 7 for archive. It comes first in the
  // list of matches.
  EXPECT_EQ(e->score, 12u);
  // An id that is also a keyword counts twice: once as the mention, once as the keyword.
  std::vector<RouteDef> twice = {route("draft", {"draft", "staging", "archive"}, 0)};
  auto both = routing::sorted_candidates("/draft archive", twice);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].matched, (std::vector<std::string>{"draft", "archive"}));
  // 5 for the mention, 5 for the keyword draft and 7 for archive. The list of matches still names
  // draft once, so it cannot be used to recompute the score.
  EXPECT_EQ(both[0].score, 17u);
  EXPECT_FALSE(find("build passed, deploy blocked, 测试报告 attached", "rust-gates"));
  // "cargo" alone is no keyword any more (ordinary cargo questions reached the route).
  EXPECT_FALSE(find("cargo passed", "rust-gates"));
  EXPECT_TRUE(find("validation gate passed", "rust-gates"));
  // Both phrases found here are in the weak set of sdk, so two weak matches together are still not
  // enough.
  EXPECT_FALSE(find("公开 API 与版本兼容", "sdk"));
  EXPECT_FALSE(find("API 服务", "backend"));
  auto explicit_weak = find("@backend API 服务", "backend");
  ASSERT_TRUE(explicit_weak);
  EXPECT_EQ(explicit_weak->matched, (std::vector<std::string>{"backend", "API 服务"}));
}

// Explicit mentions rank first, then the higher score, then the lower index. The diagnostics
// compare the first two candidates only if both are explicit or neither is; otherwise the margin
// stays 0 and no runner-up is named.
TEST(RoutingScore, RankingAndDiagnostics) {
  struct Case {
    const char* name;
    std::vector<RouteDef> routes;
    const char* prompt;
    std::vector<std::string> order;
    bool ambiguous;
    uint64_t margin;
    std::optional<std::string> runner_up;
  };
  // A margin of 2 is ambiguous and one of 3 is not, so the 10 against 8 and 10 against 7 cases
  // hold the limit from both sides. In the first case "longer keyword" scores 14 and still loses
  // to the mention of "b". The emoji counts as two: "go🚀" scores 4 against 3 for "abc", a margin
  // of 1, where counting it as one would give a tie.
  const std::vector<Case> cases = {
      {"explicit beats score", {route("aa", {"longer keyword"}, 0), route("b", {"zz"}, 1)},
       "longer keyword /b", {"b", "aa"}, false, 0, std::nullopt},
      {"10 vs 8 is ambiguous", {route("x", {"abcdefghij"}, 0), route("y", {"abcdefgh"}, 1)},
       "abcdefghij abcdefgh", {"x", "y"}, true, 2, "y"},
      {"10 vs 7 is clear", {route("x", {"abcdefghij"}, 0), route("y", {"abcdefg"}, 1)},
       "abcdefghij abcdefg", {"x", "y"}, false, 3, std::nullopt},
      {"two explicit compare by margin", {route("aaaa", {}, 0), route("bbbbb", {}, 1)},
       "/aaaa /bbbbb", {"bbbbb", "aaaa"}, true, 1, "aaaa"},
      {"equal scores by file order", {route("p", {"one"}, 0), route("q", {"two"}, 1)},
       "two one", {"p", "q"}, true, 0, "q"},
      {"single candidate", {route("p", {"alone here"}, 0)}, "alone here", {"p"}, false, 0, std::nullopt},
      {"emoji counts two", {route("e", {"go🚀"}, 0), route("f", {"abc"}, 1)},
       "go🚀 abc", {"e", "f"}, true, 1, "f"},
  };
  for (const auto& c : cases) {
    auto cands = routing::sorted_candidates(c.prompt, c.routes);
    EXPECT_EQ(ids(cands), c.order) << c.name;
    auto [m, d] = routing::route_diagnostics(c.prompt, c.routes);
    EXPECT_EQ(d.ambiguous, c.ambiguous) << c.name;
    EXPECT_EQ(d.margin, c.margin) << c.name;
    EXPECT_EQ(d.runner_up, c.runner_up) << c.name;
  }
}

// The first candidate becomes the primary and the next one a companion. Their matches are joined
// in ranking order without removing repeats across routes, so "shared" appears once for "a" and
// once for "b". Route "c" matches nothing and is left out.
TEST(RoutingScore, MatchResultListsSharedPhrasesTwice) {
  std::vector<RouteDef> routes = {route("a", {"shared", "only a"}, 0), route("b", {"shared"}, 1), route("c", {"miss"}, 2)};
  auto m = routing::result_from(routing::sorted_candidates("shared only a", routes));
  EXPECT_EQ(m.primary, "a");
  EXPECT_EQ(m.companions, std::vector<std::string>{"b"});
  EXPECT_EQ(m.matched, (std::vector<std::string>{"shared", "only a", "shared"}));
  auto none = routing::result_from({});
  EXPECT_FALSE(none.primary);
}

// Both spellings lower to the same word, and each adds 3 to the score. The list of matches
// compares the spellings as written, so "Key" and "key" both stay in it.
TEST(RoutingScore, RepeatedKeywordScoresTwiceListsOnce) {
  std::vector<RouteDef> routes = {route("a", {"Key", "key"}, 0)};
  auto c = routing::sorted_candidates("a key", routes);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].matched, (std::vector<std::string>{"Key", "key"}));  // spelled as written
  EXPECT_EQ(c[0].score, 6u);
}

// Without a runner-up the key is left out, not written as null. The comparison is on the whole
// text, so the order of the keys counts too.
TEST(RoutingDiagnostics, Json) {
  routing::MatchDiagnostics d{true, 2, std::string("docs")};
  EXPECT_EQ(dump_compact(d.to_json()), R"({"ambiguous":true,"margin":2,"runnerUp":"docs"})");
  EXPECT_EQ(dump_compact(routing::MatchDiagnostics{}.to_json()), R"({"ambiguous":false,"margin":0})");
}

// ---- receipt -----------------------------------------------------------------------

TEST(RoutingReceipt, Skeletons) {
  const std::string axis = "Axis coordinate: not-applicable + skipped-with-reason(awaiting-axis-context)";
  // The receipt is compared as a whole, line breaks included. With no primary it ends in a hint of
  // "none" and the override "semantic"; with a clear primary both of those lines are absent and
  // the axis line is the last.
  EXPECT_EQ(routing::build_receipt_skeleton(std::nullopt, {}, {}),
            "### VORN routing receipt\nPrimary skill: none\nCompanion skills: none\n" + axis +
                "\nMachine hint: none\nRouting override: semantic");
  EXPECT_EQ(routing::build_receipt_skeleton("design", {"implement", "review"}, {}),
            "### VORN routing receipt\nPrimary skill: design [layer=plugin, status=active]\n"
            "Companion skills: implement [layer=plugin], review [layer=plugin]\n" + axis);
  // An ambiguous result adds the hint line with the runner-up and the margin, and the override is
  // then "none" in place of "semantic".
  EXPECT_EQ(routing::build_receipt_skeleton("draft", {"docs"}, {true, 2, std::string("docs")}),
            "### VORN routing receipt\nPrimary skill: draft [layer=plugin, status=active]\n"
            "Companion skills: docs [layer=plugin]\n" + axis +
                "\nMachine hint: draft (ambiguous, runnerUp=docs, margin=2)\nRouting override: none");
  // Ambiguous diagnostics without a runner-up still give a full hint line, with "unknown" in the
  // place of the name.
  EXPECT_NE(routing::build_receipt_skeleton("a", {}, {true, 0, std::nullopt}).find("runnerUp=unknown, margin=0"),
            std::string::npos);
  // Diagnostics are not read without a primary.
  EXPECT_EQ(routing::build_receipt_skeleton(std::nullopt, {}, {true, 1, std::string("x")}),
            routing::build_receipt_skeleton(std::nullopt, {}, {}));
}

// ---- validation --------------------------------------------------------------------

TEST(RoutingValidate, ShippedTablePasses) {
  auto t = shipped();
  workspace::LocalFs fs;
  // Comparing with an empty list, and not just testing for emptiness, prints the messages when the
  // shipped table fails.
  EXPECT_EQ(routing_table::validate_routes(t, fs, kAssets), std::vector<std::string>{});
}

TEST(RoutingValidate, Messages) {
  // This variable does not hide the namespace alias of the same name: a name in front of "::" is
  // looked up among namespaces and types only, so fs::path below still means
  // std::filesystem::path.
  workspace::LocalFs fs;
  const fs::path root = kAssets;
  const fs::path routes_path = root / "skills" / "router" / "routes.yaml";
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> messages;
  };
  // Messages are compared in order, and one problem does not stop the other checks. The second
  // "docs" is reported both as a duplicate and for its path, and a route without skill_path gets
  // two messages, one for the missing field and one for a file not found. Weak keywords are
  // compared as sets: draft lists archive twice and in another order and still passes. The backend
  // case shows that quotes, backslashes and tabs are escaped in the message.
  const std::vector<Case> cases = {
      {"empty", "", {"routes.yaml: expected version 1, got missing", "routes.yaml: expected at least one route"}},
      {"version 2",
       "version: 2\n  - id: docs\n    summary: s\n    keywords: [k]\n    skill_path: ../docs/SKILL.md\n",
       {"routes.yaml: expected version 1, got 2"}},
      {"duplicate",
       "version: 1\n  - id: docs\n    summary: s\n    keywords: [k]\n    skill_path: ../docs/SKILL.md\n"
       "  - id: docs\n    summary: s\n    keywords: [k]\n    skill_path: ../nope/SKILL.md\n"
       "  - id: docs\n    summary: s\n    keywords: [k]\n    skill_path: ../docs/SKILL.md\n",
       {"routes.yaml: duplicate route id docs", "routes.yaml: docs skill_path not found: ../nope/SKILL.md",
        "routes.yaml: duplicate route id docs"}},
      {"bare route",
       "version: 1\n  - id: bare\n",
       {"routes.yaml: bare missing summary", "routes.yaml: bare missing trigger keywords",
        "routes.yaml: bare missing skill_path", "routes.yaml: bare skill_path not found: "}},
      {"directory is no file",
       "version: 1\n  - id: design\n    summary: s\n    keywords: [k]\n    skill_path: ../design\n",
       {"routes.yaml: design skill_path not found: ../design"}},
      {"weak keywords",
       "version: 1\n"
       "  - id: draft\n    summary: s\n    keywords: [k]\n    weakKeywords: [staging, archive, archive]\n    skill_path: ../draft/SKILL.md\n"
       "  - id: docs\n    summary: s\n    keywords: [k]\n    weakKeywords: [x]\n    skill_path: ../docs/SKILL.md\n"
       "  - id: sdk\n    summary: s\n    keywords: [k]\n    skill_path: ../sdk/SKILL.md\n"
       "  - id: backend\n    summary: s\n    keywords: [k]\n    weakKeywords: ['a\"b\\c\tz']\n    skill_path: ../backend/SKILL.md\n",
       {"routes.yaml: docs weakKeywords mismatch (declared [\"x\"], expected [])",
        "routes.yaml: sdk weakKeywords mismatch (declared [], expected [\"公开 API\", \"版本兼容\"])",
        "routes.yaml: backend weakKeywords mismatch (declared [\"a\\\"b\\\\c\\tz\"], expected [\"API 服务\"])"}},
  };
  for (const auto& c : cases) {
    auto t = routing_table::parse_routes_yaml(c.text, routes_path);
    EXPECT_EQ(routing_table::validate_routes(t, fs, root), c.messages) << c.name;
  }
  auto draft = routing_table::parse_routes_yaml("  - id: draft\n    weakKeywords: [archive]\n", routes_path);
  // The audit can run on the routes alone, without a reader. It reports only weak keywords, so the
  // missing summary and path of this route give no message; one of two expected words is a
  // mismatch.
  EXPECT_EQ(routing_table::weak_keyword_audit(draft.routes),
            std::vector<std::string>{
                "routes.yaml: draft weakKeywords mismatch (declared [\"archive\"], expected [\"archive\", \"staging\"])"});
}

// Where a path leads is decided from its text before the reader is asked. From skills/router two
// steps up reach the plugin root and a third leaves it, so the route "up" is refused without a
// lookup and gets the same "not found" message as a missing file. The absolute path gets a message
// of its own besides.
TEST(RoutingValidate, SkillPathsOutsideThePluginRootAreNeverLookedUp) {
  RecordingFs fs;
  const fs::path root = kAssets;
  auto t = routing_table::parse_routes_yaml(
      "version: 1\n"
      "  - id: abs\n    summary: s\n    keywords: [k]\n    skill_path: /etc/passwd\n"
      "  - id: up\n    summary: s\n    keywords: [k]\n    skill_path: ../../../../../../etc/passwd\n"
      "  - id: design\n    summary: s\n    keywords: [k]\n    skill_path: ../design/SKILL.md\n",
      root / "skills" / "router" / "routes.yaml");
  EXPECT_EQ(routing_table::validate_routes(t, fs, root),
            (std::vector<std::string>{"routes.yaml: abs skill_path must be relative",
                                      "routes.yaml: abs skill_path not found: /etc/passwd",
                                      "routes.yaml: up skill_path not found: ../../../../../../etc/passwd"}));
  // Checks what was asked and not only the messages, which would read the same if the file had
  // been looked up and not found.
  for (const auto& p : fs.asked) EXPECT_EQ(p.find("passwd"), std::string::npos) << p;
  EXPECT_EQ(fs.asked.size(), 1u);  // only the design skill was looked up
}
