// Crash safety of the write path: the built binary is killed with SIGKILL at random
// moments of an applied propose-step, of a promotion whose Feature sync changes the
// Feature, and of a ledger rebuild. After every kill the audit log holds whole lines
// only, and once the next writer has run the set of files a command changes is wholly
// old or wholly new (a change whose audit line is on disk completed by it), the next
// command works, and no temporary file is left once a command has written the same
// folders.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

using vorn::test::slurp;
using vorn::test::writer_temporaries;
using vorn::e2e::run_vorn;
using vorn::e2e::wait_with_deadline;
using vorn::e2e::command_text;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

const fs::path kFixture = fs::path(VORN_FIXTURES) / "promote/json";
const std::string kFeature = "docs/.vorn/draft/F-VORN-0001-cache.json";
const std::string kStep = "docs/.vorn/steps/S-VORN-0002-eviction.json";
const std::string kProposed = "docs/.vorn/steps/S-VORN-0003-third.json";
const std::string kLedger = "docs/.vorn/workflow-ledger.json";

// Kills per scenario: enough that a write path without its crash safety shows the fault
// within one run, few enough that the three scenarios together stay well under 30 s.
constexpr int kKills = 50;

// The project as the fixture has it (plus `extra` files), every earlier state removed.
void reset(const TempDir& t, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  fs::remove_all(t.path() / "docs");
  fs::copy(kFixture, t.path(), fs::copy_options::recursive);
  for (const auto& [rel, text] : extra) t.write(rel, text);
}


// Runs the command and kills it `delay` after its start (unless it ended before).
// True when the kill ended it.
bool run_killed(const std::vector<std::string>& args, std::chrono::microseconds delay) {
  vorn::e2e::SpawnOptions opts;
  opts.env = vorn::e2e::without_leak_check();
  pid_t pid = vorn::e2e::spawn(args, opts);
  if (pid < 0) return false;
  timespec ts{static_cast<time_t>(delay.count() / 1000000), static_cast<long>(delay.count() % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0) {
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFSIGNALED(status);
}

// Median wall time of three uninterrupted runs, each on a fresh project.
std::chrono::microseconds measure(const std::vector<std::string>& args, const std::function<void()>& fresh) {
  std::vector<std::chrono::microseconds> times;
  for (int i = 0; i < 3; ++i) {
    fresh();
    auto start = std::chrono::steady_clock::now();
    pid_t pid = vorn::e2e::spawn(args);
    if (pid > 0) wait_with_deadline(pid, command_text(args));
    times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[1];
}


// Every line of the audit log is a whole JSON object.
void expect_whole_audit_lines(const TempDir& t, int kill) {
  std::istringstream in(slurp(t.path() / "docs/.vorn/audit.jsonl"));
  for (std::string line; std::getline(in, line);) {
    Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    EXPECT_TRUE(parsed.is_object()) << "kill " << kill << ": torn audit line " << line.substr(0, 200);
  }
}

// The ledger rebuild: a writer under the project lock that rewrites no document.
std::vector<std::string> ledger_rebuild(const std::string& root) {
  return {"workflow", "ledger", "--rebuild", "--apply", "--root", root};
}

std::vector<std::string> with(std::vector<std::string> base, std::initializer_list<std::string> more) {
  base.insert(base.end(), more);
  return base;
}

std::string token_of(const RunResult& dry) {
  Json j = Json::parse(dry.out, nullptr, false);
  return j.is_object() && j.contains("confirmationToken") ? j["confirmationToken"].get<std::string>() : "";
}

// Kill delays spread over the command's life, most of them late in it, where it writes.
std::vector<std::chrono::microseconds> kill_moments(std::chrono::microseconds life, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> at(0.25, 1.1);
  std::vector<std::chrono::microseconds> out;
  for (int i = 0; i < kKills; ++i)
    out.emplace_back(static_cast<long>(static_cast<double>(life.count()) * at(rng)));
  return out;
}

// `completed`: states the kill left old or half changed that the next writer completed.
void report_counts(const char* name, int old_states, int new_states, int completed = 0) {
  std::cout << "[ crash    ] " << name << ": " << old_states << " old, " << new_states << " new";
  if (completed) std::cout << ", " << completed << " completed by the next writer";
  std::cout << " after " << kKills << " kills\n";
}

}  // namespace

// An applied proposal writes the refreshed document (current schema version, real
// timestamps, the computed source-Feature link) in one rename: after a kill the Step is
// missing or complete; once the next writer ran, a Step still missing (its audit line
// never reached the log) can be proposed again.
TEST(CrashE2e, KilledProposalLeavesNoStepOrTheRefreshedStep) {
  TempDir t;
  const std::string root = t.path().string();
  const std::vector<std::string> dry_args{"workflow",        "propose-step", "--step-id", "S-VORN-0003",
                                          "--source-feature", "F-VORN-0001", "--title",   "Third",
                                          "--root",           root};
  reset(t);
  const std::string feature_before = slurp(t.path() / kFeature);
  const std::string token = token_of(run_vorn(dry_args));
  ASSERT_FALSE(token.empty());
  const auto apply_args = with(dry_args, {"--apply", "--confirm", token});
  const auto ledger_args = ledger_rebuild(root);
  auto life = measure(apply_args, [&] { reset(t); });

  auto expect_refreshed = [&](int kill) {
    Json step = Json::parse(slurp(t.path() / kProposed), nullptr, false);
    ASSERT_TRUE(step.is_object()) << "kill " << kill << ": the proposed Step is torn";
    EXPECT_EQ(step["schemaVersion"], 5) << "kill " << kill;
    EXPECT_EQ(step["sourceFeature"]["href"], "../draft/F-VORN-0001-cache.json") << "kill " << kill;
    EXPECT_EQ(slurp(t.path() / kProposed).find("\"TBD\""), std::string::npos) << "kill " << kill;
  };
  int olds = 0, news = 0, completed = 0, kill = 0;
  for (auto delay : kill_moments(life, 3)) {
    ++kill;
    reset(t);
    (void)run_killed(apply_args, delay);
    EXPECT_EQ(slurp(t.path() / kFeature), feature_before) << "kill " << kill;
    expect_whole_audit_lines(t, kill);
    const bool written = fs::exists(t.path() / kProposed);
    if (written) expect_refreshed(kill);
    auto next = run_vorn(ledger_args);  // the next writer; it rewrites no document
    EXPECT_EQ(next.status, 0) << "kill " << kill << ": " << next.err;
    if (!fs::exists(t.path() / kProposed)) {
      ++olds;
      auto again = run_vorn(apply_args);
      EXPECT_EQ(again.status, 0) << "kill " << kill << ": " << again.err;
    } else {
      ++(written ? news : completed);
      expect_refreshed(kill);
      auto fmt = run_vorn({"workflow", "fmt", "--root", root});
      EXPECT_EQ(fmt.status, 0) << "kill " << kill << ": " << fmt.err;
      auto ledger = run_vorn(ledger_args);
      EXPECT_EQ(ledger.status, 0) << "kill " << kill << ": " << ledger.err;
    }
    expect_refreshed(kill);
    EXPECT_EQ(writer_temporaries(t.path()), std::vector<std::string>{}) << "kill " << kill;
    if (HasFailure()) break;
  }
  report_counts("propose-step", olds, news, completed);
}

// A promotion that delivers its Feature renames the Step and the Feature one right after
// the other. A kill between the two renames leaves the Step promoted and the Feature still
// in delivery, but only until the next writer: its audit line is on disk, so the next
// writer completes it. Once that writer ran, both are old or both are new.
TEST(CrashE2e, KilledPromotionLeavesStepAndFeatureTogether) {
  TempDir t;
  const std::string root = t.path().string();
  const std::vector<std::string> dry_args{"workflow", "promote", "--target", "S-VORN-0002", "--validation-summary",
                                          "all green", "--root", root};
  reset(t);
  const std::string step_before = slurp(t.path() / kStep);
  const std::string feature_before = slurp(t.path() / kFeature);
  const std::string token = token_of(run_vorn(dry_args));
  ASSERT_FALSE(token.empty());
  const auto apply_args = with(dry_args, {"--apply", "--confirm", token});
  const auto ledger_args = ledger_rebuild(root);
  auto life = measure(apply_args, [&] { reset(t); });

  auto is_new = [&] {
    Json step = Json::parse(slurp(t.path() / kStep), nullptr, false);
    Json feature = Json::parse(slurp(t.path() / kFeature), nullptr, false);
    return step.is_object() && step["status"] == "promoted" && feature.is_object() &&
           feature["status"] == "delivered" && feature["closingStepId"] == "S-VORN-0002";
  };
  auto is_old = [&] { return slurp(t.path() / kStep) == step_before && slurp(t.path() / kFeature) == feature_before; };
  int olds = 0, news = 0, completed = 0, kill = 0;
  for (auto delay : kill_moments(life, 5)) {
    ++kill;
    reset(t);
    (void)run_killed(apply_args, delay);
    expect_whole_audit_lines(t, kill);
    const bool new_state = is_new();
    auto next = run_vorn(ledger_args);  // the next writer; it rewrites no document
    EXPECT_EQ(next.status, 0) << "kill " << kill << ": " << next.err;
    if (is_old()) {
      ++olds;
      auto again = run_vorn(apply_args);
      EXPECT_EQ(again.status, 0) << "kill " << kill << ": " << again.err;
    } else {
      ++(new_state ? news : completed);
      ASSERT_TRUE(is_new()) << "kill " << kill << ": half a promotion after the next writer\nStep: "
                            << slurp(t.path() / kStep) << "\nFeature: " << slurp(t.path() / kFeature);
      auto fmt = run_vorn({"workflow", "fmt", "--root", root});
      EXPECT_EQ(fmt.status, 0) << "kill " << kill << ": " << fmt.err;
      auto ledger = run_vorn(ledger_args);
      EXPECT_EQ(ledger.status, 0) << "kill " << kill << ": " << ledger.err;
    }
    EXPECT_TRUE(is_new()) << "kill " << kill;
    Json ledger = Json::parse(slurp(t.path() / kLedger), nullptr, false);
    ASSERT_TRUE(ledger.is_object()) << "kill " << kill;
    EXPECT_EQ(ledger["entries"]["S-VORN-0002"]["status"], "promoted") << "kill " << kill;
    EXPECT_EQ(writer_temporaries(t.path()), std::vector<std::string>{}) << "kill " << kill;
    if (HasFailure()) break;
  }
  report_counts("promote", olds, news, completed);
}

// A killed rebuild leaves the earlier ledger or the new one, whole; the next rebuild works.
TEST(CrashE2e, KilledLedgerRebuildLeavesAWholeLedger) {
  TempDir t;
  const std::string root = t.path().string();
  const std::vector<std::string> args = ledger_rebuild(root);
  // The earlier ledger knows the Feature and the first Step only.
  reset(t);
  fs::remove(t.path() / kStep);
  ASSERT_EQ(run_vorn(args).status, 0);
  const std::string old_ledger = slurp(t.path() / kLedger);
  const Json old_entries = Json::parse(old_ledger)["entries"];
  ASSERT_FALSE(old_entries.contains("S-VORN-0002"));
  auto fresh = [&] { reset(t, {{kLedger, old_ledger}}); };
  fresh();
  ASSERT_EQ(run_vorn(args).status, 0);
  const Json new_entries = Json::parse(slurp(t.path() / kLedger))["entries"];
  ASSERT_TRUE(new_entries.contains("S-VORN-0002"));
  auto life = measure(args, fresh);

  int olds = 0, news = 0, kill = 0;
  for (auto delay : kill_moments(life, 7)) {
    ++kill;
    fresh();
    (void)run_killed(args, delay);
    Json ledger = Json::parse(slurp(t.path() / kLedger), nullptr, false);
    ASSERT_TRUE(ledger.is_object()) << "kill " << kill << ": torn ledger";
    if (ledger["entries"] == old_entries) {
      ++olds;
    } else {
      ++news;
      EXPECT_EQ(ledger["entries"], new_entries) << "kill " << kill;
    }
    auto again = run_vorn(args);
    EXPECT_EQ(again.status, 0) << "kill " << kill << ": " << again.err;
    EXPECT_EQ(Json::parse(slurp(t.path() / kLedger))["entries"], new_entries) << "kill " << kill;
    EXPECT_EQ(writer_temporaries(t.path()), std::vector<std::string>{}) << "kill " << kill;
    if (HasFailure()) break;
  }
  report_counts("ledger rebuild", olds, news);
}

// fmt and migrate-layout killed at random moments, then run again: the second run leaves
// no temporary file behind, neither one its killed predecessor named nor one planted for
// a process that no longer runs (in a folder the second run may have nothing to write in).
TEST(CrashE2e, KilledFmtAndLayoutMigrationLeaveNoTemporaryFile) {
  struct Case {
    const char* name;
    fs::path fixture;
    std::vector<std::string> args;
    std::string leftover_dir;  // where the planted leftover goes
  };
  const std::vector<Case> cases = {
      {"fmt", kFixture, {"workflow", "fmt"}, "docs/.vorn/steps"},
      {"migrate-layout", fs::path(VORN_FIXTURES) / "layout/flatten/before", {"workflow", "migrate-layout", "--apply"},
       "docs/workflow/Steps"},
  };
  // A process id that is known to have ended.
  pid_t dead = vorn::e2e::spawn({"--version"});
  ASSERT_GT(dead, 0);
  wait_with_deadline(dead, "vorn --version");
  for (const auto& c : cases) {
    TempDir t;
    auto fresh = [&] {
      fs::remove_all(t.path() / "docs");
      fs::copy(c.fixture, t.path(), fs::copy_options::recursive);
    };
    auto args = c.args;
    args.insert(args.end(), {"--root", t.path().string()});
    auto life = measure(args, fresh);
    int kill = 0;
    for (auto delay : kill_moments(life, 11)) {
      if (++kill > kKills / 2) break;
      fresh();
      (void)run_killed(args, delay);
      const std::string planted =
          c.leftover_dir + "/S-VORN-0002-eviction.vorn-tmp-" + std::to_string(dead) + "-1-" + std::to_string(kill);
      t.write(planted, "{\"half\":");
      auto again = run_vorn(args);
      EXPECT_EQ(again.status, 0) << c.name << " kill " << kill << ": " << again.err;
      EXPECT_EQ(writer_temporaries(t.path()), std::vector<std::string>{}) << c.name << " kill " << kill;
      if (HasFailure()) break;
    }
  }
}
