// The ledger commands' refusals and output forms, called through their handlers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/cli.hpp"
#include "core/json.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vorn;

namespace {

// What one command call left behind. error is empty on success, and out is filled on failure too,
// because a command can print its report and then fail.
struct CmdResult {
  bool ok;
  std::string error;
  std::string out;
};

// Calls a command's handler directly, without parsing a command line, so flags have to be given as
// the text "true". Each option becomes a list with one value. An unknown command path returns a
// failed result instead of calling an empty function.
CmdResult run(const std::string& path, const std::map<std::string, std::string>& opts) {
  cli::Args args;
  for (const auto& [k, v] : opts) args.values[k] = {v};
  cli::Io io;
  auto fn = cli::find_handler(path);
  if (!fn) return {false, "no handler", ""};
  Status st = fn(args, io);
  return {st.ok(), st.ok() ? "" : st.error(), io.out};
}

// A project with one draft step whose goal section is done, and no ledger file yet. Tests that
// expect a ledger must have a command write it.
struct CmdTree {
  vorn::test::TempDir tmp{"vorn-ledger-cmd"};
  fs::path root = tmp.path();
  CmdTree() {
    fs::create_directories(root / "docs/.vorn/steps");
    std::ofstream(root / "docs/.vorn/steps/S-VORN-0001-a.json")
        << R"({"kind":"step","stepId":"S-VORN-0001","status":"draft","sections":{"goal":{"sectionStatus":"done","items":{}}}})";
  }
};

}  // namespace

// Each refusal leaves the output empty, so the error is all the caller sees. For index, --dry-run
// on its own does not choose an action and gets the same message as no flag at all.
TEST(WorkflowLedgerCmd, Refusals) {
  CmdTree t;
  const std::string r = t.root.string();
  struct Case {
    const char* cmd;
    std::map<std::string, std::string> opts;
    const char* error;
  } cases[] = {
      {"workflow ledger", {{"root", r}}, "specify --rebuild or --incremental with --apply"},
      {"workflow ledger", {{"root", r}, {"rebuild", "true"}, {"incremental", "true"}},
       "use either --rebuild or --incremental, not both"},
      {"workflow index", {{"root", r}}, "specify --rebuild, --incremental, and/or --emit-registry"},
      {"workflow index", {{"root", r}, {"dry-run", "true"}}, "specify --rebuild, --incremental, and/or --emit-registry"},
      {"workflow index", {{"root", r}, {"emit-registry", "true"}},
       "index --emit-registry requires --dry-run (registry apply is out of scope for F-0012)"},
  };
  for (const auto& c : cases) {
    auto res = run(c.cmd, c.opts);
    EXPECT_FALSE(res.ok) << c.cmd;
    EXPECT_EQ(res.error, c.error);
    EXPECT_EQ(res.out, "");
  }
  // Checked once after the loop, since the cases share one tree and none of them may have written
  // the ledger.
  EXPECT_FALSE(fs::exists(t.root / "docs/.vorn/workflow-ledger.json"));
}

// For index, --apply without a mode flag means a full rebuild that is written to disk. The id
// matches no document and does not disturb this. A rebuild report has no "mode" member, whereas
// the incremental one names its mode.
TEST(WorkflowLedgerCmd, ApplyAloneRebuildsAndWrites) {
  CmdTree t;
  auto res = run("workflow index", {{"root", t.root.string()}, {"apply", "true"}, {"id", "ignored"}});
  ASSERT_TRUE(res.ok) << res.error;
  Json report = Json::parse(res.out);
  EXPECT_EQ(report["written"], true);
  EXPECT_FALSE(report.contains("mode"));
  EXPECT_TRUE(fs::exists(t.root / "docs/.vorn/workflow-ledger.json"));
  // Runs after the first command has written a ledger, and without --apply.
  res = run("workflow ledger", {{"root", t.root.string()}, {"incremental", "true"}});
  EXPECT_EQ(Json::parse(res.out)["mode"], "incremental");
}

// The directory under the ledger's name makes the write fail. The command then returns an error,
// but its report is still printed and says "fail" with written false, so a script can read the
// outcome from either one.
TEST(WorkflowLedgerCmd, FailedWriteFailsTheCommandAfterTheReport) {
  CmdTree t;
  fs::create_directories(t.root / "docs/.vorn/workflow-ledger.json");  // a directory in the way
  auto res = run("workflow ledger", {{"root", t.root.string()}, {"rebuild", "true"}, {"apply", "true"}});
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(Json::parse(res.out)["status"], "fail");
  EXPECT_EQ(Json::parse(res.out)["written"], false);
}

// The graph is one compact line with a newline at its end, and the step appears in it as a pair of
// id and status.
TEST(WorkflowLedgerCmd, OutputForms) {
  CmdTree t;
  const std::string r = t.root.string();
  auto g = run("workflow graph", {{"root", r}});
  EXPECT_EQ(g.out, R"({"report":"workflow-graph","v":2,"n":[["S-VORN-0001","draft"]],"e":[]})"
                   "\n");
  auto md = run("workflow render-ledger", {{"root", r}});
  EXPECT_EQ(md.out.back(), '\n');
  // The first match of the full row and the last match of its beginning are at the same place, so
  // no later row starts with this id.
  EXPECT_EQ(md.out.find("| S-VORN-0001 | `draft` |  | `docs/.vorn/steps/S-VORN-0001-a.json` |"), md.out.rfind("| S-VORN-0001"));
  fs::path out = t.root / "out" / "ledger.md";
  fs::create_directories(out.parent_path());
  auto written = run("workflow render-ledger", {{"root", r}, {"out", out.string()}});
  ASSERT_TRUE(written.ok) << written.error;
  // With --out the table goes to the file, and the output holds just the path written. The file
  // must equal the printed form byte for byte, final newline included.
  EXPECT_EQ(written.out, "{\"written\":\"" + out.string() + "\"}\n");
  EXPECT_EQ(vorn::test::slurp(out), md.out);
  // The one step is a draft, so filtering on "promoted" leaves a count of 0, and the report is
  // still valid JSON.
  auto list = run("workflow list", {{"root", r}, {"status", "promoted"}});
  EXPECT_EQ(Json::parse(list.out)["count"], 0);
  auto get = run("workflow get-section", {{"root", r}, {"id", "S-VORN-0001"}, {"section", "goal"}});
  EXPECT_EQ(Json::parse(get.out)["parseMode"], "selective");
  EXPECT_EQ(get.out.back(), '\n');
}
