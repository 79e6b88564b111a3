// A read that fails is an error, never absence: with the opens or the reads of one file
// made to fail (the fault shim the tests preload: no permission, an I/O error, the walk
// beneath the root refused by renames past its budget), no command exits 0 with an answer,
// a ledger or an audit line built on that read. Each writer either stops with the system's
// error and leaves every file as it was, or (the failed read coming after its change
// landed) leaves an audit log whose every line tells the truth. The next writer after a
// killed change never settles the change on a look that failed: it stops, and the line,
// the note and the staged files stay for a writer that can read them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "e2e/harness.hpp"
#include "e2e/workflow/change_cases.hpp"
#include "support/intake_local_store.hpp"
#include "support/intake_remote_store.hpp"
#include "support/nobody.hpp"
#include "support/slurp.hpp"
#include "support/tree.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;
using vorn::test::slurp;
namespace changes = vorn::e2e::changes;

namespace {

const std::string kAudit = "docs/.vorn/audit.jsonl";
const std::string kNote = "docs/.vorn/.lock-note";

struct Fault {
  const char* name;
  const char* op;     // VORN_FAULT_OP
  const char* error;  // VORN_FAULT_ERRNO
  int count;          // VORN_FAULT_COUNT, -1: every matching call from the first that fails
  const char* text;   // what the command's error says
};

const Fault kFaults[] = {
    {"EACCES on open", "open", "EACCES", -1, "Permission denied"},
    {"EIO on read", "read", "EIO", -1, "Input/output error"},
    // Exactly the walk budget: every walk of one open refused, the next open walks.
    {"EAGAIN 128 times on open", "open", "EAGAIN", 128, "because renames raced it"},
};

// Runs `args` with the shim failing the `nth` matching call on `path` as `f` says.
// `hit` tells whether the run met the fault at all.
RunResult run_faulted(const std::vector<std::string>& args, const std::string& path, const Fault& f, int nth,
                      const fs::path& hit_file, bool& hit, RunOptions opts = {}) {
  fs::remove(hit_file);
  for (auto& [k, v] : vorn::e2e::without_leak_check()) opts.env[k] = v;
  opts.env["LD_PRELOAD"] = VORN_FAULT_SHIM;
  opts.env["VORN_FAULT_PATH"] = path;
  opts.env["VORN_FAULT_OP"] = f.op;
  opts.env["VORN_FAULT_ERRNO"] = f.error;
  opts.env["VORN_FAULT_NTH"] = std::to_string(nth);
  if (f.count >= 0) opts.env["VORN_FAULT_COUNT"] = std::to_string(f.count);
  opts.env["VORN_FAULT_HIT"] = hit_file.string();
  RunResult r = vorn::e2e::run_vorn(args, opts);
  hit = fs::exists(hit_file);
  return r;
}

// The tree below `root` but for the lock files (a writer that took a lock leaves its empty
// lock file, as every writer does).
vorn::test::Tree files_below(const fs::path& root) {
  vorn::test::Tree out = vorn::test::tree_snapshot(root);
  for (auto it = out.begin(); it != out.end();) {
    const std::string& p = it->first;
    if (p == ".lock" || (p.size() > 6 && p.compare(p.size() - 6, 6, "/.lock") == 0)) it = out.erase(it);
    else ++it;
  }
  return out;
}

std::optional<std::string> sha_at(const fs::path& root, const std::string& rel) {
  if (!fs::is_regular_file(fs::symlink_status(root / rel))) return std::nullopt;
  return vorn::hash::sha256_hex(slurp(root / rel));
}

// Every line the run added to the audit log is JSON, and each "applied" line that no later
// line answers for holds true: every file it names holds what it records after.
void expect_audit_true(const fs::path& root, const std::string& log_before) {
  const std::string log = fs::exists(root / kAudit) ? slurp(root / kAudit) : "";
  ASSERT_EQ(log.compare(0, log_before.size(), log_before), 0) << "the run changed earlier lines";
  if (log.size() == log_before.size()) return;
  EXPECT_EQ(log.back(), '\n');
  std::vector<Json> added;
  std::istringstream in(log.substr(log_before.size()));
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    Json j = Json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << "not a JSON line: " << line;
    added.push_back(std::move(j));
  }
  for (size_t i = 0; i < added.size(); ++i) {
    const Json& l = added[i];
    if (l.value("result", "") != "applied") continue;
    bool answered = false;
    for (size_t k = i + 1; k < added.size(); ++k)
      answered = answered || added[k].value("confirmationToken", "") == l.value("confirmationToken", "");
    if (answered || !l.contains("snapshotsAfter")) continue;
    for (const Json& a : l["snapshotsAfter"]) {
      const std::string path = a["path"];
      const std::optional<std::string> want =
          a["existed"] == true ? std::optional<std::string>(a["afterSha256"].get<std::string>()) : std::nullopt;
      EXPECT_EQ(sha_at(root, path), want) << path << " does not hold what its applied line records";
    }
  }
}

// The workflow ledger below `root` without its time of writing; empty when there is none.
Json ledger_of(const fs::path& root) {
  const fs::path p = root / "docs/.vorn/workflow-ledger.json";
  if (!fs::exists(p)) return Json();
  Json j = Json::parse(slurp(p), nullptr, false);
  if (j.is_object()) j.erase("generatedAt");
  return j;
}

// The ledger below `root` is the one a rebuild from its documents writes.
void expect_ledger_current(const fs::path& root, const fs::path& scratch) {
  fs::remove_all(scratch);
  fs::copy(root, scratch, fs::copy_options::recursive);
  ASSERT_EQ(vorn::e2e::run_vorn({"workflow", "ledger", "--rebuild", "--apply", "--root", scratch.string()}).status, 0);
  EXPECT_EQ(ledger_of(root), ledger_of(scratch));
}

// The files every case of `c` reads and writes: its first target and, for the changes the
// project journal records, the audit log.
std::vector<std::string> faulted_paths(const changes::ChangeCase& c) {
  std::vector<std::string> out{c.targets.front()};
  if (c.targets.front().rfind("docs/.vorn/", 0) == 0) out.push_back(kAudit);
  return out;
}

}  // namespace

// Every controlled change, dry run and apply, with the Nth open or read of its target (or
// of the audit log) failing, for every N the command reaches. A dry run prints no proposal;
// an apply either stops with the error and leaves the tree as it was, or its change landed
// before the failed read and every audit line is true. One that exits 0 after meeting the
// fault met it in a head start it made again: its audit lines are true and its ledger is
// the one a rebuild writes.
TEST(ReadFailureE2e, EveryWriterStopsOnAReadThatFails) {
#ifdef VORN_SANITIZE
  GTEST_SKIP() << "the fault shim is not preloaded under the sanitizers";
#endif
  int runs = 0, stopped_clean = 0, landed = 0, recovered = 0;
  for (const changes::ChangeCase& c : changes::all_changes()) {
    for (const std::string& path : faulted_paths(c)) {
      for (const Fault& f : kFaults) {
        SCOPED_TRACE(c.name + ", " + f.name + " of " + path);
        // The dry run: the first read of the target fails.
        if (path != kAudit) {
          TempDir t;
          const fs::path root = t.path() / "p";
          changes::set_up(c, root);
          const auto before = vorn::test::tree_snapshot(t.path());
          bool hit = false;
          RunResult r = run_faulted(changes::dry_args(c, root), path, f, 1, t.path() / "hit", hit);
          if (hit) {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.err.find(f.text), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("confirmationToken"), std::string::npos) << r.out;
            fs::remove(t.path() / "hit");
            EXPECT_EQ(vorn::test::tree_snapshot(t.path()), before);
          }
        }
        // The apply, with each of its reads of the path failing in turn.
        for (int nth = 1; nth <= 40; ++nth) {
          SCOPED_TRACE("call " + std::to_string(nth));
          TempDir t;
          const fs::path root = t.path() / "p";
          changes::set_up(c, root);
          const std::string token = changes::token_of(c, root);
          ASSERT_FALSE(token.empty());
          const auto before = files_below(root);
          const std::string log_before = fs::exists(root / kAudit) ? slurp(root / kAudit) : "";
          bool hit = false;
          RunResult r = run_faulted(changes::apply_args(c, root, token), path, f, nth, t.path() / "hit", hit);
          ++runs;
          if (!hit) {
            EXPECT_EQ(r.status, 0) << r.err;  // every read of the path was made: the run as ever
            break;
          }
          if (r.status == 0) {
            // The read that failed fed only a head start the run made again (the staging
            // before the lock): what it answers, writes and records holds as ever.
            ++recovered;
            expect_audit_true(root, log_before);
            if (c.ledger) expect_ledger_current(root, t.path() / "scratch");
            continue;
          }
          EXPECT_EQ(r.status, 1) << r.out;
          EXPECT_NE(r.err.find(f.text), std::string::npos) << r.err;
          if (files_below(root) == before) {
            ++stopped_clean;
          } else {
            ++landed;
            expect_audit_true(root, log_before);
          }
          EXPECT_FALSE(fs::exists(root / kNote) && !slurp(root / kNote).empty()) << "a note left behind";
        }
      }
    }
  }
  std::cout << "[ faults   ] " << runs << " faulted applies: " << stopped_clean << " stopped with the tree as it was, "
            << landed << " after their change landed, " << recovered << " read again and applied whole\n";
}

namespace {

// The staged files the note names, relative to the root.
std::vector<std::string> noted_staged(const fs::path& root) {
  std::vector<std::string> out;
  Json note = Json::parse(slurp(root / kNote), nullptr, false);
  if (!note.is_object() || !note["staged"].is_array()) return out;
  for (const Json& e : note["staged"])
    out.push_back((fs::path(e["path"].get<std::string>()).parent_path() / e["temp"].get<std::string>()).generic_string());
  return out;
}

}  // namespace

// A change killed with its line on disk (before its first rename, or after its last), and
// the next writer meeting a failed read of the note, the log, a target or a staged file: it
// stops with the error, answers nothing and leaves the line, the note, the staged files and
// the targets as they are. The writer after it, reading everything, completes the change.
TEST(ReadFailureE2e, NextWriterNeverSettlesAKilledChangeOnAFailedLook) {
#ifdef VORN_SANITIZE
  GTEST_SKIP() << "the fault shim is not preloaded under the sanitizers";
#endif
  for (const char* name : {"set", "promote"}) {
    const changes::ChangeCase* c = nullptr;
    for (const auto& each : changes::all_changes())
      if (each.name == name) c = &each;
    ASSERT_NE(c, nullptr);
    for (const std::string step : {"audit-line", "rename"}) {
      for (const std::string looked : {"note", "log", "target", "staged"}) {
        for (const Fault& f : kFaults) {
          SCOPED_TRACE(std::string(name) + " killed at " + step + ", " + f.name + " of the " + looked);
          TempDir t;
          const fs::path root = t.path() / "p";
          changes::set_up(*c, root);
          const std::string token = changes::token_of(*c, root);
          ASSERT_TRUE(changes::killed_at(changes::apply_args(*c, root, token), step));
          const auto staged = noted_staged(root);
          ASSERT_FALSE(staged.empty());
          if (step == "rename" && looked == "staged") continue;  // renamed: nothing staged is read
          // A staged file is opened in its own folder, no walk: no rename can race it.
          if (looked == "staged" && std::string(f.error) == "EAGAIN") continue;
          const std::string path = looked == "note"   ? kNote
                                   : looked == "log"  ? kAudit
                                   : looked == "target" ? c->targets.front()
                                                        : staged.front();
          const auto before = vorn::test::tree_snapshot(root);
          bool hit = false;
          RunResult r = run_faulted({"workflow", "ledger", "--rebuild", "--apply", "--root", root.string()}, path, f, 1,
                                    t.path() / "hit", hit);
          ASSERT_TRUE(hit) << r.err;
          EXPECT_EQ(r.status, 1) << r.out;
          EXPECT_NE(r.err.find(f.text), std::string::npos) << r.err;
          EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
          EXPECT_EQ(vorn::test::tree_snapshot(root), before);

          RunResult next = vorn::e2e::run_vorn({"workflow", "ledger", "--rebuild", "--apply", "--root", root.string()});
          EXPECT_EQ(next.status, 0) << next.err;
          EXPECT_EQ(fs::exists(root / kNote) ? slurp(root / kNote) : "", "");
          expect_audit_true(root, "");
        }
      }
    }
  }
}

// Room for a line is reserved only once the log's last byte was read: a log whose last
// line has no newline, and the look at that byte failing, stops the apply; the log keeps
// its bytes and no line is joined onto the old one.
TEST(ReadFailureE2e, NoLineIsJoinedOntoALogWhoseLastByteWasNotRead) {
#ifdef VORN_SANITIZE
  GTEST_SKIP() << "the fault shim is not preloaded under the sanitizers";
#endif
  const changes::ChangeCase* c = nullptr;
  for (const auto& each : changes::all_changes())
    if (each.name == "set") c = &each;
  ASSERT_NE(c, nullptr);
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    TempDir t;
    const fs::path root = t.path() / "p";
    changes::set_up(*c, root);
    fs::create_directories(root / "docs/.vorn");
    std::ofstream(root / kAudit, std::ios::binary) << R"({"schemaVersion":1,"result":"edited by hand"})";
    const std::string token = changes::token_of(*c, root);
    const auto before = files_below(root);
    bool hit = false;
    RunResult r = run_faulted(changes::apply_args(*c, root, token), kAudit, f, 1, t.path() / "hit", hit);
    ASSERT_TRUE(hit);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(f.text), std::string::npos) << r.err;
    EXPECT_EQ(files_below(root), before);
  }
}

// A document closed to the user who runs the command (mode 000, as nobody when the test
// runs as root): the ledger is never written without it, no verdict passes over it and
// nothing is recommended from the rest.
TEST(ReadFailureE2e, AnUnreadableDocumentFailsEveryLedgerVerdictAndRecommendation) {
  const std::string step = "docs/.vorn/steps/S-VORN-0001-store.json";
  const std::string feature = "docs/.vorn/draft/F-VORN-0001-cache.json";
  const std::string denied = "read-failed: " + step + ": Permission denied\n";
  struct Case {
    std::string closed;
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole error text; empty: `in_out` is looked for on standard output
    std::string in_out = "";
  };
  const Case cases[] = {
      {step, {"workflow", "ledger", "--rebuild", "--apply"}, 1, denied},
      {step, {"workflow", "ledger", "--rebuild"}, 1, denied},
      {step, {"workflow", "ledger", "--incremental", "--apply"}, 1, denied},
      {step, {"workflow", "next"}, 1, denied},
      {step, {"workflow", "list"}, 1, denied},
      {step, {"workflow", "query", "--id", "S-VORN-0001", "--path", "status"}, 1, denied},
      {step, {"workflow", "validate"}, 1, "", "\"code\": \"read-failed\""},
      {step, {"validation", "run", "--scope", "workflow-json"}, 1, "", "\"code\": \"read-failed\""},
      {step, {"validation", "run", "--scope", "workflow-numbering"}, 1, "", "\"code\": \"read-failed\""},
      {step, {"validation", "run", "--scope", "workflow-closure-numbering"}, 1, "", "\"code\": \"read-failed\""},
      {feature, {"workflow", "promote", "--target", "S-VORN-0002", "--validation-summary", "green"}, 1,
       "blocked-with-reason(promote-precondition): read-failed: " + feature + ": Permission denied\n"},
  };
  const bool root_user = ::geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(vorn::e2e::command_text(c.args) + " with " + c.closed + " unreadable");
    TempDir t;
    const fs::path project = t.path() / "p";
    fs::copy(fs::path(VORN_FIXTURES) / "promote/json", project, fs::copy_options::recursive);
    // A ledger that holds every document, so that a command refused leaves a true one.
    ASSERT_EQ(vorn::e2e::run_vorn({"workflow", "ledger", "--rebuild", "--apply", "--root", project.string()}).status, 0);
    RunOptions opts;
    if (root_user) {
      vorn::test::give_tree(t.path());
      opts.run_as = vorn::test::nobody();
    }
    fs::permissions(project / c.closed, fs::perms::none);
    const auto before = vorn::test::tree_snapshot(t.path());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--root", project.string()});
    RunResult r = vorn::e2e::run_vorn(args, opts);
    const auto after = vorn::test::tree_snapshot(t.path());
    fs::permissions(project / c.closed, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    if (!c.in_out.empty()) {
      EXPECT_NE(r.out.find(c.in_out), std::string::npos) << r.out;
    }
    EXPECT_EQ(after, before);
  }
}

// href fix with nothing to fix still refreshes the ledger on --apply: a ledger that cannot
// be refreshed (a folder stands at its path) fails the run, never "ok".
TEST(ReadFailureE2e, HrefFixFailsWhenItsLedgerRefreshFails) {
  TempDir t;
  const fs::path project = t.path() / "p";
  fs::copy(fs::path(VORN_FIXTURES) / "promote/json", project, fs::copy_options::recursive);
  fs::create_directories(project / "docs/.vorn/workflow-ledger.json");
  const auto before = vorn::test::tree_snapshot(project);
  RunResult r = vorn::e2e::run_vorn({"workflow", "href", "fix", "--apply", "--root", project.string()});
  EXPECT_EQ(r.status, 1) << r.out;
  Json report = Json::parse(r.out, nullptr, false);
  ASSERT_TRUE(report.is_object()) << r.out;
  EXPECT_EQ(report["status"], "fail");
  EXPECT_EQ(report["ledgerRefreshed"], false);
  EXPECT_NE(r.err.find("docs/.vorn/workflow-ledger.json"), std::string::npos) << r.err;
  EXPECT_EQ(files_below(project), before);
}

// A write that fails after its line (the rename of its file refused) takes back what its
// own reservation made: the line goes, and an audit log that was not there before is not
// there after.
TEST(ReadFailureE2e, AWriteThatFailsAfterItsLineTakesBackTheLogItMade) {
#ifdef VORN_SANITIZE
  GTEST_SKIP() << "the fault shim is not preloaded under the sanitizers";
#endif
  for (const char* name : {"set", "propose-feature"}) {
    SCOPED_TRACE(name);
    const changes::ChangeCase* c = nullptr;
    for (const auto& each : changes::all_changes())
      if (each.name == name) c = &each;
    ASSERT_NE(c, nullptr);
    TempDir t;
    const fs::path root = t.path() / "p";
    changes::set_up(*c, root);
    fs::remove(root / kAudit);
    const std::string token = changes::token_of(*c, root);
    const auto before = files_below(root);
    bool hit = false;
    const Fault eio{"EIO on rename", "rename", "EIO", -1, "Input/output error"};
    RunResult r = run_faulted(changes::apply_args(*c, root, token), c->targets.front(), eio, 1, t.path() / "hit", hit);
    ASSERT_TRUE(hit);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(eio.text), std::string::npos) << r.err;
    EXPECT_EQ(files_below(root), before);
  }
}

// next reads each document it ranks once more after the ledger build: a failure of any of
// those reads fails the run, never a recommendation from the rest.
TEST(ReadFailureE2e, NextRecommendsNothingPastADocumentItCouldNotRead) {
#ifdef VORN_SANITIZE
  GTEST_SKIP() << "the fault shim is not preloaded under the sanitizers";
#endif
  const std::string step = "docs/.vorn/steps/S-VORN-0002-eviction.json";
  int hits = 0;
  for (const Fault& f : kFaults) {
    for (int nth = 1; nth <= 20; ++nth) {
      SCOPED_TRACE(std::string(f.name) + ", call " + std::to_string(nth));
      TempDir t;
      const fs::path project = t.path() / "p";
      fs::copy(fs::path(VORN_FIXTURES) / "promote/json", project, fs::copy_options::recursive);
      bool hit = false;
      RunResult r = run_faulted({"workflow", "next", "--root", project.string()}, step, f, nth, t.path() / "hit", hit);
      if (!hit) {
        EXPECT_EQ(r.status, 0) << r.err;
        break;
      }
      ++hits;
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(f.text), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(step), std::string::npos) << r.err;
    }
  }
  EXPECT_GT(hits, 3);
}

// The intake store's journal alike: after a status change killed before or after its audit
// line, the next writer never settles the change on a look at the index or at the record
// that failed, whichever of its looks fails. It stops with the system's error; the killed
// change is either still pending (its note kept), completed, or answered as not applied
// while its record does not hold it. A writer that can read the files then settles it.
TEST(ReadFailureE2e, IntakeStoreNeverSettlesAKilledChangeOnAFailedLook) {
#ifdef VORN_SANITIZE
  GTEST_SKIP() << "the fault shim is not preloaded under the sanitizers";
#endif
  int faulted = 0;
  for (const std::string step : {"audit-line", "rename"}) {
    for (const std::string looked : {"index", "record"}) {
      for (const Fault& f : kFaults) {
        for (int nth = 1;; ++nth) {
          SCOPED_TRACE("mark-status killed at " + step + ", " + f.name + " of the " + looked + ", call " +
                       std::to_string(nth));
          vorn::test_intake_store::LocalStore s;
          auto sub = s.submit(vorn::test_intake_store::kSuggestion);
          ASSERT_EQ(sub.status, 0) << sub.err;
          const std::string id = Json::parse(sub.out)["receipt"]["intakeId"].get<std::string>();
          const std::string record = s.index().front()["path"].get<std::string>();
          const std::vector<std::string> mark = {"intake", "mark-status", "--id", id, "--status", "closed"};
          ASSERT_TRUE(changes::killed_at(mark, step, s.env()));
          ASSERT_TRUE(s.exists(".lock-note"));
          const std::string path = looked == "index" ? "index.jsonl" : record;
          bool hit = false;
          RunResult r = run_faulted(mark, path, f, nth, s.tmp.path() / "hit", hit, s.opts());
          if (!hit) break;  // past the last look of that file
          ++faulted;
          EXPECT_EQ(r.status, 1) << r.out;
          EXPECT_NE(r.err.find(f.text), std::string::npos) << r.err;
          EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
          const bool pending = s.exists(".lock-note") && !s.read(".lock-note").empty();
          const bool closed = Json::parse(s.read(record))["status"] == "closed";
          bool answered = false;
          for (const Json& line : s.audit()) answered = answered || line.value("op", "") == "notApplied";
          EXPECT_TRUE(pending || closed || answered) << "the killed change was dropped unanswered";
          EXPECT_FALSE(answered && closed) << "answered as not applied, yet its record holds it";

          RunResult next = s.run(mark);
          EXPECT_EQ(next.status, 0) << next.err;
          EXPECT_FALSE(s.exists(".lock-note") && !s.read(".lock-note").empty());
          EXPECT_EQ(Json::parse(s.read(record))["status"], "closed");
        }
      }
    }
  }
  EXPECT_GT(faulted, 0);
}

namespace {

// A project whose every bootstrap file is there (so that a read of any of them is made),
// a plugin tree for the first-hop index and the boundary check, and a manifest.
void bootstrap_tree(const fs::path& p, const fs::path& plugin) {
  auto put = [](const fs::path& at, const std::string& text) {
    fs::create_directories(at.parent_path());
    std::ofstream(at, std::ios::binary) << text;
  };
  // No README.md at the top: the shim takes an open of "README.md" for one of the paths
  // below that end in it.
  put(p / "docs/README.md", "[ref](ref/README.md) [research](research/README.md)\n");
  put(p / "docs/.vorn/workflow-ledger.json", "{}\n");
  put(p / "docs/ref/README.md", "# Ref\n");
  put(p / "docs/research/README.md", "# Research\n");
  put(p / "deliver/README.md", "# Deliver\n");
  put(p / ".cursor/skills/README.md",
      "# Entry\n- projectCompanionAnchor: [c](companion/SKILL.md)\nvalidation handoff; Primary stays plugin-layer\n");
  put(p / ".cursor/skills/companion/SKILL.md", "# Companion\n");
  put(p / "AGENTS.md", "# AGENTS\n\nUse the installed VORN plugin.\n");
  put(p / ".agents/skills/vorn/SKILL.md", "---\nname: vorn\n---\n\n# Skill\n");
  put(p / ".cursor/rules/vorn-agent-first-hop.mdc", "# stale rule\n");
  put(p / ".codex-plugin/plugin.json", "{}\n");
  put(p / ".cursor-plugin/plugin.json", "{}\n");
  put(p / ".agents/plugins/marketplace.json", "{}\n");
  put(p / ".mcp.json", "{}\n");
  put(p / ".codex/config.toml", "\n");
  put(p / "m.json", R"({"paths": {}})");
  fs::create_directories(p / "docs/ssot");
  put(p / "node_modules/@vorn/mcp/package.json", "{}\n");
  put(p / "node_modules/@vorn/mcp/skills/vorn/SKILL.md", "# Package skill\n");
  put(p / "node_modules/@vorn/mcp/bin/vorn-mcp.js", "\n");
  put(plugin / "skills/router/routes.yaml", "version: 1\nroutes:\n  - id: router\n    summary: r\n    keywords: [x]\n");
  put(plugin / "reference/fixtures/mcp-capability-manifest.v1.json", R"({"tools": ["vorn.ping"], "prompts": ["p"]})");
  put(plugin / "reference/plugin-vs-project-boundary.md", "# Boundary\n");
  put(plugin / "mcp.json", "{}");
  put(plugin / ".mcp.json", "{}");
}

// Every call on the path fails, so that each look the command makes meets the fault.
const Fault kBootstrapFaults[] = {
    {"EACCES on open", "open", "EACCES", -1, "Permission denied"},
    {"EIO on read", "read", "EIO", -1, "Input/output error"},
    {"EAGAIN on every walk", "open", "EAGAIN", -1, "because renames raced it"},
};

// The looks at a file by name failing, as a walk looks at each entry it lists: one look
// alone (each is reported on its own, never made good by a later look), or every one from
// there on.
const Fault kLookFaults[] = {
    {"EACCES on one look", "stat", "EACCES", 1, "Permission denied"},
    {"EIO on every look", "stat", "EIO", -1, "Input/output error"},
};

}  // namespace

// The bootstrap commands with a look or read of one file failing. The audit, which never
// fails, reports the requirement judged from that file as blocked with the failed read as
// its evidence (never "missing", "partial" or "invalid"); the commands that write the
// first-hop outputs and the boundary check stop with the read-failed error. None writes.
TEST(ReadFailureE2e, BootstrapCommandsNeverTakeAFailedReadForAMissingFile) {
#ifdef VORN_SANITIZE
  GTEST_SKIP() << "the fault shim is not preloaded under the sanitizers";
#endif
  enum class Cmd { audit, audit_manifest, repair, emit, boundary };
  struct Case {
    Cmd cmd;
    std::string path;         // the file whose looks fail, below the project (or the plugin tree)
    std::string requirement;  // audit: the requirement judged from it
  };
  const Case cases[] = {
      {Cmd::audit, "docs/README.md", "docs-root"},
      {Cmd::audit, "docs/.vorn/workflow-ledger.json", "workflow-root"},
      {Cmd::audit, "docs/ref/README.md", "ref-root"},
      {Cmd::audit, "deliver/README.md", "deliver-root"},
      {Cmd::audit, ".cursor/skills/README.md", "project-skill-entry"},
      {Cmd::audit, ".cursor/skills/companion/SKILL.md", "companion-skill"},
      {Cmd::audit, "AGENTS.md", "codex-agents-entry"},
      {Cmd::audit, "AGENTS.md", "agent-first-hop-index"},
      {Cmd::audit, ".agents/skills/vorn/SKILL.md", "agent-first-hop-codex-bridge"},
      {Cmd::audit, ".cursor/rules/vorn-agent-first-hop.mdc", "agent-first-hop-cursor-rule"},
      {Cmd::audit, ".codex-plugin/plugin.json", "codex-plugin-manifest"},
      {Cmd::audit, ".agents/plugins/marketplace.json", "codex-repo-marketplace"},
      {Cmd::audit, ".mcp.json", "codex-mcp-handoff"},
      {Cmd::audit, ".codex/config.toml", "codex-mcp-handoff"},
      {Cmd::audit, "docs/ssot", "retired-path-drift"},
      {Cmd::audit_manifest, "m.json", "manifest-override"},
      {Cmd::repair, "AGENTS.md", ""},
      {Cmd::repair, ".agents/skills/vorn/SKILL.md", ""},
      {Cmd::repair, ".cursor/skills/README.md", ""},
      {Cmd::emit, "AGENTS.md", ""},
      {Cmd::emit, ".agents/skills/vorn/SKILL.md", ""},
      {Cmd::emit, ".cursor/skills/README.md", ""},
      {Cmd::emit, "node_modules/@vorn/mcp/package.json", ""},
      {Cmd::emit, "reference/fixtures/mcp-capability-manifest.v1.json", ""},
      {Cmd::boundary, "reference/plugin-vs-project-boundary.md", ""},
      {Cmd::boundary, "mcp.json", ""},
      {Cmd::boundary, ".mcp.json", ""},
      {Cmd::boundary, "skills/router/routes.yaml", ""},
  };
  int hits = 0;
  for (const Case& c : cases) {
    for (const Fault& f : kBootstrapFaults) {
      SCOPED_TRACE(c.path + " (" + (c.requirement.empty() ? "command" : c.requirement) + "), " + f.name);
      TempDir t;
      const fs::path project = t.path() / "p";
      const fs::path plugin = t.path() / "plugin";
      bootstrap_tree(project, plugin);
      std::vector<std::string> args;
      switch (c.cmd) {
        case Cmd::audit: args = {"bootstrap", "audit", "--project", project.string()}; break;
        case Cmd::audit_manifest:
          args = {"bootstrap", "audit", "--project", project.string(), "--manifest", "m.json"};
          break;
        case Cmd::repair:
          args = {"bootstrap", "repair", "--project", project.string(), "--plugin-root", plugin.string()};
          break;
        case Cmd::emit:
          args = {"bootstrap",     "emit-agents-index", "--project", project.string(), "--plugin-root",
                  plugin.string(), "--apply"};
          break;
        case Cmd::boundary: args = {"boundary", "check", "--root", plugin.string()}; break;
      }
      const auto before = vorn::test::tree_snapshot(t.path());
      bool hit = false;
      RunResult r = run_faulted(args, c.path, f, 1, t.path() / "hit", hit);
      fs::remove(t.path() / "hit");
      if (!hit) {
        // No look of that file opens or reads it this way (a presence look never reads;
        // a plugin tree is read as it stands, with no walk beneath a root): the run as ever.
        EXPECT_EQ(r.err.find("read-failed"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("read-failed"), std::string::npos) << r.out;
        continue;
      }
      ++hits;
      EXPECT_EQ(vorn::test::tree_snapshot(t.path()), before) << "written from a read that failed";
      if (c.cmd == Cmd::audit || c.cmd == Cmd::audit_manifest) {
        EXPECT_EQ(r.status, 0) << r.err;
        Json report = Json::parse(r.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << r.out;
        EXPECT_EQ(report["summary"]["status"], "blocked");
        Json req;
        for (const Json& each : report["requirements"])
          if (each["id"] == c.requirement) req = each;
        ASSERT_TRUE(req.is_object()) << r.out;
        EXPECT_EQ(req["status"], "blocked") << req.dump();
        const std::string evidence = req["evidence"];
        const std::string want = (c.cmd == Cmd::audit_manifest ? "blocked:" : "") + std::string("read-failed: ") + c.path + ": ";
        EXPECT_EQ(evidence.rfind(want, 0), 0u) << evidence;
        EXPECT_NE(evidence.find(f.text), std::string::npos) << evidence;
        if (c.cmd == Cmd::audit) {
          EXPECT_EQ(req["repairDisposition"], "manual-action");
        } else {
          EXPECT_EQ(report["manifestStatus"], evidence);
        }
        continue;
      }
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out, "");
      const std::string lead = c.cmd == Cmd::boundary ? "[vorn-boundary] FAIL: read-failed: " : "read-failed: ";
      EXPECT_EQ(r.err.rfind(lead, 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.path + ": "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(f.text), std::string::npos) << r.err;
    }
  }
  EXPECT_GT(hits, 60);
}

// The same with the file closed to the user who runs the command (mode 000, as nobody
// when the test runs as root): no fault shim, the system's own refusal.
TEST(ReadFailureE2e, AClosedAgentEntryIsNeitherAuditedAsMissingNorWrittenOver) {
  const std::string denied = "read-failed: AGENTS.md: Permission denied";
  const bool root_user = ::geteuid() == 0;
  for (const char* command : {"audit", "repair", "emit-agents-index"}) {
    SCOPED_TRACE(command);
    TempDir t;
    const fs::path project = t.path() / "p";
    const fs::path plugin = t.path() / "plugin";
    bootstrap_tree(project, plugin);
    RunOptions opts;
    if (root_user) {
      vorn::test::give_tree(t.path());
      opts.run_as = vorn::test::nobody();
    }
    std::vector<std::string> args = {"bootstrap", command, "--project", project.string()};
    if (std::string(command) != "audit") args.insert(args.end(), {"--plugin-root", plugin.string()});
    if (std::string(command) == "emit-agents-index") args.push_back("--apply");
    fs::permissions(project / "AGENTS.md", fs::perms::none);
    const auto before = vorn::test::tree_snapshot(t.path());
    RunResult r = vorn::e2e::run_vorn(args, opts);
    const auto after = vorn::test::tree_snapshot(t.path());
    fs::permissions(project / "AGENTS.md", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(after, before);
    if (std::string(command) == "audit") {
      EXPECT_EQ(r.status, 0) << r.err;
      Json report = Json::parse(r.out, nullptr, false);
      ASSERT_TRUE(report.is_object()) << r.out;
      for (const Json& req : report["requirements"]) {
        if (req["id"] == "codex-agents-entry" || req["id"] == "agent-first-hop-index") {
          EXPECT_EQ(req["evidence"], denied) << req.dump();
        }
      }
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.err, denied + "\n");
    }
  }
}

// The checks outside the bootstrap family that took a file they could not read for a
// missing or empty one: each now reports the failed read (a finding, an error line or the
// command's error) and fails; none writes. The rows of looks fail each look at the path by
// name in turn (the walk's look at the entry it lists, the look at a Markdown file's JSON
// twin, the look before the read), from the first to the last the command makes.
TEST(ReadFailureE2e, ChecksReportAFileTheyCouldNotReadAndFail) {
#ifdef VORN_SANITIZE
  GTEST_SKIP() << "the fault shim is not preloaded under the sanitizers";
#endif
  struct Case {
    std::vector<std::string> args;  // --root follows
    std::string path;
    bool looks = false;  // the looks at the path failing, each in turn; else its opens and reads
  };
  const std::vector<std::string> docs_scope = {"validation", "run", "--scope", "docs-tree"};
  const Case cases[] = {
      {{"validation", "run", "--scope", "feedback"}, "docs/feedback/README.md"},
      {{"validation", "run", "--scope", "feedback"}, "docs/feedback/FB-VORN-000-template.md"},
      {{"validation", "run", "--scope", "feedback"}, "docs/feedback/FB-VORN-001-note.md"},
      {{"docs", "tree-report"}, "docs/README.md"},
      {{"docs", "tree-report"}, "docs/ref/README.md"},
      {{"docs", "tree-report"}, "docs/snapshots"},
      {{"docs", "tree-report"}, "docs/.vorn/steps"},
      {{"docs", "tree-report"}, "docs/.vorn/draft/F-VORN-0001-x.json"},
      {{"intake", "validate"}, "fixtures/intake/a.json"},
      {{"validation", "run", "--scope", "feedback"}, "docs/feedback"},
      {{"terminology", "report"}, "docs/research/terminology-candidates.jsonl"},
      {{"terminology", "report"}, "docs/research/README.md"},
      {{"validation", "run", "--scope", "workflow-numbering"}, "docs/research/R-VORN-0001-x.md"},
      {{"validation", "run", "--scope", "hir-qap-writeback"}, "assets/reference/hir-qap-writeback-exemptions.json"},
      {{"validation", "run", "--scope", "hir-qap-writeback"}, "docs/.vorn/draft/F-VORN-0001-x.json"},
      {{"validation", "run", "--scope", "hir-qap-writeback"}, "docs/.vorn/decision/F-VORN-0001/r.json"},
      {{"validation", "run", "--scope", "workflow-feature-lifecycle"}, "docs/.vorn/draft/F-VORN-0001-x.json"},
      {{"validation", "run", "--scope", "workflow-layout"}, "docs/.vorn/workflow-ledger.json"},
      {{"validation", "run", "--scope", "workflow-layout"}, "docs/.vorn/steps/S-VORN-0001-x.md"},
      {{"validation", "run", "--scope", "research-metadata"}, "docs/.vorn/research-ledger.json"},
      {{"validation", "run", "--scope", "research-metadata"}, "docs/research/R-VORN-0001-x.md"},
      {{"validation", "run", "--scope", "route-coverage"}, "skills/router/routes.yaml"},
      {{"validation", "run", "--scope", "route-coverage"}, "skills/router/SKILL.md"},
      {{"validation", "run", "--scope", "route-coverage"}, "scripts/skill-router-matrix.json"},
      {{"route", "coverage-report"}, "skills/router/routes.yaml"},
      {{"route", "coverage-report"}, "skills/router/SKILL.md"},
      {{"route", "coverage-report"}, "scripts/skill-router-matrix.json"},
      {{"workflow", "migrate-layout"}, "docs/workflow/Draft/F-VORN-0003-z.json"},
      {{"workflow", "migrate-layout-v3"}, "docs/research/R-VORN-0001-x.md"},
      {{"workflow", "migrate-schema-v4", "--apply"}, "docs/.vorn/draft/F-VORN-0001-x.json"},
      {{"workflow", "migrate-schema-v5", "--apply"}, "docs/.vorn/draft/F-VORN-0001-x.json"},
      {{"workflow", "migrate-design"}, "docs/ref/README.md"},
      {{"workflow", "index", "--emit-registry", "--dry-run"}, "docs/.vorn/promoted-registry.json"},
      {{"research", "ledger", "--incremental", "--id", "R-VORN-0001", "--apply"}, "docs/.vorn/research-ledger.json"},
      {{"research", "ledger", "--incremental", "--id", "R-VORN-0001", "--apply"}, "docs/research/R-VORN-0001-x.md"},
      {{"env", "preflight"}, ".cursor/vorn-local-env-preflight.json"},
      {{"env", "preflight"}, ".env"},
      {{"docs", "tree-report"}, "docs/.vorn/steps/S-VORN-0001-x.json", true},
      {{"docs", "tree-report"}, "docs/.vorn/steps/S-VORN-0001-x.md", true},
      {{"docs", "tree-report"}, "docs/research/R-VORN-0001-x.md", true},
      {{"docs", "tree-report"}, "docs/.vorn/decision", true},
      {docs_scope, "docs/.vorn/steps/S-VORN-0001-x.json", true},
      {docs_scope, "docs/research/R-VORN-0001-x.md", true},
      {{"docs", "tree-report"}, "docs/.vorn/steps", true},
      {{"docs", "tree-report"}, "docs/.vorn/draft/F-VORN-0001-x.json", true},
      {{"validation", "run", "--scope", "workflow-layout"}, "docs/.vorn/steps/S-VORN-0001-x.md", true},
      {{"validation", "run", "--scope", "workflow-layout"}, "docs/.vorn/draft", true},
      {{"validation", "run", "--scope", "workflow-layout"}, "docs/workflow", true},
      {{"validation", "run", "--scope", "workflow-layout"}, "docs/workflow/Draft/F-VORN-0003-z.json", true},
  };
  int hits = 0;
  for (const Case& c : cases) {
    int case_hits = 0;
    // Each fault with the first matching call that fails: for a row of looks, every call
    // in turn until a run makes no more of them.
    constexpr int kMaxLooks = 40;
    std::vector<std::pair<const Fault*, int>> runs;
    if (c.looks) {
      for (int nth = 1; nth <= kMaxLooks; ++nth)
        for (const Fault& f : kLookFaults) runs.emplace_back(&f, nth);
    } else {
      for (const Fault& f : kBootstrapFaults) runs.emplace_back(&f, 1);
    }
    std::set<const Fault*> past_the_last;
    for (const auto& [fault, nth] : runs) {
      if (past_the_last.count(fault)) continue;
      const Fault& f = *fault;
      SCOPED_TRACE(vorn::e2e::command_text(c.args) + " with " + c.path + ", " + f.name + " from call " +
                   std::to_string(nth));
      TempDir t;
      const fs::path root = t.path() / "r";
      auto put = [&](const std::string& rel, const std::string& text) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << text;
      };
      put("docs/feedback/README.md", "# Feedback corpus\nsee legacy-usage-observations.md\n");
      put("docs/feedback/FB-VORN-000-template.md", "`feedbackKind` `outcome` `changeRequested` `privacyReview`\n");
      put("docs/feedback/FB-VORN-001-note.md", "- `feedbackId`: FB-VORN-001\n");
      put("docs/README.md", "[ref](ref/README.md) [research](research/README.md)\n");
      put("docs/ref/README.md", "# Ref\n");
      put("docs/research/README.md", "# Research\n");
      put("docs/research/R-VORN-0001-x.md",
          "# R-VORN-0001 x\n\n| 治理状态 | `report-only` |\n\n```yaml research-metadata\nschemaVersion: 1\n"
          "researchId: R-VORN-0001\ntitle: T\nretrievedAt: 2026-06-15\nresearchStatus: report-only\nmethod: m\n"
          "scopeBoundary: s\nconflictNote: c\n```\n");
      put("docs/research/terminology-candidates.jsonl", "{}\n");
      put("assets/reference/hir-qap-writeback-exemptions.json", R"({"policy": {}})");
      put("docs/.vorn/draft/F-VORN-0001-x.json",
          R"({"kind": "feature", "featureId": "F-VORN-0001", "status": "draft", "schemaVersion": 3})");
      put("docs/.vorn/decision/F-VORN-0001/r.json", "{}");
      put("docs/.vorn/steps/S-VORN-0001-x.json",
          R"({"kind": "step", "stepId": "S-VORN-0001", "sourceFeature": {"id": "F-VORN-0001", "href": "../draft/F-VORN-0001-x.json"}})");
      put("docs/.vorn/steps/S-VORN-0001-x.md", "# S-VORN-0001\n");
      put("docs/.vorn/workflow-ledger.json", R"({"entries": {}})");
      put("docs/.vorn/research-ledger.json", R"({"entries": {}, "edges": []})");
      put("docs/.vorn/promoted-registry.json", "{}\n");
      put("docs/workflow/Draft/F-VORN-0003-z.json", R"({"kind": "feature", "featureId": "F-VORN-0003"})");
      put("skills/router/routes.yaml",
          "version: 1\nroutes:\n  - id: router\n    summary: r\n    keywords: [x]\n    skill_path: SKILL.md\n");
      put("skills/router/SKILL.md", "---\nname: router\n---\n");
      put("scripts/skill-router-matrix.json", R"({"version": 1, "cases": []})");
      put(".cursor/vorn-local-env-preflight.json", R"({"version": 1, "variables": [{"name": "A"}]})");
      put(".env", "A=1\n");
      put("docs/snapshots", "a legacy path\n");
      put("fixtures/intake/a.json", "{}");
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"--root", root.string()});
      const auto before = files_below(t.path());
      bool hit = false;
      RunResult r = run_faulted(args, c.path, f, nth, t.path() / "hit", hit);
      fs::remove(t.path() / "hit");
      if (!hit) {
        past_the_last.insert(fault);
        continue;
      }
      ++hits;
      ++case_hits;
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string said = r.out + r.err;
      // The path as the project names it, or whole where the reader is not confined to it.
      const std::string want = "read-failed: " + c.path + ": ";
      const std::string whole = "read-failed: " + (root / c.path).string() + ": ";
      EXPECT_TRUE(said.find(want) != std::string::npos || said.find(whole) != std::string::npos) << said;
      EXPECT_NE(said.find(f.text), std::string::npos) << said;
      EXPECT_EQ(files_below(t.path()), before);
    }
    EXPECT_GT(case_hits, 0) << vorn::e2e::command_text(c.args) << " never read " << c.path;
    if (c.looks) {
      EXPECT_EQ(past_the_last.size(), std::size(kLookFaults)) << "more than " << kMaxLooks << " looks";
    }
  }
  EXPECT_GT(hits, 10);
}

// The hooks answer in the host's form whatever they read: a configuration or `.env` that
// could not be read is told in the answer (the session's context, the shell's agent
// message, the command allowed as always), never taken for no configuration or no
// variables, and nothing is exported from it.
TEST(ReadFailureE2e, HooksTellAFileTheyCouldNotReadInTheirAnswer) {
#ifdef VORN_SANITIZE
  GTEST_SKIP() << "the fault shim is not preloaded under the sanitizers";
#endif
  struct Case {
    const char* event;
    std::string stdin_text;
    std::string path;
    const char* member;  // where the answer tells the failed read
  };
  const std::string shell = R"({"command": "npm test"})";
  const Case cases[] = {
      {"sessionStart", "{}", ".cursor/vorn-local-env-preflight.json", "additional_context"},
      {"sessionStart", "{}", ".env", "additional_context"},
      {"beforeShellExecution", shell, ".cursor/vorn-local-env-preflight.json", "agent_message"},
      {"beforeShellExecution", shell, ".env", "agent_message"},
  };
  for (const Case& c : cases) {
    int case_hits = 0;
    for (const Fault& f : kBootstrapFaults) {
      SCOPED_TRACE(std::string(c.event) + " with " + c.path + ", " + f.name);
      TempDir t;
      const fs::path root = t.path() / "r";
      fs::create_directories(root / ".cursor");
      std::ofstream(root / ".cursor/vorn-local-env-preflight.json", std::ios::binary)
          << R"({"version": 1, "shellPatterns": ["npm"], "variables": [{"name": "VORN_E2E_ONLY_IN_DOTENV", "exportToSessionEnv": true}]})";
      std::ofstream(root / ".env", std::ios::binary) << "VORN_E2E_ONLY_IN_DOTENV=1\n";
      const auto before = vorn::test::tree_snapshot(t.path());
      RunOptions opts;
      opts.stdin_text = c.stdin_text;
      bool hit = false;
      RunResult r = run_faulted({"hook", "--project-root", root.string(), c.event}, c.path, f, 1, t.path() / "hit",
                                hit, opts);
      fs::remove(t.path() / "hit");
      if (!hit) continue;
      ++case_hits;
      EXPECT_EQ(r.status, 0) << r.err;
      Json answer = Json::parse(r.out, nullptr, false);
      ASSERT_TRUE(answer.is_object()) << r.out;
      const std::string told = answer.value(c.member, "");
      EXPECT_EQ(told.rfind("read-failed: " + c.path + ": ", 0), 0u) << r.out;
      EXPECT_NE(told.find(f.text), std::string::npos) << r.out;
      EXPECT_FALSE(answer.contains("env")) << r.out;
      if (std::string(c.event) == "beforeShellExecution") {
        EXPECT_EQ(answer.value("permission", ""), "allow");
      }
      EXPECT_EQ(vorn::test::tree_snapshot(t.path()), before);
    }
    EXPECT_GT(case_hits, 0) << c.event << " never read " << c.path;
  }
}

// The golden HIR-QAP fixture under a folder that cannot be searched cannot be checked: the
// scope fails with the schema-violation finding, never passes as if there were no fixture.
TEST(ReadFailureE2e, AFixtureThatCouldNotBeLookedAtFailsTheHirQapGate) {
  TempDir t;
  const fs::path root = t.path() / "r";
  fs::create_directories(root / "fixtures/hir-qap");
  std::ofstream(root / "fixtures/hir-qap/question-lifecycle-q01.json", std::ios::binary) << "{}";
  RunOptions opts;
  if (::geteuid() == 0) {
    vorn::test::give_tree(t.path());
    opts.run_as = vorn::test::nobody();
  }
  fs::permissions(root / "fixtures/hir-qap", fs::perms::none);
  const auto before = vorn::test::tree_snapshot(t.path());
  RunResult r = vorn::e2e::run_vorn({"validation", "run", "--scope", "hir-qap-gate", "--root", root.string()}, opts);
  const auto after = vorn::test::tree_snapshot(t.path());
  fs::permissions(root / "fixtures/hir-qap", fs::perms::owner_all);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("fixture fixtures/hir-qap/question-lifecycle-q01.json: cannot be read: Permission denied"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(after, before);
}

// A listed entry that is a link into a folder that cannot be searched could not be looked
// at: each listing or walk that decides on it (a document, an intake fixture, a skill
// folder, a file of the docs tree, an entry of the design inventory or of the plugin
// tree's boundary check) fails with that read-failed error or finding, never leaves the
// entry out as no file and passes.
TEST(ReadFailureE2e, AListedLinkThatCouldNotBeLookedAtIsNeverLeftOut) {
  struct Case {
    std::vector<std::string> args;  // --root follows
    std::string link;               // the listed entry, leading into the closed folder
    // The closed folder: for the docs tree, in a folder its walks pass by, so that they
    // meet the link and not the folder they could not list.
    std::string closed = "closed";
  };
  const std::string passed_by = "node_modules/closed";
  const Case cases[] = {
      {{"workflow", "ledger", "--rebuild"}, "docs/.vorn/draft/F-VORN-0002-y.json"},
      {{"workflow", "ledger", "--rebuild"}, "docs/.vorn/steps/S-VORN-0002-y.json"},
      {{"workflow", "validate"}, "docs/.vorn/draft/F-VORN-0002-y.json"},
      {{"validation", "run", "--scope", "workflow-json"}, "docs/.vorn/steps/S-VORN-0002-y.json"},
      {{"validation", "run", "--scope", "workflow-numbering"}, "docs/.vorn/steps/S-VORN-0002-y.json"},
      {{"intake", "validate"}, "fixtures/intake/b.json"},
      {{"route", "coverage-report"}, "skills/other"},
      {{"validation", "run", "--scope", "route-coverage"}, "skills/other"},
      {{"docs", "tree-report"}, "docs/.vorn/steps/S-VORN-0002-y.json", passed_by},
      {{"docs", "tree-report"}, "docs/ref/y-research.md", passed_by},
      {{"docs", "tree-report"}, "notes/y.md", passed_by},
      {{"validation", "run", "--scope", "docs-tree"}, "docs/.vorn/steps/S-VORN-0002-y.json", passed_by},
      {{"validation", "run", "--scope", "workflow-layout"}, "docs/.vorn/steps/S-VORN-0002-y.md"},
      {{"workflow", "migrate-design"}, "docs/other", passed_by},
      {{"boundary", "check"}, "skills/other", passed_by},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vorn::e2e::command_text(c.args) + " with " + c.link);
    TempDir t;
    const fs::path root = t.path() / "r";
    auto put = [&](const std::string& rel, const std::string& text) {
      fs::create_directories((root / rel).parent_path());
      std::ofstream(root / rel, std::ios::binary) << text;
    };
    put("docs/.vorn/draft/F-VORN-0001-x.json",
        R"({"kind": "feature", "featureId": "F-VORN-0001", "status": "draft", "schemaVersion": 3})");
    put("docs/.vorn/steps/S-VORN-0001-x.json", R"({"kind": "step", "stepId": "S-VORN-0001"})");
    put("fixtures/intake/a.txt", "not a fixture\n");
    put("skills/router/routes.yaml",
        "version: 1\nroutes:\n  - id: router\n    summary: r\n    keywords: [x]\n    skill_path: SKILL.md\n");
    put("skills/router/SKILL.md", "---\nname: router\n---\n");
    put("scripts/skill-router-matrix.json", R"({"version": 1, "cases": []})");
    put("reference/plugin-vs-project-boundary.md", "# Boundary\n");
    put("mcp.json", "{}");
    put(".mcp.json", "{}");
    put(c.closed + "/" + fs::path(c.link).filename().string(), "{}");
    fs::create_directories((root / c.link).parent_path());
    fs::create_symlink(fs::relative(root / c.closed / fs::path(c.link).filename(), (root / c.link).parent_path()),
                       root / c.link);
    RunOptions opts;
    if (::geteuid() == 0) {
      vorn::test::give_tree(t.path());
      opts.run_as = vorn::test::nobody();
    }
    fs::permissions(root / c.closed, fs::perms::none);
    const auto before = vorn::test::tree_snapshot(t.path());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--root", root.string()});
    RunResult r = vorn::e2e::run_vorn(args, opts);
    const auto after = vorn::test::tree_snapshot(t.path());
    fs::permissions(root / c.closed, fs::perms::owner_all);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string said = r.out + r.err;
    // The path as the project names it, or whole where the reader is not confined to it.
    EXPECT_TRUE(said.find("read-failed: " + c.link + ": Permission denied") != std::string::npos ||
                said.find("read-failed: " + (root / c.link).string() + ": Permission denied") != std::string::npos)
        << said;
    EXPECT_EQ(after, before);
  }
}
