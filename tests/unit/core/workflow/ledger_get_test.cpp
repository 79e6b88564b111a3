// Document meta and section queries, selective section reading, document discovery.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "core/regex.hpp"
#include "core/workflow/doc.hpp"
#include "core/workflow/ledger.hpp"
#include "core/workflow/selective_parse.hpp"
#include "core/workspace.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vorn;
namespace wd = vorn::workflow_doc;

// Both ids are asked in an empty project, one of the usual shape and one with a foreign prefix,
// and both come back as an ordinary not-found report, so value() finds a report and no error here.
TEST(WorkflowLedgerGet, NotFoundForMissingAndForeignIds) {
  vorn::test::TempDir t{"vorn-ledger-get"};
  for (const char* id : {"F-VORN-0042", "X-1"}) {
    EXPECT_EQ(dump_compact(workflow_ledger::get_meta(t.path(), id).value()),
              std::string(R"({"report":"workflow-get","status":"not-found","id":")") + id + "\"}");
  }
  EXPECT_EQ(dump_compact(workflow_ledger::get_section(t.path(), "S-VORN-0001", "goal").value()),
            R"({"report":"workflow-get-section","status":"not-found","id":"S-VORN-0001","section":"goal"})");
}

TEST(WorkflowLedgerGet, JsonDocumentDropsSectionsAndCarriesItsLedgerEntry) {
  vorn::test::TempDir t{"vorn-ledger-get"};
  t.write("docs/.vorn/steps/S-VORN-0001-a.json", R"({"A": 1, "sections": {}, "B": 2, "C": 3})");
  Json r = workflow_ledger::get_meta(t.path(), "S-VORN-0001").value();
  // Dropping sections does not shift the rest down: the last member C moves into the free place,
  // so A, sections, B, C becomes A, C, B.
  EXPECT_EQ(dump_compact(r["document"]), R"({"A":1,"C":3,"B":2})");
  EXPECT_EQ(r["ledger"], nullptr);
  EXPECT_EQ(r["path"], "docs/.vorn/steps/S-VORN-0001-a.json");
  // The document declares neither kind nor status, so the entry returned below comes from the
  // stored ledger file. Before that file exists the same query gives ledger as null, not as an
  // absent member.
  t.write("docs/.vorn/workflow-ledger.json", R"({"entries": {"S-VORN-0001": {"kind": "step", "status": "x"}}})");
  r = workflow_ledger::get_meta(t.path(), "S-VORN-0001").value();
  EXPECT_EQ(dump_compact(r["ledger"]), R"({"kind":"step","status":"x"})");
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"report", "status", "id", "path", "document", "ledger"}));
  // A file that is not JSON is still found through the id in its name; the query succeeds with an
  // empty object as document instead of failing.
  t.write("docs/.vorn/steps/S-VORN-0001-a.json", "{not json");
  EXPECT_EQ(workflow_ledger::get_meta(t.path(), "S-VORN-0001").value()["document"], Json::object());
}

TEST(WorkflowLedgerGet, MarkdownDocument) {
  vorn::test::TempDir t{"vorn-ledger-get"};
  // The file name says 0003 and the bullet says 0004. The lookup goes by the name, but the
  // reported id is the declared one, so the answer's id can differ from the id asked for.
  t.write("docs/.vorn/draft/F-VORN-0003-login.md", "# Login flow\n- `featureId`: `F-VORN-0004`\n- `status`: ready\n");
  Json r = workflow_ledger::get_meta(t.path(), "F-VORN-0003").value();
  EXPECT_EQ(dump_compact(r),
            R"({"report":"workflow-get","status":"ok","id":"F-VORN-0004","path":"docs/.vorn/draft/F-VORN-0003-login.md","document":{"kind":"feature","status":"ready","title":"Login flow","format":"markdown"}})");
  // Without a space after # the line is no heading, so title is null. With no bullets left, status
  // falls back to unknown and the id to the one in the file name.
  t.write("docs/.vorn/draft/F-VORN-0003-login.md", "#Login\n");
  r = workflow_ledger::get_meta(t.path(), "F-VORN-0003").value();
  EXPECT_EQ(r["document"]["title"], nullptr);
  EXPECT_EQ(r["document"]["status"], "unknown");
  EXPECT_EQ(r["id"], "F-VORN-0003");
}

TEST(WorkflowLedgerGet, SectionSelectiveFullParseAndAbsent) {
  vorn::test::TempDir t{"vorn-ledger-get"};
  // The text value holds both a closing brace and an escaped quote, so a scan that counted braces
  // without tracking strings and escapes would end the section too early.
  t.write("docs/.vorn/steps/S-VORN-0001-a.json",
          R"({"kind": "step", "sections": {"goal": {"sectionStatus": "done", "items": {"text": "a } and \" }"}},
              "scope": null}})");
  Json r = workflow_ledger::get_section(t.path(), "S-VORN-0001", "goal").value();
  EXPECT_EQ(r["parseMode"], "selective");
  EXPECT_EQ(r["section"]["items"]["text"], "a } and \" }");
  // A null section gives nothing from extract_section_text (see the null case in
  // WorkflowSelectiveParse), yet the slot exists, so the answer is ok with a null section and
  // carries no parseMode. An absent slot, as inputs below, is not-found with a message.
  r = workflow_ledger::get_section(t.path(), "S-VORN-0001", "scope").value();
  EXPECT_EQ(dump_compact(r), R"({"report":"workflow-get-section","status":"ok","id":"S-VORN-0001","sectionId":"scope","section":null})");
  r = workflow_ledger::get_section(t.path(), "S-VORN-0001", "inputs").value();
  EXPECT_EQ(dump_compact(r),
            R"({"report":"workflow-get-section","status":"not-found","id":"S-VORN-0001","section":"inputs","message":"section slot not in document"})");
}

TEST(WorkflowLedgerGet, SectionOnlyAnswersAsMemberOfTopLevelSections) {
  vorn::test::TempDir t{"vorn-ledger-get"};
  // "scope" appears first as a key inside goal and as a string value; only the real
  // section may answer.
  t.write("docs/.vorn/steps/S-VORN-0001-a.json",
          R"({"title": "sections", "sections": {"goal": {"items": {"scope": {"wrong": true}, "list": ["scope"]}},
              "scope": {"sectionStatus": "done", "items": {"right": true}}}})");
  // A search for the first quoted scope would land inside goal and return the wrong object; the
  // answer has to come from the second member of the top-level sections, and still by the
  // selective way.
  Json r = workflow_ledger::get_section(t.path(), "S-VORN-0001", "scope").value();
  EXPECT_EQ(r["section"]["items"]["right"], true);
  EXPECT_EQ(r["parseMode"], "selective");
}

TEST(WorkflowSelectiveParse, Cases) {
  struct Case {
    const char* name;
    const char* text;
    const char* id;
    const char* want;  // compact JSON, or nullptr for nothing
  };
  // A result is given only for an object value directly under the top-level sections. Null, arrays
  // and cut-off text yield nothing, just like an absent id, so a caller cannot tell these apart.
  // With a repeated id the last value counts, so goal gives {"a":2}.
  const Case cases[] = {
      {"plain", R"({"sections":{"goal":{"a":1},"scope":{"b":2}}})", "scope", R"({"b":2})"},
      {"spacing", "{\"sections\" : {\"goal\"  :\n\n  {\"a\" : [1, {\"x\": \"}\"}]}}}", "goal", R"({"a":[1,{"x":"}"}]})"},
      {"escaped quote", R"({"sections":{"goal":{"t":"\"}"}}})", "goal", R"({"t":"\"}"})"},
      {"null section", R"({"sections":{"goal":null}})", "goal", nullptr},
      {"array section", R"({"sections":{"goal":[1]}})", "goal", nullptr},
      {"absent", R"({"sections":{"goal":{}}, "note": "scope"})", "scope", nullptr},
      {"nested key", R"({"sections":{"goal":{"scope":{"x":1}}}})", "scope", nullptr},
      {"sections not top level", R"({"x":{"sections":{"goal":{"a":1}}}})", "goal", nullptr},
      {"id sections", R"({"sections":{"goal":{"a":1}}})", "sections", nullptr},
      {"truncated", R"({"sections":{"goal":{"a":1)", "goal", nullptr},
      {"not json", "hello", "goal", nullptr},
      {"last duplicate wins", R"({"sections":{"goal":{"a":1},"goal":{"a":2}}})", "goal", R"({"a":2})"},
  };
  for (const auto& c : cases) {
    auto got = workflow_selective_parse::extract_section_text(c.text, c.id);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(dump_compact(*got), c.want) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name;
    }
  }
}

TEST(WorkflowDoc, ClassifyBasename) {
  EXPECT_EQ(wd::classify_basename("F-VORN-0007-login.md"), wd::DocKind::Feature);
  EXPECT_EQ(wd::classify_basename("S-VORN-0003-x.json"), wd::DocKind::Step);
  for (const char* name : {"F-VORN-0007-login.MD", "f-vorn-0007.json", "F-VORN-.md", "F-VORN-0007-login.txt"})
    EXPECT_EQ(wd::classify_basename(name), std::nullopt) << name;
  // Judged by its ends or by the patterns, a name gets the patterns' answer.
  const auto feature = regex::Regex::must(R"(^F-VORN-.+\.(md|json)$)");
  const auto step = regex::Regex::must(R"(^S-VORN-.+\.(md|json)$)");
  // F-VORN-.json has both ends of a valid name with nothing between them, while S-VORN-.md.md
  // matches because its first .md serves as the middle. Line breaks, controls and invalid UTF-8
  // check that a test of the ends treats odd characters as the pattern's dot does.
  for (const std::string name :
       {"F-VORN-x.md", "F-VORN-.json", "F-VORN-x.json", "S-VORN-.md.md", "S-VORN-0001.json.md", "F-VORN-x.jso",
        "F-VORN-x.md ", " F-VORN-x.md", "F-VORN-\n.md", "F-VORN-a\nb.json", "F-VORN-\xC3\xA9.md", "S-VORN-\xFF.md",
        "F-VORN-\t.md", "S-VORN-\x7F.json", "F-VORN-md", "F-VORN-.", "", "F-VORN-x.json\n", "S-VORN-1-\xE2\x80\xA8.md"}) {
    const auto want = feature.is_match(name) ? std::optional(wd::DocKind::Feature)
                      : step.is_match(name)  ? std::optional(wd::DocKind::Step)
                                             : std::nullopt;
    EXPECT_EQ(wd::classify_basename(name), want) << name;
  }
}

TEST(WorkflowDoc, ExtractStatus) {
  EXPECT_EQ(wd::extract_status("- `status`: ` draft `"), "draft");
  EXPECT_EQ(wd::extract_status("text - `status`:\n`ready`"), "ready");
  EXPECT_EQ(wd::extract_status("- `status`: `a`\n- `status`: `b`"), "a");
  // A value of blanks is found and trimmed to the empty string, which differs from nullopt, the
  // answer when no backquoted value is there.
  EXPECT_EQ(wd::extract_status("- `status`: `   `"), "");
  EXPECT_EQ(wd::extract_status("- `status`: draft"), std::nullopt);
}

TEST(WorkflowDoc, ListDirDocsShadowsMarkdownAndSortsByBytes) {
  vorn::test::TempDir t{"vorn-ledger-get"};
  // The two login files share a stem, so the JSON one stands for both in the list.
  t.write("d/F-VORN-0007-login.md", "- `status`: `draft`");
  t.write("d/F-VORN-0007-login.json", R"({"status": "ready"})");
  t.write("d/F-VORN-0010-b.json", R"({"status": 3})");
  t.write("d/F-VORN-0002-a.json", "{broken");
  // In byte order '-' (0x2D) comes before '.' (0x2E), so F-VORN-0002-a.json is listed ahead of
  // F-VORN-0002.json. The broken JSON above is listed too: bad content does not drop a name.
  t.write("d/F-VORN-0002.json", "{}");
  t.write("d/S-VORN-0003-x.json", "{}");
  fs::create_directories(t.path() / "d/F-VORN-0011-dir.json");
  workspace::LocalFs local;
  auto docs = wd::list_dir_doc_names(local, t.path(), t.path() / "d", wd::DocKind::Feature).value();
  std::vector<std::string> names;
  for (const auto& d : docs) names.push_back(d.basename);
  EXPECT_EQ(names, (std::vector<std::string>{"F-VORN-0002-a.json", "F-VORN-0002.json", "F-VORN-0007-login.json",
                                             "F-VORN-0010-b.json"}));
  EXPECT_EQ(docs[2].rel_path, "d/F-VORN-0007-login.json");
  EXPECT_TRUE(wd::list_dir_doc_names(local, t.path(), t.path() / "missing", wd::DocKind::Step).value().empty());
}

TEST(WorkflowDoc, IdFromBasename) {
  namespace wl = vorn::workflow_ledger;
  EXPECT_EQ(wl::id_from_basename("S-VORN-0001-login.json"), "S-VORN-0001");
  EXPECT_EQ(wl::id_from_basename("S-VORN-0001-2-x.json"), "S-VORN-0001-2");
  // The whole run of digits after the dash belongs to the id, so a year at the start of a title is
  // taken as a sub-number.
  EXPECT_EQ(wl::id_from_basename("S-VORN-0001-2026-x.json"), "S-VORN-0001-2026");
  EXPECT_EQ(wl::id_from_basename("S-VORN-001-x.json"), std::nullopt);
  EXPECT_EQ(wl::id_from_basename("X-VORN-0001.json"), std::nullopt);
  // The number of a sub-Step only where a digit follows the "-"; the id ends where the
  // digits do, whatever follows.
  EXPECT_EQ(wl::id_from_basename("F-VORN-0001"), "F-VORN-0001");
  EXPECT_EQ(wl::id_from_basename("F-VORN-0001-"), "F-VORN-0001");
  EXPECT_EQ(wl::id_from_basename("F-VORN-0001--2.json"), "F-VORN-0001");
  // Four digits are taken for the main number; the fifth is left out rather than making the name
  // invalid.
  EXPECT_EQ(wl::id_from_basename("S-VORN-00012.json"), "S-VORN-0001");
  EXPECT_EQ(wl::id_from_basename("S-VORN-0001-7"), "S-VORN-0001-7");
  EXPECT_EQ(wl::id_from_basename("S-VORN-0001-7x.md"), "S-VORN-0001-7");
  EXPECT_EQ(wl::id_from_basename("S-VORN-0a01.json"), std::nullopt);
  EXPECT_EQ(wl::id_from_basename("s-VORN-0001.json"), std::nullopt);
  EXPECT_EQ(wl::id_from_basename("S-vorn-0001.json"), std::nullopt);
  EXPECT_EQ(wl::id_from_basename(" S-VORN-0001.json"), std::nullopt);
}

TEST(WorkflowDoc, MarkdownBeatsNothingButJsonWinsForOneId) {
  vorn::test::TempDir t{"vorn-ledger-get"};
  // Here the stems differ, a and b, and the two files meet through the id in their names; JSON
  // wins for that id. The 01 file has too few digits to give an id, so it adds no entry.
  t.write("docs/.vorn/draft/F-VORN-0001-a.md", "x");
  t.write("docs/.vorn/draft/F-VORN-0001-b.json", "{}");
  t.write("docs/.vorn/draft/F-VORN-01-short.json", "{}");
  auto map = vorn::workflow_ledger::collect_document_paths(t.path()).value();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("F-VORN-0001"), t.path() / "docs/.vorn/draft/F-VORN-0001-b.json");
}

TEST(WorkflowLedgerGet, MarkdownSectionGoesThroughTheParser) {
  vorn::test::TempDir t{"vorn-ledger-get"};
  // This section comes from parsing Markdown, so the answer has no parseMode; the tests above see
  // that member on sections cut from JSON text.
  t.write("docs/.vorn/steps/S-VORN-0002-md.md",
          "# Markdown step\n- `stepId`: `S-VORN-0002`\n- `status`: `draft`\n\n## Goal\nShip the login form.\n");
  Json r = workflow_ledger::get_section(t.path(), "S-VORN-0002", "goal").value();
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(r["sectionId"], "goal");
  EXPECT_TRUE(r["section"].is_object());
  EXPECT_FALSE(r.contains("parseMode"));
  // A heading text is no section id.
  EXPECT_EQ(dump_compact(workflow_ledger::get_section(t.path(), "S-VORN-0002", "Goal").value()),
            R"({"report":"workflow-get-section","status":"not-found","id":"S-VORN-0002","section":"Goal"})");
}
