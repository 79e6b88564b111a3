/*
 * Checks the repair that turns ".md" links in workflow JSON files into ".json" links. The first
 * test covers the text rewrite alone, and the rest run the report on a temporary project. The
 * normal path has two stages: a dry run gives one proposal with a confirmation token for each
 * file, and an apply run takes one such token and writes that file. Results have two layers, a
 * report to print and an optional failure, so a run that fails can still carry a report.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/workflow/href.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace wh = vorn::workflow_href;

namespace {
// Creates the two folders that the tests fill, draft and steps. dir is initialised from tmp and so
// has to follow it.
struct HrefRoot {
  vorn::test::TempDir tmp{"vorn-href"};
  std::filesystem::path dir = tmp.path();
  HrefRoot() {
    std::filesystem::create_directories(dir / "docs/.vorn/steps");
    std::filesystem::create_directories(dir / "docs/.vorn/draft");
  }
};
}  // namespace

// The rewrite works on text and does not parse and print the document again, so layout outside a
// changed member survives. A changed member gets the fixed form "href": "..." even if its colon
// stood on a line of its own, while a member that needs no change keeps its spacing, as
// "href":"b.json" does in the last row.
TEST(WorkflowHref, RewriteTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"href": "../draft/F-VORN-0001-a.md"})", R"({"href": "../draft/F-VORN-0001-a.json"})"},
      // The member takes the template's spacing; the text around it is untouched.
      {"{ \"href\"  :\"a.md\" ,\n  \"x\":1}", "{ \"href\": \"a.json\" ,\n  \"x\":1}"},
      {"{\"href\"\n:\n\"a.md\"}", "{\"href\": \"a.json\"}"},
      // Every ".md" of the value, also inside a folder name.
      {R"({"href": "notes.md/F-VORN-0001.md"})", R"({"href": "notes.json/F-VORN-0001.json"})"},
      // Not taken: an anchor or query after the suffix, capitals, a bare suffix, other keys.
      {R"({"href": "a.md#top"})", R"({"href": "a.md#top"})"},
      {R"({"href": "a.md?x=1"})", R"({"href": "a.md?x=1"})"},
      {R"({"href": "A.MD"})", R"({"href": "A.MD"})"},
      {R"({"href": ".md"})", R"({"href": ".md"})"},
      {R"({"link": "a.md", "Href": "b.md"})", R"({"link": "a.md", "Href": "b.md"})"},
      {R"({"href": "a.json"})", R"({"href": "a.json"})"},
      // Several members, left to right.
      {R"([{"href":"a.md"},{"href":"b.json"},{"href":"c.md"}])",
       R"([{"href": "a.json"},{"href":"b.json"},{"href": "c.json"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(wh::fix_md_hrefs(c.in), c.out) << c.in;
}

// Two of the files qualify. S-VORN-0002 is visited but already links to ".json" and so gives no
// proposal, and the others are left out by their name or their folder although their text would
// match.
TEST(WorkflowHref, ChangesPerFileAndWhatIsVisited) {
  HrefRoot r;
  r.tmp.write("docs/.vorn/draft/F-VORN-0001-a.json", R"({"href": "x.md"})");
  r.tmp.write("docs/.vorn/steps/S-VORN-0001-a.json", "{\n  \"sourceFeature\": {\"href\" : \"../draft/F-VORN-0001-a.md\"}\n}");
  r.tmp.write("docs/.vorn/steps/S-VORN-0002-a.json", R"({"href": "ok.json"})");
  r.tmp.write("docs/.vorn/steps/S-VORN-0003-a.md", R"({"href": "x.md"})");       // Markdown: never read
  r.tmp.write("docs/.vorn/steps/S-VORN-0004-a.JSON", R"({"href": "x.md"})");     // extension is case-sensitive
  r.tmp.write("docs/.vorn/steps/.json", R"({"href": "x.md"})");                  // no extension
  r.tmp.write("docs/.vorn/steps/Archive/S-VORN-0005-a.json", R"({"href": "x.md"})");  // subfolder
  auto dry = wh::href_fix_report(r.dir, false, std::nullopt);
  ASSERT_TRUE(dry.ok()) << dry.error();
  const Json proposals = dry->report["proposals"];
  // Has to stop the test on a mismatch, because proposals is const and indexing a const JSON array
  // past its end is undefined.
  ASSERT_EQ(proposals.size(), 2u) << dry->report.dump();
  // Draft first, then steps.
  EXPECT_EQ(proposals[0]["operations"].dump(), R"([{"op":"write","path":"docs/.vorn/draft/F-VORN-0001-a.json"}])");
  EXPECT_EQ(proposals[1]["operations"].dump(), R"([{"op":"write","path":"docs/.vorn/steps/S-VORN-0001-a.json"}])");
  for (const auto& c : proposals) {
    EXPECT_EQ(c["action"], "workflow.href-fix");
    EXPECT_EQ(c["schema"], "vorn-workflow-write/v1");
    // The note names the file of its own proposal, so one change can be rolled back without the
    // other.
    EXPECT_EQ(c["rollbackNote"], "git checkout -- " + c["operations"][0]["path"].get<std::string>());
  }
  // Tokens belong to single changes, so confirming the draft file does not confirm the step file.
  EXPECT_NE(proposals[0]["confirmationToken"], proposals[1]["confirmationToken"]);
  // Each change, applied with its token, writes its file's rewritten text; the files not
  // visited keep theirs.
  for (const auto& c : proposals) {
    // Both tokens come from the one dry run above, so the second has to stay valid after the first
    // file has been written. In the first pass one proposal of two is confirmed, and that already
    // counts as a run without failure.
    auto run = wh::href_fix_report(r.dir, true, c["confirmationToken"].get<std::string>());
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_FALSE(run->failure) << run->report.dump();
  }
  EXPECT_EQ(r.tmp.read("docs/.vorn/draft/F-VORN-0001-a.json"), R"({"href": "x.json"})");
  EXPECT_EQ(r.tmp.read("docs/.vorn/steps/S-VORN-0001-a.json"),
            "{\n  \"sourceFeature\": {\"href\": \"../draft/F-VORN-0001-a.json\"}\n}");
  for (const char* kept : {"docs/.vorn/steps/S-VORN-0003-a.md", "docs/.vorn/steps/S-VORN-0004-a.JSON",
                           "docs/.vorn/steps/.json", "docs/.vorn/steps/Archive/S-VORN-0005-a.json"})
    EXPECT_EQ(r.tmp.read(kept), R"({"href": "x.md"})") << kept;
}

// Covers the three shapes of the report: nothing to change, a dry run with proposals, and an apply
// run with results.
TEST(WorkflowHref, ReportForms) {
  HrefRoot empty;
  // Without docs there are no folders to scan, which counts as nothing found and not as an error,
  // in either mode.
  std::filesystem::remove_all(empty.dir / "docs");
  for (bool apply : {false, true}) {
    Json r = wh::href_fix_report(empty.dir, apply, std::nullopt)->report;
    EXPECT_EQ(r.dump(), R"({"report":"workflow-href-fix","status":"ok","changes":0,"message":"no .md href found"})");
  }

  HrefRoot r;
  r.tmp.write("docs/.vorn/steps/S-VORN-0001-a.json", R"({"href": "a.md"})");
  // A token given to a dry run changes nothing: the mode stays "dry-run" and the file is not
  // written.
  Json dry = wh::href_fix_report(r.dir, false, std::string("ignored"))->report;
  EXPECT_EQ(dry["mode"], "dry-run");
  EXPECT_EQ(dry["changes"], 1);
  ASSERT_EQ(dry["proposals"].size(), 1u);
  const std::string token = dry["proposals"][0]["confirmationToken"].get<std::string>();

  // An apply run without a token is refused for each change, yet the report's status stays "ok".
  // The refusal shows in the result's blockedReason and in failure, so a caller must look at
  // failure and not at status.
  auto blocked_run = wh::href_fix_report(r.dir, true, std::nullopt);
  ASSERT_TRUE(blocked_run.ok()) << blocked_run.error();
  const auto& blocked = *blocked_run;
  EXPECT_EQ(blocked.report["status"], "ok");
  EXPECT_EQ(blocked.report["mode"], "apply");
  EXPECT_EQ(blocked.report["results"][0]["blockedReason"], "blocked-with-reason(confirmation-mismatch)");
  // Nothing applied: the run fails with the refusal.
  ASSERT_TRUE(blocked.failure);
  EXPECT_EQ(blocked.failure->message, "[vorn-workflow] blocked-with-reason(confirmation-mismatch)");

  // The file has not changed since the dry run, so the token from that run still matches.
  auto applied_run = wh::href_fix_report(r.dir, true, token);
  ASSERT_TRUE(applied_run.ok()) << applied_run.error();
  const auto& applied = *applied_run;
  EXPECT_EQ(applied.report["results"][0]["result"], "applied");
  EXPECT_FALSE(applied.failure);
  EXPECT_EQ(vorn::test::slurp(r.dir / "docs/.vorn/steps/S-VORN-0001-a.json"), R"({"href": "a.json"})");
  // Once applied, the repair finds nothing more to do, so it can be run again without effect.
  EXPECT_EQ(wh::href_fix_report(r.dir, false, std::nullopt)->report["changes"], 0);
}

// One bad file discards the whole run: the valid draft file has a link to repair, but the report
// carries the error and no proposals. run.ok() is still true, because the outcome is passed on as
// a report with a failure beside it.
TEST(WorkflowHref, UnreadableFileFailsTheWholeRun) {
  HrefRoot r;
  r.tmp.write("docs/.vorn/draft/F-VORN-0001-a.json", R"({"href": "a.md"})");
  r.tmp.write("docs/.vorn/steps/S-VORN-0001-a.json", std::string("{\"href\": \"\xff.md\"}"));
  auto run = wh::href_fix_report(r.dir, false, std::nullopt);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_TRUE(run->failure);
  EXPECT_EQ(run->failure->message, "[vorn-workflow] stream did not contain valid UTF-8");
  EXPECT_EQ(run->report.dump(),
            R"({"report":"workflow-href-fix","status":"fail","error":"stream did not contain valid UTF-8"})");

  // A directory named like a document is a read failure too.
  HrefRoot d;
  std::filesystem::create_directories(d.dir / "docs/.vorn/steps/S-VORN-0002-a.json");
  auto dir_run = wh::href_fix_report(d.dir, false, std::nullopt);
  ASSERT_TRUE(dir_run.ok()) << dir_run.error();
  EXPECT_EQ(dir_run->report["status"], "fail");
  EXPECT_TRUE(dir_run->failure);
}

// No process writes to this pipe, so a plain blocking open would wait forever. It is passed over
// and the run ends with status "ok", unlike a directory with such a name, which fails the run.
TEST(WorkflowHref, FifoDoesNotHang) {
  HrefRoot r;
  ASSERT_EQ(::mkfifo((r.dir / "docs/.vorn/steps/S-VORN-0001-a.json").c_str(), 0600), 0);
  auto run = wh::href_fix_report(r.dir, false, std::nullopt);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->report["status"], "ok");
  EXPECT_EQ(run->report["changes"], 0);
}
