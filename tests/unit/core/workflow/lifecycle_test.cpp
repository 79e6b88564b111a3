/*
 * Checks the status rules in wl: which handoffs a status permits, how a Feature's status follows
 * from its Steps, how Step files are found and how a Feature sync is planned. The table tests work
 * in memory, with feature() building the document and a hand-written StepStatusMap in place of the
 * Step folder. The directory and sync tests write real files below docs/.vorn in a temporary
 * directory and pass its root. plan_feature_sync hands back report lines, a path and new content;
 * the test itself writes that content, then plans again to show that the result is stable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/workflow/lifecycle.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace wl = vorn::workflow_lifecycle;

// A blocked-with-reason handoff is recognised by its text up to the opening bracket: nothing after
// the bracket is needed, while the shorter "blocked-with-reaso" is refused. The status decides
// whether it is accepted, not the kind. For other handoffs the kind picks the table, so designed
// takes N/A for a feature and refuses it for a step.
TEST(WorkflowLifecycle, HandoffTable) {
  struct Case {
    const char* status;
    // Compared exactly, with no trimming or case folding: a promoted step accepts "N/A", yet "n/a"
    // and " N/A" are refused.
    const char* handoff;
    const char* kind;
    bool allowed;
  } cases[] = {
      {"review-blocked", "blocked-with-reason(", "step", true},
      {"promoted", "blocked-with-reason(x): y", "step", false},
      {"blocked", "blocked-with-reason(waiting)", "feature", true},
      {"blocked", "N/A", "step", false},
      {"deferred", "N/A", "step", true},
      {"review-blocked", "implement", "step", true},
      {"ready", "N/A", "feature", false},
      {"designed", "N/A", "feature", true},
      {"designed", "N/A", "step", false},
      {"designed", "implement", "", true},  // missing kind: Step table
      {"promoted", "n/a", "step", false},
      {"promoted", " N/A", "step", false},
      {"delivered", "closed", "feature", true},
      {"review-passed", "promote", "step", true},
      {"blocked", "blocked-with-reaso", "step", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wl::handoff_allowed(c.status, c.handoff, c.kind), c.allowed)
        << c.status << " / " << c.handoff << " / " << c.kind;
}

namespace {
// Builds the smallest Feature the derivation needs, with its Steps at the exact nesting it reads.
// The status is a Json so that a test can pass a wrong type such as 7, and an empty id list gives
// an empty array rather than a missing one. No featureId is set.
Json feature(const Json& status, std::vector<std::string> ids) {
  Json steps = Json::array();
  for (auto& id : ids) steps.push_back({{"stepId", id}});
  return Json{{"kind", "feature"}, {"status", status},
              {"sections", {{"step-breakdown", {{"items", {{"steps", steps}}}}}}}};
}
}  // namespace

TEST(WorkflowLifecycle, DerivedFeatureStatus) {
  // S-VORN-0009 has no entry here, which is how a Step without a file looks to the derivation.
  wl::StepStatusMap m{{"S-VORN-0001", "promoted"}, {"S-VORN-0002", "designed"},
                      {"S-VORN-0003", "review-passed"}, {"S-VORN-0004", "promoted"}};
  // With no Steps nothing can have been delivered, so even a stored delivered falls back to
  // designed.
  EXPECT_EQ(wl::derive_feature_status(feature("delivered", {}), m), "designed");
  // One Step still at designed holds the whole Feature there, although the other is promoted.
  EXPECT_EQ(wl::derive_feature_status(feature("ready", {"S-VORN-0001", "S-VORN-0002"}), m), "designed");
  // Both Steps are past designed but one is not yet promoted, which gives in-delivery.
  EXPECT_EQ(wl::derive_feature_status(feature("ready", {"S-VORN-0001", "S-VORN-0003"}), m), "in-delivery");
  EXPECT_EQ(wl::derive_feature_status(feature("in-delivery", {"S-VORN-0001", "S-VORN-0004"}), m), "delivered");
  // A Step missing from the map weighs like one still at designed, so the promoted S-VORN-0001 is
  // not enough.
  EXPECT_EQ(wl::derive_feature_status(feature("designed", {"S-VORN-0001", "S-VORN-0009"}), m), "designed");
  // A status that is not a string counts as draft, and draft is held, so the promoted Step does
  // not lift it to delivered.
  EXPECT_EQ(wl::derive_feature_status(feature(7, {"S-VORN-0001"}), m), "draft");
  EXPECT_EQ(wl::derive_feature_status(feature("blocked", {"S-VORN-0001"}), m), "blocked");
  Json no_id = feature("designed", {});
  // A numeric stepId and a bare string yield no ids and must not throw; the result is that of an
  // empty breakdown.
  no_id["sections"]["step-breakdown"]["items"]["steps"] = Json::array({Json{{"stepId", 3}}, "x"});
  EXPECT_EQ(wl::derive_feature_status(no_id, m), "designed");
}

TEST(WorkflowLifecycle, StepDirectoryReaders) {
  const vorn::test::TempDir tmp{"vorn-lc"};
  auto root = tmp.path();
  auto steps = root / "docs/.vorn/steps";
  // A directory with a Step file's name gives no status, so it is absent from the map, yet
  // StepFileNames counts it because it looks at names alone.
  std::filesystem::create_directories(steps / "S-VORN-0007-dir.json");
  std::ofstream(steps / "S-VORN-0001-2-sub.json") << R"({"stepId":"S-VORN-0001-2","status":"promoted"})";
  // The status must be a string. This entry and the unparsable one below are left out without
  // failing the whole read.
  std::ofstream(steps / "S-VORN-0005-x.json") << R"({"stepId":"S-VORN-0005","status":7})";
  std::ofstream(steps / "S-VORN-0006-x.json") << "{not json";
  std::ofstream(steps / "S-VORN-0008-x.md") << R"({"stepId":"S-VORN-0008","status":"draft"})";
  auto m = wl::step_status_map(root).value();
  // Checked before the subscript below, because a subscript on a map inserts a missing key.
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m["S-VORN-0001-2"], "promoted");
  const auto names = wl::StepFileNames::of_project(root).value();
  // Matching uses the leading text of the file name, so the file of S-VORN-0001-2 also answers for
  // S-VORN-0001.
  EXPECT_TRUE(names.materialized("S-VORN-0001"));
  EXPECT_TRUE(names.materialized("S-VORN-0007"));  // entry type plays no part
  EXPECT_FALSE(names.materialized("S-VORN-0008"));
  // Any name begins with the empty string, so a single .json entry is enough.
  EXPECT_TRUE(names.materialized(""));
  // A folder that does not exist gives an empty map, not an error.
  EXPECT_TRUE(wl::step_status_map(root / "missing").value().empty());
}

// An id is materialized when a kept name begins with it. The ids cover the edges of a sorted list:
// S-VORN-0000 comes before the kept names, T after them, and S-VORN-0001-3 falls between
// S-VORN-0001-2-sub.json and S-VORN-0001-a.json without matching either.
TEST(WorkflowLifecycle, StepFileNamesAnswerAsTheListingDoes) {
  // Listed out of order, with names that are no Step files of the folder.
  const wl::StepFileNames names({"S-VORN-0010-b.json", "S-VORN-0002-x.md", "S-VORN-0001-2-sub.json",
                                 "S-VORN-0003\xff-bad.json", "S-VORN-0004.json.bak", "README.md",
                                 "S-VORN-00050-long.json", "S-VORN-0001-a.json"});
  struct Case {
    const char* step_id;
    bool materialized;
  } cases[] = {
      {"S-VORN-0001", true},   {"S-VORN-0001-2", true}, {"S-VORN-0001-3", false}, {"S-VORN-0010", true},
      {"S-VORN-0002", false},  // Markdown only
      {"S-VORN-0003", false},  // a name that is not UTF-8 is skipped
      {"S-VORN-0004", false},  {"S-VORN-0005", true},   // a longer id that begins with it
      {"S-VORN-0006", false},  {"S-VORN-0000", false},  {"T", false},
      {"S-VORN-0010-b.json", true}, {"S-VORN-0010-b.jsonx", false}, {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(names.materialized(c.step_id), c.materialized) << c.step_id;
  // With no usable name left, even the empty id has nothing to match.
  EXPECT_FALSE(wl::StepFileNames({}).materialized(""));
  EXPECT_FALSE(wl::StepFileNames({"notes.txt"}).materialized(""));
}

namespace {
// Members are initialised in the order they are declared, so tmp must stay above root, which takes
// its path.
struct Tree {
  vorn::test::TempDir tmp{"vorn-sync"};
  std::filesystem::path root = tmp.path();
  // Both folders are made up front because put opens a file stream, and that does not create
  // parent directories.
  Tree() {
    std::filesystem::create_directories(root / "docs/.vorn/draft");
    std::filesystem::create_directories(root / "docs/.vorn/steps");
  }
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the next call reads it.
  void put(const std::string& rel, const std::string& text) const { std::ofstream(root / rel) << text; }
  std::string get(const std::string& rel) const { return vorn::test::slurp(root / rel); }
  void step(const std::string& id, const std::string& status) const {
    put("docs/.vorn/steps/" + id + "-s.json", Json{{"kind", "step"}, {"stepId", id}, {"status", status}}.dump());
  }
};
}  // namespace

TEST(WorkflowLifecycleSync, DeliveredFeatureGetsThreeLinesInOrder) {
  Tree t;
  t.step("S-VORN-0001", "promoted");
  t.step("S-VORN-0002", "promoted");
  // The breakdown lists S-VORN-0002 first, so the expected closing Step, S-VORN-0001, is the last
  // one listed and not the highest id.
  Json f = feature("in-delivery", {"S-VORN-0002", "S-VORN-0001"});
  f["featureId"] = "F-VORN-0001";
  t.put("docs/.vorn/draft/F-VORN-0001-x.json", f.dump());
  auto r = wl::plan_feature_sync(t.root, "F-VORN-0001");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->lines, (std::vector<std::string>{"status:in-delivery->delivered", "closingStepId:S-VORN-0001",
                                                "nextHandoff->closed"}));
  // A path is present when there is something to rewrite; the tests with no lines expect none.
  ASSERT_TRUE(r->path);
  EXPECT_EQ(r->path->filename(), "F-VORN-0001-x.json");
  auto planned = parse_json(r->content);
  ASSERT_TRUE(planned);
  EXPECT_EQ((*planned)["status"], "delivered");
  EXPECT_EQ((*planned)["nextHandoff"], "closed");
  // Once the rewrite is on disk, a second sync finds nothing to change.
  t.put("docs/.vorn/draft/F-VORN-0001-x.json", r->content);
  // The Steps are still promoted, so this shows that the stored closing Step and handoff are
  // compared and not reported again.
  auto again = wl::plan_feature_sync(t.root, "F-VORN-0001");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->lines.empty());
  EXPECT_FALSE(again->path);
}

TEST(WorkflowLifecycleSync, MissingStatusAppendedAndErrors) {
  Tree t;
  // There is no status at all, so the old side of the report line is empty: "status:" followed by
  // "->draft".
  Json f = Json{{"kind", "feature"}, {"title", "x"}};
  t.put("docs/.vorn/draft/F-VORN-0002-x.json", f.dump());
  auto r = wl::plan_feature_sync(t.root, "F-VORN-0002");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->lines, std::vector<std::string>{"status:->draft"});
  auto planned = parse_json(r->content);
  ASSERT_TRUE(planned);
  // The new key must go last, after title. Alphabetical order would put status before title, so
  // this also depends on the object keeping insertion order.
  EXPECT_EQ(std::prev(planned->end()).key(), "status");

  // Text that does not parse gives the same error as an id with no file; JSON that parses but is
  // no object has its own message.
  t.put("docs/.vorn/draft/F-VORN-0003-x.json", "{broken");
  auto bad = wl::plan_feature_sync(t.root, "F-VORN-0003");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Feature not found: F-VORN-0003");
  EXPECT_EQ(wl::plan_feature_sync(t.root, "F-VORN-0009").error(), "Feature not found: F-VORN-0009");
  t.put("docs/.vorn/draft/F-VORN-0004-x.json", "[1]");
  EXPECT_EQ(wl::plan_feature_sync(t.root, "F-VORN-0004").error(), "Feature not object");
}

TEST(WorkflowLifecycleSync, UnchangedAndNonFeatureDocumentsPlanNoRewrite) {
  Tree t;
  t.step("S-VORN-0001", "designed");
  // The document carries no featureId, so it has to be found by its file name. The Step derives
  // designed, which is already stored.
  std::string text = "{\"kind\":\"feature\",\"status\":\"designed\",\"sections\":{\"step-breakdown\":"
                     "{\"items\":{\"steps\":[{\"stepId\":\"S-VORN-0001\"}]}}}}";
  t.put("docs/.vorn/draft/F-VORN-0005-x.json", text);
  auto r = wl::plan_feature_sync(t.root, "F-VORN-0005");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->lines.empty());
  EXPECT_FALSE(r->path);
  // An id that resolves to a Step file is not synced.
  auto s = wl::plan_feature_sync(t.root, "S-VORN-0001");
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->lines.empty());
  EXPECT_FALSE(s->path);
}

namespace {
using Row = std::vector<std::string_view>;
// Gives the returned handoffs the same type as the expected Row, so EXPECT_EQ compares them
// element by element, order included.
Row row(const std::vector<std::string_view>& r) { return r; }
}  // namespace

// The last two statuses are unknown to the tables: "Draft" differs from "draft" by case alone and,
// like the empty string, has no handoffs for either kind.
TEST(WorkflowLifecycle, AllowedHandoffRowsInOrder) {
  struct Case {
    const char* status;
    Row step;
    Row feature;
  } cases[] = {
      {"draft", {"design"}, {"discourse", "design"}},
      {"designed", {"implement", "design"}, {"design", "N/A"}},
      {"ready", {}, {}},
      {"in-delivery", {}, {"N/A"}},
      {"delivered", {}, {"N/A", "closed"}},
      {"implement-in-progress", {"implement"}, {}},
      {"implement-done", {"review"}, {}},
      {"review-blocked", {"implement"}, {}},
      {"review-passed", {"promote"}, {}},
      {"promoted", {"promoted", "N/A"}, {}},
      {"blocked", {}, {}},
      {"deferred", {"N/A"}, {"N/A"}},
      {"superseded", {"N/A"}, {"N/A"}},
      {"Draft", {}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row(wl::allowed_step_handoffs(c.status)), c.step) << c.status;
    EXPECT_EQ(row(wl::allowed_feature_handoffs(c.status)), c.feature) << c.status;
    // handoff_allowed agrees with the rows for every value of either table.
    for (const char* h : {"discourse", "design", "designed", "implement", "review", "promote", "promoted", "closed",
                          "N/A"}) {
      // The views are compared with h by content, not by pointer. "designed" is tried as a handoff
      // although no row holds it, so it must be refused for each status.
      bool in_step = std::find(c.step.begin(), c.step.end(), h) != c.step.end();
      bool in_feature = std::find(c.feature.begin(), c.feature.end(), h) != c.feature.end();
      EXPECT_EQ(wl::handoff_allowed(c.status, h, "step"), in_step) << c.status << " / " << h;
      EXPECT_EQ(wl::handoff_allowed(c.status, h, "feature"), in_feature) << c.status << " / " << h;
    }
    // The blocked-with-reason form is in neither row, so it has a rule of its own that rests on
    // the status and gives the same answer for both kinds.
    bool blocked_ok = std::string_view(c.status) == "blocked" || std::string_view(c.status) == "deferred" ||
                      std::string_view(c.status) == "review-blocked";
    EXPECT_EQ(wl::handoff_allowed(c.status, "blocked-with-reason(waiting-on-api)", "feature"), blocked_ok) << c.status;
    EXPECT_EQ(wl::handoff_allowed(c.status, "blocked-with-reason(waiting-on-api)", "step"), blocked_ok) << c.status;
  }
}

TEST(WorkflowLifecycle, DerivedFeatureStatusTable) {
  // One breakdown Step in each status (or without a file) under a Feature that is not held.
  struct StepCase {
    const char* step_status;  // nullptr: no Step file
    const char* derived;
  } steps[] = {
      {"draft", "designed"},
      {"designed", "designed"},
      {"implement-in-progress", "in-delivery"},
      {"implement-done", "in-delivery"},
      {"review-blocked", "in-delivery"},
      {"review-passed", "in-delivery"},
      {"promoted", "delivered"},
      {"blocked", "designed"},
      {"deferred", "designed"},
      {"superseded", "designed"},
      {nullptr, "designed"},
  };
  // The stored status must not influence the result when it is not held, even when it is unknown:
  // 5 statuses by 11 Step cases give the same derived column each time.
  for (const char* feature_status : {"designed", "ready", "in-delivery", "delivered", "something-else"}) {
    for (const auto& s : steps) {
      // A fresh map for each case keeps the nullptr row from seeing the entry of the row before
      // it.
      wl::StepStatusMap m;
      if (s.step_status) m["S-VORN-0001"] = s.step_status;
      EXPECT_EQ(wl::derive_feature_status(feature(feature_status, {"S-VORN-0001"}), m), s.derived)
          << feature_status << " / " << (s.step_status ? s.step_status : "(none)");
    }
  }
  // Held statuses are kept whatever the Steps say; a missing status counts as draft.
  wl::StepStatusMap promoted{{"S-VORN-0001", "promoted"}};
  for (const char* held : {"draft", "blocked", "deferred", "superseded"})
    EXPECT_EQ(wl::derive_feature_status(feature(held, {"S-VORN-0001"}), promoted), held) << held;
  Json no_status = feature("x", {"S-VORN-0001"});
  no_status.erase("status");
  EXPECT_EQ(wl::derive_feature_status(no_status, promoted), "draft");
  // Duplicates count once each; one promoted twice is still delivered.
  EXPECT_EQ(wl::derive_feature_status(feature("designed", {"S-VORN-0001", "S-VORN-0001"}), promoted), "delivered");
  // The breakdown must be an array of objects at the exact place.
  Json wrong = Json::parse(R"({"status":"designed","sections":{"step-breakdown":{"steps":[{"stepId":"S-VORN-0001"}]}}})");
  // The items level is missing here. Had the promoted Step been found anyway, the result would be
  // delivered.
  EXPECT_EQ(wl::derive_feature_status(wrong, promoted), "designed");
}
