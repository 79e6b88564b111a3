// The files of a journal (the lock file, its note, the audit log) are the root's own
// regular files or nothing: every command that takes a lock refuses a directory, a
// symbolic link, a second name of a file or a FIFO at any of them with the one refusal
// "blocked-with-reason(target-not-regular): {path}" (after its family's prefix), exits 1
// and leaves the tree exactly as it was (no lock file, no empty log, no folder).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/workflow/change_cases.hpp"
#include "support/slurp.hpp"
#include "support/tree.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;
using vorn::e2e::changes::ChangeCase;
namespace fs = std::filesystem;
namespace changes = vorn::e2e::changes;

namespace {

const std::string kFixtures = VORN_FIXTURES;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> with_root(std::vector<std::string> args, const fs::path& root) {
  for (auto& a : args)
    for (size_t at = a.find("{root}"); at != std::string::npos; at = a.find("{root}")) a.replace(at, 6, root.string());
  return args;
}

const std::string kStepV3 =
    R"({"schemaVersion":3,"kind":"step","stepId":"S-VORN-0001","status":"draft","title":"Step S-VORN-0001: One","createdAt":"2026-01-01","updatedAt":"2026-01-01"})";
const std::string kPayload =
    R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"plain","context":"c","suggestion":{"generalizableMethod":"m"}})";

std::string research_doc(const std::string& title) {
  return "# R-VORN-0001 " + title + "\n\n```yaml research-metadata\nschemaVersion: 1\nresearchId: R-VORN-0001\ntitle: " +
         title + "\nretrievedAt: 2026-06-15\nresearchStatus: report-only\nmethod: m\nscopeBoundary: s\nconflictNote: c\n```\n";
}

// A command that takes a lock, on the tree it changes.
struct Writer {
  std::string name;
  std::vector<std::string> args;  // empty: the controlled change of that name, applied with its token
  std::string prefix;             // of the command's refusal
  std::function<void(const fs::path& root)> set_up;
  bool store = false;  // the local intake store's journal (in {root}/intake), not the project's
};

RunOptions options(const fs::path& root) {
  RunOptions o;
  o.env["VORN_PLUGIN_ROOT"] = (root / "plugin").string();
  o.env["VORN_INTAKE_STORE"] = "local";
  o.env["VORN_INTAKE_DATA_DIR"] = (root / "intake").string();
  o.env["VORN_TEST_APPLY_PAUSE"] = "";
  return o;
}

const std::string kMigrationPrefix = "write-failed: docs/.vorn/.lock: ";

std::vector<Writer> writers() {
  auto author = [](const fs::path& root) { fs::copy(kFixtures + "/author/tree", root, fs::copy_options::recursive); };
  auto markdown = [](const fs::path& root) {
    fs::copy(kFixtures + "/promote/markdown", root, fs::copy_options::recursive);
  };
  auto research = [](const fs::path& root) { put(root / "docs/research/R-VORN-0001-notes.md", research_doc("T")); };
  auto v3 = [](const fs::path& root) { put(root / "docs/.vorn/steps/S-VORN-0001-one.json", kStepV3); };
  // A store with one submission in it, and the payload file beside it.
  auto store = [](const fs::path& root) {
    put(root / "plugin/skills/router/routes.yaml", "version: 1\nroutes: []\n");
    put(root / "p.json", kPayload);
    RunResult r = run_vorn({"intake", "submit", "--payload", (root / "p.json").string()}, options(root));
    ASSERT_EQ(r.status, 0) << r.err;
  };
  std::vector<Writer> out = {
      {"workflow fmt", {"workflow", "fmt", "--root", "{root}"}, "", author},
      {"workflow parse --all --apply", {"workflow", "parse", "--all", "--apply", "--root", "{root}"}, "", markdown},
      {"workflow ledger --rebuild --apply", {"workflow", "ledger", "--rebuild", "--apply", "--root", "{root}"},
       "ledger-write-failed: ", author},
      {"workflow ledger --incremental --apply",
       {"workflow", "ledger", "--incremental", "--apply", "--root", "{root}"}, "ledger-write-failed: ", author},
      {"workflow index --rebuild --apply", {"workflow", "index", "--rebuild", "--apply", "--root", "{root}"},
       "ledger-write-failed: ", research},
      // A migration names the write that failed, the lock's, before the refusal.
      {"workflow migrate-schema --all --apply", {"workflow", "migrate-schema", "--all", "--apply", "--root", "{root}"},
       kMigrationPrefix, v3},
      {"workflow migrate-schema-v4 --apply", {"workflow", "migrate-schema-v4", "--apply", "--root", "{root}"},
       kMigrationPrefix, v3},
      {"workflow migrate-layout --apply", {"workflow", "migrate-layout", "--apply", "--root", "{root}"}, kMigrationPrefix,
       [](const fs::path& root) { put(root / "docs/.vorn/steps/Archive/S-VORN-0001-one.json", kStepV3); }},
      {"research ledger --rebuild --apply", {"research", "ledger", "--rebuild", "--apply", "--root", "{root}"},
       "research-ledger-write-failed: ", research},
      {"research ledger --apply", {"research", "ledger", "--apply", "--root", "{root}"},
       "research-ledger-write-failed: ", research},
      {"research ledger --incremental --apply",
       {"research", "ledger", "--incremental", "--id", "R-VORN-0001", "--apply", "--root", "{root}"},
       "research-ledger-write-failed: ",
       [](const fs::path& root) {
         // A ledger that holds the document, which has changed since: the update must write.
         put(root / "docs/research/R-VORN-0001-notes.md", research_doc("T"));
         ASSERT_EQ(run_vorn({"research", "ledger", "--rebuild", "--apply", "--root", root.string()}).status, 0);
         fs::remove(root / "docs/.vorn/.lock");
         put(root / "docs/research/R-VORN-0001-notes.md", research_doc("T2"));
       }},
      {"intake submit", {"intake", "submit", "--payload", "{root}/p.json"}, "[vorn-intake] ", store, true},
      {"intake mark-status", {"intake", "mark-status", "--id", "INT-VORN-001", "--status", "triaged"}, "[vorn-intake] ",
       store, true},
      {"intake upload-blob", {"intake", "upload-blob", "--file", "{root}/p.json"}, "[vorn-intake] ", store, true},
  };
  for (const ChangeCase& c : changes::all_changes()) out.push_back({c.name, {}, "[vorn-workflow] ", nullptr});
  return out;
}

enum class Node { directory, symlink, hard_link, fifo };
const char* name_of(Node n) {
  switch (n) {
    case Node::directory: return "a directory";
    case Node::symlink: return "a symbolic link to a file beside it";
    case Node::hard_link: return "a second name of a file outside";
    case Node::fifo: return "a FIFO";
  }
  return "";
}

// Puts `node` at `at`; a link leads to `beside` (made inside the root) or, for the hard
// link, to `outside`.
void place(Node node, const fs::path& at, const fs::path& beside, const fs::path& outside) {
  fs::create_directories(at.parent_path());
  fs::remove(at);  // a lock file or log the set-up left
  switch (node) {
    case Node::directory: fs::create_directories(at); break;
    case Node::symlink:
      put(beside, "");
      fs::create_symlink(beside.filename(), at);
      break;
    case Node::hard_link:
      put(outside, "");
      fs::create_hard_link(outside, at);
      break;
    case Node::fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
  }
}

// Every writer with each kind of node at the journal's file `f` (0 the lock file, 1 its
// note, 2 the audit log).
void every_writer_refuses_a_node_at(size_t f) {
  const std::vector<std::string> project_files = {"docs/.vorn/.lock", "docs/.vorn/.lock-note", "docs/.vorn/audit.jsonl"};
  const std::vector<std::string> store_files = {".lock", ".lock-note", "audit.jsonl"};
  for (const Writer& w : writers()) {
    for (Node node : {Node::directory, Node::symlink, Node::hard_link, Node::fifo}) {
      const std::string& rel = w.store ? store_files[f] : project_files[f];
      SCOPED_TRACE(w.name + ", " + name_of(node) + " at " + rel);
      TempDir t;
      const fs::path root = t.path() / "p";
      fs::create_directories(root);
      std::vector<std::string> args;
      if (w.args.empty()) {
        const ChangeCase& change = *std::find_if(changes::all_changes().begin(), changes::all_changes().end(),
                                                 [&](const ChangeCase& k) { return k.name == w.name; });
        changes::set_up(change, root);
        const std::string token = changes::token_of(change, root);
        ASSERT_FALSE(token.empty());
        args = changes::apply_args(change, root, token);
      } else {
        w.set_up(root);
        args = with_root(w.args, root);
      }
      const fs::path base = w.store ? root / "intake" : root;
      place(node, base / rel, (base / rel).parent_path() / "beside", t.path() / "outside");
      const auto before = vorn::test::tree_snapshot(t.path());

      RunResult r = run_vorn(args, options(root));

      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.err, w.prefix + "blocked-with-reason(target-not-regular): " + rel + "\n") << r.out;
      EXPECT_EQ(vorn::test::tree_snapshot(t.path()), before);
    }
  }
}

}  // namespace

TEST(RecordedChangeNodesE2e, EveryWriterRefusesANodeAtTheLockFileAndCreatesNothing) { every_writer_refuses_a_node_at(0); }
TEST(RecordedChangeNodesE2e, EveryWriterRefusesANodeAtTheNoteAndCreatesNothing) { every_writer_refuses_a_node_at(1); }
TEST(RecordedChangeNodesE2e, EveryWriterRefusesANodeAtTheAuditLogAndCreatesNothing) { every_writer_refuses_a_node_at(2); }
