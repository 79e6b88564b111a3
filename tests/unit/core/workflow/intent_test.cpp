/*
 * Checks how an editing intent becomes a JSON patch and how that patch becomes a change to a
 * workflow document. The first test calls the translation alone and pins which error is reported
 * when several could apply. The second covers the relative link between two documents. The last
 * goes through the write functions, where a patch meets the real document and can still fail. Each
 * test uses a fresh tree of two features and one step.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/workflow/intent.hpp"
#include "core/workflow/write.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace wi = vorn::workflow_intent;
namespace ww = vorn::workflow_write;

namespace {
// The step already links to F-VORN-0008, so linking it to F-VORN-0007 is a real change. The
// folders are made before the files because put does not create them.
struct Root {
  vorn::test::TempDir tmp{"vorn-intent"};
  std::filesystem::path dir = tmp.path();
  Root() {
    std::filesystem::create_directories(dir / "docs/.vorn/steps");
    std::filesystem::create_directories(dir / "docs/.vorn/draft");
    put("docs/.vorn/draft/F-VORN-0007-login-flow.json", R"({"kind":"feature","featureId":"F-VORN-0007","status":"draft"})");
    put("docs/.vorn/draft/F-VORN-0008-other.json", R"({"kind":"feature","featureId":"F-VORN-0008","status":"draft"})");
    put("docs/.vorn/steps/S-VORN-0003-a.json",
        R"({"kind":"step","stepId":"S-VORN-0003","status":"draft","sourceFeature":{"id":"F-VORN-0008","href":"x"}})");
  }
  void put(const std::string& rel, const std::string& text) const { std::ofstream(dir / rel) << text; }
};

// Returns an empty string on success, so an accepted intent can stand in the same table as the
// refused ones.
std::string intent_error(const Root& r, const char* text) {
  auto res = wi::intent_to_patch(r.dir, Json::parse(text));
  return res ? "" : res.error();
}
}  // namespace

// For field.set, the field must be present and writable before a missing value is reported, and a
// missing id is not noticed at this stage. For link.set, the target is looked up before rel is
// judged: "dependsOn" with the unknown F-VORN-0099 reports the target, and with the known
// F-VORN-0007 it reports the rel. In the last row an explicit null counts as a value.
TEST(WorkflowIntent, ErrorTextsInCheckOrder) {
  Root r;
  struct Case {
    const char* intent;
    const char* error;
  } cases[] = {
      {R"({"id":"S-VORN-0003"})", "missing intent field"},
      {R"({"intent":"Field.Set","id":"S-VORN-0003"})", "unsupported intent: Field.Set"},
      {R"({"intent":"field.set","id":"S-VORN-0003"})", "missing field"},
      {R"({"intent":"field.set","field":"title","value":1})", "field not writable: title"},
      {R"({"intent":"field.set","field":"status"})", "missing value"},
      {R"({"intent":"link.set","rel":"sourceFeature","targetId":"F-VORN-0007"})", "missing id"},
      {R"({"intent":"link.set","id":"S-VORN-0003","targetId":"F-VORN-0007"})", "missing rel"},
      {R"({"intent":"link.set","id":"S-VORN-0003","rel":"sourceFeature"})", "missing targetId"},
      {R"({"intent":"link.set","id":"S-VORN-0003","rel":"dependsOn","targetId":"F-VORN-0007"})",
       "unknown rel: dependsOn"},
      {R"({"intent":"link.set","id":"S-VORN-0003","rel":"dependsOn","targetId":"F-VORN-0099"})",
       "target not found: F-VORN-0099"},
      {R"({"intent":"link.set","id":"S-VORN-0099","rel":"sourceFeature","targetId":"F-VORN-0007"})",
       "document not found: S-VORN-0099"},
      {R"({"intent":"field.set","field":"status","value":null})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(intent_error(r, c.intent), c.error) << c.intent;
}

// The link is relative to the folder of the first document. From steps to draft it climbs with
// "../draft/", while two files in draft need the bare file name. That name is found from the id,
// which does not contain the "login-flow" part.
TEST(WorkflowIntent, HrefBetweenFolders) {
  Root r;
  EXPECT_EQ(*wi::compute_href(r.dir, "S-VORN-0003", "F-VORN-0007"), "../draft/F-VORN-0007-login-flow.json");
  EXPECT_EQ(*wi::compute_href(r.dir, "F-VORN-0008", "F-VORN-0007"), "F-VORN-0007-login-flow.json");
}

TEST(WorkflowIntent, WritesThroughPatch) {
  Root r;
  // F-VORN-0099 does not exist, but the field is checked before the document is looked up, so the
  // field error is the one reported.
  EXPECT_EQ(ww::field_set(r.dir, "F-VORN-0099", "title", "x").error(), "field not writable: title");
  // This field may be written, but the step has no such member, and the patch cannot address a
  // path that is not there.
  EXPECT_EQ(ww::field_set(r.dir, "S-VORN-0003", "validationSummary", "x").error(),
            "patch failed: operation '/0' failed at path '/validationSummary': path is invalid");
  // intent_apply asks for the id first. The translation alone would have complained about the
  // missing field here.
  EXPECT_EQ(ww::intent_apply(r.dir, Json::parse(R"({"intent":"field.set"})")).error(), "missing id");
  // The feature has no sections at all, so the patch path fails in the same way.
  auto sec = ww::section_set(r.dir, "F-VORN-0007", "goal", Json::object());
  EXPECT_EQ(sec.error(), "patch failed: operation '/0' failed at path '/sections/goal/items': path is invalid");

  auto link = ww::link_set(r.dir, "S-VORN-0003", "sourceFeature", "F-VORN-0007");
  ASSERT_TRUE(link.ok()) << link.error();
  EXPECT_EQ(link->action, "workflow.link-set");
  // Reads the new text from the returned change. The link is replaced as a whole, id and href
  // together, so the old "x" does not survive.
  auto doc = parse_json(link->writes[0].content);
  EXPECT_EQ((*doc)["sourceFeature"].dump(), R"({"id":"F-VORN-0007","href":"../draft/F-VORN-0007-login-flow.json"})");

  // The intent form and the direct call must produce identical file content. What differs is the
  // action name recorded on the change.
  auto a = ww::intent_apply(r.dir, Json::parse(R"({"intent":"step.transition","id":"S-VORN-0003","field":"status","value":"implement-done"})"));
  auto b = ww::field_set(r.dir, "S-VORN-0003", "status", "implement-done");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->writes[0].content, b->writes[0].content);
  EXPECT_EQ(a->action, "workflow.intent-apply");
}
