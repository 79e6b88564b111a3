// Writes under concurrency, link swaps and refusals, run against the built binary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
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
// applies run: nothing outside changes and no file appears there.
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
  for (int i = 0; i < 40; ++i) {
    auto dry = run_vorn(set_args(root.string(), "v" + std::to_string(i)));
    if (dry.status != 0) continue;
    auto args = set_args(root.string(), "v" + std::to_string(i));
    args.insert(args.end(), {"--apply", "--confirm", token_of(dry)});
    (void)run_vorn(args);
    (void)run_vorn({"workflow", "ledger", "--rebuild", "--apply", "--root", root.string()});
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(tree(t.path() / "outside"), outside_before);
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
