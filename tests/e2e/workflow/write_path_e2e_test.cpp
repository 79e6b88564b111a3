// The workflow write path through the built binary, where it meets a full file system,
// a file-size limit, a ledger that cannot be written, a held or broken project lock and a
// promotion that rewrites its Feature: an apply is whole with its audit line or not done,
// a failed write is never reported as success, and every writer holds the lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/apply.hpp"
#include "core/hash.hpp"
#include "e2e/harness.hpp"
#include "support/lock_waiter.hpp"
#include "support/slurp.hpp"
#include "support/timing.hpp"

using vorn::test::slurp;
using vorn::e2e::run_vorn;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

const std::string kStepRel = "docs/.vorn/steps/S-VORN-0001-a.json";
const std::string kAuditRel = "docs/.vorn/audit.jsonl";
const std::string kStep =
    "{\"kind\":\"step\",\"stepId\":\"S-VORN-0001\",\"status\":\"draft\",\"validationSummary\":\"\","
    "\"updatedAt\":\"2026-01-01T00:00:00.000Z\"}";

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> set_args(const fs::path& root) {
  return {"workflow", "set", "--id", "S-VORN-0001", "--field", "validationSummary", "--value", "green",
          "--root", root.string()};
}

std::string token_for(const fs::path& root) {
  auto dry = run_vorn(set_args(root));
  Json j = Json::parse(dry.out, nullptr, false);
  return j.is_object() && j.contains("confirmationToken") ? j["confirmationToken"].get<std::string>() : "";
}

std::vector<std::string> apply_args(const fs::path& root, const std::string& token) {
  auto a = set_args(root);
  a.insert(a.end(), {"--apply", "--confirm", token});
  return a;
}

bool has_temp_file(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename().string().find(".vorn-tmp-") != std::string::npos) return true;
  return false;
}

// An audit log of exactly `size` bytes of whole lines.
std::string audit_of_size(size_t size) {
  std::string out;
  while (out.size() < size) {
    std::string line = "{\"filler\":\"" + std::string(std::min<size_t>(200, size - out.size()), 'x') + "\"}\n";
    if (out.size() + line.size() > size) line = std::string(size - out.size() - 1, ' ') + "\n";
    out += line;
  }
  return out;
}

// After an apply that failed, the Step and the audit log are byte for byte as before; after
// one that succeeded, both changed and the log's new last line records this change.
void expect_whole_or_nothing(const RunResult& r, const fs::path& root, const std::string& step_before,
                             const std::string& audit_before, const std::string& label) {
  const std::string step_now = slurp(root / kStepRel);
  const std::string audit_now = slurp(root / kAuditRel);
  if (r.status == 0) {
    EXPECT_NE(step_now, step_before) << label;
    ASSERT_GT(audit_now.size(), audit_before.size()) << label;
    EXPECT_EQ(audit_now.compare(0, audit_before.size(), audit_before), 0) << label;
    Json line = Json::parse(audit_now.substr(audit_before.size()), nullptr, false);
    ASSERT_TRUE(line.is_object()) << label;
    EXPECT_EQ(line["result"], "applied") << label;
    EXPECT_EQ(line["snapshotsAfter"][0]["afterSha256"], vorn::hash::sha256_hex(step_now)) << label;
  } else {
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(step_now, step_before) << label << ": " << r.err;
    EXPECT_EQ(audit_now, audit_before) << label << ": " << r.err;
    Json out = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << label << ": " << r.out;
    EXPECT_EQ(out["writesPerformed"], false) << label;
  }
  EXPECT_FALSE(has_temp_file(root)) << label;
}

}  // namespace

// A small tmpfs filled up, the old Step held open (so the rename frees none of its
// blocks): as room is freed a page at a time, every apply is whole with its audit line or
// leaves both files as they were, and one of them is refused for want of room for the line.
TEST(WritePathE2e, FullFileSystemNeverSeparatesTheChangeFromItsAuditLine) {
  TempDir t;
  const fs::path mnt = t.path() / "mnt";
  fs::create_directories(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "mounting a tmpfs is refused here (" << std::strerror(errno)
                 << "); the file-size-limit test covers the same refusal";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  const fs::path root = mnt / "p";
  put(root / kStepRel, kStep);
  put(root / kAuditRel, audit_of_size(2 * 4096));  // the next line needs a page of its own
  const std::string token = token_for(root);
  ASSERT_FALSE(token.empty());
  const std::string step_before = slurp(root / kStepRel);
  const std::string audit_before = slurp(root / kAuditRel);
  int held = ::open((root / kStepRel).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);

  // Fill every page that is left.
  const fs::path fill = mnt / "fill";
  int fd = ::open(fill.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string page(4096, 'f');
  off_t full = 0;
  while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) full += 4096;
  ::close(fd);

  bool audit_refused = false, applied = false;
  for (int free_pages = 0; free_pages <= 12 && !applied; ++free_pages) {
    ASSERT_EQ(::truncate(fill.c_str(), full - free_pages * 4096), 0);
    auto r = run_vorn(apply_args(root, token));
    const std::string label = std::to_string(free_pages) + " free pages";
    expect_whole_or_nothing(r, root, step_before, audit_before, label);
    if (r.status != 0 &&
        r.err == "[vorn-workflow] blocked-with-reason(audit-unwritable): docs/.vorn/audit.jsonl: No space left on device\n")
      audit_refused = true;
    applied = r.status == 0;
    if (HasFailure()) break;
  }
  ::close(held);
  EXPECT_TRUE(applied) << "no apply went through with 12 pages free";
  EXPECT_TRUE(audit_refused) << "no apply was refused for want of room for its audit line";
}

// The same refusal under a file-size limit the audit log has reached: the Step fits, the
// line does not, so nothing is renamed; without the limit the same token then applies.
TEST(WritePathE2e, FileSizeLimitRefusesTheApplyBeforeAnyRename) {
  TempDir t;
  const fs::path root = t.path();
  put(root / kStepRel, kStep);
  put(root / kAuditRel, audit_of_size(20000));
  const std::string token = token_for(root);
  ASSERT_FALSE(token.empty());
  const std::string step_before = slurp(root / kStepRel);
  const std::string audit_before = slurp(root / kAuditRel);

  RunOptions limited;
  limited.file_size_limit = 20100;  // far above the Step, below the log with its new line
  auto r = run_vorn(apply_args(root, token), limited);
  EXPECT_EQ(r.err, "[vorn-workflow] blocked-with-reason(audit-unwritable): docs/.vorn/audit.jsonl: File too large\n");
  expect_whole_or_nothing(r, root, step_before, audit_before, "limited");
  ASSERT_NE(r.status, 0);

  auto again = run_vorn(apply_args(root, token));
  EXPECT_EQ(again.status, 0) << again.err;
  expect_whole_or_nothing(again, root, step_before, audit_before, "unlimited");
}

// A migration whose ledger cannot be written (a directory stands at its path) fails
// before it writes or moves anything: the ledger is its one failed write, the documents
// stay as they were, and the exit status is 1.
TEST(WritePathE2e, MigrationWithAnUnwritableLedgerFails) {
  struct Case {
    std::vector<std::string> args;
    std::string doc_rel;  // the document the migration would rewrite or move
    std::string doc;
    std::string moved_to;  // for a layout migration: where the document would go
  };
  auto step = [](int version) {
    return "{\"schemaVersion\":" + std::to_string(version) + ",\"kind\":\"step\",\"stepId\":\"S-VORN-0001\",\"status\":\"draft\"}";
  };
  const std::string legacy = R"({"kind":"feature","featureId":"F-VORN-0001","status":"draft"})";
  const std::vector<Case> cases = {
      {{"workflow", "migrate-schema-v4", "--apply"}, kStepRel, step(3), ""},
      {{"workflow", "migrate-schema-v5", "--apply"}, kStepRel, step(4), ""},
      {{"workflow", "migrate-schema", "--all", "--apply"}, kStepRel, step(4), ""},
      {{"workflow", "migrate-layout", "--apply"}, "docs/workflow/Draft/Archive/F-VORN-0001-a.json", legacy,
       "docs/workflow/Draft/F-VORN-0001-a.json"},
      {{"workflow", "migrate-layout-v3", "--apply"}, "docs/workflow/Draft/F-VORN-0001-a.json", legacy,
       "docs/.vorn/draft/F-VORN-0001-a.json"},
  };
  for (const auto& c : cases) {
    TempDir t;
    const std::string label = c.args[1];
    put(t.path() / c.doc_rel, c.doc);
    fs::create_directories(t.path() / "docs/.vorn/workflow-ledger.json");
    auto args = c.args;
    args.insert(args.end(), {"--root", t.path().string()});
    auto r = run_vorn(args);
    EXPECT_EQ(r.status, 1) << label << ": " << r.out;
    Json report = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << label << ": " << r.out;
    EXPECT_EQ(report["status"], "fail") << label;
    ASSERT_TRUE(report.contains("failedWrites")) << label;
    const Json& failed = report["failedWrites"];
    ASSERT_EQ(failed.size(), 1u) << label << ": " << failed.dump();
    EXPECT_EQ(failed[0]["path"], "docs/.vorn/workflow-ledger.json") << label;
    const std::string error = failed[0]["error"].get<std::string>();
    EXPECT_EQ(error, "blocked-with-reason(target-not-regular): docs/.vorn/workflow-ledger.json") << label;
    EXPECT_EQ(r.err, "write-failed: docs/.vorn/workflow-ledger.json: " + error + "\n") << label;
    EXPECT_TRUE(fs::is_directory(t.path() / "docs/.vorn/workflow-ledger.json")) << label;
    EXPECT_EQ(slurp(t.path() / c.doc_rel), c.doc) << label;
    if (!c.moved_to.empty()) {
      EXPECT_FALSE(fs::exists(t.path() / c.moved_to)) << label;
    }
  }
}

// `fmt` reads and formats every document before it writes one: a document that does not
// parse, wherever it stands, leaves the others as they were.
TEST(WritePathE2e, FmtWritesNothingWhenADocumentDoesNotParse) {
  TempDir t;
  const std::string loose = "{\"kind\":\"feature\",  \"featureId\":\"F-VORN-0001\"}";
  put(t.path() / "docs/.vorn/draft/F-VORN-0001-a.json", loose);
  put(t.path() / "docs/.vorn/steps/S-VORN-0009-z.json", "{not json");
  auto r = run_vorn({"workflow", "fmt", "--root", t.path().string()});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err, "");
  EXPECT_EQ(slurp(t.path() / "docs/.vorn/draft/F-VORN-0001-a.json"), loose);
  // Once it parses, the same run formats the first document.
  put(t.path() / "docs/.vorn/steps/S-VORN-0009-z.json", "{\"kind\":\"step\",\"stepId\":\"S-VORN-0009\"}");
  EXPECT_EQ(run_vorn({"workflow", "fmt", "--root", t.path().string()}).status, 0);
  EXPECT_NE(slurp(t.path() / "docs/.vorn/draft/F-VORN-0001-a.json"), loose);
}

// `parse --apply` waits for the project lock another process holds, and writes only
// once it is released.
TEST(WritePathE2e, ParseApplyWaitsForTheProjectLock) {
  const std::string md =
      "---\nstepId: S-VORN-0007\nstatus: draft\n---\n# S-VORN-0007 Seven\n\n## Goal\n\nA goal.\n";
  struct Case {
    const char* label;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"from-md", {"workflow", "parse", "--from-md", "docs/.vorn/steps/S-VORN-0007-seven.md", "--apply"}},
      {"all", {"workflow", "parse", "--all", "--apply"}},
  };
  for (const auto& c : cases) {
    TempDir t;
    put(t.path() / "docs/.vorn/steps/S-VORN-0007-seven.md", md);
    const fs::path written = t.path() / "docs/.vorn/steps/S-VORN-0007-seven.json";
    const fs::path lock = t.path() / "docs/.vorn/.lock";
    // Close-on-exec: a copy of the descriptor in the child would hold the lock for it.
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto args = c.args;
    args.insert(args.end(), {"--root", t.path().string()});
    auto run = std::async(std::launch::async, [args] { return run_vorn(args); });
    // Until the parse is queued on the lock (or, wrongly, has finished without it).
    const auto ended = [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    EXPECT_TRUE(vorn::test::eventually([&] { return ended() || vorn::test::lock_has_waiter(lock); },
                                       std::chrono::seconds(30)))
        << c.label << ": the parse never reached the lock";
    EXPECT_FALSE(ended()) << c.label << ": parse finished while the lock was held";
    EXPECT_FALSE(fs::exists(written)) << c.label << ": written while the lock was held";
    ::close(fd);  // releases the lock
    auto r = run.get();
    EXPECT_EQ(r.status, 0) << c.label << ": " << r.err;
    EXPECT_TRUE(fs::exists(written)) << c.label;
  }
}

// `fmt` and `parse --apply` with a lock file that cannot be used name it as the applies do.
TEST(WritePathE2e, UnusableLockFileIsNamed) {
  struct Case {
    const char* label;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"directory", "blocked-with-reason(target-not-regular): docs/.vorn/.lock"},
      {"link loop", "blocked-with-reason(target-not-regular): docs/.vorn/.lock"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& cmd :
         {std::vector<std::string>{"workflow", "fmt"}, std::vector<std::string>{"workflow", "parse", "--all", "--apply"}}) {
      TempDir t;
      put(t.path() / kStepRel, kStep);
      put(t.path() / "docs/.vorn/steps/S-VORN-0002-b.md", "---\nstepId: S-VORN-0002\n---\n# B\n");
      const fs::path lock = t.path() / "docs/.vorn/.lock";
      if (std::string(c.label) == "directory") fs::create_directories(lock);
      else fs::create_symlink(".lock", lock);
      auto args = cmd;
      args.insert(args.end(), {"--root", t.path().string()});
      auto r = run_vorn(args);
      const std::string label = std::string(c.label) + " " + cmd[1];
      EXPECT_EQ(r.status, 1) << label;
      EXPECT_EQ(r.err, c.error + "\n") << label;
      EXPECT_EQ(slurp(t.path() / kStepRel), kStep) << label;
      EXPECT_FALSE(fs::exists(t.path() / "docs/.vorn/steps/S-VORN-0002-b.json")) << label;
    }
  }
}

// A promotion that delivers its Feature names the Feature beside the Step, with its hashes
// before and after, in the printed result and in the audit line.
TEST(WritePathE2e, PromotionRecordsTheFeatureItRewrites) {
  TempDir t;
  fs::copy(fs::path(VORN_FIXTURES) / "promote/json", t.path(), fs::copy_options::recursive);
  const std::string feature = "docs/.vorn/draft/F-VORN-0001-cache.json";
  const std::string step = "docs/.vorn/steps/S-VORN-0002-eviction.json";
  const std::string feature_before = slurp(t.path() / feature);
  std::vector<std::string> args{"workflow", "promote", "--target", "S-VORN-0002", "--validation-summary", "all green",
                                "--root", t.path().string()};
  Json dry = Json::parse(run_vorn(args).out, nullptr, false);
  ASSERT_TRUE(dry.is_object() && dry.contains("confirmationToken"));
  args.insert(args.end(), {"--apply", "--confirm", dry["confirmationToken"].get<std::string>()});
  auto r = run_vorn(args);
  ASSERT_EQ(r.status, 0) << r.err;
  Json result = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(result.is_object()) << r.out;
  const std::string feature_after = slurp(t.path() / feature);
  ASSERT_NE(feature_after, feature_before);
  ASSERT_NE(Json::parse(feature_after)["status"], Json::parse(feature_before)["status"]);
  std::istringstream log(slurp(t.path() / kAuditRel));
  std::string last;
  for (std::string line; std::getline(log, line);) last = line;
  Json audit = Json::parse(last, nullptr, false);
  ASSERT_TRUE(audit.is_object());
  for (const Json* record : {&result, &audit}) {
    const char* where = record == &result ? "result" : "audit line";
    const Json& paths = (*record)["changedPaths"];
    EXPECT_NE(std::find(paths.begin(), paths.end(), Json(step)), paths.end()) << where;
    auto at = std::find(paths.begin(), paths.end(), Json(feature));
    ASSERT_NE(at, paths.end()) << where << ": " << paths.dump();
    const size_t i = static_cast<size_t>(at - paths.begin());
    const Json& before = (*record)["snapshotsBefore"][i];
    const Json& after = (*record)["snapshotsAfter"][i];
    EXPECT_EQ(before["path"], feature) << where;
    EXPECT_EQ(before["beforeSha256"], vorn::hash::sha256_hex(feature_before)) << where;
    EXPECT_EQ(after["path"], feature) << where;
    EXPECT_EQ(after["afterSha256"], vorn::hash::sha256_hex(feature_after)) << where;
    EXPECT_EQ(after["bytes"], feature_after.size()) << where;
  }
}
