// Writes under concurrency, link swaps and refusals, run against the built binary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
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

using vorn::e2e::run_vorn;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;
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

// Every file below `dir` with its bytes.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string bytes;
    if (it->is_regular_file()) {
      std::ifstream f(it->path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(f), {});
    }
    out[fs::relative(it->path(), dir).string()] = bytes;
  }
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

// A process swapping docs/.vorn/steps for a link to a folder outside the root while
// 100 applies and 100 ledger rebuilds run: nothing outside changes and no file appears
// there, and the project's own Step is never torn.
TEST(WriteSafetyE2e, LinkSwappedInDuringAppliesNeverLeadsOutside) {
  TempDir t;
  t.write("project/" + std::string(kStepPath), kStep);
  t.write("outside/S-VORN-0003-a.json", kStep);
  const fs::path root = t.path() / "project";
  const fs::path steps = root / "docs/.vorn/steps";
  const fs::path real = root / "docs/.vorn/steps-real";
  const auto outside_before = tree(t.path() / "outside");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    std::error_code ec;
    while (!stop.load()) {
      fs::rename(steps, real, ec);
      fs::create_directory_symlink(t.path() / "outside", steps, ec);
      std::this_thread::yield();
      fs::remove(steps, ec);
      fs::rename(real, steps, ec);
      std::this_thread::yield();
    }
  });
  int applies = 0, applied = 0;
  for (int i = 0; applies < 100 && i < 1000; ++i) {
    const std::string value = "v" + std::to_string(i);
    auto dry = run_vorn(set_args(root.string(), value));
    if (dry.status != 0) continue;  // the Step was out of sight at that moment
    auto args = set_args(root.string(), value);
    args.insert(args.end(), {"--apply", "--confirm", token_of(dry)});
    ++applies;
    if (run_vorn(args).status == 0) ++applied;
    (void)run_vorn({"workflow", "ledger", "--rebuild", "--apply", "--root", root.string()});
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(applies, 100);
  EXPECT_EQ(tree(t.path() / "outside"), outside_before);
  EXPECT_TRUE(Json::parse(t.read("project/" + std::string(kStepPath)), nullptr, false).is_object());
  std::cout << "[ swap     ] " << applied << " of " << applies << " applies went through\n";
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
  EXPECT_EQ(r.err, "[vorn-workflow] blocked-with-reason(audit-unwritable): docs/.vorn/audit.jsonl\n");
  EXPECT_EQ(t.read(kStepPath), kStep);
}

// A migration whose writes are refused lists them and fails instead of reporting them done.
TEST(WriteSafetyE2e, MigrationWithRefusedWritesFails) {
  const char* old_step = R"({"kind":"step","stepId":"S-VORN-0003","schemaVersion":3,"status":"draft"})";
  for (const char* cmd : {"migrate-schema-v4", "migrate-schema-v5"}) {
    TempDir t;
    t.write("outside/steps/S-VORN-0003-a.json", old_step);
    fs::create_directories(t.path() / "project/docs");
    fs::create_directory_symlink(t.path() / "outside", t.path() / "project/docs/.vorn");
    const auto before = tree(t.path() / "outside");
    auto r = run_vorn({"workflow", cmd, "--apply", "--root", (t.path() / "project").string()});
    EXPECT_EQ(r.status, 1) << cmd << r.out;
    Json report = Json::parse(r.out);
    EXPECT_EQ(report["status"], "fail") << cmd;
    EXPECT_FALSE(report["failedWrites"].empty()) << cmd;
    EXPECT_EQ(tree(t.path() / "outside"), before) << cmd;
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
// root changes and the files it could not write stay as they were.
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
      {"fmt, docs/.vorn linked out", {}, "docs/.vorn", nullptr, {"workflow", "fmt"}, nullptr, false},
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path root = t.path() / "project";
    fs::create_directories(root / "docs");
    for (const auto& [rel, text] : c.files) t.write("project/" + rel, text);
    t.write("outside/draft/F-VORN-0002-b.json", R"({"kind":"feature","featureId":"F-VORN-0002"})");
    if (c.linked_out) fs::create_directory_symlink(t.path() / "outside", root / c.linked_out);
    const auto outside_before = tree(t.path() / "outside");
    const std::string kept_before = c.kept ? t.read("project/" + std::string(c.kept)) : "";
    std::optional<ReadOnlyDir> ro;
    if (c.read_only) {
      ro.emplace(root / c.read_only);
      if (!ro->holds()) GTEST_SKIP() << "no way to make a folder refuse new entries here";
    }
    auto args = c.args;
    args.insert(args.end(), {"--root", root.string()});
    auto r = run_vorn(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    if (c.report) {
      Json report = Json::parse(r.out, nullptr, false);
      ASSERT_TRUE(report.is_object()) << r.out;
      EXPECT_EQ(report["status"], "fail");
      EXPECT_EQ(report["dryRun"], false);
      ASSERT_TRUE(report["failedWrites"].is_array()) << r.out;
      EXPECT_FALSE(report["failedWrites"].empty());
      EXPECT_NE(r.err.find("write-failed: "), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err, "");
    }
    ro.reset();
    EXPECT_EQ(tree(t.path() / "outside"), outside_before);
    if (c.kept) {
      EXPECT_EQ(t.read("project/" + std::string(c.kept)), kept_before);
    }
  }
}
