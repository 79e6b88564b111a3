// The local store's writers look at every file they will write before the first write:
// a refused index or audit log leaves the store exactly as it was. And a store that the
// user may not read is a permission error, never "intake not found".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "support/intake_local_store.hpp"
#include "support/nobody.hpp"
#include "support/tree.hpp"

using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

const char* kIssue =
    R"({"schemaVersion":1,"intakeKind":"issue","summary":"docs unclear","context":"c",)"
    R"("issue":{"confusionType":"documentation","impact":"ambiguity"}})";

const char* kTable = "version: 1\nroutes:\n  - id: router\n    summary: r\n    keywords: [skill router]\n"
                     "    skill_path: ./SKILL.md\n";


// The store beside a blob to upload and a file outside it.
struct Store : vorn::test_intake_store::LocalStore {
  Store() : LocalStore(kTable, {"router"}) {
    tmp.write("blob.bin", "blob bytes");
    tmp.write("outside/file.jsonl", "outside\n");
  }
  RunResult submit() const { return LocalStore::submit(kIssue); }
};

}  // namespace

// For each writer of several files, each file after its first write replaced by a link
// (out of the store or within it) or by a directory: refused by name, nothing written.
TEST(IntakeTargets, RefusedTargetWritesNothing) {
  enum class Put { kLinkOutside, kLinkInside, kDirectory };
  struct Case {
    const char* name;
    std::vector<std::string> args;  // {"submit"} reads the issue from stdin
    bool needs_record;              // a stored record first (mark-status)
    const char* target;             // index.jsonl or audit.jsonl
    Put put;
    const char* reason;
  };
  const std::vector<std::string> submit = {"intake", "submit", "--stdin"};
  const std::vector<std::string> upload = {"intake", "upload-blob", "--file", "BLOB"};
  const std::vector<std::string> mark = {"intake", "mark-status", "--id", "INT-VORN-001", "--status", "triaged"};
  const Case cases[] = {
      {"submit, index a link out", submit, false, "index.jsonl", Put::kLinkOutside, "path-outside-root"},
      {"submit, index a link within", submit, false, "index.jsonl", Put::kLinkInside, "target-not-regular"},
      {"submit, index a directory", submit, false, "index.jsonl", Put::kDirectory, "target-not-regular"},
      {"submit, audit a link out", submit, false, "audit.jsonl", Put::kLinkOutside, "path-outside-root"},
      {"submit, audit a directory", submit, false, "audit.jsonl", Put::kDirectory, "target-not-regular"},
      {"submit after a record, audit a link within", submit, true, "audit.jsonl", Put::kLinkInside,
       "target-not-regular"},
      {"upload-blob, audit a link out", upload, false, "audit.jsonl", Put::kLinkOutside, "path-outside-root"},
      {"upload-blob, audit a directory", upload, false, "audit.jsonl", Put::kDirectory, "target-not-regular"},
      // mark-status takes the store's lock first, and the lock looks at its log as a node of
      // its own before the append's check of where a link leads.
      {"mark-status, audit a link out", mark, true, "audit.jsonl", Put::kLinkOutside, "target-not-regular"},
      {"mark-status, audit a link within", mark, true, "audit.jsonl", Put::kLinkInside, "target-not-regular"},
      {"mark-status, audit a directory", mark, true, "audit.jsonl", Put::kDirectory, "target-not-regular"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    fs::create_directories(s.dir());
    if (c.needs_record) {
      ASSERT_EQ(s.submit().status, 0);
    }
    const fs::path at = s.dir() / c.target;
    fs::remove(at);
    switch (c.put) {
      case Put::kLinkOutside: fs::create_symlink(s.tmp.path() / "outside/file.jsonl", at); break;
      case Put::kLinkInside:
        s.tmp.write(std::string("data/kept-") + c.target, "kept\n");
        fs::create_symlink(std::string("kept-") + c.target, at);
        break;
      case Put::kDirectory: fs::create_directory(at); break;
    }
    const auto before = vorn::test::tree_snapshot(s.tmp.path());
    std::vector<std::string> args = c.args;
    for (auto& a : args)
      if (a == "BLOB") a = (s.tmp.path() / "blob.bin").string();
    RunOptions o = s.opts();
    o.stdin_text = kIssue;
    auto r = s.run(args, o);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[vorn-intake] blocked-with-reason(" + std::string(c.reason) + "): " + c.target + "\n");
    EXPECT_EQ(vorn::test::tree_snapshot(s.tmp.path()), before);
  }
}

// The data directory's owner keeps it to themself: to another user every command answers
// the permission error, and "intake not found" never stands for a store it cannot read.
TEST(IntakeTargets, UnreadableStoreIsAPermissionError) {
  Store s;
  ASSERT_EQ(s.submit().status, 0);
  const auto before = vorn::test::tree_snapshot(s.tmp.path());
  RunOptions o = s.opts();
  if (::geteuid() == 0) {
    // Root reads everything: the commands run as nobody, who may enter the test's
    // directory and read the plugin tree and the blob but not the data directory
    // (made 0700 by its owner, root).
    fs::permissions(s.tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    o.run_as = vorn::test::nobody();
  } else {
    fs::permissions(s.dir(), fs::perms::none);
  }
  const std::string index = (s.dir() / "index.jsonl").string();
  const std::string denied = ": Permission denied\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: any "[vorn-intake] {path}: Permission denied"
  };
  const Case cases[] = {
      {{"intake", "get", "--id", "INT-VORN-001"}, "[vorn-intake] " + index + denied},
      {{"intake", "get", "--id", "INT-VORN-404"}, "[vorn-intake] " + index + denied},
      {{"intake", "export", "--id", "INT-VORN-001"}, "[vorn-intake] " + index + denied},
      {{"intake", "triage", "--id", "INT-VORN-001"}, "[vorn-intake] " + index + denied},
      {{"intake", "mark-status", "--id", "INT-VORN-001", "--status", "closed"}, "[vorn-intake] " + index + denied},
      {{"intake", "list"}, "[vorn-intake] " + index + denied},
      {{"intake", "report"}, "[vorn-intake] " + index + denied},
      {{"intake", "submit", "--stdin"}, ""},
      {{"intake", "upload-blob", "--file", (s.tmp.path() / "blob.bin").string()}, ""},
  };
  for (const auto& c : cases) {
    o.stdin_text = kIssue;
    auto r = s.run(c.args, o);
    EXPECT_EQ(r.status, 1) << c.args[1] << r.out;
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err.find("intake not found"), std::string::npos) << c.args[1] << ": " << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.args[1];
    } else {
      EXPECT_EQ(r.err.rfind("[vorn-intake] " + s.dir().string(), 0), 0u) << c.args[1] << ": " << r.err;
      EXPECT_TRUE(r.err.size() > denied.size() && r.err.substr(r.err.size() - denied.size()) == denied)
          << c.args[1] << ": " << r.err;
    }
  }
  if (::geteuid() != 0) fs::permissions(s.dir(), fs::perms::owner_all);
  EXPECT_EQ(vorn::test::tree_snapshot(s.tmp.path()), before);
  // The owner still finds the record, and an id the index lacks is "not found".
  EXPECT_EQ(s.run({"intake", "get", "--id", "INT-VORN-001"}).status, 0);
  EXPECT_EQ(s.run({"intake", "get", "--id", "INT-VORN-404"}).err, "[vorn-intake] intake not found: INT-VORN-404\n");
}

// The next record number is counted from the index and from the record folders: a record
// folder that cannot be listed fails the submit with its error and stores nothing, as a
// number counted from part of the store could be one in use.
TEST(IntakeTargets, UnlistableRecordFolderFailsTheSubmit) {
  Store s;
  ASSERT_EQ(s.submit().status, 0);
  fs::path month;
  for (const auto& y : fs::directory_iterator(s.dir() / "records"))
    for (const auto& m : fs::directory_iterator(y.path())) month = m.path();
  ASSERT_FALSE(month.empty());
  RunOptions o = s.opts();
  o.stdin_text = kIssue;
  if (::geteuid() == 0) {
    // Root lists any folder: the submit runs as nobody, to whom the whole tree belongs.
    vorn::test::give_tree(s.tmp.path());
    o.run_as = vorn::test::nobody();
  }
  fs::permissions(month, fs::perms::none);
  const auto before = vorn::test::tree_snapshot(s.tmp.path());
  auto r = s.run({"intake", "submit", "--stdin"}, o);
  const auto after = vorn::test::tree_snapshot(s.tmp.path());
  fs::permissions(month, fs::perms::owner_all);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "[vorn-intake] " + month.string() + ": Permission denied\n");
  EXPECT_EQ(after, before);
}
