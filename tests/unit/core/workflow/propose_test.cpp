/*
 * Checks the making of new Feature and Step proposals, from slug and id to the finished document.
 * The change builders work from their arguments alone and leave placeholders in the document;
 * fill_placeholders then edits the parsed JSON in place, using the project folder and a given
 * time. The id checks look at the folder too, because an id must be well formed and also unused.
 * Tests that need files on disk build a Tmp first, while the others pass a plain path such as
 * "/p".
 */
#include "core/workflow/propose.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vorn;
using namespace vorn::workflow_propose;

namespace {

struct Tmp {
  vorn::test::TempDir tmp{std::string("vorn_propose_") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  fs::path dir = tmp.path();
  // Both folders are made up front because put only opens a stream, which fails without its parent
  // folder.
  Tmp() {
    fs::create_directories(dir / "docs/.vorn/draft");
    fs::create_directories(dir / "docs/.vorn/steps");
  }
  void put(const std::string& rel, const std::string& text) const { std::ofstream(dir / rel) << text; }
};

}  // namespace

TEST(WorkflowProposeSlug, Table) {
  struct Case {
    std::string title, slug;
  } cases[] = {
      {"  Add OAuth2 / SSO login!  ", "add-oauth2-sso-login"},
      {"Übersicht: Größen", "übersicht-größen"},
      {"snake_case__name", "snake-case-name"},
      {"किताब सूची", "किताब-सूची"},  // vowel signs are alphabetic and stay
      {"Ⅻ chapters ²", "ⅻ-chapters-²"},
      {"?!...", ""},
      {"", ""},
  };
  // A run of other characters becomes one dash, with none kept at either end, so
  // "snake_case__name" gives "snake-case-name". Lowercasing reaches beyond ASCII, and a title
  // without letters or digits gives an empty slug.
  for (const auto& c : cases) EXPECT_EQ(slug_from_title(c.title), c.slug) << c.title;
}

TEST(WorkflowProposeSlug, CutAtSixtyCharactersMayEndInDash) {
  EXPECT_EQ(slug_from_title(std::string(80, 'a')), std::string(60, 'a'));
  std::string title(59, 'b');
  // The full slug would be 59 letters, a dash and "tail", 64 characters in all. The cut at 60
  // keeps the dash as the last character, so edge dashes are not trimmed again after the cut.
  title.append(" tail");
  std::string expected(59, 'b');
  expected.push_back('-');
  EXPECT_EQ(slug_from_title(title), expected);
}

TEST(WorkflowProposeChange, FeatureDocumentAndChange) {
  auto c = propose_feature_change("/p", "F-VORN-0007", "Login", "ana", "", "design");
  EXPECT_EQ(c.action, "workflow.propose-feature");
  ASSERT_EQ(c.writes.size(), 1u);
  EXPECT_EQ(c.writes[0].path, "docs/.vorn/draft/F-VORN-0007-login.json");
  Json doc = *parse_json(c.writes[0].content);
  EXPECT_EQ(doc["schemaVersion"], 3);
  EXPECT_EQ(doc["title"], "Feature F-VORN-0007: Login");
  // An empty background text still gives a list with one empty bullet, not an empty list.
  EXPECT_EQ(doc["sections"]["background"]["items"]["bullets"], Json::array({""}));
  EXPECT_EQ(doc.begin().key(), "schemaVersion");
  EXPECT_EQ(c.preconditions.at(0).dump(), R"({"id":"feature-id-provided","status":"passed"})");
  // The change carries no feature id even though it proposes a Feature; the id shows up in the
  // path and title instead.
  EXPECT_FALSE(c.feature_id.has_value());
  EXPECT_EQ(c.rollback_note, "delete the proposed Draft file; or `git checkout -- docs/.vorn/draft/`");
  // The proposal is a pure function of its inputs: the token is stable.
  auto again = propose_feature_change("/p", "F-VORN-0007", "Login", "ana", "", "design");
  EXPECT_EQ(again.confirmation_token().value(), c.confirmation_token().value());
}

TEST(WorkflowProposeChange, StepHrefNamesFeatureById) {
  auto c = propose_step_change("/p", "S-VORN-0003-2", "F-VORN-0001", "Do it", "unknown", "implement");
  EXPECT_EQ(c.writes[0].path, "docs/.vorn/steps/S-VORN-0003-2-do-it.json");
  Json doc = *parse_json(c.writes[0].content);
  EXPECT_EQ(doc["sourceFeature"]["id"], "F-VORN-0001");
  // The link is built from the id alone, without the slug of the real file name, because nothing
  // is looked up at this stage.
  EXPECT_EQ(doc["sourceFeature"]["href"], "../draft/F-VORN-0001.json");
  EXPECT_EQ(doc["sections"]["implementation-ready-brief"]["items"]["readiness"]["readiness"], "No");
}

TEST(WorkflowProposeIds, FormsAndExistingDocuments) {
  Tmp t;
  t.put("docs/.vorn/draft/F-VORN-0001-old.json", "{}");
  t.put("docs/.vorn/steps/S-VORN-0002-old.json", "{}");
  EXPECT_TRUE(check_new_feature_id(t.dir, "F-VORN-0009").ok());
  // Covers too few digits, a sub-number, which only Step ids may have, lower case, and path parts
  // before or after a valid id.
  for (const char* bad : {"", "F-VORN-12", "F-VORN-0001-1", "f-vorn-0001", "../F-VORN-0001", "F-VORN-0001/x"})
    EXPECT_FALSE(check_new_feature_id(t.dir, bad).ok()) << bad;
  EXPECT_TRUE(check_new_step_id(t.dir, "S-VORN-0009").ok());
  // S-VORN-0002 is taken, yet its sub-step 3 is new: a shared prefix is not a duplicate.
  EXPECT_TRUE(check_new_step_id(t.dir, "S-VORN-0002-3").ok());
  // A sub-number must be digits and may not be empty, and the main number has exactly four digits.
  for (const char* bad : {"S-VORN-0002-", "S-VORN-0002-a", "F-VORN-0002", "S-VORN-00021"})
    EXPECT_FALSE(check_new_step_id(t.dir, bad).ok()) << bad;
  auto exists = check_new_feature_id(t.dir, "F-VORN-0001");
  ASSERT_FALSE(exists.ok());
  // Tells a duplicate apart from a malformed id, which fails the same call.
  EXPECT_NE(exists.error().find("already exists"), std::string::npos);
  // propose_step applies the id check before it proposes: the used id fails, while its sub-step
  // passes.
  EXPECT_FALSE(propose_step(t.dir, "S-VORN-0002", "F-VORN-0001", "x", "o", "implement").ok());
  EXPECT_TRUE(propose_step(t.dir, "S-VORN-0002-1", "F-VORN-0001", "x", "o", "implement").ok());
}

TEST(WorkflowProposeFill, ReplacesSchemaRejectedPlaceholders) {
  Tmp t;
  t.put("docs/.vorn/draft/F-VORN-0001-login-flow.json", "{}");
  auto c = propose_step_change(t.dir, "S-VORN-0004", "F-VORN-0001", "Do it", "unknown", "implement");
  Json doc = *parse_json(c.writes[0].content);
  fill_placeholders(t.dir, c.writes[0].path, doc, "2026-01-02T03:04:05.006Z");
  EXPECT_EQ(doc["schemaVersion"], kCurrentSchemaVersion);
  EXPECT_EQ(doc["createdAt"], "2026-01-02T03:04:05.006Z");
  EXPECT_EQ(doc["updatedAt"], "2026-01-02T03:04:05.006Z");
  // The href now names the file found in the draft folder for that id, slug included.
  EXPECT_EQ(doc["sourceFeature"]["href"], "../draft/F-VORN-0001-login-flow.json");
  EXPECT_EQ(doc["sections"]["goal"]["sectionStatus"], "not-started");
  // Without a Feature file the placeholder href stays.
  Json other = *parse_json(propose_step_change(t.dir, "S-VORN-0005", "F-VORN-0042", "x", "o", "i").writes[0].content);
  // F-VORN-0042 has no file in the draft folder, so there is nothing to resolve the link to.
  fill_placeholders(t.dir, "docs/.vorn/steps/S-VORN-0005-x.json", other, "2026-01-02T03:04:05.006Z");
  EXPECT_EQ(other["sourceFeature"]["href"], "../draft/F-VORN-0042.json");
  // A timestamp already set is kept.
  Json set = Json::object();
  set["createdAt"] = "2025-01-01T00:00:00.000Z";
  // An object with hardly any members is accepted as well; missing sections are no obstacle.
  fill_placeholders(t.dir, "docs/.vorn/draft/F.json", set, "2026-01-02T03:04:05.006Z");
  EXPECT_EQ(set["createdAt"], "2025-01-01T00:00:00.000Z");
}
