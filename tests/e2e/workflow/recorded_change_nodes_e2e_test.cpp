// The files of a journal (the lock file, its note, the audit log) are the root's own
// regular files or nothing: every command that takes a lock refuses a directory, a
// symbolic link, a second name of a file or a FIFO at any of them with the one refusal
// "blocked-with-reason(target-not-regular): {path}" (after its family's prefix), exits 1
// and leaves the tree exactly as it was (no lock file, no empty log, no folder).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "support/lock_writers.hpp"
#include "support/slurp.hpp"
#include "support/tree.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;
using vorn::test::LockWriter;
using vorn::test::put_file;
namespace fs = std::filesystem;

namespace {

const std::string kPayload =
    R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"plain","context":"c","suggestion":{"generalizableMethod":"m"}})";

RunOptions options(const fs::path& root) {
  RunOptions o;
  o.env["VORN_PLUGIN_ROOT"] = (root / "plugin").string();
  o.env["VORN_INTAKE_STORE"] = "local";
  o.env["VORN_INTAKE_DATA_DIR"] = (root / "intake").string();
  o.env["VORN_TEST_APPLY_PAUSE"] = "";
  return o;
}

std::vector<LockWriter> writers() {
  // A store with one submission in it, and the payload file beside it.
  auto store = [](const fs::path& root) {
    put_file(root / "plugin/skills/router/routes.yaml", "version: 1\nroutes: []\n");
    put_file(root / "p.json", kPayload);
    RunResult r = run_vorn({"intake", "submit", "--payload", (root / "p.json").string()}, options(root));
    ASSERT_EQ(r.status, 0) << r.err;
  };
  std::vector<LockWriter> out = vorn::test::lock_writers();
  out.push_back({"intake submit", {"intake", "submit", "--payload", "{root}/p.json"}, "[vorn-intake] ", store, "", false,
                 true});
  out.push_back({"intake mark-status", {"intake", "mark-status", "--id", "INT-VORN-001", "--status", "triaged"},
                 "[vorn-intake] ", store, "", false, true});
  out.push_back({"intake upload-blob", {"intake", "upload-blob", "--file", "{root}/p.json"}, "[vorn-intake] ", store, "",
                 false, true});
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
      put_file(beside, "");
      fs::create_symlink(beside.filename(), at);
      break;
    case Node::hard_link:
      put_file(outside, "");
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
  for (const LockWriter& w : writers()) {
    for (Node node : {Node::directory, Node::symlink, Node::hard_link, Node::fifo}) {
      const std::string& rel = w.store ? store_files[f] : project_files[f];
      SCOPED_TRACE(w.name + ", " + name_of(node) + " at " + rel);
      TempDir t;
      const fs::path root = t.path() / "p";
      fs::create_directories(root);
      const std::vector<std::string> args = vorn::test::set_up_writer(w, root);
      ASSERT_FALSE(args.empty());
      const fs::path base = w.store ? root / "intake" : root;
      place(node, base / rel, (base / rel).parent_path() / "beside", t.path() / "outside");
      const auto before = vorn::test::tree_snapshot(t.path());

      RunResult r = run_vorn(args, options(root));

      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.err, w.prefix + w.names_write + "blocked-with-reason(target-not-regular): " + rel + "\n") << r.out;
      EXPECT_EQ(vorn::test::tree_snapshot(t.path()), before);
    }
  }
}

}  // namespace

TEST(RecordedChangeNodesE2e, EveryWriterRefusesANodeAtTheLockFileAndCreatesNothing) { every_writer_refuses_a_node_at(0); }
TEST(RecordedChangeNodesE2e, EveryWriterRefusesANodeAtTheNoteAndCreatesNothing) { every_writer_refuses_a_node_at(1); }
TEST(RecordedChangeNodesE2e, EveryWriterRefusesANodeAtTheAuditLogAndCreatesNothing) { every_writer_refuses_a_node_at(2); }
