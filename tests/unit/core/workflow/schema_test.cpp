// The merged workflow schemas: definitions merge, embedded bytes, and the document rules.
#include "core/workflow/schema.hpp"
#include "support/slurp.hpp"
#include "unit/embed/schema_merge.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ws = vorn::workflow_schema;
using vorn::Json;

namespace {

// Checks the feature, step and ledger schemas at three levels: the embedded bytes against the
// asset files, the layout of the merged definitions, and the verdicts and messages of the ready
// validators. The document tests start from a base document that is valid and change one thing in
// it through a single patch, so a failing row points at one rule. If a base document stops being
// valid, the rows that expect a rejection may pass for the wrong reason, so look at the three base
// rows first.
std::string asset(const std::string& file) {
  return vorn::test::slurp(std::string(VORN_ASSETS_DIR) + "/schemas/workflow/" + file);
}

// Gives each id the smallest section the schemas accept. The empty items object matters for the
// patches too: adding /sections/background/items/prose needs its parent to exist already.
Json sections(const std::vector<std::string>& ids) {
  Json s = Json::object();
  for (const auto& id : ids) s[id] = {{"sectionStatus", "not-started"}, {"items", Json::object()}};
  return s;
}

// The ids a base feature is filled with. Patches address some of them by name, such as background,
// options-telos, step-breakdown and handoff-gate, so renaming one here breaks those rows.
const std::vector<std::string> kFeatureIds = {"background",          "problem-statement", "context-constraints",
                                              "research-evidence",   "options-telos",     "decision-summary",
                                              "acceptance-criteria", "step-breakdown",    "open-questions",
                                              "handoff-gate"};
// The step schema requires its sections: dropping goal alone makes the document invalid. An id
// missing from this list could therefore turn the base step invalid and hide what the other step
// rows test.
const std::vector<std::string> kStepIds = {"goal",          "scope",         "inputs",
                                           "dependencies",  "implementation-ready-brief", "implementation-record",
                                           "use-case",      "review-report", "promoted-registry-entry",
                                           "completion-audit"};

// A valid feature with only its required surroundings filled in; optional members come in through
// patches. It returns a fresh value on each call, so one row's patch cannot reach another row.
Json base_feature() {
  Json d = Json::parse(R"({"schemaVersion":5,"kind":"feature","featureId":"F-VORN-0001","status":"draft","title":"T",
    "owner":"N/A","createdAt":"2025-01-02T03:04:05.000Z","updatedAt":"2025-01-02T03:04:05.000Z","supersedes":"N/A",
    "nextHandoff":"design"})");
  d["sections"] = sections(kFeatureIds);
  return d;
}

// Differs from the feature in its id and in the sourceFeature link. That link takes id and href
// only, and the href has to be relative: docs/x.json in its place is rejected, as is a third
// member.
Json base_step() {
  Json d = Json::parse(R"({"schemaVersion":5,"kind":"step","stepId":"S-VORN-0001","status":"draft","title":"T",
    "sourceFeature":{"id":"F-VORN-0001","href":"../draft/F-VORN-0001-x.json"},
    "owner":"N/A","createdAt":"2025-01-02T03:04:05.000Z","updatedAt":"2025-01-02T03:04:05.000Z","supersedes":"N/A",
    "nextHandoff":"design"})");
  d["sections"] = sections(kStepIds);
  return d;
}

// One feature and one step joined by one edge, which is enough to test the conditional rules. The
// feature entry needs its stepPlan and the promoted step needs its promotedAt; removing either
// makes the ledger invalid. The edge has no kind, because a sourceFeature edge may not carry one
// while a dependsOn edge must.
Json base_ledger() {
  return Json::parse(R"({"schemaVersion":3,"generatedAt":"2025-01-02T03:04:05.000Z",
    "contentHash":"sha256:0000000000000000000000000000000000000000000000000000000000000000",
    "entries":{
      "F-VORN-0001":{"kind":"feature","status":"designed","path":"docs/.vorn/draft/F-VORN-0001-x.json","title":"F",
                     "deliveryComplete":false,"stepPlan":{"steps":["S-VORN-0001"],"computedOrder":["S-VORN-0001"]}},
      "S-VORN-0001":{"kind":"step","status":"promoted","path":"docs/.vorn/steps/S-VORN-0001-x.json","title":"S",
                     "sourceFeatureId":"F-VORN-0001","promotedAt":"2025-01-02T03:04:05.000Z"}},
    "edges":[{"from":"S-VORN-0001","to":"F-VORN-0001","rel":"sourceFeature"}]})");
}

// One JSON Patch operation applied to a copy of the base document.
Json with(Json doc, const char* op, const char* path, Json value = nullptr) {
  Json p = {{"op", op}, {"path", path}};
  // A remove operation takes no value. For the others the value is set even when it is null,
  // because JSON Patch requires the member.
  if (std::string(op) != "remove") p["value"] = std::move(value);
  // patch expects a list of operations, so the single one is wrapped in an array. It returns a new
  // document, and throws if the path to remove or replace does not exist, so a mistyped path
  // cannot pass as a rule that holds.
  return doc.patch(Json::array({p}));
}

}  // namespace

TEST(WorkflowSchema, EmbeddedBytesAreTheAssetFiles) {
  // Compared as raw text and not as parsed JSON, so a change in spacing or member order between
  // the embedded copy and the asset counts as a difference.
  for (const char* f : {"_defs.schema.v1.json", "section-items.schema.v1.json", "feature-document.schema.v1.json",
                        "step-document.schema.v1.json", "workflow-ledger.schema.v3.json"})
    EXPECT_EQ(vorn::test_schema_merge::schema_text("workflow", f), asset(f)) << f;
}

TEST(WorkflowSchema, MergeOrderAndLocalReferences) {
  // The flag says whether the schema brings definitions of its own: false here, true for the
  // ledger below.
  Json feature = vorn::test_schema_merge::workflow(Json::parse(vorn::test_schema_merge::schema_text("workflow", "feature-document.schema.v1.json")), false);
  // Stops the test if the merge produced no definitions. The index operator would otherwise insert
  // a null member and the checks after it would look at that.
  ASSERT_TRUE(feature["$defs"].is_object());
  // The merged block holds 79 definitions: a leading group of 42 and a group of 37. Adding or
  // removing a shared definition means changing these numbers here and in the ledger check.
  EXPECT_EQ(feature["$defs"].size(), 42u + 37u);
  EXPECT_EQ(feature.back(), feature["$defs"]);  // appended as the last key
  EXPECT_EQ(feature["$defs"].begin().key(), "schemaVersion");
  // References to the shared file must have become local ones, so that the merged schema can be
  // used without loading another file.
  EXPECT_EQ(feature.dump().find("_defs.schema.v1.json#"), std::string::npos);
  EXPECT_EQ(feature["title"], "VORN Feature Document v1");

  Json ledger = vorn::test_schema_merge::workflow(Json::parse(vorn::test_schema_merge::schema_text("workflow", "workflow-ledger.schema.v3.json")), true);
  // The ledger has three definitions more than the feature, 82 in all, and they sit between the
  // two shared groups.
  EXPECT_EQ(ledger["$defs"].size(), 42u + 3u + 37u);
  auto it = ledger["$defs"].begin();
  // Steps over the first 42 entries, positions 0 to 41, to reach position 42, where the ledger's
  // own definitions begin.
  std::advance(it, 42);
  EXPECT_EQ(it.key(), "ledgerEntry");
}

TEST(WorkflowSchema, SameInstanceEveryCall) {
  // Compares addresses, not contents: repeated calls must hand out one object. Callers may
  // therefore keep the reference, as the rule table below does.
  EXPECT_EQ(&ws::step_schema(), &ws::step_schema());
  EXPECT_EQ(&ws::feature_schema(), &ws::feature_schema());
  EXPECT_EQ(&ws::ledger_schema(), &ws::ledger_schema());
}

TEST(WorkflowSchema, DocumentRules) {
  const auto& F = ws::feature_schema();
  const auto& S = ws::step_schema();
  const auto& L = ws::ledger_schema();
  // One patched document and the verdict it should get. Several rows work as pairs that mark the
  // edge of a rule: blocked-with-reason(x) passes and the same text with empty brackets fails; the
  // result skipped passes and failed does not; Yes passes and yes does not. Version 5.0 is valid
  // because JSON Schema compares numbers by value, so it equals 5.
  struct Case {
    const char* name;
    // A reference, so the table uses the shared validators and does not copy them.
    const vorn::json_schema::Validator& v;
    Json doc;
    bool valid;
  } cases[] = {
      {"base feature", F, base_feature(), true},
      {"base step", S, base_step(), true},
      {"base ledger", L, base_ledger(), true},
      {"feature extra key", F, with(base_feature(), "add", "/extra", 1), false},
      {"feature without sections", F, with(base_feature(), "remove", "/sections"), false},
      {"schemaVersion 3", F, with(base_feature(), "replace", "/schemaVersion", 3), false},
      {"schemaVersion 6", S, with(base_step(), "replace", "/schemaVersion", 6), false},
      {"schemaVersion 5.0", S, with(base_step(), "replace", "/schemaVersion", 5.0), true},
      {"ledger schemaVersion 4", L, with(base_ledger(), "replace", "/schemaVersion", 4), false},
      {"blocked handoff", F, with(base_feature(), "replace", "/nextHandoff", "blocked-with-reason(x)"), true},
      {"blocked handoff empty", F, with(base_feature(), "replace", "/nextHandoff", "blocked-with-reason()"), false},
      {"handoff done", F, with(base_feature(), "replace", "/nextHandoff", "done"), false},
      {"empty owner", F, with(base_feature(), "replace", "/owner", ""), false},
      {"stepId with sub-number", S, with(base_step(), "replace", "/stepId", "S-VORN-0007-2"), true},
      {"stepId one digit", S, with(base_step(), "replace", "/stepId", "S-VORN-7"), false},
      {"featureId with suffix", F, with(base_feature(), "replace", "/featureId", "F-VORN-0001-2"), false},
      {"explanationRefs N/A", S, with(base_step(), "add", "/explanationRefs", "N/A"), true},
      {"explanationRefs empty", S, with(base_step(), "add", "/explanationRefs", Json::array()), false},
      {"explanationRefs one", S,
       with(base_step(), "add", "/explanationRefs", Json::parse(R"([{"id":"S-VORN-0002","href":"../steps/a.json"}])")), true},
      {"href not relative", S, with(base_step(), "replace", "/sourceFeature/href", "docs/x.json"), false},
      {"linkRef third key", S, with(base_step(), "add", "/sourceFeature/title", "x"), false},
      {"createdAt without millis", F, with(base_feature(), "replace", "/createdAt", "2025-01-02T03:04:05Z"), false},
      {"section without items", F, with(base_feature(), "remove", "/sections/background/items"), false},
      {"section extra key", F, with(base_feature(), "add", "/sections/background/body", "x"), false},
      {"missing section id", S, with(base_step(), "remove", "/sections/goal"), false},
      {"items prose", F, with(base_feature(), "add", "/sections/background/items/prose", "x"), false},
      {"plainLanguage prose", S,
       with(base_step(), "add", "/sections/implementation-ready-brief/items/plainLanguage", Json{{"prose", "x"}}), true},
      {"breakdown any objects", F,
       with(base_feature(), "add", "/sections/step-breakdown/items/steps", Json::parse(R"([{"q":1},{}])")), true},
      {"breakdown string row", F, with(base_feature(), "add", "/sections/step-breakdown/items/steps", Json::array({"x"})),
       false},
      {"option id D", F,
       with(base_feature(), "add", "/sections/options-telos/items/options", Json::parse(R"([{"id":"D"}])")), false},
      {"option id A", S,
       with(base_step(), "add", "/sections/implementation-ready-brief/items/options", Json::parse(R"([{"id":"A"}])")),
       true},
      {"gate failed", S,
       with(base_step(), "add", "/sections/review-report/items/gateOutcomes", Json::parse(R"([{"result":"failed"}])")),
       false},
      {"gate skipped", S,
       with(base_step(), "add", "/sections/review-report/items/gateOutcomes", Json::parse(R"([{"result":"skipped"}])")),
       true},
      {"audit done", S,
       with(base_step(), "add", "/sections/completion-audit/items/requirementAudit", Json::parse(R"([{"status":"done"}])")),
       false},
      {"informationComplete yes", F,
       with(base_feature(), "add", "/sections/handoff-gate/items/informationComplete", "yes"), false},
      {"informationComplete Yes", F,
       with(base_feature(), "add", "/sections/handoff-gate/items/informationComplete", "Yes"), true},
      {"bullets number", F, with(base_feature(), "add", "/sections/background/items/bullets", Json::array({1})), false},
      {"promotedAt free text", S,
       with(base_step(), "add", "/sections/promoted-registry-entry/items/promotedAt", "whenever"), true},
      {"ledger feature without stepPlan", L, with(base_ledger(), "remove", "/entries/F-VORN-0001/stepPlan"), false},
      {"ledger promoted without promotedAt", L, with(base_ledger(), "remove", "/entries/S-VORN-0001/promotedAt"), false},
      {"ledger dependsOn without kind", L, with(base_ledger(), "replace", "/edges/0/rel", "dependsOn"), false},
      {"ledger sourceFeature with kind", L, with(base_ledger(), "add", "/edges/0/kind", "hard"), false},
      {"ledger key X", L,
       with(base_ledger(), "add", "/entries/X-VORN-0001", base_ledger()["entries"]["S-VORN-0001"]), false},
  };
  for (const auto& c : cases) {
    // An empty result means that the document is valid, hence the negation in the comparison.
    auto e = c.v.first_error(c.doc);
    // The message is printed with a failed row. If a document that should pass is rejected, it
    // names the violated rule; if one that should fail passes, there is no message and the text
    // after the name is empty.
    EXPECT_EQ(!e.has_value(), c.valid) << c.name << ": " << e.value_or("");
  }
}

// Pins the exact wording, one message per kind of rule. Each document breaks a rule, so there is
// an error to dereference.
TEST(WorkflowSchema, FirstViolationMessages) {
  EXPECT_EQ(*ws::feature_schema().first_error(with(base_feature(), "remove", "/title")), R"("title" is a required property)");
  EXPECT_EQ(*ws::feature_schema().first_error(with(base_feature(), "add", "/zz", 1)),
            "Additional properties are not allowed ('zz' was unexpected)");
  // The allowed values are printed as compact JSON, which also shows that version 4 is accepted
  // beside 5.
  EXPECT_EQ(*ws::feature_schema().first_error(with(base_feature(), "replace", "/schemaVersion", 3)),
            "3 is not one of [4,5]");
  // A fixed value is reported by what was expected; the wrong value, feature, does not appear.
  EXPECT_EQ(*ws::step_schema().first_error(with(base_step(), "replace", "/kind", "feature")), R"("step" was expected)");
  // When no alternative matches, the message names the value and the keyword but not why each
  // alternative failed.
  EXPECT_EQ(*ws::feature_schema().first_error(with(base_feature(), "replace", "/nextHandoff", "done")),
            R"("done" is not valid under any of the schemas listed in the 'oneOf' keyword)");
  // A forbidden shape is reported with the rule first and then the whole edge. The added kind is
  // printed last because members keep their insertion order.
  EXPECT_EQ(*ws::ledger_schema().first_error(with(base_ledger(), "add", "/edges/0/kind", "hard")),
            R"({"required":["kind"]} is not allowed for {"from":"S-VORN-0001","to":"F-VORN-0001","rel":"sourceFeature","kind":"hard"})");
}
