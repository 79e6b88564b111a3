// Ledger build, plans, file format, rebuild and incremental update, queries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>

#include "core/json.hpp"
#include "core/workflow/doc.hpp"
#include "core/workflow/ledger.hpp"
#include "core/workflow/selective_parse.hpp"
#include "core/workspace.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

using vorn::test::slurp;
namespace fs = std::filesystem;
using namespace vorn;
namespace wl = vorn::workflow_ledger;

namespace {

// VORN_FIXTURES is a macro the build must define as a path string. The basic project tree lies
// here, with its expected ledger, Markdown and graph beside it.
const fs::path kFixtures = fs::path(VORN_FIXTURES) / "ledger";

class Tree : public vorn::test::TempDir {
 public:
  Tree() : TempDir("vorn-ledger") {}
  const fs::path& root() const { return path(); }
  void write_json(const std::string& rel, const Json& j) const { write(rel, dump_pretty(j)); }
};


// Builds a Step document. The texts in prev go to dependencies.items.previousSteps, where the plan
// tests expect hard dependencies to be read from, and feature becomes the sourceFeature id, which
// yields an edge of its own. The texts need not be bare ids.
Json step(const std::string& id, const std::string& status, const std::vector<std::string>& prev = {},
          const std::string& feature = "F-VORN-0001") {
  Json prevs = Json::array();
  for (const auto& p : prev) prevs.push_back(p);
  return Json{{"kind", "step"},
              {"stepId", id},
              {"status", status},
              {"sourceFeature", {{"id", feature}, {"href", "../draft/x.json"}}},
              {"sections", {{"dependencies", {{"sectionStatus", "done"}, {"items", {{"previousSteps", prevs}}}}}}}};
}

// Builds a Feature document whose breakdown lists the given Steps in order, repeats included. It
// does not create the Step documents, so a test can list one that has none.
Json feature(const std::string& id, const std::vector<std::string>& steps, const std::string& status = "draft") {
  Json list = Json::array();
  // The double braces make each element an object; with single braces the two strings would form
  // the array ["stepId", s].
  for (const auto& s : steps) list.push_back({{"stepId", s}});
  return Json{{"kind", "feature"},
              {"featureId", id},
              {"status", status},
              {"sections", {{"step-breakdown", {{"sectionStatus", "done"}, {"items", {{"steps", list}}}}}}}};
}

wl::DocMeta meta(const std::string& id, const std::string& kind, const std::string& status, const std::string& path) {
  wl::DocMeta m;
  m.id = id;
  m.kind = kind;
  m.status = status;
  m.path = path;
  return m;
}

// The ledger object as the file holds it, stamped at a fixed time.
constexpr const char* kFixedStamp = "2026-01-02T03:04:05.678Z";
Json ledger_at_fixed_time(wl::LedgerData d) {
  // The hash is taken before d is moved from. Written as an argument of the call below, it could
  // be evaluated after the move and read empty entries.
  const std::string hash = wl::content_hash(d.entries, d.edges);
  return wl::ledger_to_json(std::move(d), hash, kFixedStamp);
}

}  // namespace

// ---- whole builds against expected files -----------------------------------------

TEST(WorkflowLedgerBuild, BasicTreeMatchesExpected) {
  workspace::LocalFs local;
  fs::path root = kFixtures / "basic";
  Json actual = ledger_at_fixed_time(wl::build_ledger_data(local, root).value());
  Json expected = Json::parse(slurp(kFixtures / "basic.expected.json"));
  // On a mismatch the actual ledger is left in /tmp, where it can be compared with the expected
  // file.
  if (actual != expected) std::ofstream("/tmp/basic.actual.json") << dump_pretty(actual);
  EXPECT_EQ(dump_pretty(actual), dump_pretty(expected));
}

TEST(WorkflowLedgerBuild, EmptyProjectHashesTheEmptyText) {
  Tree t;
  workspace::LocalFs local;
  // No docs directory exists, and the build still returns a value with nothing in it. The hashed
  // text below lists entries as an array, while the ledger file keeps them as an object keyed by
  // id.
  auto d = wl::build_ledger_data(local, t.root()).value();
  EXPECT_TRUE(d.entries.empty());
  EXPECT_TRUE(d.edges.empty());
  // The digest of the 25-byte text {"entries":[],"edges":[]}.
  EXPECT_EQ(wl::content_hash(d.entries, d.edges),
            "sha256:9beef28bcd483067f7b732d794345358f5f934ad01b47450d738016e73842ff4");
}

// ---- step plans ------------------------------------------------------------------

namespace {
// One plan and what it must produce. Steps not named in prev get a document without predecessors;
// order is the expected computedOrder, and edges are the expected dependsOn edges, which the test
// sorts before comparing.
struct PlanCase {
  const char* name;
  std::vector<std::string> steps;                                  // breakdown, ids A.. mapped below
  std::vector<std::pair<std::string, std::vector<std::string>>> prev;  // step -> previousSteps texts
  std::vector<std::string> edges;                                  // "from>to:kind"
  std::vector<std::string> order;
};
}  // namespace

// A plan of `n` Steps S-VORN-0001 on, in order, the one at `hard` (from 1) naming the first
// as its previous Step; `repeat` lists the first again at the end.
PlanCase long_plan(const char* name, size_t n, size_t hard, bool repeat) {
  // Pads to four digits, so 5 becomes S-VORN-0005. k must have at most four digits, because 4 -
  // d.size() is unsigned and would wrap round.
  auto id = [](size_t k) {
    std::string d = std::to_string(k);
    return "S-VORN-" + std::string(4 - d.size(), '0') + d;
  };
  PlanCase c{name, {}, {{id(hard), {id(1)}}}, {id(hard) + ">" + id(1) + ":hard"}, {}};
  for (size_t k = 1; k <= n; ++k) c.steps.push_back(id(k));
  if (repeat) c.steps.push_back(id(1));
  // k counts from 0 and hard from 1, hence k + 1. A Step with a hard edge gets no default edge:
  // for n 9 and hard 5 there is 0005>0001:hard, then 0002>0001 to 0004>0003 and 0006>0005 to
  // 0009>0008 as defaultSeq.
  for (size_t k = 1; k < c.steps.size(); ++k)
    if (k + 1 != hard) c.edges.push_back(c.steps[k] + ">" + c.steps[k - 1] + ":defaultSeq");
  if (repeat) {
    c.order = c.steps;  // a repeated Step leaves the plan's own order
  } else {
    // The first, then the Step that names it and the second in turn, each chain then
    // advancing one Step at a time, the later one's when they meet.
    c.order = {id(1)};
    // For n 9 and hard 5 this gives 1, 5, 2, 6, 3, 7, 4, 8, 9: a stops short of hard, where b
    // began, and b runs on alone to n. The two ranges together with the first Step make exactly n
    // ids, so the loop ends with order full.
    for (size_t a = 2, b = hard; c.order.size() < n;) {
      if (b <= n) c.order.push_back(id(b++));
      if (a < hard) c.order.push_back(id(a++));
    }
  }
  return c;
}

TEST(WorkflowLedgerPlan, OrderTiesCyclesAndRepeats) {
  const std::string A = "S-VORN-0001", B = "S-VORN-0002", C = "S-VORN-0003";
  // Edges point from a Step to what it depends on. A Step that names a Step of the plan gets a
  // hard edge; the others, apart from the first, get a defaultSeq edge to their predecessor in the
  // list. Of Steps that become ready together, the one with the hard edge comes first, as in {A,
  // C, B}. Where edges form a ring, as in cycle, self and repeat, the expected order is the list
  // itself.
  std::vector<PlanCase> cases = {
      {"sequence", {A, B, C}, {}, {B + ">" + A + ":defaultSeq", C + ">" + B + ":defaultSeq"}, {A, B, C}},
      // C names A: C gets no default edge and comes right after A.
      {"hard-first", {A, B, C}, {{C, {A + " (done)"}}}, {C + ">" + A + ":hard", B + ">" + A + ":defaultSeq"}, {A, C, B}},
      {"cycle", {A, B}, {{A, {B}}}, {A + ">" + B + ":hard", B + ">" + A + ":defaultSeq"}, {A, B}},
      {"self", {A, B}, {{B, {B}}}, {B + ">" + B + ":hard"}, {A, B}},
      {"repeat", {A, B, A}, {}, {B + ">" + A + ":defaultSeq", A + ">" + B + ":defaultSeq"}, {A, B, A}},
      // Ids outside the plan and texts without an id give no edge; the suffix is kept.
      {"outside", {B, "S-VORN-0002-1"}, {{"S-VORN-0002-1", {"S-VORN-12", "see S-VORN-0002 and S-VORN-0003"}}},
       {"S-VORN-0002-1>" + B + ":hard"}, {B, "S-VORN-0002-1"}},
      // Ids that become ready later follow the order of the edges.
      {"later-ready-follow-edges", {B, C, A}, {{B, {}}, {C, {"x"}}, {A, {B}}}, {A + ">" + B + ":hard", C + ">" + B + ":defaultSeq"}, {B, A, C}},
  };
  // Plans of a few Steps and plans longer than the ones searched in place.
  cases.push_back(long_plan("short-two-chains", 9, 5, false));
  cases.push_back(long_plan("long-two-chains", 20, 5, false));
  // The repeated first Step gets a default edge to the last one, 0001>0009 in the short plan.
  // Together with 0005>0001 and the chain between them this closes a ring, so the expected order
  // is the plan as listed, ten entries long.
  cases.push_back(long_plan("short-repeat", 9, 5, true));
  cases.push_back(long_plan("long-repeat", 20, 5, true));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    t.write_json("docs/.vorn/draft/F-VORN-0001-f.json", feature("F-VORN-0001", c.steps));
    std::set<std::string> seen(c.steps.begin(), c.steps.end());
    for (const auto& s : seen) {
      std::vector<std::string> prev;
      for (const auto& [id, p] : c.prev)
        if (id == s) prev = p;
      t.write_json("docs/.vorn/steps/" + s + "-s.json", step(s, "draft", prev));
    }
    workspace::LocalFs local;
    auto d = wl::build_ledger_data(local, t.root()).value();
    const Json& fe = d.entries.at("F-VORN-0001");
    // The list is stored as declared, repeats included; the ordering goes into computedOrder
    // alone.
    EXPECT_EQ(fe["stepPlan"]["steps"], Json(c.steps));
    EXPECT_EQ(fe["stepPlan"]["computedOrder"], Json(c.order));
    std::vector<std::string> got;
    // The Steps' sourceFeature edges are in the same vector and are left out here. With rel the
    // same throughout, the ledger's sort key comes down to from and to.
    for (const auto& e : d.edges)
      if (e.rel == "dependsOn") got.push_back(e.from + ">" + e.to + ":" + e.kind.value_or(""));
    std::vector<std::string> want = c.edges;
    // The ledger sorts edges by (from, rel, to); equal keys keep plan order.
    std::stable_sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      // Cuts the kind off, so for 0002>0001:defaultSeq the key is 0002>0001; edges that differ in
      // kind alone count as equal and stable_sort keeps them as they were.
      return a.substr(0, a.find(':')) < b.substr(0, b.find(':'));
    });
    EXPECT_EQ(got, want);
  }
}

// Delivery is derived from the listed Steps, not from the Feature's own status, which is draft in
// all three. A bare check that no listed Step is unpromoted would hold for an empty list, so the
// empty plan needs its own answer, false.
TEST(WorkflowLedgerPlan, DeliveryNeedsEveryListedStepPromoted) {
  Tree t;
  t.write_json("docs/.vorn/draft/F-VORN-0001-f.json", feature("F-VORN-0001", {"S-VORN-0001", "S-VORN-0002"}));
  t.write_json("docs/.vorn/draft/F-VORN-0002-g.json", feature("F-VORN-0002", {"S-VORN-0001", "S-VORN-0003"}));
  t.write_json("docs/.vorn/draft/F-VORN-0003-h.json", feature("F-VORN-0003", {}));
  t.write_json("docs/.vorn/steps/S-VORN-0001-a.json", step("S-VORN-0001", "promoted"));
  t.write_json("docs/.vorn/steps/S-VORN-0002-b.json", step("S-VORN-0002", "promoted"));
  workspace::LocalFs local;
  auto d = wl::build_ledger_data(local, t.root()).value();
  EXPECT_EQ(d.entries.at("F-VORN-0001")["deliveryComplete"], true);
  EXPECT_EQ(d.entries.at("F-VORN-0002")["deliveryComplete"], false);  // S-VORN-0003 has no document
  EXPECT_EQ(d.entries.at("F-VORN-0003")["deliveryComplete"], false);  // empty plan
}

TEST(WorkflowLedgerBuild, StepIdFromText) {
  // The first id in the text counts and a sub-Step suffix stays part of it. Fewer than four digits
  // give no id.
  EXPECT_EQ(wl::step_id_from_text("S-VORN-0002 (done)"), "S-VORN-0002");
  EXPECT_EQ(wl::step_id_from_text("see S-VORN-0002-1 and S-VORN-0003"), "S-VORN-0002-1");
  EXPECT_EQ(wl::step_id_from_text("S-VORN-12"), std::nullopt);
}

TEST(WorkflowLedgerBuild, IdsOrderByBytesAndDuplicatesKeepEdges) {
  Tree t;
  t.write_json("docs/.vorn/steps/S-VORN-0001-a.json", step("S-VORN-0009", "draft"));
  t.write_json("docs/.vorn/steps/S-VORN-0002-b.json", step("S-VORN-0002", "draft"));
  t.write_json("docs/.vorn/steps/S-VORN-0002-1-c.json", step("S-VORN-0002-1", "draft"));
  t.write_json("docs/.vorn/draft/F-VORN-0010-x.json", feature("F-VORN-0010", {}));
  t.write_json("docs/.vorn/draft/F-VORN-0002-y.json", feature("F-VORN-0002", {}));
  workspace::LocalFs local;
  auto d = wl::build_ledger_data(local, t.root()).value();
  std::vector<std::string> ids;
  for (const auto& [id, e] : d.entries) ids.push_back(id);
  // Byte order puts F before S, 0002 before 0010, and an id before the longer one that starts with
  // it, so S-VORN-0002 stands before S-VORN-0002-1 although their file names sort the other way.
  EXPECT_EQ(ids, (std::vector<std::string>{"F-VORN-0002", "F-VORN-0010", "S-VORN-0002", "S-VORN-0002-1", "S-VORN-0009"}));
  // The entry is keyed by the id the file declares, with that file's path.
  EXPECT_EQ(d.entries.at("S-VORN-0009")["path"], "docs/.vorn/steps/S-VORN-0001-a.json");
}

// ---- file format -----------------------------------------------------------------

TEST(WorkflowLedgerFormat, HashIgnoresStatusButNotPathsOrEdges) {
  wl::DocMeta m = meta("S-VORN-0001", "step", "draft", "docs/.vorn/steps/S-VORN-0001-ü.json");
  wl::Entries e{{m.id, wl::entry_to_json(m, nullptr, false)}};
  std::vector<wl::LedgerEdge> edges{{"S-VORN-0001", "F-VORN-0001", "sourceFeature", std::nullopt}};
  std::string h = wl::content_hash(e, edges);
  // Status, title and an edge's kind stay out of the hash, so two ledgers of equal hash may differ
  // in these. A caller that must notice a promotion has to compare more than the hash, as the
  // incremental tests below require.
  m.status = "promoted";
  m.title = "T";
  wl::Entries e2{{m.id, wl::entry_to_json(m, nullptr, false)}};
  auto kinded = edges;
  kinded[0].kind = "hard";
  EXPECT_EQ(wl::content_hash(e2, kinded), h);
  m.path = "docs/.vorn/steps/S-VORN-0001-v.json";
  wl::Entries e3{{m.id, wl::entry_to_json(m, nullptr, false)}};
  EXPECT_NE(wl::content_hash(e3, edges), h);
  auto retargeted = edges;
  retargeted[0].to = "F-VORN-0002";
  EXPECT_NE(wl::content_hash(e, retargeted), h);
}

TEST(WorkflowLedgerFormat, EntryKeyOrder) {
  wl::DocMeta s = meta("S-VORN-0001", "step", "draft", "p");
  // An explicit false for rootMount is written, while the unset title and promotedAt are left out
  // and the empty sourceFeatureId still appears as an empty text.
  s.rootMount = false;
  EXPECT_EQ(dump_compact(wl::entry_to_json(s, nullptr, false)),
            R"({"kind":"step","status":"draft","path":"p","sourceFeatureId":"","rootMount":false})");
  wl::DocMeta f = meta("F-VORN-0001", "feature", "draft", "q");
  EXPECT_EQ(dump_compact(wl::entry_to_json(f, nullptr, false)),
            R"({"kind":"feature","status":"draft","path":"q","deliveryComplete":false,"stepPlan":{"steps":[],"computedOrder":[]}})");
  // The kind task does not survive: this entry is written as a Step.
  wl::DocMeta odd = meta("S-VORN-0002", "task", "draft", "r");
  EXPECT_EQ(wl::entry_to_json(odd, nullptr, false)["kind"], "step");
}

namespace {

// The ledger value of a built ledger, each entry in the form of its file.
wl::LedgerData as_data(const wl::Built& b) {
  wl::LedgerData d;
  for (const auto& e : b.entries) {
    wl::StepPlan plan;
    plan.steps = e.steps;
    plan.computedOrder = e.computedOrder;
    d.entries.emplace(e.meta.id, wl::entry_to_json(e.meta, e.meta.kind == "feature" ? &plan : nullptr, e.deliveryComplete));
  }
  d.edges = b.edges;
  return d;
}

// The text the ledger file must hold: the JSON library's own two-space print of the
// value, invalid UTF-8 replaced.
std::string library_text(const wl::Built& b, const std::string& hash, const std::string& stamp) {
  // The third argument keeps non-ASCII characters as they are. With the default error handler dump
  // would throw on the invalid UTF-8 that the tests feed in.
  return wl::ledger_to_json(as_data(b), hash, stamp).dump(2, ' ', false, Json::error_handler_t::replace);
}

wl::Entry entry(wl::DocMeta m, std::vector<std::string> steps = {}, std::vector<std::string> order = {},
                bool delivered = false) {
  wl::Entry e;
  e.meta = std::move(m);
  e.steps = std::move(steps);
  e.computedOrder = std::move(order);
  e.deliveryComplete = delivered;
  return e;
}

}  // namespace

// Checks two ways from one Built to the file text: ledger_text straight from it, and as_data,
// ledger_to_json and the library's print. They have to agree byte for byte, and so do the two
// content_hash overloads, or a ledger would differ by the way that produced it.
TEST(WorkflowLedgerFormat, TextIsTheLibraryPrintOfTheSameValue) {
  // Strings that print otherwise than they stand: escapes, control characters, non-ASCII,
  // characters JSON may leave unescaped, and invalid UTF-8 (a stray byte, a cut sequence,
  // an encoded surrogate, an overlong form).
  const std::vector<std::string> odd = {"",           "\"q\" \\ /",  "a\nb\tc\rd\be\ff", std::string("\x01\x1f\x7f", 3),
                                        std::string("nul\0in", 6), "ü é 😀",     "\u2028\u2029",      "\xff",
                                        "a\xc3",      "\xed\xa0\x80", "\xc0\xaf",          "ok\xe2\x82"};
  std::vector<wl::Built> cases;
  cases.emplace_back();  // no entries, no edges
  {
    wl::Built b;  // a Feature and its Steps with every optional member, and both edge forms
    wl::DocMeta f = meta("F-VORN-0001", "feature", "in-delivery", "docs/.vorn/draft/F-VORN-0001-a.json");
    f.title = "Title";
    b.entries.push_back(entry(f, {"S-VORN-0001", "S-VORN-0002"}, {"S-VORN-0002", "S-VORN-0001"}, true));
    wl::DocMeta plain = meta("F-VORN-0002", "feature", "draft", "docs/.vorn/draft/F-VORN-0002.md");
    b.entries.push_back(entry(plain));
    wl::DocMeta s = meta("S-VORN-0001", "step", "promoted", "docs/.vorn/steps/S-VORN-0001-a.json");
    s.title = "T";
    s.validationSummary = "v";
    s.sourceFeatureId = "F-VORN-0001";
    s.promotedAt = "2026-01-02T03:04:05.678Z";
    s.rootMount = true;
    b.entries.push_back(entry(s));
    wl::DocMeta bare = meta("S-VORN-0002", "step", "draft", "docs/.vorn/steps/S-VORN-0002.md");
    bare.rootMount = false;
    b.entries.push_back(entry(bare));
    b.edges.push_back({"S-VORN-0001", "F-VORN-0001", "sourceFeature", std::nullopt});
    b.edges.push_back({"S-VORN-0002", "S-VORN-0001", "dependsOn", "defaultSeq"});
    cases.push_back(std::move(b));
  }
  for (size_t i = 0; i < odd.size(); ++i) {
    // Every string of an entry and an edge odd at once.
    wl::Built b;
    const std::string& o = odd[i];
    // The prefixes F- and S- keep the two ids apart and in ascending order even when o is empty,
    // so the vector and the keyed entries of as_data hold the same sequence.
    wl::DocMeta f = meta("F-" + o, "feature", o, o);
    f.title = o;
    b.entries.push_back(entry(f, {o, o + "x"}, {o}, i % 2 == 0));
    wl::DocMeta s = meta("S-" + o, "step", o, o);
    s.title = o;
    s.validationSummary = o;
    s.sourceFeatureId = o;
    s.promotedAt = o;
    b.entries.push_back(entry(s));
    // These two edges are equal in from, rel and to and differ in whether they have a kind at all;
    // an empty kind is something else than none.
    b.edges.push_back({o, o, o, o});
    b.edges.push_back({o, o, o, std::nullopt});
    cases.push_back(std::move(b));
  }
  for (const auto& b : cases) {
    const std::string hash = wl::content_hash(b);
    const wl::LedgerData d = as_data(b);
    EXPECT_EQ(hash, wl::content_hash(d.entries, d.edges));
    EXPECT_EQ(wl::ledger_text(b, hash, kFixedStamp), library_text(b, hash, kFixedStamp));
    EXPECT_EQ(wl::ledger_text(b, hash, kFixedStamp), dump_pretty(wl::ledger_to_json(as_data(b), hash, kFixedStamp)));
  }
}

TEST(WorkflowLedgerFormat, TextOfRandomStringsIsTheLibraryPrint) {
  // Strings drawn from the bytes whose printing differs: quote, backslash, controls, DEL,
  // continuation and lead bytes, and the bytes of whole characters.
  const std::string alphabet = std::string("aZ09\"\\/\x01\x1f\x7f\x80\xbf\xc2\xc3\xe2\xed\xf0\xf4\xff\n\t ") + "é€😀";
  // A fixed seed, and plain remainders instead of a standard distribution, whose results may
  // differ between libraries, so that a failing round can be run again.
  std::mt19937 rng(20261217);
  auto random_text = [&] {
    std::string out;
    const size_t n = rng() % 12;
    // Bytes are drawn one at a time, from 0 to 11 of them, so the multi-byte characters of the
    // alphabet are often torn apart into invalid UTF-8.
    for (size_t k = 0; k < n; ++k) out.push_back(alphabet[rng() % alphabet.size()]);
    return out;
  };
  for (int round = 0; round < 300; ++round) {
    wl::Built b;
    const size_t entries = rng() % 4;
    for (size_t k = 0; k < entries; ++k) {
      // The index in front makes the ids distinct and ascending whatever text follows. Without it
      // two entries could share an id, and as_data, which is keyed by id, would hold fewer entries
      // than b.
      wl::DocMeta m = meta(std::to_string(k) + random_text(), rng() % 2 ? "feature" : "step", random_text(), random_text());
      if (rng() % 2) m.title = random_text();
      if (rng() % 2) m.validationSummary = random_text();
      if (rng() % 2) m.sourceFeatureId = random_text();
      if (rng() % 2) m.promotedAt = random_text();
      // rootMount has three states: unset in about two cases of three, else true or false.
      if (rng() % 3 == 0) m.rootMount = rng() % 2 == 0;
      std::vector<std::string> steps, order;
      for (size_t j = rng() % 3; j > 0; --j) steps.push_back(random_text());
      for (size_t j = rng() % 3; j > 0; --j) order.push_back(random_text());
      b.entries.push_back(entry(m, steps, order, rng() % 2 == 0));
    }
    for (size_t k = rng() % 3; k > 0; --k) {
      std::optional<std::string> kind;
      if (rng() % 2) kind = random_text();
      b.edges.push_back({random_text(), random_text(), random_text(), kind});
    }
    // The stamp is random text too, so ledger_text has to escape it like any other string instead
    // of copying it.
    const std::string hash = wl::content_hash(b), stamp = random_text();
    ASSERT_EQ(wl::ledger_text(b, hash, stamp), library_text(b, hash, stamp)) << "round " << round;
    const wl::LedgerData d = as_data(b);
    ASSERT_EQ(hash, wl::content_hash(d.entries, d.edges)) << "round " << round;
  }
}

TEST(WorkflowLedgerBuild, ReadsWhatNextRanksByAsALookupInTheWholeDocument) {
  using Item = wl::DocReading::StepItem;
  // info and readiness are the texts expected in informationComplete and readiness, and listed
  // says whether steps was an array at all. items has one element for each array element, in
  // order; a default Item stands for an element that is no object.
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> handoff, info, readiness;
    bool listed;
    std::vector<Item> items;
  };
  // An object that is not yet closed: each case goes on with its own members and adds the closing
  // brace.
  const std::string head = R"({"kind":"step","stepId":"S-VORN-0001","status":"draft",)";
  // In the first case five array elements give five items: stepId 7 and materialized "yes" are of
  // the wrong kind and stay unset, the bare string and the nested array count as no object, and {}
  // is an object with nothing set. In the second the later sections replaces the earlier one as a
  // whole, so informationComplete is gone rather than merged in, and the last of two stepIds
  // counts.
  const std::vector<Case> cases = {
      {"every member read",
       head + R"("nextHandoff":"review","sections":{"handoff-gate":{"items":{"informationComplete":"Yes"}},)"
              R"("implementation-ready-brief":{"items":{"readiness":{"readiness":"No"}}},)"
              R"("step-breakdown":{"items":{"steps":[{"stepId":"S-VORN-0002","materialized":true},)"
              R"({"stepId":7,"materialized":"yes"},"S-VORN-0003",[{"stepId":"S-VORN-0004"}],{}]}}}})",
       "review", "Yes", "No", true,
       {{true, true, "S-VORN-0002"}, {true, std::nullopt, std::nullopt}, {}, {}, {true, std::nullopt, std::nullopt}}},
      {"a later member replaces an earlier one",
       head + R"("nextHandoff":"review","nextHandoff":"design","sections":{"handoff-gate":{"items":)"
              R"({"informationComplete":"Yes","informationComplete":"No"}},"step-breakdown":{"items":{"steps":[{}]}}},)"
              R"("sections":{"step-breakdown":{"items":{"steps":[{"stepId":"S-VORN-0009","stepId":"S-VORN-0008"}]}}}})",
       "design", std::nullopt, std::nullopt, true, {{true, std::nullopt, "S-VORN-0008"}}},
      {"values of another kind",
       head + R"("nextHandoff":5,"sections":{"handoff-gate":{"items":[{"informationComplete":"Yes"}]},)"
              R"("implementation-ready-brief":{"items":{"readiness":"Yes"}},"step-breakdown":{"items":{"steps":{"a":1}}}}})",
       std::nullopt, std::nullopt, std::nullopt, false, {}},
      {"a list of steps replaced by another value",
       head + R"("sections":{"step-breakdown":{"items":{"steps":[{"stepId":"S-VORN-0002"}],"steps":null}}}})",
       std::nullopt, std::nullopt, std::nullopt, false, {}},
      {"an empty list", head + R"("sections":{"step-breakdown":{"items":{"steps":[]}}}})", std::nullopt, std::nullopt,
       std::nullopt, true, {}},
  };
  for (const auto& c : cases) {
    Tree t;
    t.write("docs/.vorn/steps/S-VORN-0001-a.json", c.text);
    workspace::LocalFs local;
    auto built = wl::build_ledger_from_docs(local, t.root()).value();
    const wl::ReadDoc* doc = built.doc("S-VORN-0001");
    // doc returns a null pointer for an id it does not hold, and the lines below dereference it.
    ASSERT_NE(doc, nullptr) << c.name;
    const wl::DocReading& r = doc->reading;
    EXPECT_TRUE(r.json) << c.name;
    EXPECT_EQ(r.nextHandoff, c.handoff) << c.name;
    EXPECT_EQ(r.informationComplete, c.info) << c.name;
    EXPECT_EQ(r.readiness, c.readiness) << c.name;
    // Tells an empty list, which is true with no items, from no list, which is false; step_items
    // alone is empty for both.
    EXPECT_EQ(r.steps_listed, c.listed) << c.name;
    ASSERT_EQ(r.step_items.size(), c.items.size()) << c.name;
    for (size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(r.step_items[i].object, c.items[i].object) << c.name << " item " << i;
      EXPECT_EQ(r.step_items[i].materialized, c.items[i].materialized) << c.name << " item " << i;
      EXPECT_EQ(r.step_items[i].stepId, c.items[i].stepId) << c.name << " item " << i;
    }
    // The ledger facts are those of the build without the reading.
    EXPECT_EQ(dump_pretty(ledger_at_fixed_time(wl::build_ledger_data(local, t.root()).value())),
              wl::ledger_text(built.ledger, wl::content_hash(built.ledger), kFixedStamp))
        << c.name;
  }
  // A file that holds no JSON is read as nothing.
  Tree t;
  t.write("docs/.vorn/steps/S-VORN-0001-a.json", "{not json");
  workspace::LocalFs local;
  auto built = wl::build_ledger_from_docs(local, t.root()).value();
  ASSERT_NE(built.doc("S-VORN-0001"), nullptr);
  EXPECT_FALSE(built.doc("S-VORN-0001")->reading.json);
  EXPECT_EQ(built.doc("S-VORN-0002"), nullptr);
}

// ---- rebuild and incremental update ----------------------------------------------

TEST(WorkflowLedgerWrite, RebuildCreatesTheFileAndDryRunWritesNothing) {
  Tree t;
  workspace::LocalFs local;
  // The last argument says whether to write. A dry run still returns a full report but must not
  // even create the directory.
  Json dry = wl::rebuild_ledger(local, t.root(), false).value().report;
  EXPECT_EQ(dry["written"], false);
  EXPECT_FALSE(fs::exists(t.root() / "docs/.vorn"));
  Json r = wl::rebuild_ledger(local, t.root(), true).value().report;
  EXPECT_EQ(dump_compact(r),
            R"({"report":"workflow-ledger","status":"ok","entryCount":0,"edgeCount":0,"contentHash":"sha256:9beef28bcd483067f7b732d794345358f5f934ad01b47450d738016e73842ff4","written":true,"path":"docs/.vorn/workflow-ledger.json"})");
  Json file = Json::parse(t.read("docs/.vorn/workflow-ledger.json"));
  std::vector<std::string> keys;
  for (auto it = file.begin(); it != file.end(); ++it) keys.push_back(it.key());
  // The order matters beyond looks: the incremental update counts a file as changed when the stamp
  // stands last instead of here.
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "entries", "edges", "generatedAt", "contentHash"}));
  EXPECT_EQ(t.read("docs/.vorn/workflow-ledger.json").back(), '}');  // no trailing newline
}

TEST(WorkflowLedgerWrite, IncrementalAddedChangedRemoved) {
  Tree t;
  workspace::LocalFs local;
  t.write_json("docs/.vorn/draft/F-VORN-0001-f.json", feature("F-VORN-0001", {"S-VORN-0001"}));
  t.write_json("docs/.vorn/steps/S-VORN-0001-a.json", step("S-VORN-0001", "draft"));
  const std::string ledger = "docs/.vorn/workflow-ledger.json";

  Json first = wl::update_ledger_incremental(local, t.root(), true).value().report;
  EXPECT_EQ(first["previousContentHash"], nullptr);
  EXPECT_EQ(first["changed"], true);
  EXPECT_EQ(first["written"], true);
  std::string stamp = Json::parse(t.read(ledger))["generatedAt"];

  Json again = wl::update_ledger_incremental(local, t.root(), true).value().report;
  EXPECT_EQ(again["previousContentHash"], again["contentHash"]);
  EXPECT_EQ(again["changed"], false);
  EXPECT_EQ(again["written"], false);
  // An incremental update does not rewrite an unchanged ledger, so the stamp tells when the file
  // was last written, not when the update last ran.
  EXPECT_EQ(Json::parse(t.read(ledger))["generatedAt"], stamp);

  // Added document: a new entry and edge change the hash.
  t.write_json("docs/.vorn/steps/S-VORN-0002-b.json", step("S-VORN-0002", "draft"));
  Json added = wl::update_ledger_incremental(local, t.root(), true).value().report;
  EXPECT_NE(added["contentHash"], added["previousContentHash"]);
  EXPECT_EQ(added["written"], true);
  // One Feature and two Steps. The Feature does not list the new Step; its edge comes from the
  // Step's own sourceFeature.
  EXPECT_EQ(added["entryCount"], 3);
  EXPECT_TRUE(Json::parse(t.read(ledger))["entries"].contains("S-VORN-0002"));

  // Changed status only: same hash, but the file must follow (a promotion).
  t.write_json("docs/.vorn/steps/S-VORN-0001-a.json", step("S-VORN-0001", "promoted"));
  Json promoted = wl::update_ledger_incremental(local, t.root(), true).value().report;
  EXPECT_EQ(promoted["contentHash"], promoted["previousContentHash"]);
  EXPECT_EQ(promoted["changed"], true);
  EXPECT_EQ(promoted["written"], true);
  Json file = Json::parse(t.read(ledger));
  EXPECT_EQ(file["entries"]["S-VORN-0001"]["status"], "promoted");
  // The Feature document was not touched, yet its entry changes: the one Step it lists is now
  // promoted. An update has to recompute Features whose Steps changed.
  EXPECT_EQ(file["entries"]["F-VORN-0001"]["deliveryComplete"], true);
  EXPECT_EQ(file["contentHash"], promoted["contentHash"]);

  // Removed document.
  fs::remove(t.root() / "docs/.vorn/steps/S-VORN-0002-b.json");
  Json removed = wl::update_ledger_incremental(local, t.root(), true).value().report;
  EXPECT_EQ(removed["written"], true);
  EXPECT_EQ(removed["entryCount"], 2);
  EXPECT_FALSE(Json::parse(t.read(ledger))["entries"].contains("S-VORN-0002"));

  // The result equals a full rebuild of the same tree.
  Json inc = Json::parse(t.read(ledger));
  // inc is already parsed by now, since the rebuild overwrites the same file. Both stamps are then
  // dropped because they differ by the clock.
  wl::rebuild_ledger(local, t.root(), true).value();
  Json full = Json::parse(t.read(ledger));
  inc.erase("generatedAt");
  full.erase("generatedAt");
  EXPECT_EQ(inc, full);
}

TEST(WorkflowLedgerWrite, IncrementalTreatsBrokenPreviousFileAsNone) {
  // A hash that is no text, text that does not parse, and a value that is no object: all three
  // count as no previous ledger, and the update goes on instead of failing.
  for (const char* text : {"{\"contentHash\": 5}", "{broken", "[]"}) {
    Tree t;
    t.write("docs/.vorn/workflow-ledger.json", text);
    workspace::LocalFs local;
    Json r = wl::update_ledger_incremental(local, t.root(), false).value().report;
    EXPECT_EQ(r["previousContentHash"], nullptr) << text;
    EXPECT_EQ(r["changed"], true);
    EXPECT_EQ(r["written"], false);
    EXPECT_EQ(t.read("docs/.vorn/workflow-ledger.json"), text);
  }
}

TEST(WorkflowLedgerWrite, FailedWriteIsReportedAsFailure) {
  Tree t;
  // A plain file takes the place of the directory, so the ledger cannot be created under it.
  t.write("docs/.vorn", "a file where the directory should be");
  workspace::LocalFs local;
  for (bool incremental : {false, true}) {
    // The failure travels inside the report as status and error. value() succeeds for both calls,
    // so callers must look at status and not just at whether a result is there.
    Json r = incremental ? wl::update_ledger_incremental(local, t.root(), true).value().report : wl::rebuild_ledger(local, t.root(), true).value().report;
    EXPECT_EQ(r["status"], "fail");
    EXPECT_EQ(r["written"], false);
    EXPECT_TRUE(r["error"].is_string() && !r["error"].get<std::string>().empty());
  }
}

TEST(WorkflowLedgerWrite, SymlinkedLedgerIsReplacedNotFollowed) {
  Tree t, outside;
  outside.write("target.json", "keep");
  fs::create_directories(t.root() / "docs/.vorn");
  // Both sides are checked afterwards: the link's target keeps its text, and the ledger path is no
  // longer a link and reads as JSON.
  fs::create_symlink(outside.root() / "target.json", t.root() / "docs/.vorn/workflow-ledger.json");
  workspace::LocalFs local;
  Json r = wl::rebuild_ledger(local, t.root(), true).value().report;
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(outside.read("target.json"), "keep");
  EXPECT_FALSE(fs::is_symlink(t.root() / "docs/.vorn/workflow-ledger.json"));
  EXPECT_TRUE(Json::parse(t.read("docs/.vorn/workflow-ledger.json")).is_object());
}

TEST(WorkflowLedgerWrite, DirectoryLinkOutOfRootIsRefused) {
  Tree t, outside;
  // docs alone is created, because .vorn has to be the link itself. Unlike a link in place of the
  // file, which is replaced, a directory link that leads out of the root makes the write fail.
  fs::create_directories(t.root() / "docs");
  fs::create_directory_symlink(outside.root(), t.root() / "docs/.vorn");
  workspace::LocalFs local;
  Json r = wl::rebuild_ledger(local, t.root(), true).value().report;
  EXPECT_EQ(r["status"], "fail");
  EXPECT_FALSE(fs::exists(outside.root() / "workflow-ledger.json"));
}

// ---- rendering and queries --------------------------------------------------------

TEST(WorkflowLedgerQuery, RenderEmptyAndBasic) {
  Tree t;
  workspace::LocalFs local;
  const std::string head =
      "# Workflow Ledger (derived)\n\n> Auto-generated by `vorn workflow render-ledger`. Do not hand-edit.\n\n"
      "## Features\n\n| Feature | Status | Delivery | Steps |\n|---------|--------|----------|-------|\n";
  const std::string steps_head = "\n## Steps\n\n| Step | Status | Feature | Path |\n|------|--------|---------|------|\n";
  EXPECT_EQ(wl::render_ledger(local, t.root()).value(), head + steps_head);
  std::string md = wl::render_ledger(local, kFixtures / "basic").value();
  EXPECT_EQ(md, slurp(kFixtures / "basic.expected.md"));
}

TEST(WorkflowLedgerQuery, ListFiltersByExactStatus) {
  workspace::LocalFs local;
  fs::path root = kFixtures / "basic";
  Json all = wl::list_nodes(local, root, std::nullopt).value();
  EXPECT_EQ(all["count"], 8);
  EXPECT_EQ(dump_compact(all["nodes"][0]),
            R"({"id":"F-VORN-0001","kind":"feature","status":"in-delivery","path":"docs/.vorn/draft/F-VORN-0001-login.json"})");
  Json draft = wl::list_nodes(local, root, std::string("draft")).value();
  EXPECT_EQ(draft["count"], 2);  // F-VORN-0010, S-VORN-0003
  // The filter compares case-sensitively, and a status no node has gives a count of 0, not an
  // error.
  EXPECT_EQ(wl::list_nodes(local, root, std::string("Draft")).value()["count"], 0);
  // A Markdown Step whose status bullet is not backquoted still reads its status.
  Json done = wl::list_nodes(local, root, std::string("implement-done")).value();
  ASSERT_EQ(done["count"], 1);
  EXPECT_EQ(done["nodes"][0]["id"], "S-VORN-0005");
}

TEST(WorkflowLedgerQuery, GraphRows) {
  workspace::LocalFs local;
  Json g = wl::graph(local, kFixtures / "basic").value();
  EXPECT_EQ(dump_compact(g), slurp(kFixtures / "basic.graph.json"));
  Tree t;
  EXPECT_EQ(dump_compact(wl::graph(local, t.root()).value()), R"({"report":"workflow-graph","v":2,"n":[],"e":[]})");
}

// Whatever the incremental update sees changed, its ledger must equal a full rebuild of
// the same tree.
TEST(WorkflowLedgerWrite, IncrementalWithKeptFactsMatchesFullRebuild) {
  Tree t;
  workspace::LocalFs local;
  t.write_json("docs/.vorn/draft/F-VORN-0001-f.json", feature("F-VORN-0001", {"S-VORN-0001", "S-VORN-0002", "S-VORN-0003"}));
  t.write_json("docs/.vorn/steps/S-VORN-0001-a.json", step("S-VORN-0001", "promoted"));
  t.write_json("docs/.vorn/steps/S-VORN-0002-b.json", step("S-VORN-0002", "draft"));
  t.write_json("docs/.vorn/steps/S-VORN-0003-c.json", step("S-VORN-0003", "draft", {"S-VORN-0001"}));
  t.write("docs/.vorn/steps/S-VORN-0004-d.md", "# D\n- `status`: `draft`\n");
  wl::rebuild_ledger(local, t.root(), true).value();
  const std::string ledger = "docs/.vorn/workflow-ledger.json";
  // The expected value: a build from the documents alone, at the fixed stamp. The rebuild before
  // it runs dry and leaves the stored ledger for file_now to read.
  auto full_now = [&] {
    wl::rebuild_ledger(local, t.root(), false).value();
    return ledger_at_fixed_time(wl::build_ledger_data(local, t.root()).value());
  };
  auto file_now = [&] {
    Json j = Json::parse(t.read(ledger));
    // Setting an existing member keeps its place, so the stamp's value is evened out while the
    // order of the members still counts in the comparison.
    j["generatedAt"] = kFixedStamp;
    return j;
  };

  // Same size, modification time put back: the change time still gives it away.
  fs::path b = t.root() / "docs/.vorn/steps/S-VORN-0002-b.json";
  auto mtime = fs::last_write_time(b);
  std::string text = t.read("docs/.vorn/steps/S-VORN-0002-b.json");
  // dra_t is as long as draft, so the file size stays the same and neither size nor modification
  // time shows the edit.
  text.replace(text.find("\"draft\""), 7, "\"dra_t\"");
  t.write("docs/.vorn/steps/S-VORN-0002-b.json", text);
  // Setting the time back is itself a change to the file's metadata, which the system records as a
  // new change time that cannot be set this way.
  fs::last_write_time(b, mtime);
  Json r = wl::update_ledger_incremental(local, t.root(), true).value().report;
  EXPECT_EQ(r["written"], true);
  EXPECT_EQ(file_now(), full_now());
  EXPECT_EQ(file_now()["entries"]["S-VORN-0002"]["status"], "dra_t");

  // A changed dependency list, a removed and an added document.
  t.write_json("docs/.vorn/steps/S-VORN-0002-b.json", step("S-VORN-0002", "draft", {"S-VORN-0003"}));
  fs::remove(t.root() / "docs/.vorn/steps/S-VORN-0004-d.md");
  t.write_json("docs/.vorn/steps/S-VORN-0005-e.json", step("S-VORN-0005", "draft"));
  wl::update_ledger_incremental(local, t.root(), true).value();
  EXPECT_EQ(file_now(), full_now());
  EXPECT_FALSE(file_now()["entries"].contains("S-VORN-0004"));

  t.write_json("docs/.vorn/steps/S-VORN-0001-a.json", step("S-VORN-0001", "draft"));
  wl::update_ledger_incremental(local, t.root(), true).value();
  EXPECT_EQ(file_now(), full_now());
  EXPECT_EQ(file_now()["entries"]["F-VORN-0001"]["deliveryComplete"], false);
}

TEST(WorkflowLedgerWrite, IncrementalLeavesAReformattedButEqualFileAlone) {
  Tree t;
  workspace::LocalFs local;
  t.write_json("docs/.vorn/steps/S-VORN-0001-a.json", step("S-VORN-0001", "draft"));
  wl::rebuild_ledger(local, t.root(), true).value();
  Json file = Json::parse(t.read("docs/.vorn/workflow-ledger.json"));
  t.write("docs/.vorn/workflow-ledger.json", file.dump());  // compact, same content
  Json r = wl::update_ledger_incremental(local, t.root(), true).value().report;
  EXPECT_EQ(r["changed"], false);
  EXPECT_EQ(r["written"], false);
  EXPECT_EQ(t.read("docs/.vorn/workflow-ledger.json"), file.dump());
}

// Whether the stored file already holds the ledger is a question about its value, as a
// whole reading of the file answers it: members in order, numbers by value, a repeated
// name taking the last value in its first place, the top-level stamp counting as equal
// whatever it holds.
TEST(WorkflowLedgerWrite, IncrementalComparesTheStoredValue) {
  Tree t;
  workspace::LocalFs local;
  t.write_json("docs/.vorn/draft/F-VORN-0001-f.json", feature("F-VORN-0001", {"S-VORN-0001", "S-VORN-0002"}));
  t.write_json("docs/.vorn/steps/S-VORN-0001-a.json", step("S-VORN-0001", "draft"));
  t.write_json("docs/.vorn/steps/S-VORN-0002-b.json", step("S-VORN-0002", "draft"));
  const std::string ledger = "docs/.vorn/workflow-ledger.json";
  wl::rebuild_ledger(local, t.root(), true).value();
  const std::string pretty = t.read(ledger);
  const Json current = Json::parse(pretty);
  const std::string hash = current["contentHash"];
  const std::string compact = current.dump();
  // Changes the value and prints it compactly, which serves for changes that a Json can hold.
  // replaced edits the text instead, for what a parsed value cannot show, such as repeated names
  // and escapes.
  auto edited = [&](const std::function<void(Json&)>& edit) {
    Json j = current;
    edit(j);
    return j.dump();
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = compact;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  const std::string s1 = R"("S-VORN-0001":{"kind":"step","status":"draft")";
  const std::string hash_member = R"("contentHash":")" + hash + "\"";
  // The return type has to be written out: a lambda without it would return a copy, and the edits
  // would be lost.
  auto step1 = [](Json& j) -> Json& { return j["entries"]["S-VORN-0001"]; };

  // previous is the hash the report must name, with nullopt for null; it is the stored hash even
  // when that is wrong, while contentHash is taken from the documents.
  struct Case {
    const char* name;
    std::string stored;
    std::optional<std::string> previous;
    bool changed;
  };
  // Two rows need tracing. Cutting 7 characters from s1 removes "draft" with its quotes, so
  // "promoted" becomes the first status and the right one follows. And S-VORN-0002 put first with
  // the value 5 gets its real value later but keeps the first place, ahead of F-VORN-0001, so the
  // member order no longer fits and the file counts as changed.
  const std::vector<Case> cases = {
      {"the canonical text", pretty, hash, false},
      {"the same value in another layout", compact, hash, false},
      {"a byte order mark before it", "\xEF\xBB\xBF" + pretty, hash, false},
      {"a stamp of another kind", edited([](Json& j) { j["generatedAt"] = 5; }), hash, false},
      {"an escaped stamp", replaced(R"("generatedAt":")", R"("generatedAt":"\u0032)"), hash, false},
      {"no stamp", edited([](Json& j) { j.erase("generatedAt"); }), hash, true},
      {"the stamp last",
       edited([](Json& j) {
         // Copied before the erase, then added again, which puts it at the end, as an ordered Json
         // appends new members.
         Json at = j["generatedAt"];
         j.erase("generatedAt");
         j["generatedAt"] = at;
       }),
       hash, true},
      {"the version as a fraction", replaced(R"("schemaVersion":3)", R"("schemaVersion":3.0)"), hash, false},
      {"another status", edited([&](Json& j) { step1(j)["status"] = "promoted"; }), hash, true},
      {"a member less", edited([&](Json& j) { step1(j).erase("sourceFeatureId"); }), hash, true},
      {"a member more", edited([&](Json& j) { step1(j)["title"] = "T"; }), hash, true},
      {"a nested hash member more", edited([&](Json& j) { step1(j)["contentHash"] = hash; }), hash, true},
      {"members in another order", replaced(s1, R"("S-VORN-0001":{"status":"draft","kind":"step")"), hash, true},
      {"an edge more", edited([](Json& j) { j["edges"].push_back(j["edges"][0]); }), hash, true},
      {"an edge less", edited([](Json& j) { j["edges"].erase(j["edges"].begin()); }), hash, true},
      {"entries as a list", edited([](Json& j) { j["entries"] = Json::array(); }), hash, true},
      {"a repeated member, the last right", replaced(s1, s1.substr(0, s1.size() - 7) + R"("promoted","status":"draft")"),
       hash, false},
      {"a repeated member, the last wrong", replaced(s1, s1 + R"(,"status":"promoted")"), hash, true},
      {"a repeated entry first in place", replaced(R"("entries":{)", R"("entries":{"S-VORN-0002":5,)"), hash, true},
      {"a repeated hash, the last right", replaced(hash_member, R"("contentHash":"sha256:0",)" + hash_member), hash,
       false},
      {"a repeated hash, the last no text", replaced(hash_member, hash_member + R"(,"contentHash":7)"), std::nullopt,
       true},
      {"another hash", replaced(hash_member, R"("contentHash":"sha256:0")"), "sha256:0", true},
      {"text after the value", compact + " x", std::nullopt, true},
  };
  for (const auto& c : cases) {
    t.write(ledger, c.stored);
    Json r = wl::update_ledger_incremental(local, t.root(), false).value().report;
    EXPECT_EQ(r["previousContentHash"], c.previous ? Json(*c.previous) : Json(nullptr)) << c.name;
    EXPECT_EQ(r["changed"], c.changed) << c.name;
    EXPECT_EQ(r["contentHash"], hash) << c.name;
  }

  // What is written when the file is behind is the rebuild's text, stamped anew.
  t.write(ledger, edited([&](Json& j) { step1(j)["status"] = "promoted"; }));
  EXPECT_EQ(wl::update_ledger_incremental(local, t.root(), true).value().report["written"], true);
  Json written = Json::parse(t.read(ledger));
  // The stamp is the one part that may differ from the first rebuild; with the old one put back in
  // its place the text must be identical.
  written["generatedAt"] = current["generatedAt"];
  EXPECT_EQ(dump_pretty(written), pretty);
}

TEST(WorkflowLedgerWrite, IncrementalComparesAStoredFileOfTheSameLayoutLineByLine) {
  // The file as this program writes it, with lines edited in place: each changed line of a
  // scalar is compared as a value, and anything else is read whole, with the same answers.
  Tree t;
  workspace::LocalFs local;
  t.write_json("docs/.vorn/draft/F-VORN-0001-f.json", feature("F-VORN-0001", {"S-VORN-0001", "S-VORN-0002"}));
  t.write_json("docs/.vorn/steps/S-VORN-0001-a.json", step("S-VORN-0001", "draft"));
  t.write_json("docs/.vorn/steps/S-VORN-0002-b.json", step("S-VORN-0002", "draft"));
  const std::string ledger = "docs/.vorn/workflow-ledger.json";
  wl::rebuild_ledger(local, t.root(), true).value();
  const std::string pretty = t.read(ledger);
  const std::string hash = Json::parse(pretty)["contentHash"];
  // nth picks a later occurrence, counted from 0. The Feature comes first in the file, so 1 on
  // status means S-VORN-0001; kind step does not occur in the Feature, so 1 there means
  // S-VORN-0002.
  auto replaced = [&](const std::string& from, const std::string& to, int nth = 0) {
    std::string s = pretty;
    size_t at = s.find(from);
    for (int k = 0; k < nth && at != std::string::npos; ++k) at = s.find(from, at + 1);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  // The comma is part of the pattern so that a case can drop it; hash_line has none, as
  // contentHash is the last member.
  const std::string status = R"("status": "draft",)";
  const std::string hash_line = R"("contentHash": ")" + hash + "\"";
  struct Case {
    const char* name;
    std::string stored;
    std::optional<std::string> previous;
    bool changed;
  };
  // Where the whole is still valid JSON, the stored hash is reported as previous even if a line
  // differs. A raw control character, a number out of range, a lost comma, text after the value or
  // a lost last brace spoil the file, so previous is null although the hash's own line is intact.
  // A hash of 7 is valid JSON but no text and gives null as well.
  const std::vector<Case> cases = {
      {"another status", replaced(status, R"("status": "promoted",)", 1), hash, true},
      {"the same status spelled with an escape", replaced(status, R"("status": "dr\u0061ft",)", 1), hash, false},
      {"a member name spelled with an escape", replaced(status, R"("st\u0061tus": "draft",)", 1), hash, false},
      {"another text spelled with an escape", replaced(R"("kind": "step",)", R"("kind": "st\u0065p",)", 1), hash, false},
      {"a number for a text", replaced(status, R"("status": 5,)", 1), hash, true},
      {"the version as a fraction", replaced(R"("schemaVersion": 3,)", R"("schemaVersion": 3.0,)"), hash, false},
      {"the version as a text", replaced(R"("schemaVersion": 3,)", R"("schemaVersion": "3",)"), hash, true},
      {"a stamp of another kind", replaced(R"("generatedAt": ")", R"("generatedAt": 5, "x": ")"), hash, true},
      {"a number for the stamp", [&] {
         std::string s = pretty;
         // Replaces the whole stamp up to its comma, so no member is added. The row before it also
         // puts in a member x, and that, not the stamp's kind, is what makes it changed.
         const size_t at = s.find(R"("generatedAt": ")");
         s.replace(at, s.find(',', at) - at, R"("generatedAt": 7)");
         return s;
       }(), hash, false},
      {"another hash", replaced(hash_line, R"("contentHash": "sha256:0")"), "sha256:0", true},
      {"a hash that is no text", replaced(hash_line, R"("contentHash": 7)"), std::nullopt, true},
      {"a control character in a changed text", replaced(status, "\"status\": \"dr\x01ft\",", 1), std::nullopt, true},
      {"a number out of range", replaced(status, R"("status": 1e999,)", 1), std::nullopt, true},
      {"two members on one line", replaced(status, R"("status": "draft", "extra": 1,)", 1), hash, true},
      {"a member renamed", replaced(status, R"("state": "draft",)", 1), hash, true},
      {"a line without its comma", replaced(status, R"("status": "draft")", 1), std::nullopt, true},
      {"text after the value", pretty + "\n x", std::nullopt, true},
      {"a shorter text", pretty.substr(0, pretty.size() - 1), std::nullopt, true},
  };
  for (const auto& c : cases) {
    t.write(ledger, c.stored);
    Json r = wl::update_ledger_incremental(local, t.root(), false).value().report;
    EXPECT_EQ(r["previousContentHash"], c.previous ? Json(*c.previous) : Json(nullptr)) << c.name;
    EXPECT_EQ(r["changed"], c.changed) << c.name;
  }
}
