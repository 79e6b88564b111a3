// The commands decide by the kind of a refusal, which survives the way from the writer to
// the command's outcome: a failed write, a lock that could not be taken included, fails a
// command in its family's form (the ledgers' prefixes; the migrations' "write-failed:
// {path}: ", in which the lock's refusal already stands), and its kind stays what the
// writer gave.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/cli.hpp"
#include "cli/printer.hpp"
#include "cli/workflow/frame.hpp"
#include "core/journal.hpp"
#include "core/workflow/applied.hpp"
#include "core/workflow/failed_writes.hpp"
#include "core/workflow/ledger.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using vorn::ErrorKind;
using vorn::Json;
using vorn::Status;

namespace {

const std::string kLockText = "write-failed: lock docs/.vorn/.lock: " + std::string(std::strerror(ENOTDIR));
const std::string kLedgerRefused = "blocked-with-reason(target-not-regular): docs/.vorn/workflow-ledger.json";

struct Project {
  vorn::test::TempDir tmp{"vorn-refusal"};
  fs::path root = tmp.path();
  // A regular file where the lock's folder goes: the lock cannot be taken.
  void block_lock() const {
    fs::create_directories(root / "docs");
    std::ofstream(root / "docs/.vorn") << "";
  }
  void block_ledger() const { fs::create_directories(root / vorn::workflow_ledger::kLedgerRelPath); }
  void block_research_ledger() const { fs::create_directories(root / "docs/.vorn/research-ledger.json"); }

  Status run(const std::string& command, std::initializer_list<const char*> flags) const {
    vorn::cli::Args args;
    args.values["root"] = {root.string()};
    for (const char* f : flags) args.values[f] = {"true"};
    auto handler = vorn::cli::find_handler(command);
    EXPECT_NE(handler, nullptr) << command;
    vorn::cli::Io io;
    return handler ? handler(args, io) : vorn::err("no handler");
  }
};

// The command's outcome: a failure of `kind` with `text`.
void expect_failure(const Status& st, ErrorKind kind, const std::string& text, const std::string& what = "") {
  EXPECT_FALSE(st) << what;
  EXPECT_EQ(st.kind(), kind) << what;
  EXPECT_EQ(st.error(), text) << what;
}

}  // namespace

TEST(CliRefusalKinds, WorkflowLedgerLockRefusalIsPrefixed) {
  Project p;
  p.block_lock();
  expect_failure(p.run("workflow ledger", {"rebuild", "apply"}), ErrorKind::lock_failed,
                 "ledger-write-failed: " + kLockText);
}

TEST(CliRefusalKinds, WorkflowLedgerOtherFailureIsPrefixed) {
  Project p;
  p.block_ledger();
  expect_failure(p.run("workflow ledger", {"rebuild", "apply"}), ErrorKind::target_not_regular,
                 "ledger-write-failed: " + kLedgerRefused);
}

TEST(CliRefusalKinds, ResearchLedgerFailuresArePrefixed) {
  Project p;
  p.block_lock();
  expect_failure(p.run("research ledger", {"rebuild", "apply"}), ErrorKind::lock_failed,
                 "research-ledger-write-failed: " + kLockText);
  Project q;
  q.block_research_ledger();
  expect_failure(q.run("research ledger", {"rebuild", "apply"}), ErrorKind::target_not_regular,
                 "research-ledger-write-failed: blocked-with-reason(target-not-regular): docs/.vorn/research-ledger.json");
}

TEST(CliRefusalKinds, MigrationLockRefusalKeepsItsText) {
  Project p;
  p.block_lock();
  for (const char* command : {"workflow migrate-schema-v4", "workflow migrate-schema-v5", "workflow migrate-layout",
                              "workflow migrate-layout-v3"}) {
    expect_failure(p.run(command, {"apply"}), ErrorKind::lock_failed, kLockText, command);
  }
  Project q;
  q.block_ledger();
  expect_failure(q.run("workflow migrate-schema-v4", {"apply"}), ErrorKind::target_not_regular,
                 "write-failed: docs/.vorn/workflow-ledger.json: " + kLedgerRefused);
}

TEST(CliRefusalKinds, FailedWritesFailWithTheFirstByItsKind) {
  vorn::workflow_failed_writes::FailedWrites lock;
  EXPECT_FALSE(lock.first);
  lock.add("docs/.vorn/.lock", kLockText, ErrorKind::lock_failed);
  lock.add("docs/.vorn/steps/a.json", "later", ErrorKind::write_failed);
  ASSERT_TRUE(lock.first);
  expect_failure(*lock.first, ErrorKind::lock_failed, kLockText);
  EXPECT_EQ(lock.list.size(), 2u);
  // The same text given another kind is a failed write like any other: the kind decides.
  vorn::workflow_failed_writes::FailedWrites other;
  other.add("docs/.vorn/.lock", kLockText, ErrorKind::write_failed);
  ASSERT_TRUE(other.first);
  expect_failure(*other.first, ErrorKind::write_failed, "write-failed: docs/.vorn/.lock: " + kLockText);
}

TEST(CliRefusalKinds, LedgerRefreshFailureByKind) {
  expect_failure(vorn::workflow_applied::ledger_failure(vorn::err(ErrorKind::lock_failed, kLockText)),
                 ErrorKind::lock_failed, kLockText);
  expect_failure(vorn::workflow_applied::ledger_failure(vorn::err(ErrorKind::target_not_regular, kLedgerRefused)),
                 ErrorKind::target_not_regular, "write-failed: docs/.vorn/workflow-ledger.json: " + kLedgerRefused);
}
