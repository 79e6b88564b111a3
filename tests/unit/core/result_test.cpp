// The kinds of refusal an error carries: one row per kind, each driving a real core
// operation on a small tree into that refusal and checking both the kind and the text
// (the text is what users and tests see, and stays as it was). The conditional write
// that loses to another writer (write_conflict) needs the fake S3 server and is checked
// in intake/stores/s3_client_test.cpp.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/beneath.hpp"
#include "core/in_place.hpp"
#include "core/journal.hpp"
#include "core/research/ledger.hpp"
#include "core/result.hpp"
#include "core/workflow/ledger.hpp"
#include "core/workflow/migrate.hpp"
#include "core/workflow/parse.hpp"
#include "core/workspace.hpp"
#include "support/outside_link.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace aw = vorn::atomic_write;
using vorn::Error;
using vorn::ErrorKind;
using vorn::Status;

namespace {

// A project root inside a temporary directory, with a directory outside it beside.
using Tree = vorn::test::RootAndOutside;

// Makes the project's lock file path a directory: the lock cannot be opened.
// A regular file where the lock's folder goes: the lock cannot be taken (a node at the
// lock's own path is refused as no regular file instead).
void block_lock(const Tree& t) {
  fs::create_directories(t.root / "docs");
  std::ofstream(t.root / "docs/.vorn") << "";
}

struct Row {
  const char* name;
  ErrorKind kind;
  // Drives the operation on a fresh tree and answers its error (none: it succeeded).
  std::function<std::optional<Error>(const Tree&)> run;
  std::function<std::string(const Tree&)> text;
};

std::optional<Error> of(const Status& s) { return s ? std::nullopt : std::optional<Error>(s.failure()); }
template <typename T>
std::optional<Error> of(const vorn::Result<T>& r) {
  return r ? std::nullopt : std::optional<Error>(r.failure());
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"a link that leads out of the root", ErrorKind::path_outside_root,
       [](const Tree& t) {
         fs::create_directory_symlink(t.outside, t.root / "out");
         return of(aw::write_file(t.root, "out/a.json", "{}"));
       },
       [](const Tree&) { return std::string("blocked-with-reason(path-outside-root): out/a.json"); }},
      {"a path that leaves the root, alone", ErrorKind::path_outside_root,
       [](const Tree& t) { return of(vorn::beneath::confine(t.root, "../a.json")); },
       [](const Tree&) { return std::string("path-outside-root"); }},
      {"a markdown source outside the root", ErrorKind::path_outside_root,
       [](const Tree& t) {
         t.link_out("F.md", "F.md", "# F\n");
         return of(vorn::workflow_parse::parse_from_md(t.root, "F.md"));
       },
       [](const Tree&) { return std::string("--from-md path is outside the project root: F.md"); }},
      {"a FIFO where a file is written", ErrorKind::target_not_regular,
       [](const Tree& t) {
         ::mkfifo((t.root / "fifo.json").c_str(), 0600);
         return of(aw::write_file(t.root, "fifo.json", "{}"));
       },
       [](const Tree&) { return std::string("blocked-with-reason(target-not-regular): fifo.json"); }},
      {"a directory where a line is appended", ErrorKind::target_not_regular,
       [](const Tree& t) {
         fs::create_directories(t.root / "log.jsonl");
         return of(vorn::in_place::open_append(t.root, "log.jsonl", 2));
       },
       [](const Tree&) { return std::string("target-not-regular"); }},
      {"a directory where a target is looked at", ErrorKind::target_not_regular,
       [](const Tree& t) {
         fs::create_directories(t.root / "d.json");
         return of(aw::check_target(t.root, "d.json", aw::WriteUse::replace));
       },
       [](const Tree&) { return std::string("blocked-with-reason(target-not-regular): d.json"); }},
      {"a move onto an entry that is there", ErrorKind::already_exists,
       [](const Tree& t) {
         t.write("a", "a");
         t.write("b", "b");
         return of(aw::rename_beneath(t.root, "a", "b", /*no_replace=*/true));
       },
       [](const Tree&) { return std::string(std::strerror(EEXIST)); }},
      {"a write into a missing directory", ErrorKind::write_failed,
       [](const Tree& t) {
         aw::WriteOptions opts;
         opts.create_parents = false;
         return of(aw::write_file(t.root, "missing/a.json", "{}", opts));
       },
       [](const Tree&) { return "write missing/a.json: " + std::string(std::strerror(ENOENT)); }},
      {"a write into a missing directory, the system's text alone", ErrorKind::write_failed,
       [](const Tree& t) {
         aw::WriteOptions opts;
         opts.create_parents = false;
         opts.system_error_only = true;
         return of(aw::write_file(t.root, "missing/a.json", "{}", opts));
       },
       [](const Tree&) { return std::string(std::strerror(ENOENT)); }},
      {"a lock that cannot be taken", ErrorKind::lock_failed,
       [](const Tree& t) {
         block_lock(t);
         auto lock = vorn::journal::lock_project(t.root);
         return lock ? std::nullopt : std::optional<Error>(vorn::journal::lock_refusal(lock.failure()));
       },
       [](const Tree&) { return "write-failed: lock docs/.vorn/.lock: " + std::string(std::strerror(ENOTDIR)); }},
      {"a lock whose folder leads out of the root", ErrorKind::path_outside_root,
       [](const Tree& t) {
         fs::create_directories(t.root / "docs");
         fs::create_directory_symlink(t.outside, t.root / "docs/.vorn");
         auto lock = vorn::journal::lock_project(t.root);
         return lock ? std::nullopt : std::optional<Error>(vorn::journal::lock_refusal(lock.failure()));
       },
       [](const Tree&) { return std::string("blocked-with-reason(path-outside-root): docs/.vorn/.lock"); }},
      {"a missing markdown source", ErrorKind::other,
       [](const Tree& t) { return of(vorn::workflow_parse::parse_from_md(t.root, "missing.md")); },
       [](const Tree&) { return std::string(std::strerror(ENOENT)) + " (os error 2)"; }},
  };
  return table;
}

}  // namespace

TEST(ErrorKinds, EachKindFromARealRefusalWithItsTextUnchanged) {
  for (const auto& row : rows()) {
    Tree t;
    const auto e = row.run(t);
    ASSERT_TRUE(e) << row.name;
    EXPECT_EQ(e->kind, row.kind) << row.name << ": " << e->message;
    EXPECT_EQ(e->message, row.text(t)) << row.name;
  }
  // The same writer succeeding has no error at all.
  Tree t;
  EXPECT_FALSE(of(aw::write_file(t.root, "docs/a.json", "{}")));
}

TEST(ErrorKinds, AnErrorKeepsItsKindWhereverItIsPassed) {
  Status plain = vorn::err("some text");
  EXPECT_EQ(plain.kind(), ErrorKind::other);
  vorn::Result<int> failed = vorn::err(ErrorKind::lock_failed, "t");
  EXPECT_EQ(failed.kind(), ErrorKind::lock_failed);
  EXPECT_EQ(failed.error(), "t");
  // Passed on whole, an error keeps its kind.
  Status passed = failed.failure();
  EXPECT_EQ(passed.kind(), ErrorKind::lock_failed);
  EXPECT_EQ(passed.error(), "t");
}

// A success has no kind, so that no branch on a kind of refusal ever takes it.
TEST(ErrorKinds, ASuccessHasNoKind) {
  EXPECT_EQ(Status().kind(), std::nullopt);
  EXPECT_EQ(vorn::Result<int>(1).kind(), std::nullopt);
  EXPECT_FALSE(vorn::is_blocked_target(Status().kind()));
}

// The ledger writers answer their failed write (text and kind) with the report, whose
// `error` is the writer's text.
TEST(ErrorKinds, LedgerWritesReportTheKindOfTheirFailure) {
  Tree t;
  block_lock(t);
  const vorn::workspace::LocalFs fs(t.root);
  const std::string lock_text = "write-failed: lock docs/.vorn/.lock: " + std::string(std::strerror(ENOTDIR));

  auto [report, rebuilt] = vorn::workflow_ledger::rebuild_ledger(fs, t.root, true).value();
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->kind, ErrorKind::lock_failed);
  EXPECT_EQ(rebuilt->message, lock_text);
  EXPECT_EQ(report.value("error", ""), lock_text);

  auto incremental = vorn::workflow_ledger::update_ledger_incremental(fs, t.root, true).value().failure;
  ASSERT_TRUE(incremental);
  EXPECT_EQ(incremental->kind, ErrorKind::lock_failed);

  auto research = vorn::research_ledger::rebuild_ledger(fs, t.root, true).value();
  ASSERT_TRUE(research.failure);
  EXPECT_EQ(research.failure->kind, ErrorKind::lock_failed);
  EXPECT_EQ(research.report.value("error", ""), research.failure->message);
}

TEST(ErrorKinds, LedgerTargetRefusalKeepsItsKind) {
  Tree t;
  fs::create_directories(t.root / vorn::workflow_ledger::kLedgerRelPath);
  auto failure = vorn::workflow_ledger::rebuild_ledger(vorn::workspace::LocalFs(t.root), t.root, true).value().failure;
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, ErrorKind::target_not_regular);
  EXPECT_EQ(failure->message, "blocked-with-reason(target-not-regular): docs/.vorn/workflow-ledger.json");
}

// A migration fails with its first failed write: a lock that could not be taken, whose
// refusal is already in the migrations' "write-failed: " form and stands as it is.
TEST(ErrorKinds, MigrationsFailWithTheirFirstFailedWrite) {
  Tree t;
  block_lock(t);
  const vorn::workspace::LocalFs fs(t.root);
  for (auto migrate : {&vorn::workflow_migrate::migrate_schema_v4, &vorn::workflow_migrate::migrate_schema_v5,
                       &vorn::workflow_migrate::migrate_layout, &vorn::workflow_migrate::migrate_layout_v3}) {
    const std::string lock_text = "write-failed: lock docs/.vorn/.lock: " + std::string(std::strerror(ENOTDIR));
    auto [report, first] = migrate(fs, t.root, true).value();
    ASSERT_TRUE(first) << report.value("report", "");
    EXPECT_EQ(first->kind, ErrorKind::lock_failed) << report.value("report", "");
    EXPECT_EQ(first->message, lock_text);
    ASSERT_TRUE(report.contains("failedWrites")) << report.value("report", "");
    EXPECT_EQ(report["failedWrites"][0].value("error", ""), lock_text);
  }
  Tree clean;
  EXPECT_FALSE(
      vorn::workflow_migrate::migrate_schema_v4(vorn::workspace::LocalFs(clean.root), clean.root, true).value().failure);
}
