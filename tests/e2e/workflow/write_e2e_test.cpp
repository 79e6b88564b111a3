/*
 * Drives the workflow write commands through run_vorn on a temporary project and checks exit
 * status, output and the files left behind. The first test carries one status change from dry run
 * through two refused applies to an accepted one, passing along the token the dry run printed. The
 * second runs a table of failing commands over one shared tree.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
using Json = nlohmann::ordered_json;

namespace {
// The old, fixed updatedAt lets the apply test tell a fresh stamp from the original.
const char* kStep = R"({"kind":"step","stepId":"S-VORN-0003","status":"draft","updatedAt":"2026-01-01T00:00:00.000Z"})";
}

TEST(WorkflowWriteCmd, SetDryRunRefusalAndApply) {
  TempDir t;
  t.write("docs/.vorn/steps/S-VORN-0003-a.json", kStep);
  const std::string root = t.path().string();
  auto dry = run_vorn({"workflow", "set", "--id", "S-VORN-0003", "--field", "status", "--value", "designed", "--root", root});
  // Stops the test here on failure, because Json::parse throws on output that is not JSON.
  ASSERT_EQ(dry.status, 0) << dry.err;
  Json proposal = Json::parse(dry.out);
  std::string token = proposal["confirmationToken"].get<std::string>();
  EXPECT_EQ(t.read("docs/.vorn/steps/S-VORN-0003-a.json"), kStep);

  auto no_token = run_vorn({"workflow", "set", "--id", "S-VORN-0003", "--field", "status", "--value", "designed",
                            "--root", root, "--apply"});
  EXPECT_EQ(no_token.status, 1);
  // The message repeats the earlier token, so the same change on an unchanged Step must yield the
  // same token again.
  EXPECT_EQ(no_token.err, "--apply requires --confirm <token>; dry-run token is " + token + "\n");

  auto wrong = run_vorn({"workflow", "set", "--id", "S-VORN-0003", "--field", "status", "--value", "designed",
                         "--root", root, "--apply", "--confirm", "sha256:00"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "[vorn-workflow] blocked-with-reason(confirmation-mismatch)\n");

  // Reuses the first token, which must still be accepted after both refusals.
  auto ok = run_vorn({"workflow", "set", "--id", "S-VORN-0003", "--field", "status", "--value", "designed",
                      "--root", root, "--apply", "--confirm", token});
  ASSERT_EQ(ok.status, 0) << ok.err;
  Json doc = Json::parse(t.read("docs/.vorn/steps/S-VORN-0003-a.json"));
  EXPECT_EQ(doc["status"], "designed");
  EXPECT_NE(doc["updatedAt"], "2026-01-01T00:00:00.000Z");  // stamped by the refresh
  // Matched as raw text, so a space after the colon in the audit line would fail this.
  EXPECT_NE(t.read("docs/.vorn/audit.jsonl").find("\"action\":\"workflow.set\""), std::string::npos);
  EXPECT_NE(t.read("docs/.vorn/workflow-ledger.json").find("S-VORN-0003"), std::string::npos);
}

TEST(WorkflowWriteCmd, ErrorTexts) {
  TempDir t;
  t.write("docs/.vorn/steps/S-VORN-0003-a.json", kStep);
  // kStep has no validationSummary, and a JSON Patch replace needs an existing target; '/0' in the
  // expected error is this operation's array index.
  t.write("ops.json", R"([{"op":"replace","path":"/validationSummary","value":1}])");
  t.write("intent.json", R"({"intent":"field.set","field":"title","value":1,"id":"S-VORN-0003"})");
  const std::string root = t.path().string();
  // The link case fails because no F-VORN-0001 document is in the tree.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"workflow", "set", "--id", "S-VORN-0003", "--field", "title", "--value", "x", "--root", root},
       "field not writable: title\n"},
      {{"workflow", "section", "set", "--id", "S-VORN-0003", "--section", "goal", "--root", root},
       "section set requires --file or --json\n"},
      {{"workflow", "patch", "--id", "S-VORN-0003", "--file", (t.path() / "ops.json").string(), "--root", root},
       "patch failed: operation '/0' failed at path '/validationSummary': path is invalid\n"},
      {{"workflow", "intent", "apply", "--file", (t.path() / "intent.json").string(), "--root", root},
       "field not writable: title\n"},
      {{"workflow", "link", "set", "--id", "S-VORN-0003", "--rel", "sourceFeature", "--target", "F-VORN-0001",
        "--root", root},
       "target not found: F-VORN-0001\n"},
  };
  for (const auto& c : cases) {
    auto r = run_vorn(c.args);
    // args[1] is the subcommand, different in each row, so it identifies the failing case.
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
  }
}
