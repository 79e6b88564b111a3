// The controlled-change printer on a temporary project: dry run, the missing and the wrong
// token, an applied change and the refresh of the first written document.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/printer.hpp"
#include "core/json.hpp"
#include "core/regex.hpp"
#include "core/workflow/applied.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using vorn::Json;
using vorn::apply::ControlledChange;
using vorn::cli::emit_controlled;
using vorn::cli::Io;

namespace {

struct Project : vorn::test::TempDir {
  Project() : TempDir("vorn-printer") {}
  fs::path root = path();
  bool exists(const std::string& rel) const { return fs::exists(root / rel); }
};

ControlledChange change_of(const Project& p, const std::string& action, const std::string& path,
                           const std::string& content) {
  ControlledChange c;
  c.action = action;
  c.project_root = p.root;
  c.writes.push_back({path, content});
  c.schema = "vorn-workflow-preview/v1";
  return c;
}

// Runs the dry run, then applies with the token it printed.
Io apply_with_token(const ControlledChange& c) {
  Io dry;
  EXPECT_TRUE(emit_controlled(dry, c, false, std::nullopt).ok());
  Json proposal = Json::parse(dry.out);
  Io io;
  auto st = emit_controlled(io, c, true, proposal["confirmationToken"].get<std::string>());
  EXPECT_TRUE(st.ok()) << st.error() << "\n" << io.out;
  return io;
}

bool is_utc_millis(const std::string& s) {
  static const auto re = vorn::regex::Regex::must(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
  return re.is_match(s);
}

}  // namespace

TEST(CliPrinter, DryRunPrintsProposalAndWritesNothing) {
  Project p;
  auto c = change_of(p, "workflow.patch", "docs/a.json", "{}");
  Io io;
  // A confirm text without --apply is ignored.
  auto st = emit_controlled(io, c, false, std::string("sha256:whatever"));
  ASSERT_TRUE(st.ok());
  Json proposal = Json::parse(io.out);
  EXPECT_EQ(io.out.back(), '\n');
  EXPECT_EQ(proposal["confirmationToken"], c.confirmation_token().value());
  EXPECT_EQ(io.err, "");
  EXPECT_FALSE(p.exists("docs/a.json"));
}

TEST(CliPrinter, ApplyWithoutConfirmNamesTheTokenAndPrintsNothing) {
  Project p;
  auto c = change_of(p, "workflow.patch", "docs/a.json", "{}");
  Io io;
  auto st = emit_controlled(io, c, true, std::nullopt);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "--apply requires --confirm <token>; dry-run token is " + c.confirmation_token().value());
  EXPECT_EQ(io.out, "");
  EXPECT_FALSE(p.exists("docs/a.json"));
}

TEST(CliPrinter, WrongTokenPrintsBlockedResultAndFails) {
  Project p;
  for (const char* action : {"workflow.patch", "friction.merge"}) {
    auto c = change_of(p, action, "docs/a.json", "{}");
    Io io;
    auto st = emit_controlled(io, c, true, std::string("sha256:wrong"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "[vorn-workflow] blocked-with-reason(confirmation-mismatch)") << action;
    Json result = Json::parse(io.out);
    EXPECT_EQ(result["result"], "blocked");
    EXPECT_EQ(result["expectedConfirmationToken"], c.confirmation_token().value());
    EXPECT_FALSE(p.exists("docs/a.json"));
    EXPECT_FALSE(p.exists("docs/.vorn/workflow-ledger.json"));
  }
}

TEST(CliPrinter, FailedPreconditionAndResultWithoutReason) {
  Project p;
  auto c = change_of(p, "workflow.patch", "docs/a.json", "{}");
  c.preconditions.push_back(Json{{"id", "status-ok"}, {"status", "failed"}});
  Io io;
  auto st = emit_controlled(io, c, true, c.confirmation_token().value());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "[vorn-workflow] precondition-not-passed: status-ok");
  EXPECT_EQ(vorn::workflow_applied::refusal(vorn::err("")).message, "[vorn-workflow] apply failed");
  EXPECT_EQ(vorn::workflow_applied::refusal(vorn::err(vorn::ErrorKind::write_failed, "")).message,
            "[vorn-workflow] apply failed");
}

// A refusal of the change's own check under the lock fails the command with the check's
// text, as the same check does before the apply; every other refusal gets the tag.
TEST(CliPrinter, RecheckRefusalFailsWithItsOwnText) {
  struct Case {
    const char* refusal;  // nullptr: the recheck passes
    const char* token;    // nullptr: the change's own
    const char* error;    // "": the command succeeds
  } cases[] = {
      {"Step S-VORN-0001 already exists: docs/.vorn/steps/S-VORN-0001-b.json", nullptr,
       "Step S-VORN-0001 already exists: docs/.vorn/steps/S-VORN-0001-b.json"},
      // The token is looked at before the recheck.
      {"taken", "sha256:wrong", "[vorn-workflow] blocked-with-reason(confirmation-mismatch)"},
      {nullptr, nullptr, ""},
  };
  for (const auto& k : cases) {
    Project p;
    auto c = change_of(p, "workflow.patch", "docs/.vorn/steps/S-VORN-0001-a.json", "{}");
    c.recheck = [&k](const ControlledChange&) {
      return k.refusal ? vorn::Status(vorn::err(k.refusal)) : vorn::Status{};
    };
    Io io;
    auto st = emit_controlled(io, c, true, k.token ? std::string(k.token) : c.confirmation_token().value());
    EXPECT_EQ(st.ok() ? std::string() : st.error(), k.error);
    Json result = Json::parse(io.out);
    EXPECT_EQ(result["result"], *k.error ? "blocked" : "applied") << io.out;
    if (k.refusal && !k.token) {
      EXPECT_EQ(result["blockedReason"], k.refusal);
    }
    EXPECT_EQ(p.exists("docs/.vorn/steps/S-VORN-0001-a.json"), !*k.error);
  }
}

TEST(CliPrinter, AppliedWorkflowChangeIsStampedInPlaceAndCanonical) {
  Project p;
  // An existing updatedAt keeps its position; the text is rewritten in canonical form.
  auto c = change_of(p, "workflow.set", "docs/.vorn/note.json",
                     "{\"a\": 1, \"updatedAt\": \"old\", \"z\": [1,2]}");
  Io io = apply_with_token(c);
  Json result = Json::parse(io.out);
  EXPECT_EQ(result["result"], "applied");
  std::string text = p.read("docs/.vorn/note.json");
  Json doc = Json::parse(text);
  ASSERT_EQ(doc.size(), 3u);
  EXPECT_EQ(doc.begin().key(), "a");
  EXPECT_EQ(std::next(doc.begin()).key(), "updatedAt");
  EXPECT_TRUE(is_utc_millis(doc["updatedAt"].get<std::string>())) << doc["updatedAt"];
  EXPECT_EQ(text, vorn::dump_pretty(doc));
}

TEST(CliPrinter, AppliedChangeWithoutUpdatedAtGetsItLast) {
  Project p;
  auto c = change_of(p, "workflow.", "x.json", "{\"b\": 2, \"a\": 1}");
  apply_with_token(c);
  Json doc = Json::parse(p.read("x.json"));
  ASSERT_EQ(doc.size(), 3u);
  EXPECT_EQ(std::prev(doc.end()).key(), "updatedAt");
  EXPECT_EQ(doc.begin().key(), "b");
}

TEST(CliPrinter, RefreshLeavesNonObjectsUnstampedAndOtherActionsAlone) {
  struct Case {
    const char* action;
    const char* content;
    const char* expected;  // file text after the run
  } cases[] = {
      // A JSON array is rewritten canonically without a stamp.
      {"workflow.patch", "[1,2]", "[\n  1,\n  2\n]"},
      // Markdown stays exactly as applied.
      {"workflow.patch", "# Title\n", "# Title\n"},
      // No refresh: the action does not belong to the workflow family.
      {"workflow", "{\"a\":1}", "{\"a\":1}"},
      {"workflowX.patch", "{\"a\":1}", "{\"a\":1}"},
      {"friction.append", "{\"a\":1}", "{\"a\":1}"},
      // A promoted Step keeps the text the apply wrote.
      {"workflow.promote-step", "{\"a\":1}", "{\"a\":1}"},
  };
  for (const auto& c : cases) {
    Project p;
    apply_with_token(change_of(p, c.action, "f.txt", c.content));
    EXPECT_EQ(p.read("f.txt"), c.expected) << c.action << " " << c.content;
  }
}

TEST(CliPrinter, AppliedPromoteStepUpdatesTheLedgerFrictionDoesNot) {
  Project promoted;
  apply_with_token(change_of(promoted, "workflow.promote-step", "docs/.vorn/steps/x.txt", "x"));
  EXPECT_TRUE(promoted.exists("docs/.vorn/workflow-ledger.json"));
  Project friction;
  apply_with_token(change_of(friction, "friction.merge", "docs/research/Friction/inbox.jsonl", "{}\n"));
  EXPECT_FALSE(friction.exists("docs/.vorn/workflow-ledger.json"));
}
