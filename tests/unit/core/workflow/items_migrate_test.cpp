/*
 * Checks the migration of workflow sections from older forms, a prose item or a body text, to
 * structured items. The first test converts single sections, where kind and section id decide what
 * the text is parsed into. The others run over a project tree and expect one change for each slot,
 * narrowed by an optional document id and section id. Each slot's document is looked up again by
 * its id, so the file name has to agree with the id inside.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/workflow/items.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace wi = vorn::workflow_items;

namespace {
// Makes both folders up front, since put opens the file directly and does not create its parents.
struct ItemsRoot {
  vorn::test::TempDir tmp{"vorn-items"};
  std::filesystem::path dir = tmp.path();
  ItemsRoot() {
    std::filesystem::create_directories(dir / "docs/.vorn/steps");
    std::filesystem::create_directories(dir / "docs/.vorn/draft");
  }
  void put(const std::string& rel, const std::string& text) const { std::ofstream(dir / rel) << text; }
};

// Picks one section out of the document a change would write. at(0) throws if the change has no
// write, and text that does not parse gives null, so the comparison fails.
Json section_of(const apply::ControlledChange& c, const std::string& key) {
  auto doc = parse_json(c.writes.at(0).content);
  return doc ? (*doc)["sections"][key] : Json();
}
}  // namespace

// A missing sectionStatus becomes "done", and one that is present is kept. Prose and body are
// compared after trimming: " same\n" equals "same" and is dropped, while a different body is added
// after a blank line. An empty body gives "not-applicable" with no items, and "format" goes away
// with the body it described.
TEST(WorkflowItemsMigrate, SectionTable) {
  struct Case {
    const char* kind;
    const char* id;
    const char* in;
    const char* out;
  } cases[] = {
      // A prose slot is rebuilt from its prose text.
      {"step", "goal", R"({"items":{"prose":"Ship the fix."}})", R"({"sectionStatus":"done","items":{"statement":"Ship the fix."}})"},
      {"step", "goal", R"({"sectionStatus":"in-progress","items":{"prose":"x"}})",
       R"({"sectionStatus":"in-progress","items":{"statement":"x"}})"},
      // The prose wins over a body beside it, and a different body is kept after it.
      {"step", "goal", R"({"items":{"prose":"from prose"},"body":"from body"})",
       R"({"sectionStatus":"done","items":{"statement":"from prose\n\nfrom body"}})"},
      {"step", "goal", R"({"items":{"prose":"same"},"body":" same\n"})", R"({"sectionStatus":"done","items":{"statement":"same"}})"},
      // Nothing structured comes out of the text: the prose stays.
      {"feature", "background", R"({"items":{"prose":"A paragraph, no bullets."}})",
       R"({"sectionStatus":"done","items":{"prose":"A paragraph, no bullets."}})"},
      // Item members the parse did not produce, and further section keys, stay.
      {"feature", "background", R"({"note":"n","items":{"prose":"- one\n- two","whyNow":"now"}})",
       R"({"sectionStatus":"done","items":{"bullets":["one","two"],"whyNow":"now"},"note":"n"})"},
      // A legacy-body slot is converted from its body.
      {"feature", "background", R"({"body":"- a","format":"markdown"})", R"({"sectionStatus":"done","items":{"bullets":["a"]}})"},
      {"step", "scope", R"({"body":""})", R"({"sectionStatus":"not-applicable","items":{}})"},
  };
  for (const auto& c : cases) {
    Json in = Json::parse(c.in);
    // Comparing the dumped text also pins the member order: sectionStatus, items, then further
    // keys such as "note".
    EXPECT_EQ(wi::migrate_section(in, c.kind, c.id).dump(), c.out) << c.kind << "/" << c.id << " " << c.in;
  }
}

// Three slots need work, one in the feature and two in the step, so three changes are expected,
// with the draft folder before steps.
TEST(WorkflowItemsMigrate, FiltersAndOneChangePerSlot) {
  ItemsRoot r;
  const std::string step =
      R"({"kind":"step","stepId":"S-VORN-0001","schemaVersion":4,"sections":{"goal":{"items":{"prose":"Goal text"}},)"
      R"("scope":{"body":"- in a"}}})";
  r.put("docs/.vorn/steps/S-VORN-0001-a.json", step);
  r.put("docs/.vorn/draft/F-VORN-0001-a.json",
        R"({"kind":"feature","featureId":"F-VORN-0001","sections":{"background":{"body":"- b"}}})");

  auto all = wi::items_migrate(r.dir, std::nullopt, std::nullopt);
  // An ASSERT, as is the size check after it, because the following lines index into the list.
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].writes[0].path, "docs/.vorn/draft/F-VORN-0001-a.json");
  // Two slots of one document: two changes of the same file, each from the file on disk.
  EXPECT_EQ((*all)[1].writes[0].path, "docs/.vorn/steps/S-VORN-0001-a.json");
  EXPECT_EQ((*all)[2].writes[0].path, "docs/.vorn/steps/S-VORN-0001-a.json");
  EXPECT_EQ(section_of((*all)[1], "goal")["items"].dump(), R"({"statement":"Goal text"})");
  // The change for scope still holds the goal's old prose, which shows that a change converts its
  // own slot and no other.
  EXPECT_EQ(section_of((*all)[2], "goal")["items"].dump(), R"({"prose":"Goal text"})");
  EXPECT_EQ(section_of((*all)[2], "scope")["items"]["inScope"].dump(), R"(["in a"])");
  for (const auto& c : *all) {
    EXPECT_EQ(c.action, "workflow.items-migrate");
    EXPECT_EQ(c.schema, "vorn-workflow-write/v1");
  }

  // Filtering selects changes without altering them: the content equals that of the third change
  // in the full run.
  auto by_id = wi::items_migrate(r.dir, std::string("S-VORN-0001"), std::string("scope"));
  ASSERT_TRUE(by_id.ok());
  ASSERT_EQ(by_id->size(), 1u);
  EXPECT_EQ(by_id->front().writes[0].content, (*all)[2].writes[0].content);

  // An id that matches no document gives an empty list, not an error.
  auto none = wi::items_migrate(r.dir, std::string("S-VORN-0404"), std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Without a document id the section filter applies to the whole tree. Only the feature has a
  // background section, so one change remains.
  auto by_section = wi::items_migrate(r.dir, std::nullopt, std::string("background"));
  ASSERT_TRUE(by_section.ok());
  EXPECT_EQ(by_section->size(), 1u);
}

// The slot is found by reading the file, but its document is then looked up by the id from its
// content. S-VORN-0002-a.json holds S-VORN-0009, that lookup fails, and the whole run fails with
// it although the other step is fine.
TEST(WorkflowItemsMigrate, DocumentThatCannotBeFoundAgain) {
  ItemsRoot r;
  r.put("docs/.vorn/steps/S-VORN-0001-a.json", R"({"kind":"step","stepId":"S-VORN-0001","sections":{"goal":{"body":"g"}}})");
  // The file name does not begin with the id it holds.
  r.put("docs/.vorn/steps/S-VORN-0002-a.json", R"({"kind":"step","stepId":"S-VORN-0009","sections":{"goal":{"body":"g"}}})");
  auto all = wi::items_migrate(r.dir, std::nullopt, std::nullopt);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error(), "document not found: S-VORN-0009");
  // A filter that skips the slot never loads it.
  auto one = wi::items_migrate(r.dir, std::string("S-VORN-0001"), std::nullopt);
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(one->size(), 1u);

  // Without a stepId the lookup uses an empty id, so the message ends right after the colon and
  // space.
  ItemsRoot anon;
  anon.put("docs/.vorn/steps/S-VORN-0003-a.json", R"({"kind":"step","sections":{"goal":{"body":"g"}}})");
  EXPECT_EQ(wi::items_migrate(anon.dir, std::nullopt, std::nullopt).error(), "document not found: ");
}
