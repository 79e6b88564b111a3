/*
 * Runs "workflow href fix" and "workflow items migrate" through the built binary on scratch copies
 * of the repair fixtures, and checks the exit status, the output and the files left behind. To
 * apply a change, a test makes a dry run, takes the confirmation token of one proposal and passes
 * it back with --apply --confirm; a token stops matching once the file has been edited. Proposals
 * are picked by position, with the Feature ahead of the step. The audit log shows that something
 * was really changed, whereas the ledger is refreshed even by an applying run whose changes were
 * all blocked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// These paths are relative to the root and are also compared with the targetPaths of the reports,
// so they must be spelled just as the commands print them.
const char* kFeature = "docs/.vorn/draft/F-VORN-0001-alpha.json";
const char* kStepOne = "docs/.vorn/steps/S-VORN-0001-one.json";
const char* kLedger = "docs/.vorn/workflow-ledger.json";
const char* kAudit = "docs/.vorn/audit.jsonl";

// The contents of the fixture folder land directly in the scratch root, so each test edits its own
// copy.
void copy_fixture(const TempDir& t, const std::string& name) {
  fs::copy(fs::path(VORN_FIXTURES) / "repair" / name, t.path(), fs::copy_options::recursive);
}

bool has(const TempDir& t, const std::string& rel) { return fs::exists(t.path() / rel); }

// The pretty JSON documents printed one after another.
std::vector<Json> documents(const std::string& out) {
  // A pretty-printed document ends with a brace in the first column, and nested braces are
  // indented, so "\n}\n" marks only the end of a document. For "{\n  \"a\": 1\n}\n" the match is
  // at 10: substr(0, 12) takes the text up to the brace, and the next search starts at 13. Output
  // that does not end this way is not returned, which is why callers check the number of documents
  // first.
  std::vector<Json> docs;
  size_t start = 0;
  for (size_t end; (end = out.find("\n}\n", start)) != std::string::npos; start = end + 3)
    docs.push_back(Json::parse(out.substr(start, end + 2 - start)));
  return docs;
}

// `extra` is appended after the root, so one helper serves both dry runs and applying runs.
std::vector<std::string> href_fix(const std::string& root, std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"workflow", "href", "fix", "--root", root};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

std::vector<std::string> items_migrate(const std::string& root, std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"workflow", "items", "migrate", "--root", root};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

}  // namespace

TEST(WorkflowHrefE2e, DryRunShowsOneProposalPerFileAndWritesNothing) {
  TempDir t;
  copy_fixture(t, "href");
  const std::string before = t.read(kStepOne);
  auto r = run_vorn(href_fix(t.path().string()));
  ASSERT_EQ(r.status, 0) << r.err;
  Json report = Json::parse(r.out);
  EXPECT_EQ(report["report"], "workflow-href-fix");
  EXPECT_EQ(report["mode"], "dry-run");
  // The checks below index into the proposals, so a wrong count has to stop the test here.
  ASSERT_EQ(report["changes"], 2);
  EXPECT_EQ(report["proposals"][0]["targetPaths"][0], kFeature);
  EXPECT_EQ(report["proposals"][1]["targetPaths"][0], kStepOne);
  // Each file has its own token, so confirming one change cannot confirm the other.
  EXPECT_NE(report["proposals"][0]["confirmationToken"], report["proposals"][1]["confirmationToken"]);
  const std::string diff = report["proposals"][0]["unifiedDiff"].get<std::string>();
  // The added line keeps the file's own one-line layout of the object, which shows that the text
  // is patched in place and not printed anew.
  EXPECT_NE(diff.find("+          {\"stepId\": \"S-VORN-0001\", \"href\": \"../steps/S-VORN-0001-one.json\"},"),
            std::string::npos)
      << diff;
  EXPECT_EQ(t.read(kStepOne), before);
  EXPECT_FALSE(has(t, kLedger));
  EXPECT_FALSE(has(t, kAudit));
}

TEST(WorkflowHrefE2e, ApplyWithoutTokenBlocksEveryChangeAndFails) {
  TempDir t;
  copy_fixture(t, "href");
  const std::string before = t.read(kStepOne);
  // A missing token is handled like a wrong one: each change is reported as blocked, and the run
  // fails because none was applied.
  auto r = run_vorn(href_fix(t.path().string(), {"--apply"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[vorn-workflow] blocked-with-reason(confirmation-mismatch)\n");
  Json report = Json::parse(r.out);  // the results are printed before the failure
  EXPECT_EQ(report["mode"], "apply");
  ASSERT_EQ(report["results"].size(), 2u);
  for (const auto& res : report["results"]) EXPECT_EQ(res["blockedReason"], "blocked-with-reason(confirmation-mismatch)");
  EXPECT_EQ(t.read(kStepOne), before);
  EXPECT_FALSE(has(t, kAudit));
  EXPECT_TRUE(has(t, kLedger));  // the ledger refresh runs after every applying run
}

TEST(WorkflowHrefE2e, StaleTokenIsRefused) {
  TempDir t;
  copy_fixture(t, "href");
  const std::string root = t.path().string();
  Json dry = Json::parse(run_vorn(href_fix(root)).out);
  const std::string token = dry["proposals"][1]["confirmationToken"].get<std::string>();
  // The file changes between the dry run and the apply.
  std::string edited = t.read(kStepOne);
  // The edit leaves the href alone, yet the token is refused, so it covers more than the value
  // being repaired. The fixture must contain "One" in quotes; otherwise find returns npos and
  // replace throws.
  edited.replace(edited.find("\"One\""), 5, "\"Uno\"");
  t.write(kStepOne, edited);
  auto r = run_vorn(href_fix(root, {"--apply", "--confirm", token}));
  EXPECT_EQ(r.status, 1);
  Json report = Json::parse(r.out);
  EXPECT_EQ(report["results"][1]["blockedReason"], "blocked-with-reason(confirmation-mismatch)");
  // The file must still hold the edited text: a refused run neither applies the fix nor restores
  // what the dry run saw.
  EXPECT_EQ(t.read(kStepOne), edited);
}

TEST(WorkflowHrefE2e, AppliesTheFileWhoseTokenIsGiven) {
  TempDir t;
  copy_fixture(t, "href");
  const std::string root = t.path().string();
  Json dry = Json::parse(run_vorn(href_fix(root)).out);
  const std::string token = dry["proposals"][1]["confirmationToken"].get<std::string>();
  const std::string feature_before = t.read(kFeature);
  auto r = run_vorn(href_fix(root, {"--apply", "--confirm", token}));
  // One applied change is enough for exit 0, although the other is blocked for want of its own
  // token. Only a run that applies nothing, as in the two tests above, fails.
  ASSERT_EQ(r.status, 0) << r.err;
  Json report = Json::parse(r.out);
  EXPECT_EQ(report["status"], "ok");
  EXPECT_EQ(report["results"][0]["result"], "blocked");
  EXPECT_EQ(report["results"][1]["result"], "applied");
  // Only the href changed: no reformatting and no updatedAt stamp.
  EXPECT_EQ(t.read(kFeature), feature_before);
  EXPECT_NE(t.read(kStepOne).find("\"href\": \"../draft/F-VORN-0001-alpha.json\""), std::string::npos);
  EXPECT_NE(t.read(kStepOne).find("\"updatedAt\": \"2026-01-01T00:00:00.000Z\""), std::string::npos);
  const std::string audit = t.read(kAudit);
  EXPECT_NE(audit.find("\"action\":\"workflow.href-fix\""), std::string::npos) << audit;
  // One line for one applied change; the blocked one leaves no entry.
  EXPECT_EQ(std::count(audit.begin(), audit.end(), '\n'), 1);
  EXPECT_NE(t.read(kLedger).find("S-VORN-0001"), std::string::npos);
  // The next dry run shows the one file left.
  Json again = Json::parse(run_vorn(href_fix(root)).out);
  EXPECT_EQ(again["changes"], 1);
  EXPECT_EQ(again["proposals"][0]["targetPaths"][0], kFeature);
}

TEST(WorkflowHrefE2e, DryRunFlagWinsOverApply) {
  TempDir t;
  copy_fixture(t, "href");
  const std::string root = t.path().string();
  Json dry = Json::parse(run_vorn(href_fix(root)).out);
  const std::string token = dry["proposals"][1]["confirmationToken"].get<std::string>();
  const std::string before = t.read(kStepOne);
  // The token is valid here, so only --dry-run can be what holds the write back.
  auto r = run_vorn(href_fix(root, {"--dry-run", "--apply", "--confirm", token}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["mode"], "dry-run");
  EXPECT_EQ(t.read(kStepOne), before);
  EXPECT_FALSE(has(t, kAudit));
  EXPECT_FALSE(has(t, kLedger));
}

TEST(WorkflowHrefE2e, NothingToFixAndFailedScan) {
  TempDir t;
  const std::string root = t.path().string();
  // With nothing to fix, --apply needs no token and succeeds with the same message as the dry run.
  for (auto extra : {std::vector<std::string>{}, std::vector<std::string>{"--apply"}}) {
    auto r = run_vorn(href_fix(root, extra));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n  \"report\": \"workflow-href-fix\",\n  \"status\": \"ok\",\n  \"changes\": 0,\n"
              "  \"message\": \"no .md href found\"\n}\n");
  }
  t.write("docs/.vorn/steps/S-VORN-0001-a.json", "{\"href\": \"a.md\"}");
  // The byte 0xff never occurs in valid UTF-8. The first file does have an .md href to fix, but
  // one undecodable file fails the whole scan instead of being skipped.
  t.write("docs/.vorn/steps/S-VORN-0002-b.json", std::string("{\"x\": \"\xff\"}"));
  auto fail = run_vorn(href_fix(root));
  EXPECT_EQ(fail.status, 1);
  EXPECT_EQ(Json::parse(fail.out)["status"], "fail");
  EXPECT_EQ(fail.err, "[vorn-workflow] stream did not contain valid UTF-8\n");
}

TEST(WorkflowItemsMigrateE2e, DryRunPrintsOneProposalPerSlot) {
  TempDir t;
  copy_fixture(t, "items");
  const std::string before = t.read(kStepOne);
  auto r = run_vorn(items_migrate(t.path().string()));
  ASSERT_EQ(r.status, 0) << r.err;
  auto proposals = documents(r.out);
  // A proposal stands for one slot and not for one file, so the step, with two slots to migrate,
  // appears twice below.
  ASSERT_EQ(proposals.size(), 3u) << r.out;
  EXPECT_EQ(proposals[0]["targetPaths"][0], kFeature);
  EXPECT_EQ(proposals[1]["targetPaths"][0], kStepOne);
  EXPECT_EQ(proposals[2]["targetPaths"][0], kStepOne);
  for (const auto& p : proposals) EXPECT_EQ(p["action"], "workflow.items-migrate");
  EXPECT_EQ(t.read(kStepOne), before);

  // Filters that select nothing print nothing.
  auto none = run_vorn(items_migrate(t.path().string(), {"--id", "S-VORN-0404"}));
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  // The need for --confirm is checked even though the filter selects nothing, so this fails where
  // the dry run above succeeds.
  auto refused = run_vorn(items_migrate(t.path().string(), {"--id", "S-VORN-0404", "--apply"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "--apply requires --confirm\n");
  EXPECT_EQ(refused.out, "");
}

TEST(WorkflowItemsMigrateE2e, RefusalsWriteNothing) {
  TempDir t;
  copy_fixture(t, "items");
  const std::string root = t.path().string();
  // Unlike href fix, this command rejects an --apply without a token before doing any work: no
  // results are printed and not even the ledger is written. A token that is present but stale gets
  // further, as shown below.
  auto no_token = run_vorn(items_migrate(root, {"--section", "goal", "--apply"}));
  EXPECT_EQ(no_token.status, 1);
  EXPECT_EQ(no_token.err, "--apply requires --confirm\n");
  EXPECT_EQ(no_token.out, "");
  EXPECT_FALSE(has(t, kLedger));

  // The section filter leaves a single proposal, so once its token is stale nothing can be applied
  // and the run has to fail.
  auto dry = documents(run_vorn(items_migrate(root, {"--section", "goal"})).out);
  ASSERT_EQ(dry.size(), 1u);
  const std::string token = dry[0]["confirmationToken"].get<std::string>();
  std::string edited = t.read(kStepOne);
  edited.replace(edited.find("\"One\""), 5, "\"Uno\"");
  t.write(kStepOne, edited);
  auto stale = run_vorn(items_migrate(root, {"--section", "goal", "--apply", "--confirm", token}));
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.err, "[vorn-workflow] blocked-with-reason(confirmation-mismatch)\n");
  auto results = documents(stale.out);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["result"], "blocked");
  EXPECT_EQ(t.read(kStepOne), edited);
  EXPECT_FALSE(has(t, kAudit));
  EXPECT_TRUE(has(t, kLedger));  // refreshed after the applying run all the same
}

TEST(WorkflowItemsMigrateE2e, AppliesOneSectionAndKeepsProse) {
  TempDir t;
  copy_fixture(t, "items");
  const std::string root = t.path().string();
  auto dry = documents(run_vorn(items_migrate(root)).out);
  ASSERT_EQ(dry.size(), 3u);
  // Index 1 is the step's goal; index 0 is the Feature and index 2 the step's other slot.
  const std::string goal_token = dry[1]["confirmationToken"].get<std::string>();
  auto r = run_vorn(items_migrate(root, {"--apply", "--confirm", goal_token}));
  ASSERT_EQ(r.status, 0) << r.err;
  auto results = documents(r.out);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["result"], "blocked");
  EXPECT_EQ(results[1]["result"], "applied");
  EXPECT_EQ(results[2]["result"], "blocked");  // computed from the file before the first write

  // Json is the ordered variant, so dump() keeps the members in file order and the comparison
  // below also pins sectionStatus ahead of items.
  Json step = Json::parse(t.read(kStepOne));
  // The goal is rebuilt from its prose; the differing legacy body is kept after it.
  EXPECT_EQ(step["sections"]["goal"].dump(),
            R"({"sectionStatus":"in-progress","items":{"statement":"Make the parser keep every line.\n\nStale legacy goal."}})");
  EXPECT_EQ(step["updatedAt"], "2026-01-01T00:00:00.000Z");  // the repair stamps nothing
  EXPECT_NE(t.read(kAudit).find("\"action\":\"workflow.items-migrate\""), std::string::npos);
  EXPECT_NE(t.read(kLedger).find("S-VORN-0001"), std::string::npos);

  // The Feature's background cannot be structured: applying it keeps its prose.
  auto feature = documents(run_vorn(items_migrate(root, {"--id", "F-VORN-0001"})).out);
  ASSERT_EQ(feature.size(), 1u);
  // The dry run and the apply use the same --id filter, so the token belongs to the only change
  // selected.
  auto applied = run_vorn(
      items_migrate(root, {"--id", "F-VORN-0001", "--apply", "--confirm", feature[0]["confirmationToken"].get<std::string>()}));
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(Json::parse(t.read(kFeature))["sections"]["background"]["items"]["prose"],
            "Written before items were structured; no bullets here.");
}
