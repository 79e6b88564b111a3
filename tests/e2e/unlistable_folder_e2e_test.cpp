// A project folder that a command must list and cannot is the system's error, never an
// empty folder: with the folder closed to the user who runs the command, each command
// that lists it exits 1 with "{folder}: Permission denied" (after its family's prefix
// where the family has one) and writes nothing. Proposing an id from part of the Steps
// folder, or passing a validation over fewer documents, would be a wrong answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "support/nobody.hpp"
#include "support/tree.hpp"

namespace fs = std::filesystem;
using vorn::e2e::RunOptions;
using vorn::e2e::TempDir;

namespace {

const char* const kFeature = R"({"kind":"feature","featureId":"F-VORN-0001","status":"draft","title":"F"})";
const char* const kStep =
    R"({"kind":"step","stepId":"S-VORN-0001","status":"draft","title":"S","sourceFeature":{"id":"F-VORN-0001"}})";
const char* const kResearch =
    "# R-VORN-0001 note\n\n```yaml research-metadata\nschemaVersion: 1\nresearchId: R-VORN-0001\n```\n";

}  // namespace

TEST(UnlistableFolderE2e, EveryListingCommandFailsWithTheSystemsError) {
  struct Case {
    const char* closed;  // the folder made unreadable, relative to the project
    std::vector<std::string> args;
    std::string err;
    const char* root_option = "--root";
  };
  const std::string denied = ": Permission denied\n";
  // An inbox in a closed folder may well be there: it is refused as one that cannot be read.
  const std::string inbox_closed =
      "blocked-with-reason(target-not-text): docs/research/Friction/inbox.jsonl" + denied;
  const Case cases[] = {
      {"docs/.vorn/steps", {"workflow", "ledger", "--rebuild", "--apply"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/steps", {"workflow", "ledger", "--incremental", "--apply"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/draft", {"workflow", "ledger", "--rebuild"}, "docs/.vorn/draft" + denied},
      {"docs/.vorn/steps", {"workflow", "validate"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/steps", {"workflow", "validate", "--id", "S-VORN-0001"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/steps", {"workflow", "next-id", "--kind", "step"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/draft", {"workflow", "next-id", "--kind", "feature"}, "docs/.vorn/draft" + denied},
      {"docs/research", {"workflow", "next-id", "--kind", "research"}, "docs/research" + denied},
      {"docs/.vorn/steps", {"workflow", "list"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/steps", {"workflow", "next"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/steps",
       {"workflow", "propose-step", "--step-id", "S-VORN-0002", "--source-feature", "F-VORN-0001", "--title", "T"},
       "docs/.vorn/steps" + denied},
      {"docs/.vorn/steps", {"validation", "run", "--scope", "workflow-json"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/steps", {"validation", "run", "--scope", "workflow-numbering"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/steps", {"validation", "run", "--scope", "workflow-layout"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/steps", {"validation", "run", "--scope", "workflow-feature-lifecycle"}, "docs/.vorn/steps" + denied},
      {"docs/research", {"research", "ledger", "--rebuild", "--apply"}, "docs/research" + denied},
      {"docs/research", {"validation", "run", "--scope", "research-metadata"}, "docs/research" + denied},
      {"docs/research", {"research", "render-ledger"}, "docs/research" + denied},
      {"docs/research/Friction", {"friction", "report"}, "docs/research/Friction" + denied},
      {"docs/.vorn/steps", {"docs", "tree-report"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/steps", {"workflow", "graph"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/steps", {"workflow", "render-ledger"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/steps", {"workflow", "migrate-schema-v5", "--apply"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/steps", {"workflow", "href", "fix"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/draft", {"workflow", "href", "fix", "--apply"}, "docs/.vorn/draft" + denied},
      {"docs/.vorn/steps", {"workflow", "href", "fix", "--apply"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/draft", {"workflow", "parse", "--all", "--apply"}, "docs/.vorn/draft" + denied},
      {"docs/.vorn/steps", {"workflow", "parse", "--all", "--apply"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/draft", {"validation", "run", "--scope", "hir-qap-writeback"}, "docs/.vorn/draft" + denied},
      // The Features folder cannot even be looked at when its parent is closed.
      {"docs", {"validation", "run", "--scope", "hir-qap-writeback"}, "docs/.vorn/draft" + denied},
      {"docs/.vorn/steps", {"workflow", "promote", "--target", "S-VORN-0001"}, "docs/.vorn/steps" + denied},
      {"docs/.vorn/steps", {"workflow", "promote", "--target", "S-VORN-0001", "--apply"}, "docs/.vorn/steps" + denied},
      {"docs/feedback", {"validation", "run", "--scope", "feedback"}, "docs/feedback" + denied},
      {"fixtures/intake", {"intake", "validate"}, "[vorn-intake] fixtures/intake" + denied},
      {"docs/research/Friction", {"friction", "merge"}, inbox_closed},
      {"docs/research/Friction", {"friction", "merge", "--consume", "--apply"}, inbox_closed},
      {"docs/research/Friction", {"friction", "append", "--packet", "packet.json"}, inbox_closed},
      {"docs/research/Friction", {"friction", "append", "--packet", "packet.json", "--apply"}, inbox_closed},
      // A project may hold the plugin's own skills: a closed skills folder is not a project
      // without them, for which the installed plugin would be taken.
      {"skills", {"bootstrap", "repair", "--dry-run"}, "skills" + denied, "--project"},
      {"skills", {"bootstrap", "repair"}, "skills" + denied, "--project"},
      {"skills/router", {"bootstrap", "repair"}, "skills/router" + denied, "--project"},
      {"skills", {"bootstrap", "emit-agents-index"}, "skills" + denied, "--project"},
      {"skills", {"bootstrap", "emit-agents-index", "--apply"}, "skills" + denied, "--project"},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown + "with " + c.closed + " unreadable");
    TempDir t;
    t.write("project/docs/.vorn/draft/F-VORN-0001-f.json", kFeature);
    t.write("project/docs/.vorn/steps/S-VORN-0001-s.json", kStep);
    t.write("project/docs/research/R-VORN-0001-note.md", kResearch);
    t.write("project/docs/research/Friction/fr-tool.md", "## Entry: one\n");
    t.write("project/fixtures/intake/ok.json", "{}");
    t.write("project/docs/feedback/README.md", "Feedback corpus\n");
    t.write("project/docs/research/Friction/inbox.jsonl",
            R"({"kind":"friction-merge","typeKey":"tool","fingerprint":"one","summary":"s"})" "\n");
    t.write("project/skills/router/routes.yaml", "version: 1\nroutes:\n  - id: router\n    summary: r\n");
    t.write("packet.json", R"({"packetVersion":1,"typeKey":"tool","fingerprint":"two","summary":"s"})");
    const fs::path project = t.path() / "project";
    RunOptions opts;
    opts.cwd = t.path();  // where a packet named by a relative path lies
    if (root) {
      // Root reads any folder whatever its mode: the command runs as nobody, to whom the
      // whole tree belongs.
      vorn::test::give_tree(t.path());
      opts.run_as = vorn::test::nobody();
    }
    fs::permissions(project / c.closed, fs::perms::none);
    const auto before = vorn::test::tree_snapshot(t.path());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {c.root_option, project.string()});
    auto r = vorn::e2e::run_vorn(args, opts);
    const auto after = vorn::test::tree_snapshot(t.path());
    fs::permissions(project / c.closed, fs::perms::owner_all);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(after, before);
  }
}
