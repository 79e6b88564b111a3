// Writes under concurrency, link swaps and refusals, run against the built binary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "support/folder_swap.hpp"
#include "support/nobody.hpp"
#include "support/slurp.hpp"
#include "support/timing.hpp"
#include "support/tree.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;
using vorn::test::tree_snapshot;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

const char* kStep =
    R"({"kind":"step","stepId":"S-VORN-0003","status":"draft","validationSummary":"","updatedAt":"2026-01-01T00:00:00.000Z"})";
const char* kStepPath = "docs/.vorn/steps/S-VORN-0003-a.json";

std::vector<std::string> set_args(const std::string& root, const std::string& value) {
  return {"workflow", "set", "--id", "S-VORN-0003", "--field", "validationSummary", "--value", value, "--root", root};
}

std::string token_of(const RunResult& dry) { return Json::parse(dry.out)["confirmationToken"].get<std::string>(); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

}  // namespace

// Applies made from their own dry runs of the same Step race: the lock makes the token
// check and the renames one step, so exactly one wins and the others see its change.
TEST(WriteSafetyE2e, ParallelAppliesOfOneStepHaveExactlyOneWinner) {
  TempDir t;
  t.write(kStepPath, kStep);
  const std::string root = t.path().string();
  constexpr int kWriters = 32;
  std::vector<std::string> tokens;
  for (int i = 0; i < kWriters; ++i) {
    auto dry = run_vorn(set_args(root, "writer-" + std::to_string(i)));
    ASSERT_EQ(dry.status, 0) << dry.err;
    tokens.push_back(token_of(dry));
  }
  std::vector<RunResult> results(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      auto args = set_args(root, "writer-" + std::to_string(i));
      args.insert(args.end(), {"--apply", "--confirm", tokens[i]});
      results[i] = run_vorn(args);
    });
  }
  for (auto& th : threads) th.join();
  int winner = -1;
  for (int i = 0; i < kWriters; ++i) {
    if (results[i].status == 0) {
      EXPECT_EQ(winner, -1) << "second winner " << i;
      winner = i;
    } else {
      EXPECT_EQ(results[i].err, "[vorn-workflow] blocked-with-reason(confirmation-mismatch)\n") << i;
    }
  }
  ASSERT_NE(winner, -1);
  Json doc = Json::parse(t.read(kStepPath));
  EXPECT_EQ(doc["validationSummary"], "writer-" + std::to_string(winner));
  auto audit = lines_of(t.read("docs/.vorn/audit.jsonl"));
  ASSERT_EQ(audit.size(), 1u);
  Json line = Json::parse(audit[0]);
  EXPECT_EQ(line["result"], "applied");
  EXPECT_EQ(line["confirmationToken"], tokens[winner]);
}

// Applies to different Steps started at once all go through, each with its own audit
// line, and the ledger each one leaves behind when it returns already shows its change,
// also when the refresh was left to another apply that rebuilt the ledger after it.
TEST(WriteSafetyE2e, ParallelAppliesToDifferentStepsEachFindTheirChangeInTheLedger) {
  TempDir t;
  constexpr int kWriters = 24;
  auto id_of = [](int i) {
    std::string n = std::to_string(i + 1);
    return "S-VORN-" + std::string(4 - n.size(), '0') + n;
  };
  for (int i = 0; i < kWriters; ++i) {
    const std::string id = id_of(i);
    t.write("docs/.vorn/steps/" + id + "-a.json",
            R"({"kind":"step","stepId":")" + id + R"(","status":"draft","validationSummary":"","updatedAt":"2026-01-01T00:00:00.000Z"})");
  }
  const std::string root = t.path().string();
  auto args_of = [&](int i) {
    return std::vector<std::string>{"workflow", "set", "--id", id_of(i), "--field", "validationSummary",
                                    "--value", "done-" + std::to_string(i), "--root", root};
  };
  std::vector<std::string> tokens;
  for (int i = 0; i < kWriters; ++i) {
    auto dry = run_vorn(args_of(i));
    ASSERT_EQ(dry.status, 0) << dry.err;
    tokens.push_back(token_of(dry));
  }
  std::vector<RunResult> results(kWriters);
  std::vector<std::string> seen(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      auto args = args_of(i);
      args.insert(args.end(), {"--apply", "--confirm", tokens[i]});
      results[i] = run_vorn(args);
      // What the ledger says of this Step the moment its apply has returned.
      std::string text = vorn::test::slurp(t.path() / "docs/.vorn/workflow-ledger.json");
      Json ledger = Json::parse(text, nullptr, false);
      if (ledger.is_object() && ledger["entries"].contains(id_of(i)))
        seen[i] = ledger["entries"][id_of(i)].value("validationSummary", "");
    });
  }
  for (auto& th : threads) th.join();
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_EQ(results[i].status, 0) << i << ": " << results[i].err;
    EXPECT_EQ(seen[i], "done-" + std::to_string(i)) << id_of(i);
    EXPECT_EQ(Json::parse(t.read("docs/.vorn/steps/" + id_of(i) + "-a.json"))["validationSummary"],
              "done-" + std::to_string(i));
  }
  auto audit = lines_of(t.read("docs/.vorn/audit.jsonl"));
  EXPECT_EQ(audit.size(), static_cast<size_t>(kWriters));
  std::set<std::string> audited;
  for (const auto& line : audit) audited.insert(Json::parse(line)["confirmationToken"].get<std::string>());
  EXPECT_EQ(audited, std::set<std::string>(tokens.begin(), tokens.end()));
  // The ledger on disk is the one the documents give.
  auto check = run_vorn({"workflow", "ledger", "--incremental", "--json", "--root", root});
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(Json::parse(check.out)["changed"], false) << check.out;
  // Nothing but the documents, the ledger, the audit log and the lock is left.
  for (const auto& [rel, bytes] : tree_snapshot(t.path()))
    EXPECT_EQ(rel.find("vorn-tmp"), std::string::npos) << rel;
}

// Whether an apply that lost the race with the link swapper failed the way such an
// apply may: refused (the token no longer matches what lies beneath the root, or the path
// now leads outside), its Step out of sight, or a write whose folder vanished.
bool expected_race_failure(const std::string& err) {
  for (const char* prefix : {"[vorn-workflow] blocked-with-reason(confirmation-mismatch)\n",
                             "[vorn-workflow] blocked-with-reason(path-outside-root): ",
                             "[vorn-workflow] blocked-with-reason(target-not-text): ",
                             "[vorn-workflow] write-failed: ",
                             // the change is built from the Step looked up again: out of sight,
                             // or gone between its lookup and its read
                             "document not found: S-VORN-0003\n", "No such file or directory\n"})
    if (err.rfind(prefix, 0) == 0 && (prefix[std::strlen(prefix) - 1] != '\n' || err == prefix)) return true;
  return false;
}

// A process swapping docs/.vorn/steps for a link to a folder outside the root while
// applies and ledger rebuilds run: nothing outside changes and no file appears there, the
// project's own Step is never torn, and every apply that fails fails as a lost race may.
// Every tenth apply runs while the swapper rests with the real folder in place: those
// must all go through, so the test also fails when applies stop working at all. The round
// ends after 100 racing applies or its time budget; how many raced is printed, not judged.
TEST(WriteSafetyE2e, LinkSwappedInDuringAppliesNeverLeadsOutside) {
  TempDir t;
  t.write("project/" + std::string(kStepPath), kStep);
  t.write("outside/S-VORN-0003-a.json", kStep);
  const fs::path root = t.path() / "project";
  const fs::path steps = root / "docs/.vorn/steps";
  const fs::path real = root / "docs/.vorn/steps-real";
  const auto outside_before = tree_snapshot(t.path() / "outside");
  vorn::test::FolderSwapper swapper(steps, real, t.path() / "outside");
  constexpr int kCalmEvery = 10;
  vorn::test::RaceRound round(100, std::chrono::seconds(40), 3000);
  int applied = 0, calm = 0, calm_applied = 0;
  std::map<std::string, int> failures;
  for (int i = 0; round.more(); ++i) {
    const bool quiet = i % kCalmEvery == 0;
    if (quiet) {
      swapper.rest(true);
      ASSERT_TRUE(fs::is_directory(steps) && !fs::is_symlink(steps));
    }
    const std::string value = "v" + std::to_string(i);
    auto dry = run_vorn(set_args(root.string(), value));
    if (dry.status == 0) {
      auto args = set_args(root.string(), value);
      args.insert(args.end(), {"--apply", "--confirm", token_of(dry)});
      auto r = run_vorn(args);
      if (quiet) {
        ++calm;
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status == 0) ++calm_applied;
      } else {
        round.raced();
        if (r.status == 0) ++applied;
        else {
          ++failures[r.err];
          EXPECT_TRUE(expected_race_failure(r.err)) << r.err;
        }
      }
    } else if (quiet) {
      ADD_FAILURE() << "dry run with the real folder in place failed: " << dry.err;
    }  // else the Step was out of sight at that moment (reads never follow the link out)
    (void)run_vorn({"workflow", "ledger", "--rebuild", "--apply", "--root", root.string()});
    if (quiet) swapper.rest(false);
  }
  swapper.stop();
  EXPECT_EQ(calm_applied, calm);
  EXPECT_EQ(tree_snapshot(t.path() / "outside"), outside_before);
  EXPECT_TRUE(Json::parse(t.read("project/" + std::string(kStepPath)), nullptr, false).is_object());
  std::cout << "[ swap     ] " << applied << " of " << round.racing() << " racing applies went through, " << calm_applied
            << " of " << calm << " calm ones, in " << round.tries() << " rounds\n";
  for (const auto& [text, n] : failures) std::cout << "[ swap     ] " << n << "x " << text;
  if (round.racing() == 0) GTEST_SKIP() << "no apply raced the swapper (every dry run found the Step out of sight)";
}

TEST(WriteSafetyE2e, UnwritableAuditLogBlocksTheApply) {
  TempDir t;
  t.write(kStepPath, kStep);
  fs::create_directories(t.path() / "docs/.vorn/audit.jsonl");
  const std::string root = t.path().string();
  auto dry = run_vorn(set_args(root, "x"));
  ASSERT_EQ(dry.status, 0) << dry.err;
  auto args = set_args(root, "x");
  args.insert(args.end(), {"--apply", "--confirm", token_of(dry)});
  auto r = run_vorn(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[vorn-workflow] blocked-with-reason(target-not-regular): docs/.vorn/audit.jsonl\n");
  EXPECT_EQ(t.read(kStepPath), kStep);
}

namespace {

// The names in the project's steps folder (a temporary file left there would show).
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

// The audit log is checked before the first rename, also when it is missing: whatever
// stands at its path that cannot take a line (a FIFO, which must not stall the apply, a
// link, dangling or to a file outside) or a missing log whose folder takes no new entry
// blocks the apply with its text, and nothing is written: the Step keeps its bytes, no
// temporary file stays, and nothing is created at the log's path or outside.
TEST(WriteSafetyE2e, AuditLogThatCannotTakeTheLineBlocksTheApplyBeforeAnyRename) {
  enum class Setup { kFifo, kDanglingLink, kLinkOutside, kMissingInClosedFolder };
  const std::pair<Setup, const char*> cases[] = {
      {Setup::kFifo, "a FIFO"},
      {Setup::kDanglingLink, "a dangling link"},
      {Setup::kLinkOutside, "a link to a file outside the root"},
      {Setup::kMissingInClosedFolder, "missing, in a folder that takes no new entry"},
  };
  for (const auto& [setup, name] : cases) {
    SCOPED_TRACE(name);
    TempDir t;
    t.write("project/" + std::string(kStepPath), kStep);
    t.write("outside/audit.jsonl", "outside\n");
    const fs::path root = t.path() / "project";
    const fs::path log = root / "docs/.vorn/audit.jsonl";
    vorn::e2e::RunOptions opts;
    switch (setup) {
      case Setup::kFifo: ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); break;
      case Setup::kDanglingLink: fs::create_symlink(root / "docs/.vorn/none.jsonl", log); break;
      case Setup::kLinkOutside: fs::create_symlink(t.path() / "outside/audit.jsonl", log); break;
      case Setup::kMissingInClosedFolder: {
        // The lock file exists already; docs/.vorn itself refuses new entries. Root
        // ignores permission bits, so a root test runs the command as nobody, to whom
        // the tree belongs but docs/.vorn does not.
        t.write("project/docs/.vorn/.lock", "");
        fs::permissions(root / "docs/.vorn", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
        if (::geteuid() == 0) {
          vorn::test::give_tree(t.path());
          (void)::lchown((root / "docs/.vorn").c_str(), 0, 0);
          opts.run_as = vorn::test::nobody();
        }
        break;
      }
    }
    const std::string dir = root.string();
    auto dry = run_vorn(set_args(dir, "x"), opts);
    ASSERT_EQ(dry.status, 0) << dry.err;
    auto args = set_args(dir, "x");
    args.insert(args.end(), {"--apply", "--confirm", token_of(dry)});
    // An apply that opened the FIFO for writing would wait for a reader forever: after
    // 20 s one is given to it, so that such an apply fails the test instead of hanging it.
    std::atomic<bool> finished{false};
    std::thread unblock([&] {
      if (setup != Setup::kFifo) return;
      if (vorn::test::eventually([&] { return finished.load(); }, std::chrono::seconds(20))) return;
      int fd = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      while (!finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (fd >= 0) ::close(fd);
    });
    auto r = run_vorn(args, opts);
    finished = true;
    unblock.join();
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, setup == Setup::kMissingInClosedFolder
                         ? "[vorn-workflow] blocked-with-reason(audit-unwritable): docs/.vorn/audit.jsonl: "
                           "Permission denied\n"
                         : "[vorn-workflow] blocked-with-reason(target-not-regular): docs/.vorn/audit.jsonl\n");
    Json result = Json::parse(r.out, nullptr, false);
    EXPECT_EQ(result.value("result", ""), "blocked") << r.out;
    EXPECT_EQ(result.value("writesPerformed", true), false) << r.out;
    EXPECT_EQ(t.read("project/" + std::string(kStepPath)), kStep);
    EXPECT_EQ(names_in(root / "docs/.vorn/steps"), std::set<std::string>{"S-VORN-0003-a.json"});
    EXPECT_EQ(t.read("outside/audit.jsonl"), "outside\n");
    struct stat st;
    switch (setup) {
      case Setup::kFifo: EXPECT_TRUE(::lstat(log.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)); break;
      case Setup::kDanglingLink: EXPECT_FALSE(fs::exists(root / "docs/.vorn/none.jsonl")); break;
      case Setup::kLinkOutside: EXPECT_TRUE(fs::is_symlink(log)); break;
      case Setup::kMissingInClosedFolder: EXPECT_NE(::lstat(log.c_str(), &st), 0); break;
    }
    fs::permissions(root / "docs/.vorn", fs::perms::owner_all);
  }
}

// A line that could not be appended (here: the log has outgrown the file size limit the
// command runs under, so the write would fail with EFBIG, also for root) is found before
// the renames: the apply is refused with the audit text, nothing is written, the Step and
// the log keep their bytes.
TEST(WriteSafetyE2e, FailedAuditAppendAfterTheRenamesIsAFailure) {
  TempDir t;
  t.write(kStepPath, kStep);
  std::string old_log;
  while (old_log.size() < 20000) old_log += R"({"result":"applied","note":"an earlier line"})" "\n";
  t.write("docs/.vorn/audit.jsonl", old_log);
  const std::string root = t.path().string();
  vorn::e2e::RunOptions opts;
  opts.file_size_limit = 16384;  // beyond the small Step, below the log's size
  auto dry = run_vorn(set_args(root, "x"), opts);
  ASSERT_EQ(dry.status, 0) << dry.err;
  auto args = set_args(root, "x");
  args.insert(args.end(), {"--apply", "--confirm", token_of(dry)});
  auto r = run_vorn(args, opts);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.err, "[vorn-workflow] blocked-with-reason(audit-unwritable): docs/.vorn/audit.jsonl: File too large\n");
  Json result = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << r.out;
  EXPECT_EQ(result["result"], "blocked");
  EXPECT_EQ(result["writesPerformed"], false);
  EXPECT_EQ(t.read(kStepPath), kStep);
  EXPECT_EQ(t.read("docs/.vorn/audit.jsonl"), old_log);
  // Without the limit the same kind of apply goes through and its line is appended.
  auto dry2 = run_vorn(set_args(root, "y"));
  ASSERT_EQ(dry2.status, 0) << dry2.err;
  auto args2 = set_args(root, "y");
  args2.insert(args2.end(), {"--apply", "--confirm", token_of(dry2)});
  auto ok = run_vorn(args2);
  EXPECT_EQ(ok.status, 0) << ok.err;
  auto lines = lines_of(t.read("docs/.vorn/audit.jsonl"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(Json::parse(lines.back())["result"], "applied");
}

// A migration whose writes are refused lists them and fails instead of reporting them done.
TEST(WriteSafetyE2e, MigrationWithRefusedWritesFails) {
  const char* old_step = R"({"kind":"step","stepId":"S-VORN-0003","schemaVersion":3,"status":"draft"})";
  for (const char* cmd : {"migrate-schema-v4", "migrate-schema-v5"}) {
    TempDir t;
    t.write("outside/steps/S-VORN-0003-a.json", old_step);
    fs::create_directories(t.path() / "project/docs");
    fs::create_directory_symlink(t.path() / "outside", t.path() / "project/docs/.vorn");
    const auto before = tree_snapshot(t.path() / "outside");
    auto r = run_vorn({"workflow", cmd, "--apply", "--root", (t.path() / "project").string()});
    EXPECT_EQ(r.status, 1) << cmd << r.out;
    Json report = Json::parse(r.out);
    EXPECT_EQ(report["status"], "fail") << cmd;
    EXPECT_FALSE(report["failedWrites"].empty()) << cmd;
    EXPECT_EQ(tree_snapshot(t.path() / "outside"), before) << cmd;
  }
}

// Both outputs whose missing directory must not be created.
TEST(WriteSafetyE2e, OutputsIntoAMissingDirectoryFail) {
  TempDir t;
  t.write("docs/.vorn/draft/F-VORN-0001-a.md", "# F-VORN-0001: A\n\n## Goal\n\nx\n");
  const std::string root = t.path().string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
    fs::path missing;
  } cases[] = {
      {{"workflow", "parse", "--from-md", "docs/.vorn/draft/F-VORN-0001-a.md", "--out", "nodir/x.json", "--apply",
        "--root", root},
       "parse-failed: No such file or directory\n", t.path() / "nodir"},
      {{"workflow", "render-ledger", "--out", (t.path() / "nodir2/ledger.md").string(), "--root", root},
       "No such file or directory\n", t.path() / "nodir2"},
  };
  for (const auto& c : cases) {
    auto r = run_vorn(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_FALSE(fs::exists(c.missing)) << c.args[1];
  }
}

namespace {

// Makes a directory refuse new entries for the duration of a test: immutable where the
// file system and the user allow it (root ignores permission bits), else mode 0555.
class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(fs::path dir) : dir_(std::move(dir)) {
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      int flags = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        int set = flags | FS_IMMUTABLE_FL;
        immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &set) == 0;
      }
      ::close(fd);
    }
    if (!immutable_) fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec, ec_);
  }
  ~ReadOnlyDir() {
    if (immutable_) {
      int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    }
    fs::permissions(dir_, fs::perms::owner_all, ec_);
  }
  // Whether a new entry is really refused there.
  bool holds() const {
    const fs::path probe = dir_ / "probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
  }

 private:
  fs::path dir_;
  bool immutable_ = false;
  std::error_code ec_;
};

const char* kLegacyFeature = R"({"kind":"feature","featureId":"F-VORN-0001","status":"draft"})";

}  // namespace

// A migration or fmt whose writes are refused (the project folder linked out of the root)
// or fail (a folder that takes no new entry) lists them and exits 1; nothing outside the
// root changes and the files it could not write stay as they were. (fmt reads no
// document linked out of the root, so it has nothing to write there: see the table of
// outside links.)
TEST(WriteSafetyE2e, RefusedAndFailedWritesOfFmtAndLayoutMigrationsFail) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below the project
    const char* linked_out;  // a folder of the project that is a link to "outside"
    const char* read_only;   // a folder of the project that takes no new entry
    std::vector<std::string> args;
    const char* kept;          // a file that must be left as it was
    bool report;               // prints a report with failedWrites
  };
  const std::string step_doc = kStep;
  const Case cases[] = {
      {"fmt, read-only steps folder",
       {{kStepPath, step_doc}},
       nullptr,
       "docs/.vorn/steps",
       {"workflow", "fmt"},
       kStepPath,
       false},
      {"migrate-layout, docs/.vorn linked out",
       {{"docs/workflow/Draft/Archive/F-VORN-0001-a.json", kLegacyFeature}},
       "docs/.vorn",
       nullptr,
       {"workflow", "migrate-layout", "--apply"},
       "docs/workflow/Draft/Archive/F-VORN-0001-a.json",
       true},
      {"migrate-layout, read-only flat folder",
       {{"docs/workflow/Draft/Archive/F-VORN-0001-a.json", kLegacyFeature}},
       nullptr,
       "docs/workflow/Draft",
       {"workflow", "migrate-layout", "--apply"},
       "docs/workflow/Draft/Archive/F-VORN-0001-a.json",
       true},
      {"migrate-layout-v3, docs/.vorn linked out",
       {{"docs/workflow/Draft/F-VORN-0001-a.json", kLegacyFeature}},
       "docs/.vorn",
       nullptr,
       {"workflow", "migrate-layout-v3", "--apply"},
       "docs/workflow/Draft/F-VORN-0001-a.json",
       true},
      {"migrate-layout-v3, read-only research folder",
       {{"docs/workflow/Research/R-VORN-0001-a.md", "# R\n"}, {"docs/research/README.md", "x\n"}},
       nullptr,
       "docs/research",
       {"workflow", "migrate-layout-v3", "--apply"},
       "docs/workflow/Research/R-VORN-0001-a.md",
       true},
  };
  std::vector<std::string> skipped;  // cases this machine cannot set up
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path root = t.path() / "project";
    fs::create_directories(root / "docs");
    for (const auto& [rel, text] : c.files) t.write("project/" + rel, text);
    t.write("outside/draft/F-VORN-0002-b.json", R"({"kind":"feature","featureId":"F-VORN-0002"})");
    if (c.linked_out) fs::create_directory_symlink(t.path() / "outside", root / c.linked_out);
    const auto outside_before = tree_snapshot(t.path() / "outside");
    const std::string kept_before = c.kept ? t.read("project/" + std::string(c.kept)) : "";
    std::optional<ReadOnlyDir> ro;
    if (c.read_only) {
      ro.emplace(root / c.read_only);
      if (!ro->holds()) {  // this case only: the others still run
        skipped.push_back(c.name);
        continue;
      }
    }
    auto args = c.args;
    args.insert(args.end(), {"--root", root.string()});
    auto r = run_vorn(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    if (c.report) {
      Json report = Json::parse(r.out, nullptr, false);
      EXPECT_TRUE(report.is_object()) << r.out;
      if (report.is_object()) {
        EXPECT_EQ(report["status"], "fail");
        EXPECT_EQ(report["dryRun"], false);
        EXPECT_TRUE(report["failedWrites"].is_array() && !report["failedWrites"].empty()) << r.out;
      }
      EXPECT_NE(r.err.find("write-failed: "), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err, "");
    }
    ro.reset();
    EXPECT_EQ(tree_snapshot(t.path() / "outside"), outside_before);
    if (c.kept) {
      EXPECT_EQ(t.read("project/" + std::string(c.kept)), kept_before);
    }
  }
  if (!skipped.empty()) {
    std::string names;
    for (const auto& n : skipped) names += (names.empty() ? "" : "; ") + n;
    RecordProperty("skippedCases", names);
    std::cout << "[ skipped  ] no way to make a folder refuse new entries here: " << names << "\n";
  }
}
