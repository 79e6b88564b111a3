// Failed writes are reported, never signals or successes: every writer under a file-size
// limit fails with "File too large" and changes nothing; every command that refreshes the
// ledger after an applied change fails when the ledger cannot be written, the change
// staying applied; and a lock that cannot be taken is a failed write in each writer's form.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/workflow/change_cases.hpp"
#include "support/lock_writers.hpp"
#include "support/slurp.hpp"
#include "support/tree.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;
using vorn::e2e::changes::ChangeCase;
using vorn::test::author_tree;
using vorn::test::kStepV3;
using vorn::test::markdown_tree;
using vorn::test::put_file;
using vorn::test::research_tree;
using vorn::test::slurp;
using vorn::test::with_root;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace changes = vorn::e2e::changes;

namespace {

const std::string kFixtures = VORN_FIXTURES;
const std::string kLedger = "docs/.vorn/workflow-ledger.json";

// Every regular file below `dir` with its bytes, the lock files left out (a writer may
// create its empty lock before it fails).
vorn::test::Tree tree_of(const fs::path& dir) {
  vorn::test::Tree out;
  for (const auto& [rel, what] : vorn::test::tree_snapshot(dir))
    if (what.rfind("file:", 0) == 0 && fs::path(rel).filename() != ".lock") out.emplace(rel, what);
  return out;
}

}  // namespace

// Under a file-size limit below what each writer writes, the signal that would kill it
// is ignored: every writer fails with exit status 1 and an error text that ends in
// "File too large" (the hook, which fails open, answers and exits 0), and every file
// stays as it was. Controlled changes are applied with their token; the other writers
// run as they write.
TEST(WriteFailureE2e, FileSizeLimitIsAFailedWriteForEveryWriter) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& root)> set_up;
    std::vector<std::string> args;  // "{root}" stands for the project root
    int status = 1;
    bool report = false;  // the failure is told in the printed report
    std::string stdin_text{};
    // A migration moves documents (renames, which no size limit stops) before the write
    // that fails, and keeps what it did: only the writes that failed are left undone.
    bool moves = false;
    std::map<std::string, std::string> env{};
  };
  const auto v3 = vorn::test::step_v3_tree;
  auto store = [](const fs::path& root) {
    put_file(root / "p.json",
        R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"Make it faster","context":"ctx",)"
        R"("suggestion":{"generalizableMethod":"m"}})");
  };
  auto store_with_record = [store](const fs::path& root) {
    store(root);
    RunOptions o;
    o.env = {{"VORN_INTAKE_STORE", "local"}, {"VORN_INTAKE_DATA_DIR", (root / "store").string()}};
    ASSERT_EQ(run_vorn({"intake", "submit", "--payload", (root / "p.json").string()}, o).status, 0);
  };
  std::vector<Case> cases = {
      {"workflow fmt", author_tree, {"workflow", "fmt", "--root", "{root}"}},
      {"workflow parse --all --apply", markdown_tree, {"workflow", "parse", "--all", "--apply", "--root", "{root}"}, 1,
       true},
      {"workflow parse --from-md --apply", markdown_tree,
       {"workflow", "parse", "--from-md", "docs/.vorn/steps/S-VORN-0004-cache.md", "--apply", "--root", "{root}"}},
      {"workflow ledger --rebuild --apply", author_tree, {"workflow", "ledger", "--rebuild", "--apply", "--root", "{root}"}},
      {"workflow ledger --incremental --apply", author_tree,
       {"workflow", "ledger", "--incremental", "--apply", "--root", "{root}"}},
      {"workflow index --rebuild --apply", author_tree, {"workflow", "index", "--rebuild", "--apply", "--root", "{root}"}},
      {"workflow render-ledger --out", author_tree, {"workflow", "render-ledger", "--out", "{root}/ledger.md", "--root", "{root}"}},
      {"workflow registry emit --apply", author_tree, {"workflow", "registry", "emit", "--apply", "--root", "{root}"}},
      {"workflow migrate-schema-v4 --apply", v3, {"workflow", "migrate-schema-v4", "--apply", "--root", "{root}"}},
      {"workflow migrate-schema --all --apply", v3, {"workflow", "migrate-schema", "--all", "--apply", "--root", "{root}"}},
      {"workflow migrate-layout-v3 --apply",
       [](const fs::path& root) { put_file(root / "docs/workflow/Steps/S-VORN-0001-one.json", kStepV3); },
       {"workflow", "migrate-layout-v3", "--apply", "--root", "{root}"}, 1, false, "", true},
      {"workflow dogfood report", author_tree, {"workflow", "dogfood", "report", "--task", "t", "--root", "{root}"}},
      {"research ledger --rebuild --apply", research_tree, {"research", "ledger", "--rebuild", "--apply", "--root", "{root}"}},
      {"research render-ledger --out", research_tree,
       {"research", "render-ledger", "--out", "{root}/README.out.md", "--root", "{root}"}},
      {"intake submit", store, {"intake", "submit", "--payload", "{root}/p.json", "--data-dir", "{root}/store"}},
      {"intake mark-status", store_with_record,
       {"intake", "mark-status", "--id", "INT-VORN-001", "--status", "triaged", "--data-dir", "{root}/store"}},
      {"intake upload-blob", store, {"intake", "upload-blob", "--file", "{root}/p.json", "--data-dir", "{root}/store"}},
      {"bootstrap emit-agents-index --apply", author_tree,
       {"bootstrap", "emit-agents-index", "--project", "{root}", "--apply"}},
      {"configure", author_tree, {"configure", "--client", "cursor"}, 1, false, "", false,
       {{"VORN_PACKAGE_ROOT", kFixtures + "/hosts/package"}}},
      {"setup --cursor --scope project --apply", author_tree, {"setup", "--cursor", "--scope", "project", "--apply"}},
      {"hook (friction inbox line)", author_tree, {"hook", "beforeMCPExecution"}, 0, false, R"({"tool_name":"foo"})", false,
       {{"VORN_PLUGIN_ROOT", "{root}"}}},
  };
  // Every controlled change, applied with its token.
  for (const ChangeCase& c : changes::all_changes())
    cases.push_back({"apply: " + c.name, [c](const fs::path& root) { changes::set_up(c, root); }, {}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path root = t.path() / "p";
    fs::create_directories(root);
    c.set_up(root);
    std::vector<std::string> args;
    if (c.args.empty()) {
      const ChangeCase& change = *std::find_if(changes::all_changes().begin(), changes::all_changes().end(),
                                               [&](const ChangeCase& k) { return "apply: " + k.name == c.name; });
      const std::string token = changes::token_of(change, root);
      ASSERT_FALSE(token.empty());
      args = changes::apply_args(change, root, token);
    } else {
      args = with_root(c.args, root);
    }
    const auto before = tree_of(t.path());
    RunOptions o;
    o.cwd = root;
    o.env = {{"HOME", (t.path() / "home").string()}, {"VORN_INTAKE_STORE", "local"}};
    for (const auto& [k, v] : c.env) o.env[k] = with_root({v}, root)[0];
    o.unset_env = vorn::e2e::kHookHostVariables;
    o.stdin_text = c.stdin_text;
    o.file_size_limit = 48;
    auto r = run_vorn(args, o);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      // The error text names the failure (parse --all keeps it in its report).
      const std::string shown = c.report ? r.out : r.err;
      EXPECT_NE(shown.find("File too large"), std::string::npos) << r.err << r.out;
    }
    if (c.moves) {
      // What stands now is what stood before, some of it at its new place.
      std::multiset<std::string> was, is;
      for (const auto& [k, v] : before) was.insert(v);
      for (const auto& [k, v] : tree_of(t.path())) is.insert(v);
      EXPECT_EQ(is, was);
    } else {
      EXPECT_EQ(tree_of(t.path()), before);
    }
  }
}

// Every command that refreshes the ledger after its applied change, with a directory at
// the ledger's path: the change stays applied (its files and its audit line), the printed
// result says `"ledgerRefreshed": false`, and the command fails with the ledger's error.
TEST(WriteFailureE2e, LedgerThatCannotBeRefreshedFailsTheAppliedCommand) {
  for (const ChangeCase& c : changes::all_changes()) {
    if (!c.ledger) continue;
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path root = t.path() / "p";
    changes::set_up(c, root);
    fs::remove(root / kLedger);
    fs::create_directories(root / kLedger);
    const std::string token = changes::token_of(c, root);
    ASSERT_FALSE(token.empty());
    std::map<std::string, std::string> before;
    for (const auto& p : c.targets) before[p] = fs::exists(root / p) ? slurp(root / p) : "";
    auto r = run_vorn(changes::apply_args(c, root, token));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "write-failed: " + kLedger + ": blocked-with-reason(target-not-regular): " + kLedger + "\n");
    // The applied result (among the printed ones) carries the note.
    int applied = 0;
    for (const auto& doc : c.proposal >= 0 ? changes::documents(r.out) : std::vector<std::string>{r.out}) {
      Json j = Json::parse(doc);
      std::vector<Json> results = j.contains("results") ? j["results"].get<std::vector<Json>>() : std::vector<Json>{j};
      if (j.contains("results")) {
        EXPECT_EQ(j["ledgerRefreshed"], false) << doc;
      }
      for (const Json& res : results) {
        if (res.value("result", "") != "applied") continue;
        ++applied;
        if (!j.contains("results")) {
          EXPECT_EQ(res["ledgerRefreshed"], false) << doc;
        }
      }
    }
    EXPECT_EQ(applied, 1) << r.out;
    bool changed = false;
    for (const auto& p : c.targets) changed = changed || (fs::exists(root / p) ? slurp(root / p) : "") != before[p];
    EXPECT_TRUE(changed);
    EXPECT_NE(slurp(root / "docs/.vorn/audit.jsonl").find("\"result\":\"applied\""), std::string::npos);
    EXPECT_TRUE(fs::is_directory(root / kLedger));
  }
}

// A refused audit line creates nothing and names its cause. The apply runs under a
// file-size limit that every file the change writes fits under and its audit line does
// not: with no log yet the limit is one byte short of the line (its length taken from the
// same change applied without a limit on the same root; the project lies deep enough that
// its line, which names the root, outgrows the change's files), with a log already at the
// limit the line cannot be added at all. Either way the command fails with "[vorn-workflow]
// blocked-with-reason(audit-unwritable): docs/.vorn/audit.jsonl: File too large", no log is
// created (or the old one keeps its bytes), and every other file is as it was.
TEST(WriteFailureE2e, RefusedAuditLineCreatesNothingAndNamesItsCause) {
  const std::string kAudit = "docs/.vorn/audit.jsonl";
  const std::set<std::string> rows = {"set", "promote", "promote (Markdown, moved)", "friction merge --consume"};
  enum class Log { none, at_limit };
  constexpr unsigned long kLimit = 64 * 1024;  // the log at the limit: far above every fixture's files
  for (const ChangeCase& c : changes::all_changes()) {
    if (!rows.count(c.name)) continue;
    for (Log log : {Log::none, Log::at_limit}) {
      SCOPED_TRACE(c.name + (log == Log::none ? ", no log yet" : ", the log at the limit"));
      TempDir t;
      fs::path root = t.path() / "p";
      for (int i = 0; i < 8; ++i) root /= std::string(200, 'd');
      // The sizes of what the change writes, from the change applied without a limit.
      changes::set_up(c, root);
      const auto set_up_tree = tree_of(root);
      const std::string free_token = changes::token_of(c, root);
      ASSERT_FALSE(free_token.empty());
      auto free_run = run_vorn(changes::apply_args(c, root, free_token));
      ASSERT_EQ(free_run.status, 0) << free_run.err;
      uintmax_t largest = 0;  // of the files the change writes
      for (const auto& [rel, what] : tree_of(root)) {
        auto was = set_up_tree.find(rel);
        if (rel != kAudit && (was == set_up_tree.end() || was->second != what))
          largest = std::max(largest, fs::file_size(root / rel));
      }
      const uintmax_t line = fs::file_size(root / kAudit);
      fs::remove_all(root);

      changes::set_up(c, root);
      RunOptions limited;
      std::string old_log;
      if (log == Log::none) {
        ASSERT_LT(largest, line - 1) << "a file of the change does not fit under a limit below its line";
        limited.file_size_limit = line - 1;
      } else {
        ASSERT_LT(largest, kLimit);
        old_log = R"({"note":")" + std::string(kLimit - 12, 'x') + "\"}\n";  // kLimit bytes
        put_file(root / kAudit, old_log);
        limited.file_size_limit = kLimit;
      }
      const std::string token = changes::token_of(c, root);
      ASSERT_FALSE(token.empty());
      const auto before = tree_of(t.path());
      auto r = run_vorn(changes::apply_args(c, root, token), limited);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.err, "[vorn-workflow] blocked-with-reason(audit-unwritable): " + kAudit + ": File too large\n");
      EXPECT_EQ(tree_of(t.path()), before);
      if (log == Log::none) {
        EXPECT_FALSE(fs::exists(root / kAudit));
      } else {
        EXPECT_EQ(slurp(root / kAudit), old_log);
      }
    }
  }
}

// A lock that cannot be taken is a failed write of the command that needs it: stderr is
// the command's failed-write form with the lock's text in it, the family's prefix first
// ("ledger-write-failed: " and "research-ledger-write-failed: " for the ledgers, followed
// by the report's `error`; the "[vorn-workflow] " tag of an apply; "[vorn-intake] " for
// the intake store's own lock), and the writers whose failed write is "write-failed:
// {file}: {error}" (fmt, parse, the migrations) name the lock in that form. The lock path
// is unusable as a regular file in its folder's place; a directory, a dangling link or a
// link to a file at it is refused as no regular file, with the family's prefix, naming the
// lock inside its root. Nothing is written.
TEST(WriteFailureE2e, LockThatCannotBeTakenIsAFailedWriteInItsFamilysForm) {
  struct Lock {
    const char* name;
    // Makes `lock` unusable; false when the case's tree leaves no room for it (its
    // folder holds the case's own files).
    std::function<bool(const fs::path& lock)> make;
    std::string error;  // empty: refused as no regular file
  };
  const std::vector<Lock> locks = {
      {"regular file in the folder's place",
       [](const fs::path& l) {
         std::error_code ec;
         if (fs::exists(l.parent_path()) && !fs::is_empty(l.parent_path(), ec)) return false;
         fs::remove(l.parent_path());
         put_file(l.parent_path(), "");
         return true;
       },
       "Not a directory"},
      {"directory", [](const fs::path& l) { return fs::create_directories(l); }, ""},
      {"dangling link", [](const fs::path& l) {
         fs::create_directories(l.parent_path());
         fs::create_symlink("gone", l);
         return true;
       }, ""},
      {"link to a file", [](const fs::path& l) {
         put_file(l.parent_path() / "real-lock", "");
         fs::create_symlink("real-lock", l);
         return true;
       }, ""},
  };
  const std::string project_lock = "docs/.vorn/.lock";
  std::vector<vorn::test::LockWriter> writers = vorn::test::lock_writers();
  writers.push_back({"intake submit", {"intake", "submit", "--stdin"}, "[vorn-intake] ",
                     [](const fs::path& root) {
                       put_file(root / "plugin/skills/router/routes.yaml", "version: 1\nroutes: []\n");
                     },
                     "", false, true,
                     R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"plain","context":"c","suggestion":{"generalizableMethod":"m"}})"});
  for (const auto& lock : locks) {
    for (const auto& w : writers) {
      SCOPED_TRACE(w.name + ", lock: " + lock.name);
      TempDir t;
      const fs::path root = t.path() / "p";
      fs::create_directories(root);
      const std::vector<std::string> args = vorn::test::set_up_writer(w, root);
      ASSERT_FALSE(args.empty());
      const std::string lock_file = w.store ? "intake/.lock" : project_lock;
      if (!lock.make(root / lock_file)) continue;
      const auto before = tree_of(root);
      RunOptions o;
      o.env["VORN_PLUGIN_ROOT"] = (root / "plugin").string();
      o.env["VORN_INTAKE_DATA_DIR"] = (root / "intake").string();
      o.unset_env = {"VORN_INTAKE_STORE"};
      o.stdin_text = w.stdin_text;
      auto r = run_vorn(args, o);
      EXPECT_EQ(r.status, 1) << r.out;
      if (lock.error.empty()) {
        const std::string refusal =
            "blocked-with-reason(target-not-regular): " + (lock_file == project_lock ? lock_file : std::string(".lock"));
        EXPECT_EQ(r.err, w.prefix + w.names_write + refusal + "\n");
        if (w.report_error) {
          EXPECT_EQ(Json::parse(r.out).value("error", ""), refusal) << r.out;
        }
      } else if (lock_file == project_lock) {
        const std::string lock_text = "write-failed: lock docs/.vorn/.lock: " + lock.error;
        EXPECT_EQ(r.err, w.prefix + lock_text + "\n");
        if (w.report_error) {
          EXPECT_EQ(Json::parse(r.out).value("error", ""), lock_text) << r.out;
        }
      } else {
        // The store names the path it could not use, in its data directory.
        EXPECT_EQ(r.err.rfind(w.prefix + (root / "intake").string(), 0), 0u) << r.err;
      }
      EXPECT_EQ(tree_of(root), before);
    }
  }
}
