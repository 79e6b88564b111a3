// A file over the 64 MiB read limit, met by a command that reads many files, is
// reported as "input too large: {path}" (a finding, a row's error or an issue), never
// passed over as if it were absent or empty.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace fs = std::filesystem;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;

namespace {

// A sparse file of 65 MiB, past the 64 MiB limit: it costs no disk.
void write_large(const fs::path& p) {
  // The cases place the file several directories deep in an empty temporary directory, and open
  // would not create those directories.
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // An assertion in a helper returns from the helper, not from the test. The calling case then
  // runs without its large file, with the failure already recorded.
  ASSERT_GE(fd, 0);
  // 65 shifted by 20 is 68,157,440 bytes, one MiB above the limit of 67,108,864. ftruncate extends
  // the new file without writing data, and the added range reads as zero bytes.
  ASSERT_EQ(::ftruncate(fd, off_t{65} << 20), 0);
  ::close(fd);
}

// A small research document with its metadata block, placed beside the large one in the rebuild
// case, so that the finding is looked for in a run that has an ordinary document to read as well.
const std::string kResearchDoc =
    "# R-VORN-0002 small\n\n```yaml research-metadata\nschemaVersion: 1\nresearchId: R-VORN-0002\ntitle: small\n"
    "retrievedAt: 2026-01-01\nresearchStatus: report-only\nmethod: m\nscopeBoundary: s\nconflictNote: c\n"
    "relatedFeatures: []\nrelatedResearch: []\nsupersedes: []\namends: []\n"
    "implementationPosture: not-applicable\ntags: []\n```\n";

}  // namespace

// Each row names one command, the file it will meet over the limit and the text that has to
// appear. A command that skipped the file without a word would lack that text and fail its row.
TEST(InputCapE2e, FilesOverTheReadLimitAreReported) {
  const std::string research = "docs/research/R-VORN-0001-big.md";
  // These files are laid beside the large one for the feedback scope, and those of the boundary
  // map below for the boundary check.
  const std::map<std::string, std::string> feedback = {{"docs/feedback/README.md", "x\n"},
                                                       {"docs/feedback/FB-VORN-000-template.md", "x\n"}};
  const std::map<std::string, std::string> boundary = {{"reference/plugin-vs-project-boundary.md", "# b\n"},
                                                       {"mcp.json", "{}\n"},
                                                       {".mcp.json", "{}\n"}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The path is relative to the temporary directory, which is also the working directory of the
    // run.
    std::string big;    // the file over the limit
    // Where the text includes a member name such as "message" or "error", the row also fixes where
    // in the answer the report stands. The paths in it are relative, so it does not depend on the
    // name of the temporary directory. Rows that stop after "input too large: " leave the form of
    // the path open.
    std::string shown;  // what the output says of it
    // The default lets most rows leave this out and run with the large file alone.
    std::map<std::string, std::string> files = {};
  } cases[] = {
      {"research ledger --rebuild", {"research", "ledger", "--rebuild"}, research,
       "\"message\": \"input too large: " + research + "\"", {{"docs/research/R-VORN-0002-small.md", kResearchDoc}}},
      {"research ledger --incremental", {"research", "ledger", "--incremental", "--id", "R-VORN-0001"}, research,
       "\"error\": \"input too large: " + research + "\""},
      {"research render-ledger", {"research", "render-ledger"}, research, "input too large: " + research + "\n"},
      {"validation research-metadata", {"validation", "run", "--scope", "research-metadata"}, research,
       "\"code\": \"input-too-large\""},
      {"docs tree-report", {"docs", "tree-report", "--root", "."}, "docs/ref/big.md",
       "\"message\": \"input too large: docs/ref/big.md\""},
      {"validation docs-tree", {"validation", "run", "--scope", "docs-tree"}, "notes/big.md",
       "\"message\": \"input too large: notes/big.md\""},
      {"workflow validate", {"workflow", "validate"}, "docs/.vorn/draft/F-VORN-0001-big.json",
       "input too large: docs/.vorn/draft/F-VORN-0001-big.json"},
      {"validation workflow-json", {"validation", "run", "--scope", "workflow-json"},
       "docs/.vorn/steps/S-VORN-0001-big.json", "input too large: docs/.vorn/steps/S-VORN-0001-big.json"},
      {"validation hir-qap-writeback", {"validation", "run", "--scope", "hir-qap-writeback"},
       "docs/.vorn/draft/F-VORN-0001-big.json", "input too large: "},
      {"terminology report", {"terminology", "report"}, "docs/research/terminology-candidates.jsonl",
       "input too large: docs/research/terminology-candidates.jsonl"},
      {"friction report", {"friction", "report"}, "docs/research/Friction/fr-big.md",
       "\"error\": \"input too large: docs/research/Friction/fr-big.md\""},
      {"friction report, inbox", {"friction", "report"}, "docs/research/Friction/inbox.jsonl",
       "\"error\": \"input too large: docs/research/Friction/inbox.jsonl\""},
      {"intake validate", {"intake", "validate"}, "fixtures/intake/big.json", "input too large: "},
      {"validation feedback", {"validation", "run", "--scope", "feedback"}, "docs/feedback/FB-VORN-001-big.md",
       "input too large: docs/feedback/FB-VORN-001-big.md", feedback},
      {"boundary check --root", {"boundary", "check", "--root", "."}, "notes/big.md", "input too large: notes/big.md",
       boundary},
  };
  for (const auto& c : cases) {
    // A new directory for each row keeps the large file of one command out of the reach of the
    // next, which might report it as well.
    TempDir d;
    for (const auto& [rel, content] : c.files) d.write(rel, content);
    write_large(d.path() / c.big);
    // The commands differ in where they report, some on standard output and some on standard
    // error, so both are joined and searched as one text. On failure both are printed with the
    // row's name.
    RunResult r = vorn::e2e::run_in(d.path(), c.args);
    EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << c.name << "\n" << r.out << r.err;
  }
}
