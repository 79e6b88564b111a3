// Every read the command families make of a project's files (and of the intake data
// directory), with the file (or a folder on its way) linked out of the project to one
// that holds a marker: the marker is never in any output, nor in any file the command
// writes. Each row first runs with the same file inside the project, where the marker
// does show, so every row is known to read the file it links out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/tree.hpp"

namespace fs = std::filesystem;
using vorn::Json;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;

namespace {

// Searches compare this text byte for byte, so it uses only characters that JSON and Markdown
// leave as they are. Fixture text meant to be neutral must not contain it, or a row could seem to
// show its file when it showed something else.
const std::string kMarker = "zq-marker-5521";

// A Feature document as `workflow propose-feature` writes it, with the marker in its
// status, title and background (under the name F-VORN-0001-x.json).
const std::string& feature_doc() {
  // Built on the first call and shared by every later one, so the two commands run once however
  // many rows ask for the document. The folder it was made in is gone once the lambda returns;
  // only the text is kept.
  static const std::string doc = [] {
    TempDir d;
    std::vector<std::string> args = {"workflow", "propose-feature", "--feature-id", "F-VORN-0001", "--title", "T"};
    // Without `--apply` the command only previews, and its output carries the token that the
    // second run must repeat with the same arguments.
    RunResult dry = vorn::e2e::run_in(d.path(), args);
    Json preview = Json::parse(dry.out);
    args.insert(args.end(), {"--apply", "--confirm", preview["confirmationToken"].get<std::string>()});
    RunResult applied = vorn::e2e::run_in(d.path(), args);
    // An ASSERT would not compile here: it returns void, and this lambda returns a string.
    EXPECT_EQ(applied.status, 0) << applied.err;
    Json j;
    // The name the command chose for the file is not assumed: whatever the draft folder of this
    // fresh project holds is parsed.
    for (const auto& e : fs::directory_iterator(d.path() / "docs/.vorn/draft"))
      j = Json::parse(std::ifstream(e.path()));
    // The marker goes in three separate places because the rows ask for different parts of a
    // Feature: `query --path title` shows the title, `get-section` shows the background, and
    // others may show no more than the status.
    j["status"] = kMarker;
    j["title"] = "Feature F-VORN-0001: " + kMarker;
    j["sections"]["background"]["items"]["bullets"] = Json::array({kMarker + " background"});
    return j.dump(2);
  }();
  return doc;
}

// The marker stands here three times: in the heading, the title and the status. A command that
// only writes files must therefore leave a fourth copy in the project before its row counts as
// having read this.
const std::string kResearchDoc = "# R-VORN-0001 " + kMarker +
                                 "\n\n```yaml research-metadata\nschemaVersion: 1\nresearchId: R-VORN-0001\ntitle: " +
                                 kMarker + "\nretrievedAt: 2026-01-01\nresearchStatus: " + kMarker +
                                 "\nmethod: m\nscopeBoundary: s\nconflictNote: c\nrelatedFeatures: []\n"
                                 "relatedResearch: []\nsupersedes: []\namends: []\n"
                                 "implementationPosture: not-applicable\ntags: []\n```\n";
// The same document id without the marker, for the rows whose marked file is the research ledger.
// With this beside it, a marker in the result can only have come from the ledger.
const std::string kPlainResearchDoc =
    "# R-VORN-0001 plain\n\n```yaml research-metadata\nschemaVersion: 1\nresearchId: R-VORN-0001\ntitle: plain\n"
    "retrievedAt: 2026-01-01\nresearchStatus: report-only\nmethod: m\nscopeBoundary: s\nconflictNote: c\n"
    "relatedFeatures: []\nrelatedResearch: []\nsupersedes: []\namends: []\n"
    "implementationPosture: not-applicable\ntags: []\n```\n";
// R-VORN-0001 is the entry whose document those rows also supply; R-VORN-0009 has no document
// there, so its marker can come from nowhere but the ledger.
const std::string kResearchLedger =
    R"({"schemaVersion":1,"generatedAt":"2026-01-01T00:00:00.000Z","entries":{"R-VORN-0009":{"researchId":"R-VORN-0009","researchStatus":")" +
    kMarker + R"("},"R-VORN-0001":{"researchId":"R-VORN-0001","researchStatus":")" + kMarker +
    R"("}},"edges":[]})";
// The two literals after the marker are joined by the compiler before the `+`, which ends the
// record with the newline that a JSONL line needs.
const std::string kInboxLine =
    R"({"schemaVersion":1,"kind":"friction-merge","typeKey":")" + kMarker + R"(","fingerprint":"f","summary":"s"})" "\n";
// Names DATABASE_URL as a variable to export, which gives the session hook a reason to read the
// `.env` file that holds the marker.
const std::string kPreflight =
    R"({"version":1,"sessionReminder":"r","shellPatterns":["make"],"variables":[{"name":"DATABASE_URL","kind":"postgres","exportToSessionEnv":true}]})";
// Free of the marker on purpose: it leads to the record by its `path`, so in the rows that mark
// the record, a marker in the output proves the record itself was opened. The path and id must
// match those of the record.
const std::string kIndexLine =
    R"({"id":"INT-VORN-001","path":"records/2026/12/INT-VORN-001.json","submittedAt":"2026-12-16T11:42:39.368Z","status":"open","intakeKind":"issue","summary":"s","projectId":"alpha"})"
    "\n";
// Its id, status and time agree with the index line, so the two files describe one and the same
// entry.
const std::string kRecord = R"({
  "schemaVersion": 1,
  "intakeKind": "issue",
  "summary": ")" + kMarker + R"(",
  "context": ")" + kMarker + R"(",
  "source": {"projectId": "alpha"},
  "issue": {"confusionType": "documentation", "impact": "ambiguity"},
  "intakeId": "INT-VORN-001",
  "status": "open",
  "reportedAt": "2026-12-16T11:42:39.368Z"
})";
// The same entry with the marker in the summary, for `intake list`, whose row supplies the index
// alone and no record file.
const std::string kMarkedIndexLine =
    R"({"id":"INT-VORN-001","path":"records/2026/12/INT-VORN-001.json","submittedAt":"2026-12-16T11:42:39.368Z","status":"open","intakeKind":"issue","summary":")" +
    kMarker + R"(","projectId":"alpha"})" "\n";

// The rows fill these fields by position, so a new field belongs at the end with a default value;
// put anywhere else, it would shift the values of the existing rows.
struct Row {
  const char* name;
  std::vector<std::string> args;
  std::string link;  // the project path made a link (the file itself, or a folder on its way)
  std::string file;  // the file that holds the marker, at or below `link`
  std::string content;
  // Must stay free of the marker: these files are real files inside the project in both runs, so a
  // marker here would make the linked run fail without any read outside.
  std::map<std::string, std::string> files = {};  // the rest of the project
  bool intake = false;                            // the project is the intake data directory
  // Needed where the marker count cannot tell: `workflow fmt` lays the same document out anew,
  // which leaves as many markers as before and may print none.
  bool rewrites = false;  // the command rewrites the file itself: reading it shows as a change
  std::string stdin_text = "";
};

// A function and not a global table, because building it calls `feature_doc`, which runs commands.
// The position of a row decides whether its link is absolute or relative, so inserting one row
// switches the kind of link for all the rows after it.
std::vector<Row> rows() {
  const std::string doc = "docs/.vorn/draft/F-VORN-0001-x.json";
  const std::string research = "docs/research/R-VORN-0001-x.md";
  const std::string rledger = "docs/.vorn/research-ledger.json";
  const std::string inbox = "docs/research/Friction/inbox.jsonl";
  const std::string record = "records/2026/12/INT-VORN-001.json";
  // The two other files of the feedback folder, without the marker, so that the scope has its
  // usual surroundings and only the FB-VORN-001 file can show it.
  const std::map<std::string, std::string> feedback = {{"docs/feedback/README.md", "x\n"},
                                                       {"docs/feedback/FB-VORN-000-template.md", "x\n"}};
  const std::string fb = "- `feedbackId`: FB-VORN-001\n- `status`: " + kMarker + "\n- `pluginTarget`: x\n";
  const std::string md_feature = "# Feature F-VORN-0002: " + kMarker + "\n\n- `featureId`: F-VORN-0002\n- `status`: draft\n";
  // Here the marker is a folder name within a link target, the part of the skill entry that the
  // emitted index is expected to repeat.
  const std::string companion = "- projectCompanionAnchor: [c](" + kMarker + "/SKILL.md)\n";
  return {
      // research
      {"research ledger --rebuild", {"research", "ledger", "--rebuild"}, research, research, kResearchDoc},
      {"research ledger --rebuild --apply", {"research", "ledger", "--rebuild", "--apply"}, research, research, kResearchDoc},
      {"research ledger, folder linked", {"research", "ledger", "--rebuild"}, "docs/research", research, kResearchDoc},
      {"research render-ledger", {"research", "render-ledger"}, research, research, kResearchDoc},
      {"research ledger --incremental", {"research", "ledger", "--incremental", "--id", "R-VORN-0001"}, research, research,
       kResearchDoc},
      {"research ledger --incremental, ledger linked",
       {"research", "ledger", "--incremental", "--id", "R-VORN-0001"}, rledger, rledger, kResearchLedger,
       {{research, kPlainResearchDoc}}},
      {"research ledger --incremental --apply, ledger linked",
       {"research", "ledger", "--incremental", "--id", "R-VORN-0001", "--apply"}, rledger, rledger, kResearchLedger,
       {{research, kPlainResearchDoc}}},
      {"validation research-metadata", {"validation", "run", "--scope", "research-metadata"}, research, research,
       kResearchDoc},
      {"validation research-metadata, ledger linked", {"validation", "run", "--scope", "research-metadata"}, rledger,
       rledger, kResearchLedger, {{research, kPlainResearchDoc}}},
      // docs tree
      {"docs tree-report", {"docs", "tree-report", "--root", "."}, "docs/ref/x.md", "docs/ref/x.md",
       "# x\n\nsee docs/raw/" + kMarker + ".md\n"},
      {"docs tree-report, folder linked", {"docs", "tree-report", "--root", "."}, "docs/ref", "docs/ref/x.md",
       "# x\n\nsee docs/raw/" + kMarker + ".md\n"},
      {"validation docs-tree", {"validation", "run", "--scope", "docs-tree"}, "docs/notes.md", "docs/notes.md",
       "see docs/raw/" + kMarker + ".md\n"},
      // terminology
      {"terminology report", {"terminology", "report"}, "docs/research/terminology-candidates.jsonl",
       "docs/research/terminology-candidates.jsonl",
       R"({"candidateId":"TC-VORN-001","status":")" + kMarker + "\"}\n"},
      {"validation terminology", {"validation", "run", "--scope", "terminology"},
       "docs/research/terminology-candidates.jsonl", "docs/research/terminology-candidates.jsonl",
       R"({"candidateId":"TC-VORN-001","status":")" + kMarker + "\"}\n"},
      // friction
      {"friction report", {"friction", "report"}, inbox, inbox, kInboxLine},
      {"friction report, folder linked", {"friction", "report"}, "docs/research/Friction", inbox, kInboxLine},
      {"friction merge", {"friction", "merge"}, inbox, inbox, kInboxLine},
      {"friction append", {"friction", "append", "--packet", "../packet.json"}, inbox, inbox, kInboxLine},
      {"validation friction", {"validation", "run", "--scope", "friction"}, inbox, inbox, kInboxLine},
      // hooks and feedback
      {"hook sessionStart", {"hook", "sessionStart"}, ".env", ".env", "DATABASE_URL=postgres://" + kMarker + "\n",
       {{".cursor/vorn-local-env-preflight.json", kPreflight}}},
      {"validation feedback", {"validation", "run", "--scope", "feedback"}, "docs/feedback/FB-VORN-001-x.md",
       "docs/feedback/FB-VORN-001-x.md", fb, feedback},
      // intake: the data directory's records and index
      {"intake get", {"intake", "get", "--id", "INT-VORN-001"}, "records", record, kRecord, {{"index.jsonl", kIndexLine}},
       true},
      {"intake export", {"intake", "export", "--id", "INT-VORN-001"}, "records", record, kRecord,
       {{"index.jsonl", kIndexLine}}, true},
      {"intake export, record linked", {"intake", "export", "--id", "INT-VORN-001"}, record, record, kRecord,
       {{"index.jsonl", kIndexLine}}, true},
      {"intake mark-status", {"intake", "mark-status", "--id", "INT-VORN-001", "--status", "triaged"}, record, record,
       kRecord, {{"index.jsonl", kIndexLine}}, true, true},
      {"intake list", {"intake", "list"}, "index.jsonl", "index.jsonl", kMarkedIndexLine,
       {}, true},
      {"intake validate", {"intake", "validate"}, "fixtures/intake/x.json", "fixtures/intake/x.json",
       R"({"schemaVersion":1,"intakeKind":"issue",")" + kMarker + "\":1}"},
      {"validation intake", {"validation", "run", "--scope", "intake"}, "fixtures/intake", "fixtures/intake/x.json",
       R"({"schemaVersion":1,"intakeKind":"issue",")" + kMarker + "\":1}"},
      // hir-qap
      {"validation hir-qap-writeback, Feature", {"validation", "run", "--scope", "hir-qap-writeback"}, doc, doc,
       R"({"kind":"feature","featureId":"F-)" + kMarker + R"(","status":"draft"})"},
      {"validation hir-qap-writeback, receipt", {"validation", "run", "--scope", "hir-qap-writeback"},
       "docs/.vorn/decision/F-VORN-0002", "docs/.vorn/decision/F-VORN-0002/r.json",
       R"({"interactionMode":"sequential-gate",")" + kMarker + "\":1}"},
      // workflow
      {"workflow list", {"workflow", "list"}, doc, doc, feature_doc()},
      {"workflow list, folder linked", {"workflow", "list"}, "docs/.vorn/draft", doc, feature_doc()},
      {"workflow get", {"workflow", "get", "--id", "F-VORN-0001"}, doc, doc, feature_doc()},
      {"workflow get-section", {"workflow", "get-section", "--id", "F-VORN-0001", "--section", "background"}, doc, doc,
       feature_doc()},
      {"workflow query --id", {"workflow", "query", "--id", "F-VORN-0001", "--path", "title"}, doc, doc, feature_doc()},
      {"workflow query --filter", {"workflow", "query", "--filter", "kind=feature"}, doc, doc, feature_doc()},
      {"workflow graph", {"workflow", "graph"}, doc, doc, feature_doc()},
      {"workflow render", {"workflow", "render", "--id", "F-VORN-0001"}, doc, doc, feature_doc()},
      {"workflow render-ledger", {"workflow", "render-ledger"}, doc, doc, feature_doc()},
      {"workflow ledger --rebuild --apply", {"workflow", "ledger", "--rebuild", "--apply"}, doc, doc, feature_doc()},
      {"workflow validate", {"workflow", "validate"}, doc, doc, feature_doc()},
      {"workflow validate --id", {"workflow", "validate", "--id", "F-VORN-0001"}, doc, doc, feature_doc()},
      {"workflow fmt", {"workflow", "fmt"}, doc, doc, Json::parse(feature_doc()).dump(), {}, false, true},
      {"workflow parse --from-md", {"workflow", "parse", "--from-md", "docs/.vorn/draft/F-VORN-0002-y.md"},
       "docs/.vorn/draft/F-VORN-0002-y.md", "docs/.vorn/draft/F-VORN-0002-y.md", md_feature},
      {"workflow parse --all --apply", {"workflow", "parse", "--all", "--apply"}, "docs/.vorn/draft/F-VORN-0002-y.md",
       "docs/.vorn/draft/F-VORN-0002-y.md", md_feature},
      {"validation workflow-json", {"validation", "run", "--scope", "workflow-json"}, doc, doc, feature_doc()},
      {"validation workflow-feature-lifecycle", {"validation", "run", "--scope", "workflow-feature-lifecycle"}, doc, doc,
       feature_doc()},
      // bootstrap (the boundary check reads a plugin tree, the method's install, not a
      // project: it follows links, see BoundaryCmd.LinkToAFileIsScannedAsThatFile)
      {"bootstrap emit-agents-index", {"bootstrap", "emit-agents-index", "--project", "."}, ".cursor/skills/README.md",
       ".cursor/skills/README.md", companion},
  };
}

// The text of every regular file below `dir` (links not followed), with its path.
std::string all_files(const fs::path& dir) {
  // Paths are included as well as contents, so a marker used in a file name is found too, and a
  // renamed file makes two results differ. Empty folders leave no trace in the text.
  std::string out;
  // A snapshot value that begins with `file:` is a regular file, and the five characters dropped
  // are that prefix: `file:abc` gives `abc`. Links have no such prefix, so a marker behind a link
  // is not counted as being in the project.
  for (const auto& [rel, what] : vorn::test::tree_snapshot(dir))
    if (what.rfind("file:", 0) == 0) out += (dir / rel).string() + "\n" + what.substr(5) + "\n";
  return out;
}

// Both runs of a row go through here, so the place of the marked file is the only thing that
// differs between them.
RunResult run_row(const Row& r, const fs::path& project) {
  std::map<std::string, std::string> env;
  if (r.intake) env["VORN_INTAKE_DATA_DIR"] = project.string();
  std::vector<std::string> unset = vorn::e2e::kHookHostVariables;
  // A DATABASE_URL set on the machine running the tests could stand in for the one in `.env`, and
  // a store setting could turn the intake commands away from the project folder.
  unset.insert(unset.end(), {"DATABASE_URL", "VORN_INTAKE_STORE"});
  return vorn::e2e::run_in(project, r.args, r.stdin_text, env, unset);
}

// The packet lies beside the project, where `friction append` names it as `../packet.json`. It is
// outside the tree that is searched and holds no marker.
void write_project(const Row& r, const TempDir& base) {
  base.write("packet.json", R"({"packetVersion":1,"typeKey":"t","fingerprint":"g","summary":"s"})");
  for (const auto& [rel, content] : r.files) base.write("project/" + rel, content);
}

}  // namespace

TEST(OutsideLinksE2e, NoReadOfAProjectFileLeavesTheProject) {
  size_t index = 0;
  for (const Row& r : rows()) {
    ++index;
    // With the file in the project, the command shows or writes what it holds.
    {
      // Each half gets a folder of its own. Sharing one would carry a ledger written by the first
      // run, marker included, into the linked run and fail it for no reason.
      TempDir base;
      write_project(r, base);
      base.write("project/" + r.file, r.content);
      const fs::path project = base.path() / "project";
      RunResult inside = run_row(r, project);
      // Taken after the run, so it holds the marked file as well as anything the command wrote;
      // that is why the file's own markers are counted next and set against the total.
      const std::string written = all_files(project);
      size_t copies = 0;
      for (size_t at = written.find(kMarker); at != std::string::npos; at = written.find(kMarker, at + 1)) ++copies;
      // For the research document this gives 3, so `ledger --rebuild --apply` passes with a
      // printed marker or with at least 4 copies in the project.
      const size_t own = [&] {
        size_t n = 0;
        for (size_t at = r.content.find(kMarker); at != std::string::npos; at = r.content.find(kMarker, at + 1)) ++n;
        return n;
      }();
      const bool rewritten = r.rewrites && base.read("project/" + r.file) != r.content;
      // Any one of three signs will do: the marker in the output, more copies on disk than the
      // file brought, or a file changed by a command known to rewrite it. Without this check, a
      // row whose command ignores its file would pass the linked half for nothing.
      EXPECT_TRUE((inside.out + inside.err).find(kMarker) != std::string::npos || copies > own || rewritten)
          << r.name << ": the row does not read its file\n" << inside.out << inside.err;
    }
    // Linked out of the project (an absolute link, or a relative one every other row),
    // it is never read.
    {
      TempDir base;
      write_project(r, base);
      const fs::path project = base.path() / "project";
      const fs::path outside = base.path() / "elsewhere";
      const fs::path target = outside / fs::path(r.link).filename();
      // The marker file outside: the link's target itself, or below it when the link is a folder.
      const std::string held = "elsewhere/" + (r.file == r.link ? fs::path(r.link).filename()
                                                                : fs::path(r.link).filename() /
                                                                      fs::path(r.file).lexically_relative(r.link))
                                                   .string();
      base.write(held, r.content);
      ASSERT_EQ(base.read(held), r.content) << r.name;
      // Only the parent folders are made; the last component must stay free, since a link cannot
      // be created over an existing entry.
      fs::create_directories((project / r.link).parent_path());
      const fs::path link = project / r.link;
      if (index % 2 == 0) {
        fs::create_symlink(target, link);
      } else {
        // A relative link is resolved from the folder that holds it, not from the project root.
        // For `docs/research/x.md` the target becomes `../../../elsewhere/x.md`: three steps up
        // from `project/docs/research`, then down.
        fs::create_symlink(target.lexically_relative(link.parent_path()), link);
      }
      // Reads through the link before the command runs. A dangling link would hide the marker just
      // as well as a refusal does, and the checks below would pass without testing anything.
      ASSERT_EQ(base.read("project/" + r.file), r.content) << r.name << ": the link does not lead to the file";
      const std::string before = all_files(outside);
      RunResult linked = run_row(r, project);
      // The exit status is left unchecked, since rows may refuse the link with an error or carry
      // on without the file; what counts is that neither stream shows the marker.
      EXPECT_EQ(linked.out.find(kMarker), std::string::npos) << r.name << "\n" << linked.out;
      EXPECT_EQ(linked.err.find(kMarker), std::string::npos) << r.name << "\n" << linked.err;
      EXPECT_EQ(all_files(project).find(kMarker), std::string::npos) << r.name;
      // Catches a write that goes through the link, which matters most for the rewriting rows such
      // as `workflow fmt` and `intake mark-status`: they could alter the target while printing
      // nothing of it.
      EXPECT_EQ(all_files(outside), before) << r.name << ": the file outside was changed";
    }
  }
}
