/*
 * Runs the research, docs and terminology commands through run_vorn and checks exit status,
 * stdout, stderr and the files left behind. The trees live in a TempDir that each test fills
 * itself, mostly with research documents built by doc(), so no test depends on another's files.
 * Reports are parsed as JSON and, for ledger writes, compared with the file on disk. Several tests
 * also check that a refused, failed or dry run left the tree as it was. The lock test additionally
 * holds a file lock while a second run waits in a thread.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/lock_waiter.hpp"
#include "support/tree.hpp"
#include "support/timing.hpp"

using vorn::Json;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// Builds a small research document whose metadata block holds a fixed set of keys. The extra text
// goes in just before the closing fence, so it must end with a newline; otherwise the fence would
// be glued to the last metadata line.
std::string doc(const std::string& id, const std::string& extra = "") {
  return "# " + id + " t\n\n| 治理状态 | `report-only` |\n\n```yaml research-metadata\nschemaVersion: 1\nresearchId: " + id +
         "\ntitle: T\nretrievedAt: 2026-06-15\nresearchStatus: report-only\nmethod: m\nscopeBoundary: s\n"
         "conflictNote: c\n" + extra + "```\n";
}


TEST(ResearchLedgerCmd, FlagRefusals) {
  TempDir d;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"research", "ledger", "--rebuild", "--incremental", "--id", "R-VORN-0001"},
       "use either --rebuild or --incremental, not both\n"},
      {{"research", "ledger", "--incremental"}, "--id R-VORN-#### is required with --incremental\n"},
      {{"research", "ledger"}, "specify --rebuild or --incremental with --apply\n"},
  };
  for (const auto& c : cases) {
    // The case is const, so the arguments are copied before the root is added. Naming this root
    // makes the emptiness check after the loop meaningful.
    auto args = c.args;
    args.push_back("--root");
    args.push_back(d.path().string());
    auto r = run_vorn(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(fs::is_empty(d.path()));
}

TEST(ResearchLedgerCmd, DryRunLeavesTreeAndApplyWritesCanonicalLedger) {
  TempDir d;
  // The supersedes entry points at the second document, so this ledger has a relation between two
  // documents that both exist.
  d.write("docs/research/R-VORN-0001-a.md", doc("R-VORN-0001", "supersedes: [R-VORN-0002]\n"));
  d.write("docs/research/R-VORN-0002-b.md", doc("R-VORN-0002"));
  // Taken after both documents are written and before the first run, so any later difference comes
  // from a command.
  auto before = vorn::test::tree_snapshot(d.path());
  for (std::vector<std::string> args : {std::vector<std::string>{"--rebuild"},
                                        std::vector<std::string>{"--incremental", "--id", "R-VORN-0001"}}) {
    std::vector<std::string> full = {"research", "ledger", "--root", d.path().string()};
    full.insert(full.end(), args.begin(), args.end());
    auto r = run_vorn(full);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(vorn::test::tree_snapshot(d.path()), before);
  }
  // Here --apply stands alone, and the reported action shows that this means a rebuild. It is the
  // counterpart of the refusal test's bare call, which has neither a mode nor --apply.
  auto r = run_vorn({"research", "ledger", "--apply", "--root", d.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  Json report = Json::parse(r.out);
  EXPECT_EQ(report["action"], "rebuild-apply");
  EXPECT_EQ(report["written"], true);
  // Parsing and printing again must reproduce stdout byte for byte, which pins the layout. The
  // file holds only the report's ledger member, without the extra newline that stdout gets.
  EXPECT_EQ(r.out, vorn::dump_pretty(report) + "\n");
  EXPECT_EQ(d.read("docs/.vorn/research-ledger.json"), vorn::dump_pretty(report["ledger"]));

  // The id has three digits where the usage message shows four. Even with --apply the answer is a
  // not-found status in the JSON with exit 0, so callers must read the status field and not rely
  // on the exit code.
  auto nf = run_vorn({"research", "ledger", "--incremental", "--id", "R-VORN-000", "--apply", "--root",
                      d.path().string()});
  EXPECT_EQ(nf.status, 0);
  EXPECT_EQ(Json::parse(nf.out)["status"], "not-found");
}

TEST(ResearchLedgerCmd, FailedWriteFails) {
  TempDir d;
  TempDir outside;
  d.write("docs/research/R-VORN-0001-a.md", doc("R-VORN-0001"));
  // Replaces the ledger's directory with a link leading out of the project. The document has to be
  // written first, because creating a symlink does not create the missing docs parent.
  fs::create_directory_symlink(outside.path(), d.path() / "docs/.vorn");
  auto r = run_vorn({"research", "ledger", "--rebuild", "--apply", "--root", d.path().string()});
  EXPECT_EQ(r.status, 1);
  Json report = Json::parse(r.out);
  EXPECT_EQ(report["status"], "fail");
  EXPECT_EQ(report["written"], false);
  // The failure appears in both streams: the JSON on stdout carries the error text, and stderr
  // repeats it behind a fixed prefix.
  EXPECT_EQ(r.err, "research-ledger-write-failed: " + report["error"].get<std::string>() + "\n");
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// A ledger write takes the project write lock (docs/.vorn/.lock): while another process
// holds it, `--apply` waits and writes nothing, then goes through once it is released;
// a dry run takes no lock and answers at once.
TEST(ResearchLedgerCmd, ApplyWaitsForTheProjectLock) {
  const std::vector<std::vector<std::string>> cases = {
      {"--rebuild"},
      {"--incremental", "--id", "R-VORN-0001"},
  };
  for (const auto& mode : cases) {
    SCOPED_TRACE(mode[0]);
    TempDir d;
    d.write("docs/research/R-VORN-0001-a.md", doc("R-VORN-0001"));
    const std::string root = d.path().string();
    // The first apply provides the ledger to compare with and leaves docs/.vorn in place, which
    // the open below needs since O_CREAT creates the file but not its directory.
    ASSERT_EQ(run_vorn({"research", "ledger", "--rebuild", "--apply", "--root", root}).status, 0);
    // Changes the document so that a new ledger differs from the stored one. Without this, an
    // apply that ignored the lock could rewrite the same content unnoticed.
    d.write("docs/research/R-VORN-0001-a.md", doc("R-VORN-0001", "supersedes: [R-VORN-0002]\n"));
    const std::string ledger_before = d.read("docs/.vorn/research-ledger.json");

    // A flock belongs to the open file description, so a child process that inherited this
    // descriptor would keep the lock alive after close(fd). O_CLOEXEC drops it when a child
    // executes the command.
    int fd = ::open((d.path() / "docs/.vorn/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::vector<std::string> dry = {"research", "ledger", "--root", root};
    dry.insert(dry.end(), mode.begin(), mode.end());
    auto dry_run = run_vorn(dry);  // returns although the lock is held
    EXPECT_EQ(dry_run.status, 0) << dry_run.err;

    std::vector<std::string> apply = dry;
    apply.push_back("--apply");
    // Set only after r has been assigned. The main thread polls this flag while the writer runs
    // and touches r only after the join.
    std::atomic<bool> done{false};
    vorn::e2e::RunResult r;
    // The call returns only when the command ends, so it needs its own thread while this one holds
    // the lock. Until the join, the checks are EXPECT and not ASSERT: a fatal failure would leave
    // the function and destroy a joinable thread, which terminates the program.
    std::thread writer([&] {
      r = run_vorn(apply);
      done = true;
    });
    // Wait until the apply is queued on the lock (or, wrongly, has finished without it).
    const fs::path lock = d.path() / "docs/.vorn/.lock";
    EXPECT_TRUE(vorn::test::eventually([&] { return done.load() || vorn::test::lock_has_waiter(lock); }, std::chrono::seconds(30)))
        << "the apply never reached the lock";
    EXPECT_FALSE(done.load()) << "the apply did not wait for the lock";
    EXPECT_EQ(d.read("docs/.vorn/research-ledger.json"), ledger_before);
    ::close(fd);  // releases the lock
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    Json report = Json::parse(r.out);
    EXPECT_EQ(report["written"], true);
    EXPECT_EQ(d.read("docs/.vorn/research-ledger.json"), vorn::dump_pretty(report["ledger"]));
    // The single edge comes from the supersedes line added after the first apply, so the waiting
    // run recorded the changed document. The superseded id has no document in this tree and still
    // counts.
    EXPECT_EQ(report["ledger"]["edges"].size(), 1u);
  }
}

// A root that is not an existing directory is refused before anything is read or
// created: a mistyped --root never becomes a new project.
TEST(ResearchFamilyCmd, MissingRootIsRefusedAndNothingIsCreated) {
  TempDir d;
  d.write("file", "x");
  const std::string missing = (d.path() / "typo").string();
  const std::string file = (d.path() / "file").string();
  const std::vector<std::vector<std::string>> commands = {
      {"research", "ledger", "--rebuild", "--apply"},
      {"research", "ledger", "--incremental", "--id", "R-VORN-0001", "--apply"},
      {"research", "render-ledger"},
      {"docs", "tree-report"},
      {"terminology", "report"},
  };
  // Two bad roots times five commands gives ten runs, covering both a path that does not exist and
  // one that is a plain file.
  for (const auto& root : {missing, file}) {
    for (const auto& c : commands) {
      auto args = c;
      args.push_back("--root");
      args.push_back(root);
      SCOPED_TRACE(args[1] + " " + root);
      auto r = run_vorn(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "root not found: " + root + "\n");
    }
  }
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(d.read("file"), "x");
}

// A metadata block of 12 MB is found and read like a small one.
TEST(ResearchLedgerCmd, TwelveMegabyteDocumentKeepsItsMetadata) {
  TempDir d;
  // 12u << 20 is 12,582,912 characters on a single notes line. It sits inside the metadata block,
  // so the closing fence is found only after passing all of it.
  d.write("docs/research/R-VORN-0001-big.md",
          doc("R-VORN-0001", "tags: [big]\nnotes: " + std::string(12u << 20, 'x') + "\n") + "\nbody\n");
  auto r = run_vorn({"research", "ledger", "--rebuild", "--root", d.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  Json report = Json::parse(r.out);
  EXPECT_EQ(report["entryCount"], 1);
  EXPECT_EQ(report["ledger"]["entries"]["R-VORN-0001"]["tags"], Json::parse(R"(["big"])"));
  // The validation scope reads the same document through another command, so the large block must
  // be accepted there too.
  auto audit = run_vorn({"validation", "run", "--scope", "research-metadata", "--root", d.path().string()});
  EXPECT_EQ(Json::parse(audit.out)["result"]["summary"]["errors"], 0) << audit.out;
}

TEST(ResearchRenderLedgerCmd, StdoutAndOut) {
  TempDir d;
  d.write("docs/research/R-VORN-0001-a.md", doc("R-VORN-0001"));
  auto r = run_vorn({"research", "render-ledger", "--root", d.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("# Research Evidence\n", 0), 0u);
  // The last column shows not-applicable although doc() writes no such value, so the renderer
  // fills it in.
  EXPECT_NE(r.out.find("| [R-VORN-0001](R-VORN-0001-a.md) | T | 2026-06-15 | `report-only` | `not-applicable` |\n"),
            std::string::npos);

  vorn::e2e::RunOptions in_dir;
  in_dir.cwd = d.path();
  // No --root is given, so the project is the working directory. The --out path is echoed as
  // typed, and the file must match what the first run printed.
  auto w = run_vorn({"research", "render-ledger", "--out", "docs/research/README.md"}, in_dir);
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, "{\"written\":\"docs/research/README.md\"}\n");
  EXPECT_EQ(d.read("docs/research/README.md"), r.out);

  // The output's parent directory is not created on demand; the run fails with the system's
  // message and leaves no directory behind.
  auto missing = run_vorn({"research", "render-ledger", "--out", "nodir/README.md"}, in_dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "No such file or directory\n");
  EXPECT_FALSE(fs::exists(d.path() / "nodir"));
}

TEST(DocsTreeReportCmd, FailsOnlyOnErrors) {
  TempDir d;
  auto r = run_vorn({"docs", "tree-report", "--root", d.path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // An empty root yields five warnings and still exits 0. Adding the one file below brings in an
  // error-level finding, which turns the exit status to 1.
  EXPECT_EQ(Json::parse(r.out)["summary"]["warnings"], 5);

  d.write("docs/ssot/x.md", "x");
  r = run_vorn({"docs", "tree-report", "--root", d.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Json::parse(r.out)["status"], "fail");
  EXPECT_EQ(r.err, "[vorn-docs] FAIL: docs tree has error-level findings\n");

  // Leaving out --root is a usage error with status 2, distinct from status 1 for a tree with
  // errors.
  auto usage = run_vorn({"docs", "tree-report"});
  EXPECT_EQ(usage.status, 2);
}

TEST(TerminologyCmd, ReportAndAddDraft) {
  TempDir d;
  auto r = run_vorn({"terminology", "report", "--root", d.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Json::parse(r.out)["summary"]["hardFail"], true);
  EXPECT_EQ(r.err, "[vorn-terminology] FAIL: terminology governance has errors\n");

  auto a = run_vorn({"terminology", "add-draft", "--term", " t ", "--source", "b", "--source", "a", "--source", "b"});
  ASSERT_EQ(a.status, 0) << a.err;
  Json p = Json::parse(a.out);
  // Sources b, a, b become b, a: the repeat is dropped and first-seen order is kept, not sorted.
  EXPECT_EQ(p["candidate"]["sourceRefs"], Json::parse(R"(["b","a"])"));
  EXPECT_EQ(p["mode"], "dry-run");
  EXPECT_EQ(a.err, "");

  // A term of blanks counts as missing. The second case passes a scope as well as a bad source
  // type, and the source type is the one reported.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--term", "   "}, "missing required term\n"},
      {{"--term", "t", "--scope", "x", "--source-type", "y"}, "invalid sourceType: y\n"},
      {{"--term", "t", "--scope", "Plugin"}, "invalid scope: Plugin\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"terminology", "add-draft"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto f = run_vorn(args);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, c.err);
  }
}

}  // namespace
