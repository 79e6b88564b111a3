// Every applied change has its audit line: the line is on disk before the first rename,
// and a line whose change did not (wholly) land (the writer killed in between) is
// completed by the next writer under the lock from the staged files, or answered for when
// those are spoilt. Killed at the steps that matter (through the test-only
// VORN_TEST_APPLY_PAUSE, and at the entry of each fsync where strace is present) for every
// controlled change and every intake store write; ids of new documents taken by parallel
// applies stay unique.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/hash.hpp"
#include "e2e/harness.hpp"
#include "e2e/workflow/change_cases.hpp"
#include "support/intake_local_store.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;
using vorn::e2e::changes::ChangeCase;
using vorn::e2e::changes::killed_at;
using vorn::test::slurp;
using vorn::test::writer_temporaries;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace changes = vorn::e2e::changes;

namespace {

// How the tests run the built binary under strace.
vorn::e2e::SpawnOptions under_strace() {
  vorn::e2e::SpawnOptions o;
  o.program = "/usr/bin/strace";
  o.env = vorn::e2e::without_leak_check();
  return o;
}

const std::string kAudit = "docs/.vorn/audit.jsonl";
const std::string kLock = "docs/.vorn/.lock";
const std::string kNote = "docs/.vorn/.lock-note";  // the note of a change being recorded

std::vector<Json> lines_of(const fs::path& p) {
  std::vector<Json> out;
  std::istringstream in(slurp(p));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(Json::parse(line, nullptr, false));
  return out;
}

// Bytes of each path (nothing for a missing file).
std::map<std::string, std::optional<std::string>> files_of(const fs::path& root, const std::vector<std::string>& rels) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& r : rels) out[r] = fs::is_regular_file(root / r) ? std::optional<std::string>(slurp(root / r)) : std::nullopt;
  return out;
}

std::optional<std::string> sha_of(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  return vorn::hash::sha256_hex(*bytes);
}

std::optional<std::string> recorded_sha(const Json& rec, const char* key) {
  if (!rec[key].is_string()) return std::nullopt;
  return rec[key].get<std::string>();
}

// The ledger rebuild: a writer under the project lock that records nothing itself.
std::vector<std::string> ledger_rebuild(const fs::path& root) {
  return {"workflow", "ledger", "--rebuild", "--apply", "--root", root.string()};
}

// The next writer under the project lock, by turns a ledger rebuild and a parse of the
// Markdown documents, neither of which records anything itself.
RunResult next_writer(const fs::path& root, size_t turn) {
  if (turn % 2 == 0) return run_vorn(ledger_rebuild(root));
  return run_vorn({"workflow", "parse", "--all", "--apply", "--root", root.string()});
}

// The applied line of the killed change: the log's last line, with the token.
Json applied_line(const fs::path& root, const std::string& token) {
  auto lines = lines_of(root / kAudit);
  if (lines.empty()) return Json();
  const Json& last = lines.back();
  if (last.value("result", "") != "applied" || last.value("confirmationToken", "") != token) return Json();
  return last;
}

// The paths whose change the line records (before and after differ).
std::vector<std::string> changed_in(const Json& line) {
  std::vector<std::string> out;
  for (size_t i = 0; i < line["snapshotsBefore"].size(); ++i) {
    const Json& b = line["snapshotsBefore"][i];
    const Json& a = line["snapshotsAfter"][i];
    if (b["existed"] != a["existed"] || b["beforeSha256"] != a["afterSha256"]) out.push_back(b["path"]);
  }
  return out;
}

// The paths of the line's change that do not hold their recorded bytes now.
std::vector<std::string> missing_in(const fs::path& root, const Json& line) {
  std::vector<std::string> out;
  for (const std::string& path : changed_in(line))
    for (const Json& a : line["snapshotsAfter"])
      if (a["path"] == path && recorded_sha(a, "afterSha256") != sha_of(files_of(root, {path})[path]))
        out.push_back(path);
  return out;
}

// The staged files a lock file's note names, as paths below the root: the note's
// `staged` entries (a target path and the name of its temporary file beside it).
std::vector<fs::path> noted_staged(const fs::path& lock_file, const fs::path& root) {
  std::vector<fs::path> out;
  Json note = Json::parse(slurp(lock_file), nullptr, false);
  if (!note.is_object() || !note["staged"].is_array()) return out;
  for (const Json& e : note["staged"])
    out.push_back(root / fs::path(e["path"].get<std::string>()).parent_path() / e["temp"].get<std::string>());
  return out;
}

// Spoils a staged file the way a test asks: "removed", "changed" (a byte added), or
// "link" (a link to a copy of its bytes outside the root in its place).
void spoil(const fs::path& staged, const std::string& how, const fs::path& outside) {
  ASSERT_TRUE(fs::is_regular_file(staged)) << staged;
  const std::string bytes = slurp(staged);
  fs::remove(staged);
  if (how == "changed") std::ofstream(staged, std::ios::binary) << bytes << " ";
  if (how == "link") {
    std::ofstream(outside, std::ios::binary) << bytes;
    fs::create_symlink(outside, staged);
  }
}

}  // namespace

// Killed with its line on disk, every controlled change is completed by the next writer
// (an apply or not) from its staged files: killed before its first rename (the files as
// they were), between the first two renames of a change that makes several (the files
// half changed until the next writer runs), or after its last rename. Then every file
// holds what the line records, no line is added, the lock file's note is cleared and no
// temporary file is left.
TEST(RecordedChangeE2e, KilledApplyIsCompletedByTheNextWriter) {
  size_t turn = 0;
  for (const ChangeCase& c : changes::all_changes()) {
    for (const std::string step : {"audit-line", "between-renames", "rename"}) {
      SCOPED_TRACE(c.name + " killed at " + step);
      TempDir t;
      const fs::path root = t.path() / "p";
      changes::set_up(c, root);
      const std::string token = changes::token_of(c, root);
      ASSERT_FALSE(token.empty());
      const auto before = files_of(root, c.targets);
      const bool stopped = killed_at(changes::apply_args(c, root, token), step);
      if (!stopped && step == "between-renames") {
        EXPECT_EQ(c.targets.size(), 1u);  // one rename: nothing in between
        continue;
      }
      ASSERT_TRUE(stopped);

      // Right after the kill: the line is there, and none, part or all of its change.
      const Json line = applied_line(root, token);
      ASSERT_TRUE(line.is_object()) << slurp(root / kAudit);
      const size_t missing = missing_in(root, line).size(), changed = changed_in(line).size();
      if (step == "audit-line") {
        EXPECT_EQ(files_of(root, c.targets), before);
        EXPECT_EQ(missing, changed);
      } else if (step == "between-renames") {
        EXPECT_GT(missing, 0u);
        EXPECT_LT(missing, changed);
      } else {
        EXPECT_EQ(missing, 0u);
      }
      EXPECT_FALSE(slurp(root / kNote).empty());  // the note of the unfinished apply

      const size_t lines_before = lines_of(root / kAudit).size();
      RunResult next = next_writer(root, turn++);
      EXPECT_NE(next.status, 153) << next.err;
      EXPECT_EQ(slurp(root / kLock), "");
      EXPECT_EQ(slurp(root / kNote), "");
      EXPECT_EQ(lines_of(root / kAudit).size(), lines_before) << lines_of(root / kAudit).back().dump();
      EXPECT_EQ(missing_in(root, line), std::vector<std::string>{});
      EXPECT_EQ(writer_temporaries(root), std::vector<std::string>{});
    }
  }
}

// When a staged file the note names is gone, changed, or a link stands in its place, the
// next writer cannot complete the change: it renames nothing, answers for the line as it
// always did ("not-applied" for a kill before the first rename, "partly-applied" for one
// between two, naming the paths that miss their change), and removes the staged files.
TEST(RecordedChangeE2e, KilledApplyWithASpoiltStagedFileIsAnsweredFor) {
  struct Case {
    std::string change;  // the name in the table of changes
    std::string step;
    std::string spoil;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"promote", "audit-line", "removed", "not-applied"},
      {"promote", "between-renames", "changed", "partly-applied"},
      {"promote (Markdown, moved)", "between-renames", "link", "partly-applied"},
      {"friction merge --consume", "audit-line", "changed", "not-applied"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.change + " killed at " + k.step + ", a staged file " + k.spoil);
    const ChangeCase* c = nullptr;
    for (const ChangeCase& each : changes::all_changes())
      if (each.name == k.change) c = &each;
    ASSERT_NE(c, nullptr);
    TempDir t;
    const fs::path root = t.path() / "p";
    changes::set_up(*c, root);
    const std::string token = changes::token_of(*c, root);
    ASSERT_TRUE(killed_at(changes::apply_args(*c, root, token), k.step));
    const Json line = applied_line(root, token);
    ASSERT_TRUE(line.is_object()) << slurp(root / kAudit);
    // The last staged file is renamed last: it is still there at either step.
    const auto staged = noted_staged(root / kNote, root);
    ASSERT_FALSE(staged.empty()) << slurp(root / kNote);
    spoil(staged.back(), k.spoil, t.path() / "copy");
    const auto now = files_of(root, c->targets);
    const auto missing = missing_in(root, line);

    const size_t lines_before = lines_of(root / kAudit).size();
    RunResult next = next_writer(root, 0);
    EXPECT_NE(next.status, 153) << next.err;
    EXPECT_EQ(files_of(root, c->targets), now);
    auto lines = lines_of(root / kAudit);
    ASSERT_EQ(lines.size(), lines_before + 1);
    EXPECT_EQ(lines.back()["result"], k.result);
    EXPECT_EQ(lines.back()["confirmationToken"], token);
    EXPECT_EQ(lines.back()["notAppliedPaths"], Json(missing));
    EXPECT_EQ(slurp(root / kLock), "");
    EXPECT_EQ(writer_temporaries(root), std::vector<std::string>{});
    if (k.spoil == "link") {
      EXPECT_TRUE(fs::is_regular_file(t.path() / "copy"));
    }
  }
}

// The same with a kill at the entry of each fsync of a `workflow set --apply` in turn (the
// staged document, the note, the directory of the named staged file, the line, the
// directory after the renames, the ledger): strace delivers SIGKILL as the n-th fsync is
// entered, so the command dies with all it wrote before still unsynced. Then the document
// is whole (its old bytes or the ones its line records), no change is on disk without its
// line, no line is torn, and the next writer either completes the line's change or answers
// for it, and leaves no note. How many kills landed before or after the line is printed.
TEST(RecordedChangeE2e, KillInsideEachFsyncNeverLeavesAChangeWithoutItsLine) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  // A container may refuse to trace: then there is nothing to inject into.
  vorn::e2e::SpawnOptions tracing = under_strace();
  if (vorn::e2e::wait_with_deadline(vorn::e2e::spawn({"-o", "/dev/null", VORN_BIN, "--version"}, tracing), "strace") != 0)
    GTEST_SKIP() << "strace cannot trace here";
  const ChangeCase& c = changes::all_changes().front();  // workflow set
  int killed = 0, landed = 0, completed = 0, answered = 0;
  bool every_fsync = false;
  for (int n = 1; n <= 32 && !every_fsync; ++n) {
    SCOPED_TRACE("killed entering fsync " + std::to_string(n));
    TempDir t;
    const fs::path root = t.path() / "p";
    changes::set_up(c, root);
    const std::string token = changes::token_of(c, root);
    ASSERT_FALSE(token.empty());
    const auto before = files_of(root, c.targets);
    auto args = changes::apply_args(c, root, token);
    args.insert(args.begin(), {"-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                               "inject=fsync:signal=SIGKILL:when=" + std::to_string(n), VORN_BIN});
    const pid_t tracer = vorn::e2e::spawn(args, tracing);
    ASSERT_GT(tracer, 0);
    // strace ends as its command did: killed by the same signal, or with its status.
    const int status = vorn::e2e::wait_with_deadline(tracer, "strace " + vorn::e2e::command_text(args));
    const bool was_killed = (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                            (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
    if (!was_killed) {
      // The command ended before its n-th fsync: every one has been tried.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      every_fsync = true;
      continue;
    }
    ++killed;

    // Right after the kill: no torn line, and the document old or as its line records.
    auto lines = lines_of(root / kAudit);
    for (const Json& l : lines) EXPECT_TRUE(l.is_object()) << "a torn audit line";
    const Json line = applied_line(root, token);
    const auto now = files_of(root, c.targets);
    if (now != before) {
      ++landed;
      ASSERT_TRUE(line.is_object()) << "a change without its line";
      EXPECT_EQ(missing_in(root, line), std::vector<std::string>{});
    }

    const size_t lines_before = lines.size();
    RunResult next = next_writer(root, static_cast<size_t>(n));
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(slurp(root / kNote), "");
    lines = lines_of(root / kAudit);
    for (const Json& l : lines) EXPECT_TRUE(l.is_object()) << "a torn audit line";
    if (!line.is_object()) {
      // Killed before its line was whole: nothing to complete, nothing to answer.
      EXPECT_EQ(files_of(root, c.targets), before);
      EXPECT_EQ(lines.size(), lines_before);
      continue;
    }
    // The line is completed (every file as recorded, no line added) or answered for (the
    // next line names its token, and the files are as they were).
    if (lines.size() > lines_before) {
      ++answered;
      ASSERT_EQ(lines.size(), lines_before + 1);
      EXPECT_EQ(lines.back()["confirmationToken"], token);
      EXPECT_EQ(lines.back()["result"], "not-applied") << lines.back().dump();
      EXPECT_EQ(files_of(root, c.targets), before);
    } else {
      EXPECT_EQ(missing_in(root, line), std::vector<std::string>{});
      if (now == before) ++completed;
    }
  }
  EXPECT_TRUE(every_fsync) << "the command made more fsyncs than the test kills at";
  std::cout << "[ strace   ] " << killed << " kills entering an fsync: " << landed << " changes landed, " << completed
            << " completed by the next writer, " << answered << " lines answered\n";
  if (killed == 0) GTEST_SKIP() << "no kill landed inside an fsync (the command made none under strace)";
}

namespace {

using Store = vorn::test_intake_store::LocalStore;

const std::string kPayload =
    R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"Make it faster","context":"ctx",)"
    R"("suggestion":{"generalizableMethod":"m"}})";

// An intake write and its command line ("{dir}/p.json" is the payload file beside the
// store).
struct IntakeWrite {
  const char* name;
  std::vector<std::string> args;
  const char* op;
};

const std::vector<IntakeWrite>& intake_writes() {
  static const std::vector<IntakeWrite> writes = {
      {"submit", {"intake", "submit", "--payload", "{dir}/p.json"}, "submit"},
      {"mark-status", {"intake", "mark-status", "--id", "INT-VORN-001", "--status", "triaged"}, "markStatus"},
      {"upload-blob", {"intake", "upload-blob", "--file", "{dir}/p.json"}, "uploadBlob"},
  };
  return writes;
}

// The store with one submission in it; answers the write's command line.
std::vector<std::string> set_up_store(const Store& s, const IntakeWrite& w) {
  s.tmp.write("p.json", kPayload);
  EXPECT_EQ(s.run({"intake", "submit", "--payload", (s.tmp.path() / "p.json").string()}).status, 0);
  std::vector<std::string> args;
  for (auto a : w.args) args.push_back(a == "{dir}/p.json" ? (s.tmp.path() / "p.json").string() : a);
  return args;
}

// Whether the store holds the change of the write's line: the second submission in the
// index and its record, the status in the record and in the index, the blob.
bool intake_change_there(const Store& s, const IntakeWrite& w, const Json& line) {
  const std::string op = w.op;
  if (op == "submit") {
    auto index = s.index();
    return index.size() == 2 && index[1]["id"] == line["detail"]["intakeId"] &&
           fs::is_regular_file(s.path(index[1]["path"]));
  }
  if (op == "markStatus") {
    auto index = s.index();
    Json record = Json::parse(slurp(s.path(index[0]["path"])), nullptr, false);
    return record.is_object() && record["status"] == "triaged" && index[0]["status"] == "triaged";
  }
  return slurp(s.path("blobs/" + line["detail"]["blobId"].get<std::string>())) == kPayload;
}

}  // namespace

// The intake store's writes record their audit line before the change as well, and the
// line makes the change: a submission, a status change and an upload killed once the
// line is on disk (before the first file takes its name, between the record and the
// index, or after the last step) are completed by the next writer of the store, which
// adds no line of its own for them and leaves no temporary file.
TEST(RecordedChangeE2e, KilledIntakeWriteIsCompletedByTheNextWriter) {
  for (const std::string step : {"audit-line", "between-renames", "rename"}) {
    for (const IntakeWrite& w : intake_writes()) {
      SCOPED_TRACE(std::string(w.name) + " killed at " + step);
      Store s;
      const auto args = set_up_store(s, w);
      const std::string index_before = slurp(s.path("index.jsonl"));
      const std::string record_before = slurp(s.path(s.index()[0]["path"]));
      const bool stopped = killed_at(args, step, s.env());
      if (!stopped && step == "between-renames") {
        EXPECT_EQ(std::string(w.op), "uploadBlob");  // one file: nothing in between
        continue;
      }
      ASSERT_TRUE(stopped);
      auto audit = s.audit();
      ASSERT_FALSE(audit.empty());
      const Json line = audit.back();
      EXPECT_EQ(line["op"], w.op);
      if (step == "audit-line") {
        EXPECT_EQ(slurp(s.path("index.jsonl")), index_before);
        EXPECT_EQ(slurp(s.path(s.index()[0]["path"])), record_before);
      }
      EXPECT_EQ(intake_change_there(s, w, line), step == "rename");
      const size_t lines_before = audit.size();
      // The next writer: another upload.
      auto next = s.run({"intake", "upload-blob", "--file", (s.tmp.path() / "p.json").string()});
      EXPECT_EQ(next.status, 0) << next.err;
      audit = s.audit();
      EXPECT_EQ(slurp(s.path(".lock")), "");
      ASSERT_EQ(audit.size(), lines_before + 1);  // only the next upload's line
      EXPECT_EQ(audit.back()["op"], "uploadBlob");
      EXPECT_TRUE(intake_change_there(s, w, line));
      EXPECT_EQ(writer_temporaries(s.path("")), std::vector<std::string>{});
    }
  }
}

// A write killed once its line is on disk whose staged file is then removed or changed
// cannot be completed: the next writer of the store answers with a "notApplied" line
// naming the operation, its time and its detail, the store stays as it was, and what the
// killed write was to make can be made now.
TEST(RecordedChangeE2e, KilledIntakeWriteWithASpoiltStagedFileIsAnsweredFor) {
  const std::vector<std::string> spoils = {"removed", "changed", "removed"};
  for (size_t i = 0; i < intake_writes().size(); ++i) {
    const IntakeWrite& w = intake_writes()[i];
    SCOPED_TRACE(std::string(w.name) + ", a staged file " + spoils[i]);
    Store s;
    const auto args = set_up_store(s, w);
    const std::string index_before = slurp(s.path("index.jsonl"));
    const std::string record_before = slurp(s.path(s.index()[0]["path"]));
    ASSERT_TRUE(killed_at(args, "audit-line", s.env()));
    const Json line = s.audit().back();
    const auto staged = noted_staged(s.path(".lock-note"), s.path(""));
    ASSERT_FALSE(staged.empty()) << slurp(s.path(".lock-note"));
    spoil(staged.back(), spoils[i], s.tmp.path() / "copy");
    const size_t lines_before = s.audit().size();
    auto next = s.run({"intake", "upload-blob", "--file", (s.tmp.path() / "p.json").string()});
    EXPECT_EQ(next.status, 0) << next.err;
    auto audit = s.audit();
    EXPECT_EQ(slurp(s.path(".lock")), "");
    ASSERT_EQ(audit.size(), lines_before + 2);
    const Json& answer = audit[lines_before];
    EXPECT_EQ(answer["op"], "notApplied");
    Json expected = Json::object();
    expected["op"] = line["op"];
    expected["at"] = line["at"];
    for (const auto& [k, v] : line["detail"].items()) expected[k] = v;
    EXPECT_EQ(answer["detail"], expected);
    EXPECT_EQ(audit.back()["op"], "uploadBlob");
    EXPECT_EQ(slurp(s.path("index.jsonl")), index_before);
    EXPECT_EQ(slurp(s.path(s.index()[0]["path"])), record_before);
    EXPECT_FALSE(intake_change_there(s, w, line));
    EXPECT_EQ(writer_temporaries(s.path("")), std::vector<std::string>{});
    auto again = s.run(args);
    EXPECT_EQ(again.status, 0) << again.err;
  }
}

// Eight proposals of one new id with different titles, their tokens all taken first,
// applied at once: under the lock the id is checked again, so exactly one writes its
// document; the others fail with the refusal the dry run gives for a taken id and leave
// no file and no audit line.
TEST(RecordedChangeE2e, ParallelProposalsOfOneIdHaveOneWinner) {
  struct Case {
    const char* kind;
    std::string dir;
    std::vector<std::string> args;  // without the title
  };
  const std::vector<Case> cases = {
      {"Feature", "docs/.vorn/draft", {"workflow", "propose-feature", "--feature-id", "F-VORN-0777"}},
      {"Step", "docs/.vorn/steps",
       {"workflow", "propose-step", "--step-id", "S-VORN-0777", "--source-feature", "F-VORN-0001"}},
  };
  constexpr int kWriters = 8, kRounds = 6;
  int late = 0;  // refusals made under the lock
  for (const auto& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(c.kind) + " round " + std::to_string(round));
      TempDir t;
      const std::string root = t.path().string();
      std::vector<std::vector<std::string>> applies;
      std::vector<std::future<RunResult>> dries;
      for (int w = 0; w < kWriters; ++w) {
        auto args = c.args;
        args.insert(args.end(), {"--title", "Title " + std::string(1, char('a' + w)), "--root", root});
        applies.push_back(args);
        dries.push_back(std::async(std::launch::async, [args] { return run_vorn(args); }));
      }
      for (int w = 0; w < kWriters; ++w) {
        auto dry = dries[w].get();
        ASSERT_EQ(dry.status, 0) << dry.err;
        applies[w].insert(applies[w].end(),
                          {"--apply", "--confirm", Json::parse(dry.out)["confirmationToken"].get<std::string>()});
      }
      std::vector<std::future<RunResult>> runs;
      for (const auto& a : applies) runs.push_back(std::async(std::launch::async, [a] { return run_vorn(a); }));
      std::vector<RunResult> results;
      for (auto& r : runs) results.push_back(r.get());
      std::vector<std::string> written;
      for (const auto& e : fs::directory_iterator(t.path() / c.dir))
        if (e.path().filename().string().rfind(std::string(c.args[3]), 0) == 0)
          written.push_back(e.path().filename().string());
      ASSERT_EQ(written.size(), 1u);
      const std::string refusal = std::string(c.kind) + " " + c.args[3] + " already exists: " + c.dir + "/" + written[0] + "\n";
      int winners = 0;
      for (const auto& r : results) {
        if (r.status == 0) {
          ++winners;
          continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refusal);
        // Refused when its change was built (nothing printed), or by the apply under the
        // lock (its blocked result printed).
        if (!r.out.empty()) {
          Json out = Json::parse(r.out, nullptr, false);
          ASSERT_TRUE(out.is_object()) << r.out;
          EXPECT_EQ(out.value("result", ""), "blocked") << r.out;
          EXPECT_EQ(out.value("writesPerformed", true), false) << r.out;
          ++late;
        }
      }
      EXPECT_EQ(winners, 1);
      auto lines = lines_of(t.path() / kAudit);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0]["result"], "applied");
    }
  }
  std::cout << "[ ids      ] " << late << " of " << 2 * kRounds * (kWriters - 1)
            << " refusals were made under the lock\n";
}

namespace {

// A run of the built binary under strace, with the n-th write() of the process failing
// with ENOSPC: its exit status and standard error.
struct Traced {
  int status = -1;
  std::string err;
};

// The change `c` set up in `root` and killed once its line is on disk: its token, or ""
// when the run did not stop there.
std::string killed_after_its_line(const ChangeCase& c, const fs::path& root) {
  changes::set_up(c, root);
  const std::string token = changes::token_of(c, root);
  return killed_at(changes::apply_args(c, root, token), "audit-line") ? token : std::string();
}

// Which write() of the ledger rebuild that completes `c`, counted from 1, is its `k`-th
// write to a file (0 when it makes fewer), read off a run under strace that fails nothing,
// on the same set-up in the folder "q" of `scratch` (the tests' own is "p", as long). The
// runtime of an instrumented build makes writes of its own to pipes (it probes memory that
// way), and where they fall depends on the build, so a test that fails the program's k-th
// write counts them first.
int place_of_file_write(const ChangeCase& c, int k, const fs::path& scratch) {
  const fs::path twin = scratch / "q";
  if (killed_after_its_line(c, twin).empty()) return 0;
  vorn::e2e::SpawnOptions tracing = under_strace();
  tracing.err = scratch / "counted-err";
  const fs::path log = scratch / "counted-writes";
  std::vector<std::string> traced = {"-qq", "-y", "-o", log.string(), "-e", "trace=write", VORN_BIN};
  for (const auto& a : ledger_rebuild(twin)) traced.push_back(a);
  vorn::e2e::wait_with_deadline(vorn::e2e::spawn(traced, tracing), vorn::e2e::command_text(traced));
  std::istringstream in(slurp(log));
  int place = 0, files = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("write(", 0) != 0) continue;
    ++place;
    if (line.find("<pipe:[") == std::string::npos && ++files == k) return place;
  }
  return 0;
}

Traced with_nth_write_failing(const std::vector<std::string>& args, int n, const fs::path& scratch) {
  vorn::e2e::SpawnOptions tracing = under_strace();
  tracing.err = scratch / "traced-err";
  std::vector<std::string> traced = {"-qq", "-o", "/dev/null", "-e", "trace=write",
                                     "-e", "inject=write:error=ENOSPC:when=" + std::to_string(n), VORN_BIN};
  traced.insert(traced.end(), args.begin(), args.end());
  Traced out;
  const int status = vorn::e2e::wait_with_deadline(vorn::e2e::spawn(traced, tracing), vorn::e2e::command_text(traced));
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  out.err = slurp(scratch / "traced-err");
  return out;
}

bool can_trace() {
  if (::access("/usr/bin/strace", X_OK) != 0) return false;
  vorn::e2e::SpawnOptions tracing = under_strace();
  return vorn::e2e::wait_with_deadline(vorn::e2e::spawn({"-o", "/dev/null", VORN_BIN, "--version"}, tracing),
                                       "strace") == 0;
}

const ChangeCase& change_named(const std::string& name) {
  for (const ChangeCase& c : changes::all_changes())
    if (c.name == name) return c;
  ADD_FAILURE() << "no change " << name;
  return changes::all_changes().front();
}

}  // namespace

// The next writer completes a killed change and a write fails on its way (no space left):
// the files are looked at again and the line is answered for by what they hold, so a
// promotion whose move was made ("partly-applied", the Step in Archive/ with its old bytes)
// or a change with one of two copies made names exactly the paths that miss their change;
// the command that ran into it fails with the write's error, and no staged file or note is
// left.
TEST(RecordedChangeE2e, CompletionThatFailsHalfWayAnswersForWhatIsOnDisk) {
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  struct Case {
    std::string change;
    int failing_write;  // of the completing writer: 1 the first copy, 2 the second
    const char* result;
    size_t not_applied;
  };
  const std::vector<Case> cases = {
      {"promote (Markdown, moved)", 1, "partly-applied", 4},  // moved, then the first copy fails
      {"promote", 2, "partly-applied", 1},                     // the Step made, the Feature not
      {"promote", 1, "not-applied", 2},                        // nothing made
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.change + ", write " + std::to_string(k.failing_write) + " failing");
    const ChangeCase& c = change_named(k.change);
    TempDir t;
    const int failing = place_of_file_write(c, k.failing_write, t.path());
    ASSERT_GT(failing, 0) << slurp(t.path() / "counted-writes");

    const fs::path root = t.path() / "p";
    const std::string token = killed_after_its_line(c, root);
    ASSERT_FALSE(token.empty());
    const Json line = applied_line(root, token);
    ASSERT_TRUE(line.is_object()) << slurp(root / kAudit);
    const size_t lines_before = lines_of(root / kAudit).size();

    Traced next = with_nth_write_failing(ledger_rebuild(root), failing, t.path());

    EXPECT_EQ(next.status, 1) << next.err;
    EXPECT_NE(next.err.find("write-failed: lock docs/.vorn/.lock: write docs/"), std::string::npos) << next.err;
    EXPECT_NE(next.err.find(": No space left on device"), std::string::npos) << next.err;
    auto lines = lines_of(root / kAudit);
    ASSERT_EQ(lines.size(), lines_before + 1);
    EXPECT_EQ(lines.back()["result"], k.result) << lines.back().dump();
    EXPECT_EQ(lines.back()["confirmationToken"], token);
    const auto missing = missing_in(root, line);
    EXPECT_EQ(missing.size(), k.not_applied);
    EXPECT_EQ(lines.back()["notAppliedPaths"], Json(missing));
    EXPECT_FALSE(fs::exists(root / kNote));
    EXPECT_EQ(writer_temporaries(root), std::vector<std::string>{});
    if (k.change == "promote (Markdown, moved)") {
      EXPECT_FALSE(fs::exists(root / "docs/.vorn/steps/S-VORN-0004-cache.md"));
      EXPECT_TRUE(fs::is_regular_file(root / "docs/.vorn/steps/Archive/S-VORN-0004-cache.md"));
    }
    // The next writer after it finds the line answered: it adds nothing.
    EXPECT_EQ(next_writer(root, 0).status, 0);
    EXPECT_EQ(lines_of(root / kAudit).size(), lines_before + 1);
  }
}

// When the answer cannot be written either (no room for it in the log), the completing
// command fails with the write's error and leaves the line, the note and the staged files
// for the next writer, which completes the change once it can.
TEST(RecordedChangeE2e, CompletionWhoseAnswerCannotBeWrittenLeavesTheLineAndNote) {
  if (!can_trace()) GTEST_SKIP() << "strace cannot trace here";
  const ChangeCase& c = change_named("promote (Markdown, moved)");
  TempDir t;
  const int first_copy = place_of_file_write(c, 1, t.path());
  ASSERT_GT(first_copy, 0) << slurp(t.path() / "counted-writes");

  const fs::path root = t.path() / "p";
  const std::string token = killed_after_its_line(c, root);
  ASSERT_FALSE(token.empty());
  const Json line = applied_line(root, token);
  ASSERT_TRUE(line.is_object()) << slurp(root / kAudit);
  const std::string log = slurp(root / kAudit);
  const std::string note = slurp(root / kNote);
  const auto staged = noted_staged(root / kNote, root);
  ASSERT_FALSE(staged.empty());

  // The first copy fails, and so does the room for the answer.
  vorn::e2e::SpawnOptions tracing = under_strace();
  tracing.err = t.path() / "traced-err";
  std::vector<std::string> traced = {"-qq", "-o", "/dev/null", "-e", "trace=write,fallocate", "-e",
                                     "inject=write:error=ENOSPC:when=" + std::to_string(first_copy), "-e",
                                     "inject=fallocate:error=ENOSPC", VORN_BIN};
  for (const auto& a : ledger_rebuild(root)) traced.push_back(a);
  const int status = vorn::e2e::wait_with_deadline(vorn::e2e::spawn(traced, tracing), "strace");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string err = slurp(t.path() / "traced-err");
  EXPECT_NE(err.find("write-failed: lock docs/.vorn/.lock: write docs/"), std::string::npos) << err;
  EXPECT_NE(err.find(": No space left on device"), std::string::npos) << err;
  EXPECT_EQ(slurp(root / kAudit), log);
  EXPECT_EQ(slurp(root / kNote), note);
  for (const auto& s : staged) EXPECT_TRUE(fs::is_regular_file(s)) << s;

  RunResult next = next_writer(root, 0);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(slurp(root / kAudit), log);  // completed: no line of its own
  EXPECT_EQ(missing_in(root, line), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(root / kNote));
  EXPECT_EQ(writer_temporaries(root), std::vector<std::string>{});
}

// A store's note that cannot be read belongs to the last line that records a change of
// the store, not to the readers' lines after it: a submission killed once its line is on
// disk, then a get and a list, then its note cut, emptied to "{}" or made not UTF-8. The
// next submissions answer the killed one ("notApplied"), take ids of their own that
// differ from each other and from the killed one's, and leave no staged record.
TEST(RecordedChangeE2e, StoreNoteThatCannotBeReadIsAnsweredFromItsOwnLine) {
  const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> spoils = {
      {"cut", [](const std::string& n) { return n.substr(0, n.size() / 2); }},
      {"{}", [](const std::string&) { return std::string("{}"); }},
      {"not UTF-8", [](const std::string&) { return std::string("{\"auditOffset\":\xff\xfe}"); }},
  };
  for (const auto& [how, spoil_note] : spoils) {
    SCOPED_TRACE(std::string("the note ") + how);
    Store s;
    s.tmp.write("p.json", kPayload);
    const std::vector<std::string> submit = {"intake", "submit", "--payload", (s.tmp.path() / "p.json").string()};
    ASSERT_EQ(s.run(submit).status, 0);
    ASSERT_TRUE(killed_at(submit, "audit-line", s.env()));
    const Json killed = s.audit().back();
    ASSERT_EQ(killed["op"], "submit");
    const std::string killed_id = killed["detail"]["intakeId"];
    ASSERT_EQ(s.run({"intake", "get", "--id", "INT-VORN-001"}).status, 0);
    ASSERT_EQ(s.run({"intake", "list"}).status, 0);
    ASSERT_EQ(s.audit().back()["op"], "list");
    {
      const std::string note = slurp(s.path(".lock-note"));
      std::ofstream(s.path(".lock-note"), std::ios::binary | std::ios::trunc) << spoil_note(note);
    }

    std::set<std::string> ids = {"INT-VORN-001", killed_id};
    for (int i = 0; i < 2; ++i) {
      RunResult r = s.run(submit);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string id = Json::parse(r.out)["receipt"]["intakeId"];
      EXPECT_TRUE(ids.insert(id).second) << id << " handed out twice";
    }
    size_t answers = 0, submits_of_killed = 0;
    for (const Json& l : s.audit()) {
      if (l["op"] == "notApplied" && l["detail"]["intakeId"] == killed_id) ++answers;
      if (l["op"] == "submit" && l["detail"]["intakeId"] == killed_id) ++submits_of_killed;
    }
    EXPECT_EQ(answers, 1u);
    EXPECT_EQ(submits_of_killed, 1u);
    EXPECT_FALSE(fs::exists(s.path(".lock-note")));
    EXPECT_EQ(writer_temporaries(s.path("")), std::vector<std::string>{});
  }
}
