// workflow promote through the built binary: a JSON Step with its Feature sync and a
// legacy Markdown Step moved into the Archive, each as dry run, refusals and apply.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "e2e/harness.hpp"
#include "support/slurp.hpp"

using vorn::test::slurp;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

namespace {

// Takes copies of fixture trees through promotion: a dry run yields a proposal and a confirmation
// token, and an apply with that token changes the files. The tests try refusals first, check that
// the documents are untouched, then apply and inspect the documents, the audit log and the ledger.
// A token holds only while the files it was computed from stay the same, so the order of edits,
// dry runs and applies matters. The fixtures themselves are never written to.
const fs::path kFixtures = fs::path(VORN_FIXTURES) / "promote";

// Copies the contents of the fixture folder, not the folder itself, so `docs` ends up directly
// under the temporary root.
void copy_fixture(const TempDir& t, const std::string& name) {
  fs::copy(kFixtures / name, t.path(), fs::copy_options::recursive);
}

std::string today_utc() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // UTC and not local time, since the result is compared with the date the binary records. The
  // text needs 10 characters and a terminator, which fit in the buffer.
  gmtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

J last_audit_line(const TempDir& t) {
  std::istringstream in(t.read("docs/.vorn/audit.jsonl"));
  std::string line, last;
  // Blank lines are passed over, so a trailing one does not hide the last record. A log without
  // records leaves `last` empty and the parse throws.
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return J::parse(last);
}

// `base` is taken by value, so a caller can extend the same argument list again and again without
// changing it.
std::vector<std::string> with(std::vector<std::string> base, std::initializer_list<std::string> more) {
  base.insert(base.end(), more);
  return base;
}

}  // namespace

TEST(WorkflowPromoteE2e, JsonStepIsPromotedAndItsFeatureDelivered) {
  TempDir t;
  copy_fixture(t, "json");
  const std::string step_path = "docs/.vorn/steps/S-VORN-0002-eviction.json";
  const std::string feature_path = "docs/.vorn/draft/F-VORN-0001-cache.json";
  const std::string step_before = t.read(step_path);
  const std::string feature_before = t.read(feature_path);
  const std::vector<std::string> base{"workflow", "promote", "--target", "S-VORN-0002", "--root", t.path().string()};

  // The Step has no summary of its own.
  auto missing = run_vorn(base);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "blocked-with-reason(promote-precondition): missing validation summary; pass --validation-summary or add "
            "validationSummary to Step\n");

  // The summary is given as an option because the Step lacks one. The later dry runs and applies
  // reuse this list, so they all propose the same change.
  const auto dry_args = with(base, {"--validation-summary", "all green"});
  auto dry = run_vorn(dry_args);
  ASSERT_EQ(dry.status, 0) << dry.err;
  J proposal = J::parse(dry.out);
  EXPECT_EQ(proposal["action"], "workflow.promote-step");
  EXPECT_EQ(proposal["operations"], J::parse(R"([{"op":"write","path":")" + step_path + R"("}])"));
  EXPECT_EQ(proposal["preconditions"].size(), 3u);
  const std::string token = proposal["confirmationToken"];
  EXPECT_EQ(t.read(step_path), step_before);

  auto no_token = run_vorn(with(dry_args, {"--apply"}));
  EXPECT_EQ(no_token.status, 1);
  EXPECT_EQ(no_token.out, "");
  // The refusal repeats the token of the earlier dry run, which shows that the same files and
  // arguments give the same token.
  EXPECT_EQ(no_token.err, "--apply requires --confirm <token>; dry-run token is " + token + "\n");

  // The Step changes between the dry run and the apply: the token is stale.
  J edited = J::parse(step_before);
  edited["title"] = "Eviction policy";
  // Changing the title leaves the Step eligible for promotion, so the refusal that follows can
  // come only from the token.
  t.write(step_path, edited.dump(2));
  auto stale = run_vorn(with(dry_args, {"--apply", "--confirm", token}));
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.err, "[vorn-workflow] blocked-with-reason(confirmation-mismatch)\n");
  // A stale token still prints a JSON result on standard output, unlike a missing token, which
  // leaves it empty.
  EXPECT_EQ(J::parse(stale.out)["result"], "blocked");
  EXPECT_EQ(t.read(step_path), edited.dump(2));
  EXPECT_EQ(t.read(feature_path), feature_before);
  // A blocked apply leaves no trace in the audit log either.
  EXPECT_FALSE(fs::exists(t.path() / "docs/.vorn/audit.jsonl"));

  // The edited Step needs a new dry run, and the token must differ from the first since the
  // content does.
  const std::string fresh = J::parse(run_vorn(dry_args).out)["confirmationToken"];
  EXPECT_NE(fresh, token);
  auto applied = run_vorn(with(dry_args, {"--apply", "--confirm", fresh}));
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(J::parse(applied.out)["result"], "applied");

  // The Step is written exactly as proposed: no refresh stamp, no trailing newline.
  J step = J::parse(t.read(step_path));
  EXPECT_EQ(step["status"], "promoted");
  EXPECT_EQ(step["nextHandoff"], "promoted");
  EXPECT_EQ(step["validationSummary"], "all green");
  EXPECT_EQ(step["updatedAt"], "2026-01-05T10:00:00.000Z");
  // `J` keeps keys in file order, so parsing and dumping again gives the same bytes only if the
  // file has two-space indentation and no final newline.
  EXPECT_EQ(t.read(step_path), step.dump(2));

  // Both breakdown Steps are promoted now, so the Feature is delivered and closed.
  J feature = J::parse(t.read(feature_path));
  EXPECT_EQ(feature["status"], "delivered");
  EXPECT_EQ(feature["closingStepId"], "S-VORN-0002");
  EXPECT_EQ(feature["nextHandoff"], "closed");
  EXPECT_EQ(feature["updatedAt"], "2026-01-03T10:00:00.000Z");

  J audit = last_audit_line(t);
  EXPECT_EQ(audit["action"], "workflow.promote-step");
  EXPECT_EQ(audit["confirmationToken"], fresh);
  EXPECT_EQ(audit["result"], "applied");
  // The ledger must show the new status straight after the apply, with no separate rebuild.
  J ledger = J::parse(t.read("docs/.vorn/workflow-ledger.json"));
  EXPECT_EQ(ledger["entries"]["S-VORN-0002"]["status"], "promoted");

  auto again = run_vorn(dry_args);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "blocked-with-reason(promote-precondition): Step S-VORN-0002 must be review-passed before promotion; "
            "current status=promoted\n");
}

TEST(WorkflowPromoteE2e, MarkdownStepMovesIntoTheArchive) {
  TempDir t;
  copy_fixture(t, "markdown");
  const fs::path root = t.path();
  const std::string registry = "docs/workflow/promoted-registry.md";
  // The fixed date keeps the registry row equal to the expected files whatever day the test runs.
  const std::vector<std::string> base{"workflow",   "promote",    "--target", "S-VORN-0004",
                                      "--promoted-at", "2026-07-01", "--root",   root.string()};

  auto dry = run_vorn(base);
  ASSERT_EQ(dry.status, 0) << dry.err;
  J proposal = J::parse(dry.out);
  // JSON arrays compare in order, so the sequence is pinned too: the Step is renamed first, then
  // written at its new place, and the indexes and the registry follow.
  EXPECT_EQ(proposal["operations"], J::parse(R"([
    {"op":"rename","from":"docs/.vorn/steps/S-VORN-0004-cache.md","to":"docs/.vorn/steps/Archive/S-VORN-0004-cache.md"},
    {"op":"write","path":"docs/.vorn/steps/Archive/S-VORN-0004-cache.md"},
    {"op":"write","path":"docs/.vorn/steps/README.md"},
    {"op":"write","path":"docs/.vorn/steps/Archive/README.md"},
    {"op":"write","path":"docs/workflow/promoted-registry.md"}])"));
  // Only the ids are gathered, in order, so the other fields of a precondition may change without
  // failing this test.
  J ids = J::array();
  for (const auto& p : proposal["preconditions"]) ids.push_back(p["id"]);
  EXPECT_EQ(ids, J::parse(R"(["step-in-steps-root","status-review-passed","archive-no-collision",
                               "validation-summary-present","registry-no-duplicate"])"));
  const std::string token = proposal["confirmationToken"];
  EXPECT_TRUE(fs::exists(root / "docs/.vorn/steps/S-VORN-0004-cache.md"));
  EXPECT_FALSE(fs::exists(root / "docs/.vorn/steps/Archive/S-VORN-0004-cache.md"));

  auto no_token = run_vorn(with(base, {"--apply"}));
  EXPECT_EQ(no_token.status, 1);
  EXPECT_EQ(no_token.err, "--apply requires --confirm <token>; dry-run token is " + token + "\n");

  // Another promotion lands in the registry in between: the token is stale, nothing moves.
  const std::string registry_before = t.read(registry);
  const std::string registry_edited = registry_before + "\nEdited by hand.\n";
  t.write(registry, registry_edited);
  auto stale = run_vorn(with(base, {"--apply", "--confirm", token}));
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.err, "[vorn-workflow] blocked-with-reason(confirmation-mismatch)\n");
  EXPECT_TRUE(fs::exists(root / "docs/.vorn/steps/S-VORN-0004-cache.md"));
  EXPECT_FALSE(fs::exists(root / "docs/.vorn/steps/Archive/S-VORN-0004-cache.md"));
  EXPECT_EQ(t.read(registry), registry_edited);
  // Restoring the exact bytes makes the first token valid again, so the apply below needs no new
  // dry run. The failed attempt did not use the token up.
  t.write(registry, registry_before);

  auto applied = run_vorn(with(base, {"--apply", "--confirm", token}));
  ASSERT_EQ(applied.status, 0) << applied.err << applied.out;
  EXPECT_EQ(J::parse(applied.out)["result"], "applied");

  EXPECT_FALSE(fs::exists(root / "docs/.vorn/steps/S-VORN-0004-cache.md"));
  const fs::path expected = kFixtures / "markdown.expected";
  // The files are compared whole, so a stray change anywhere in the two indexes or the registry
  // also fails.
  for (const char* rel : {"docs/.vorn/steps/Archive/S-VORN-0004-cache.md", "docs/.vorn/steps/README.md",
                          "docs/.vorn/steps/Archive/README.md", "docs/workflow/promoted-registry.md"})
    EXPECT_EQ(t.read(rel), slurp(expected / rel)) << rel;

  J audit = last_audit_line(t);
  EXPECT_EQ(audit["action"], "workflow.promote-step");
  EXPECT_EQ(audit["confirmationToken"], token);
  // Five distinct paths are involved: the old and the archived place of the Step, the two README
  // files and the registry.
  EXPECT_EQ(audit["changedPaths"].size(), 5u);
  // The refresh after a promotion updates the ledger; the Markdown Step names no Feature.
  EXPECT_TRUE(fs::exists(root / "docs/.vorn/workflow-ledger.json"));

  // The same arguments now fail because the archived copy does not count as a Step that can be
  // promoted.
  auto gone = run_vorn(base);
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err,
            "blocked-with-reason(promote-precondition): no Step file found in docs/.vorn/steps/ for target: "
            "S-VORN-0004\n");
}

TEST(WorkflowPromoteE2e, MarkdownRefusalsAndTodaysDate) {
  TempDir t;
  copy_fixture(t, "markdown");
  const std::string root = t.path().string();

  // The token is made up, yet the error names the status: preconditions are checked before the
  // confirmation.
  auto designed = run_vorn({"workflow", "promote", "--target", "S-VORN-0005", "--validation-summary", "x", "--apply",
                            "--confirm", "sha256:0", "--root", root});
  EXPECT_EQ(designed.status, 1);
  EXPECT_EQ(designed.err,
            "blocked-with-reason(promote-precondition): Step S-VORN-0005 must be review-passed before promotion; "
            "current status=designed\n");

  // Without --promoted-at the row records the current UTC date.
  const std::string before = today_utc();
  auto dry = run_vorn({"workflow", "promote", "--target", "S-VORN-0004", "--root", root});
  const std::string after = today_utc();
  ASSERT_EQ(dry.status, 0) << dry.err;
  // A dry run writes nothing, so the new row can be seen only in the proposed diff.
  const std::string diff = J::parse(dry.out)["unifiedDiff"];
  const bool dated = diff.find("| " + before + " `promoted` |") != std::string::npos ||
                     diff.find("| " + after + " `promoted` |") != std::string::npos;
  EXPECT_TRUE(dated) << diff;

  // A target naming a file outside the steps folder is refused.
  auto outside = run_vorn({"workflow", "promote", "--target", "../../workflow/promoted-registry.md", "--root", root});
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err,
            "blocked-with-reason(promote-precondition): target must be a Step id or a file name inside "
            "docs/.vorn/steps/: ../../workflow/promoted-registry.md\n");
}

TEST(WorkflowPromoteE2e, SourceFeatureNamingAStepSyncsNothing) {
  TempDir t;
  copy_fixture(t, "json");
  const std::string step_path = "docs/.vorn/steps/S-VORN-0002-eviction.json";
  J step = J::parse(t.read(step_path));
  // The id now names another Step that really exists in the fixture, so a sync that accepted any
  // known id would have a document to change.
  step["sourceFeature"]["id"] = "S-VORN-0001";
  t.write(step_path, step.dump(2));
  const std::string other = t.read("docs/.vorn/steps/S-VORN-0001-store.json");
  const std::string feature = t.read("docs/.vorn/draft/F-VORN-0001-cache.json");
  const std::vector<std::string> base{"workflow", "promote", "--target", "S-VORN-0002", "--validation-summary",
                                      "ok",       "--root",  t.path().string()};
  // The token is taken after the edit, since one from the unedited Step would be stale.
  const std::string token = J::parse(run_vorn(base).out)["confirmationToken"];
  auto applied = run_vorn(with(base, {"--apply", "--confirm", token}));
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(J::parse(t.read(step_path))["status"], "promoted");
  // Both documents must keep their exact bytes, although the same promotion with the original id
  // delivers the Feature.
  EXPECT_EQ(t.read("docs/.vorn/steps/S-VORN-0001-store.json"), other);
  EXPECT_EQ(t.read("docs/.vorn/draft/F-VORN-0001-cache.json"), feature);
}
