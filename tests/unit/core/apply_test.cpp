/*
 * Checks planned file changes by running them on a throwaway project directory. Most tests build a
 * ControlledChange, take its confirmation token, pass that token to apply, and then compare the
 * report, the files on disk and the audit log. The token depends on what the targets hold, so it
 * has to be taken after the files are set up and before anything changes them. The noted-change
 * tests start from a change that was logged but perhaps not finished: they write the log line and
 * the note by hand under the project lock, then let journal::settle complete the change or append
 * an answer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include "core/apply.hpp"
#include "core/journal.hpp"
#include "core/hash.hpp"
#include "core/secrets.hpp"
#include "core/workspace.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
using apply::ControlledChange;
namespace fs = std::filesystem;

namespace {

// Pinned by the hash test and used again for the empty change, whose contentHash is this digest
// behind a "sha256:" prefix.
const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The project sits one level below the temporary directory, so tests can place files outside the
// root that still vanish with the fixture. tmp has to stay the first member: members are
// initialised in declaration order, and both base and root are computed from it.
struct Project {
  vorn::test::TempDir tmp{"apply-test"};
  fs::path base = tmp.path(), root = tmp.mkdir("proj");
  // Makes the parent directories first and replaces any earlier content. Binary mode keeps the
  // bytes exact, and the unnamed stream closes at the end of the statement, so the next read sees
  // the whole file.
  void put(const std::string& rel, const std::string& content) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << content;
  }
  std::string get(const std::string& rel) const {
    return workspace::read_bytes(root / rel).value_or("<missing>");
  }
  // Starts with no writes, rename or preconditions; each test adds just what it examines. The
  // rollback note is a fixed text that the failure tests look for in the report.
  ControlledChange change() const {
    ControlledChange c;
    c.action = "workflow.test";
    c.project_root = root;
    c.schema = "vorn-workflow-preview/v1";
    c.rollback_note = "git checkout -- x";
    return c;
  }
  // Counts newlines, so a last line without one is not counted, and a log that does not exist
  // counts as 0. That makes 0 the sign that a refused apply logged nothing.
  size_t audit_lines() const {
    auto a = workspace::read_bytes(root / "docs/.vorn/audit.jsonl");
    return a ? static_cast<size_t>(std::count(a->begin(), a->end(), '\n')) : 0;
  }
  // Every file under the base whose name holds the temporary-file marker.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    // Walks from the base rather than the root, so a temporary file left beside the project would
    // be found too. Symlinked directories are not followed, and the order of the results is not
    // fixed.
    for (const auto& e : fs::recursive_directory_iterator(base))
      if (e.path().filename().string().find("vorn-tmp-") != std::string::npos) out.push_back(e.path().string());
    return out;
  }
};

// The digest is bare lower-case hex. Snapshots store it in this form, while contentHash puts
// "sha256:" in front.
TEST(Apply, Sha256Hex) {
  EXPECT_EQ(vorn::hash::sha256_hex(""), kEmptySha);
  EXPECT_EQ(vorn::hash::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Apply, DiffOneFormats) {
  // Equal texts give an empty string, without even the two header lines, which is how an unchanged
  // write drops out of the diff.
  EXPECT_EQ(apply::diff_one("x.md", "same", "same"), "");
  EXPECT_EQ(apply::diff_one("d/x.md", "a\nb\n", "a\nc\n"), "--- a/d/x.md\n+++ b/d/x.md\n a\n-b\n+c\n");
  // The texts differ only in the final newline. Both lines are printed with one, so the removal
  // and the addition look alike, yet the difference still shows.
  EXPECT_EQ(apply::diff_one("x", "a", "a\n"), "--- a/x\n+++ b/x\n-a\n+a\n");
  // A lone carriage return ends a line: "a\rb" splits into "a\r" and "b". The shared first line
  // keeps its \r and gets a newline after it.
  EXPECT_EQ(apply::diff_one("x", "a\rb", "a\rc"), "--- a/x\n+++ b/x\n a\r\n-b\n+c\n");
}

TEST(Apply, EmptyChangeAppliesAndAuditsEachTime) {
  Project p;
  auto c = p.change();
  // With nothing to write, the lists are still present as empty arrays and the diff as an empty
  // string, so readers of a proposal need not test for absent keys.
  auto prop = c.to_proposal_json().value();
  EXPECT_EQ(prop["targetPaths"], Json::array());
  EXPECT_EQ(prop["operations"], Json::array());
  EXPECT_EQ(prop["snapshot"], Json::array());
  EXPECT_EQ(prop["unifiedDiff"], "");
  EXPECT_EQ(prop["contentHash"], std::string("sha256:") + kEmptySha);
  EXPECT_EQ(prop["mode"], "dry-run");
  EXPECT_EQ(prop["writesPerformed"], false);
  std::string token = prop["confirmationToken"];
  EXPECT_EQ(token, c.confirmation_token().value());
  // The copy differs in its action alone, so a token given for one action cannot confirm another,
  // even when both would touch the same files.
  auto other = c;
  other.action = "workflow.other";
  EXPECT_NE(other.confirmation_token().value(), token);

  auto r = c.apply(token, "cli").report;
  EXPECT_EQ(r["result"], "applied");
  EXPECT_EQ(r["changedPaths"], Json::array());
  EXPECT_EQ(r["writesPerformed"], false);  // nothing changed
  // The same token is accepted twice because the change altered no target. The log has grown by a
  // line in between, so the log's own content does not enter the token.
  EXPECT_EQ(c.apply(token, "cli").report["result"], "applied");
  EXPECT_EQ(p.audit_lines(), 2u);
  // Takes the first of the two lines, up to but not including its newline, since the whole log is
  // not one JSON value.
  auto line = parse_json(p.get("docs/.vorn/audit.jsonl").substr(0, p.get("docs/.vorn/audit.jsonl").find('\n')));
  ASSERT_TRUE(line);
  // The keys are collected in iteration order, so the test pins the order they are written in and
  // not only which ones exist.
  std::vector<std::string> keys;
  for (auto it = line->begin(); it != line->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "timestamp", "actor", "action", "projectRoot",
                                            "confirmationToken", "preconditions", "changedPaths", "snapshotsBefore",
                                            "snapshotsAfter", "validationHandoff", "result"}));
  EXPECT_EQ((*line)["actor"], "cli");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the time itself varies from run to run.
  EXPECT_EQ((*line)["timestamp"].get<std::string>().rfind("epoch:", 0), 0u);
}

TEST(Apply, NewFileInMissingDirectory) {
  Project p;
  auto c = p.change();
  // None of the directories above the file exist yet, so apply has to make them. The content also
  // lacks a final newline: the diff prints one after the closing brace, but the file must be
  // written without it.
  c.writes.push_back({"docs/.vorn/draft/F-VORN-0001-a.json", "{\n  \"a\": 1\n}"});
  auto prop = c.to_proposal_json().value();
  EXPECT_EQ(prop["unifiedDiff"],
            "--- a/docs/.vorn/draft/F-VORN-0001-a.json\n+++ b/docs/.vorn/draft/F-VORN-0001-a.json\n+{\n+  \"a\": 1\n+}\n");
  // A missing file is recorded with nulls, not with absent keys. The outer parentheses keep the
  // commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(prop["snapshot"][0], (Json{{"path", "docs/.vorn/draft/F-VORN-0001-a.json"},
                                        {"existed", false},
                                        {"beforeSha256", nullptr},
                                        {"bytes", nullptr}}));
  auto r = c.apply(prop["confirmationToken"], "cli").report;
  // Stops here on failure, since the checks below read the snapshots of a successful report.
  ASSERT_EQ(r["result"], "applied") << r.dump();
  EXPECT_EQ(r["writesPerformed"], true);
  EXPECT_EQ(p.get("docs/.vorn/draft/F-VORN-0001-a.json"), "{\n  \"a\": 1\n}");
  EXPECT_EQ(r["snapshotsAfter"][0]["afterSha256"], vorn::hash::sha256_hex("{\n  \"a\": 1\n}"));
  EXPECT_TRUE(p.temporaries().empty());
  // The state moved on: the dry-run token is refused and the new one is named.
  auto again = c.apply(prop["confirmationToken"], "cli").report;
  EXPECT_EQ(again["blockedReason"], "blocked-with-reason(confirmation-mismatch)");
  // The token now differs because the target exists and holds the new bytes. The refusal names the
  // current one, which equals what a fresh dry run would give.
  EXPECT_EQ(again["expectedConfirmationToken"], c.confirmation_token().value());
  EXPECT_EQ(c.unified_diff().value(), "");
}

// A write whose content is already on disk still counts as an operation and a target, but it
// changes nothing: the report says no writes were performed, and the token stays the same after
// the apply.
TEST(Apply, UnchangedWriteIsListedButNotDiffed) {
  Project p;
  p.put("a.json", "same");
  auto c = p.change();
  c.writes.push_back({"a.json", "same"});
  auto prop = c.to_proposal_json().value();
  EXPECT_EQ(prop["unifiedDiff"], "");
  EXPECT_EQ(prop["targetPaths"], Json::array({"a.json"}));
  EXPECT_EQ(prop["operations"].size(), 1u);
  EXPECT_EQ(prop["snapshot"][0]["existed"], true);
  std::string token = prop["confirmationToken"];
  auto r = c.apply(token, "cli").report;
  EXPECT_EQ(r["result"], "applied");
  EXPECT_EQ(r["writesPerformed"], false);
  EXPECT_EQ(c.confirmation_token().value(), token);
}

// Each write is diffed against the file on disk, not against the write before it, so both diffs
// remove "old". The path is listed once as a target although there are two operations, and the
// later write decides the final content.
TEST(Apply, TwoWritesToOnePath) {
  Project p;
  p.put("a.md", "old\n");
  auto c = p.change();
  c.writes.push_back({"a.md", "one\n"});
  c.writes.push_back({"a.md", "two\n"});
  auto prop = c.to_proposal_json().value();
  EXPECT_EQ(prop["targetPaths"], Json::array({"a.md"}));
  EXPECT_EQ(prop["operations"].size(), 2u);
  EXPECT_EQ(prop["unifiedDiff"], "--- a/a.md\n+++ b/a.md\n-old\n+one\n--- a/a.md\n+++ b/a.md\n-old\n+two\n");
  auto r = c.apply(prop["confirmationToken"], "cli").report;
  EXPECT_EQ(r["result"], "applied") << r.dump();
  EXPECT_EQ(r["changedPaths"], Json::array({"a.md"}));
  EXPECT_EQ(p.get("a.md"), "two\n");
}

// Only an object whose status is exactly "passed" lets the change go on: a capital letter, a
// trailing blank, a missing status or a plain string stops it. The reason names the id, or
// "unknown" when there is no id or it is not a string.
TEST(Apply, PreconditionsTable) {
  struct Case {
    Json pre;
    std::string reason;  // empty: passes
  };
  const Case cases[] = {
      {Json{{"id", "ok"}, {"status", "passed"}}, ""},
      {Json{{"id", "case"}, {"status", "Passed"}}, "precondition-not-passed: case"},
      {Json{{"id", "blank"}, {"status", "passed "}}, "precondition-not-passed: blank"},
      {Json("passed"), "precondition-not-passed: unknown"},
      {Json{{"status", "failed"}}, "precondition-not-passed: unknown"},
      {Json{{"id", 7}, {"status", "failed"}}, "precondition-not-passed: unknown"},
      {Json{{"id", "nostatus"}}, "precondition-not-passed: nostatus"},
  };
  for (const auto& cs : cases) {
    Project p;
    auto c = p.change();
    c.writes.push_back({"x.md", "x\n"});
    // A passing entry comes first, so the case under test is reached only if the check goes on
    // past the first element.
    c.preconditions.push_back(Json{{"id", "first"}, {"status", "passed"}});
    c.preconditions.push_back(cs.pre);
    // A wrong token: preconditions are tested first.
    auto r = c.apply("sha256:wrong", "cli").report;
    // A passing table entry shows itself by getting as far as the token check, where the wrong
    // token stops it. No case here is meant to write the file.
    if (cs.reason.empty()) {
      EXPECT_EQ(r["blockedReason"], "blocked-with-reason(confirmation-mismatch)");
    } else {
      EXPECT_EQ(r["result"], "blocked");
      EXPECT_EQ(r["blockedReason"], cs.reason) << cs.pre.dump();
      EXPECT_EQ(r["writesPerformed"], false);
    }
    EXPECT_EQ(p.get("x.md"), "<missing>");
  }
}

// Case, surrounding whitespace and an empty token all count as a mismatch; nothing is trimmed or
// folded before the comparison. Each refusal names the right token, and none leaves a line in the
// audit log.
TEST(Apply, TokenMustBeByteIdentical) {
  Project p;
  auto c = p.change();
  c.writes.push_back({"x.md", "x\n"});
  std::string token = c.confirmation_token().value();
  std::string upper = token;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  for (const std::string& bad : {upper, token + "\n", std::string(" ") + token, std::string()}) {
    auto r = c.apply(bad, "cli").report;
    EXPECT_EQ(r["result"], "blocked");
    EXPECT_EQ(r["expectedConfirmationToken"], token);
  }
  EXPECT_EQ(p.get("x.md"), "<missing>");
  EXPECT_EQ(p.audit_lines(), 0u);
}

TEST(Apply, RootSpellingIsPartOfTheToken) {
  Project p;
  auto c = p.change();
  c.writes.push_back({"x.md", "x\n"});
  auto d = c;
  // Names the same directory with an extra dot element. The diff is equal, but the token is not,
  // so the dry run and the apply must spell the root the same way.
  d.project_root = p.root / ".";
  EXPECT_EQ(c.unified_diff().value(), d.unified_diff().value());
  EXPECT_NE(c.confirmation_token().value(), d.confirmation_token().value());
}

// The diff shows text only, so bytes that are not valid UTF-8 are treated there as an empty old
// file and no removal is printed. The snapshot still works on the raw bytes and records two of
// them with their digest.
TEST(Apply, NonUtf8FileDiffsAsEmptyButSnapshotsItsBytes) {
  Project p;
  p.put("bin.md", "\xff\xfe");
  auto c = p.change();
  c.writes.push_back({"bin.md", "text\n"});
  EXPECT_EQ(c.unified_diff().value(), "--- a/bin.md\n+++ b/bin.md\n+text\n");
  auto snap = c.snapshot(false).value();
  EXPECT_EQ(snap[0]["existed"], true);
  EXPECT_EQ(snap[0]["beforeSha256"], vorn::hash::sha256_hex("\xff\xfe"));
  EXPECT_EQ(snap[0]["bytes"], 2);
}

// Follows from the test above: the diff cannot show what such a target holds, so apply refuses it
// even with the right token.
TEST(Apply, TargetThatIsNotTextIsNeverOverwrittenUnseen) {
  Project p;
  p.put("bin.md", "\xff\xfe");
  fs::create_directories(p.root / "adir");
  // A FIFO opened for reading normally blocks until a writer appears, so the target's kind has to
  // be known before its content is read; otherwise this test would hang.
  ASSERT_EQ(::mkfifo((p.root / "pipe.md").c_str(), 0600), 0);
  // A device node where this test may make one (as root).
  const bool device = ::geteuid() == 0 && ::mknod((p.root / "dev.md").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  struct Case {
    const char* path;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"bin.md", "blocked-with-reason(target-not-text): "},
      {"adir", "blocked-with-reason(target-not-regular): "},
      {"pipe.md", "blocked-with-reason(target-not-regular): "},
  };
  // The device case joins the table only where the node could be made, since creating one needs
  // privileges and may be denied even to root.
  if (device) cases.push_back({"dev.md", "blocked-with-reason(target-not-regular): "});
  for (const auto& k : cases) {
    auto c = p.change();
    // This valid write stands before the bad target. It must still be missing at the end, which
    // shows that all targets are checked before the first one is written.
    c.writes.push_back({"ok.md", "fine\n"});
    c.writes.push_back({k.path, "text\n"});
    auto r = c.apply(c.confirmation_token().value(), "cli").report;
    EXPECT_EQ(r["result"], "blocked");
    EXPECT_EQ(r["blockedReason"], std::string(k.reason) + k.path);
  }
  // lstat looks at the node itself, so these checks prove that the device and the FIFO are still
  // there and were not replaced by regular files.
  struct stat st;
  if (device) {
    EXPECT_TRUE(::lstat((p.root / "dev.md").c_str(), &st) == 0 && S_ISCHR(st.st_mode));
  }
  EXPECT_TRUE(::lstat((p.root / "pipe.md").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_EQ(p.get("bin.md"), "\xff\xfe");
  EXPECT_EQ(p.get("ok.md"), "<missing>");
  EXPECT_TRUE(p.temporaries().empty());
}

// A rename together with a write to its destination: the file moves and gets new content in one
// change. The rename is listed first among the operations. The diff removes the source's text and
// shows the destination as all new, because the destination does not exist when the diff is made.
TEST(Apply, RenameMovesAndShowsTheSource) {
  Project p;
  p.put("docs/.vorn/steps/S-VORN-0001-a.json", "a\n");
  auto c = p.change();
  c.rename = apply::Rename{"docs/.vorn/steps/S-VORN-0001-a.json", "docs/.vorn/done/S-VORN-0001-a.json"};
  c.writes.push_back({"docs/.vorn/done/S-VORN-0001-a.json", "b\n"});
  auto prop = c.to_proposal_json().value();
  EXPECT_EQ(prop["operations"][0], (Json{{"op", "rename"},
                                         {"from", "docs/.vorn/steps/S-VORN-0001-a.json"},
                                         {"to", "docs/.vorn/done/S-VORN-0001-a.json"}}));
  EXPECT_EQ(prop["unifiedDiff"],
            "--- a/docs/.vorn/steps/S-VORN-0001-a.json\n+++ b/docs/.vorn/steps/S-VORN-0001-a.json\n-a\n"
            "--- a/docs/.vorn/done/S-VORN-0001-a.json\n+++ b/docs/.vorn/done/S-VORN-0001-a.json\n+b\n");
  auto r = c.apply(prop["confirmationToken"], "cli").report;
  ASSERT_EQ(r["result"], "applied") << r.dump();
  EXPECT_EQ(p.get("docs/.vorn/steps/S-VORN-0001-a.json"), "<missing>");
  EXPECT_EQ(p.get("docs/.vorn/done/S-VORN-0001-a.json"), "b\n");
  // Snapshots follow the order of the target paths: the source first, now gone, then the
  // destination.
  EXPECT_EQ(r["snapshotsAfter"][0]["existed"], false);
  EXPECT_EQ(r["snapshotsAfter"][1]["existed"], true);
}

// The token is correct, so the refusal comes from the occupied destination alone, and both files
// keep their content.
TEST(Apply, RenameOntoAnotherFileIsBlocked) {
  Project p;
  p.put("a.md", "a\n");
  p.put("b.md", "b\n");
  auto c = p.change();
  c.rename = apply::Rename{"a.md", "b.md"};
  EXPECT_EQ(c.unified_diff().value(), "--- a/a.md\n+++ b/a.md\n-a\n");  // the target is not diffed
  auto r = c.apply(c.confirmation_token().value(), "cli").report;
  EXPECT_EQ(r["blockedReason"], "blocked-with-reason(rename-target-exists): b.md");
  EXPECT_EQ(p.get("a.md"), "a\n");
  EXPECT_EQ(p.get("b.md"), "b\n");
}

// The source and destination of a rename are listed without removing duplicates, unlike two writes
// to one path. Because the destination is the source itself, its existence does not count as a
// conflict and the apply succeeds.
TEST(Apply, RenameOntoItselfIsListedTwice) {
  Project p;
  p.put("a.md", "a\n");
  auto c = p.change();
  c.rename = apply::Rename{"a.md", "a.md"};
  EXPECT_EQ(c.target_paths(), (std::vector<std::string>{"a.md", "a.md"}));
  EXPECT_EQ(c.snapshot(false).value().size(), 2u);
  EXPECT_EQ(c.apply(c.confirmation_token().value(), "cli").report["result"], "applied");
  EXPECT_EQ(p.get("a.md"), "a\n");
}

TEST(Apply, RenameOfMissingSourceFailsBeforeAnyWrite) {
  Project p;
  p.put("keep.md", "old\n");
  auto c = p.change();
  c.rename = apply::Rename{"gone.md", "new.md"};
  c.writes.push_back({"keep.md", "new\n"});
  // A source that does not exist has no text to remove, so the dry run gives no hint of the
  // rename; only the write to keep.md shows.
  EXPECT_EQ(c.unified_diff().value(), "--- a/keep.md\n+++ b/keep.md\n-old\n+new\n");
  auto r = c.apply(c.confirmation_token().value(), "cli").report;
  // A failed operation reports "error", where a refusal made beforehand reports "blocked". The
  // error form also carries the rollback note. The rename is tried before the staged content of
  // keep.md is put in place, so nothing has changed yet.
  EXPECT_EQ(r["result"], "error");
  EXPECT_EQ(r["blockedReason"], "write-failed: rename gone.md->new.md: No such file or directory");
  EXPECT_EQ(r["writesPerformed"], false);
  EXPECT_EQ(r["rollbackNote"], "git checkout -- x");
  EXPECT_EQ(p.get("keep.md"), "old\n");  // staged, never renamed
  EXPECT_TRUE(p.temporaries().empty());
  EXPECT_EQ(p.audit_lines(), 0u);
}

TEST(Apply, FailureWhileStagingLeavesEveryFileAsItWas) {
  Project p;
  p.put("a.md", "old a\n");
  // A regular file stands where the second write needs a directory, so staging fails at that
  // write, after a.md has been staged. Targets are replaced only once every write is staged, which
  // is why a.md keeps its old text.
  p.put("blocker", "a file where a directory is needed\n");
  auto c = p.change();
  c.writes.push_back({"a.md", "new a\n"});
  c.writes.push_back({"blocker/b.md", "new b\n"});
  auto r = c.apply(c.confirmation_token().value(), "cli").report;
  EXPECT_EQ(r["result"], "error");
  // Checks only the fixed start of the message and leaves the system's wording of the error open.
  EXPECT_EQ(r["blockedReason"].get<std::string>().rfind("write-failed: write blocker/b.md: ", 0), 0u) << r.dump();
  EXPECT_EQ(r["writesPerformed"], false);
  EXPECT_EQ(p.get("a.md"), "old a\n");
  EXPECT_TRUE(p.temporaries().empty());
  EXPECT_EQ(p.audit_lines(), 0u);
}

TEST(Apply, PathsOutsideTheRootAreBlockedBeforeAnything) {
  Project p;
  fs::create_directories(p.base / "outside");
  // Makes a path that looks as if it lies inside the root lead out of it, so the check has to
  // follow directory links and cannot judge by the spelling alone.
  fs::create_directory_symlink(p.base / "outside", p.root / "link");
  p.put("inside.md", "x\n");
  struct Case {
    std::string path;
    bool as_rename;
  };
  // Covers absolute paths, climbing with "..", and a path through the link whose later directories
  // do not exist yet, so that only its existing part can be resolved. "a/../../outside/up.md"
  // first cancels "a" and then climbs one level above the root. The root itself, ".", is refused
  // as a target too. The last two rows test the destination of a rename.
  const Case cases[] = {
      {(p.base / "outside/abs.md").string(), false},
      {"../outside/up.md", false},
      {"a/../../outside/up.md", false},
      {"link/through.md", false},
      {"link/new/deeper.md", false},
      {".", false},
      {"../outside/moved.md", true},
      {"link/moved.md", true},
  };
  // All cases share one project, since none may change it; the files are therefore checked once,
  // after the loop.
  for (const auto& cs : cases) {
    auto c = p.change();
    c.writes.push_back({"inside.md", "changed\n"});
    if (cs.as_rename)
      c.rename = apply::Rename{"inside.md", cs.path};
    else
      c.writes.push_back({cs.path, "escaped\n"});
    auto r = c.apply(c.confirmation_token().value(), "cli").report;
    EXPECT_EQ(r["result"], "blocked") << cs.path;
    // The reason repeats the path as the caller spelled it, not its resolved form.
    EXPECT_EQ(r["blockedReason"], "blocked-with-reason(path-outside-root): " + cs.path);
    EXPECT_EQ(r["writesPerformed"], false);
  }
  EXPECT_EQ(p.get("inside.md"), "x\n");
  EXPECT_TRUE(fs::is_empty(p.base / "outside"));
  EXPECT_FALSE(fs::exists(p.base / "up.md"));
}

// A dry run is not stopped by an outside path, but it reveals nothing about it: the text stays out
// of the diff, and the snapshot says the file does not exist although it does.
TEST(Apply, OutsidePathIsNeverReadIntoTheDiff) {
  Project p;
  std::ofstream(p.base / "secret.txt") << "secret\n";
  auto c = p.change();
  c.writes.push_back({"../secret.txt", "x\n"});
  // The newline is part of the search text, so a header line naming secret.txt would not count as
  // a match.
  EXPECT_EQ(c.unified_diff().value().find("secret\n"), std::string::npos);
  EXPECT_EQ(c.snapshot(false).value()[0]["existed"], false);
}

// The link is the last part of the path, inside the root, so the target is accepted, unlike a path
// that goes through a linked directory. The new content takes the place of the link itself, and
// the file it pointed to keeps its text.
TEST(Apply, SymlinkAtTargetIsReplacedNotWrittenThrough) {
  Project p;
  std::ofstream(p.base / "victim.md") << "victim\n";
  fs::create_symlink(p.base / "victim.md", p.root / "note.md");
  auto c = p.change();
  c.writes.push_back({"note.md", "new\n"});
  auto r = c.apply(c.confirmation_token().value(), "cli").report;
  ASSERT_EQ(r["result"], "applied") << r.dump();
  EXPECT_FALSE(fs::is_symlink(p.root / "note.md"));
  EXPECT_EQ(p.get("note.md"), "new\n");
  EXPECT_EQ(workspace::read_bytes(p.base / "victim.md"), "victim\n");
}

TEST(Apply, UnwritableAuditDirectoryStopsTheApply) {
  // With a file where docs/.vorn belongs neither the lock nor the audit line can be
  // written: the apply stops before any change and says so.
  Project p;
  p.put("docs/.vorn", "a file where the audit directory belongs");
  auto c = p.change();
  c.writes.push_back({"x.md", "x\n"});
  auto r = c.apply(c.confirmation_token().value(), "cli").report;
  // Leaves open whether the result is "blocked" or "error"; what matters is that it is not
  // "applied" and that the target was not created.
  EXPECT_NE(r["result"], "applied") << r.dump();
  EXPECT_EQ(r["writesPerformed"], false);
  EXPECT_EQ(p.get("x.md"), "<missing>");
}

namespace {

// Builds one snapshot entry in the form the reports use, with the key choosing between the before
// and the after digest. No value means a missing file, with nulls; an empty string would mean an
// existing file of 0 bytes.
Json snap(const std::string& path, const std::optional<std::string>& bytes, const char* key) {
  Json r = Json::object();
  r["path"] = path;
  r["existed"] = bytes.has_value();
  r[key] = bytes ? Json(vorn::hash::sha256_hex(*bytes)) : Json(nullptr);
  r["bytes"] = bytes ? Json(bytes->size()) : Json(nullptr);
  return r;
}

// The applied line of the change the noted-change tests settle: a.md "old a" -> "new a",
// b.md (missing) -> "new b".
std::string noted_line(const fs::path& root) {
  Json line = Json::object();
  line["schemaVersion"] = 1;
  line["timestamp"] = "epoch:1";
  line["actor"] = "cli";
  line["action"] = "workflow.test";
  line["projectRoot"] = root.string();
  line["confirmationToken"] = "sha256:t";
  line["changedPaths"] = Json::array({"a.md", "b.md"});
  line["snapshotsBefore"] = Json::array({snap("a.md", "old a", "beforeSha256"), snap("b.md", std::nullopt, "beforeSha256")});
  line["snapshotsAfter"] = Json::array({snap("a.md", "new a", "afterSha256"), snap("b.md", "new b", "afterSha256")});
  line["result"] = "applied";
  // The newline is part of the returned text, so it also counts in the length that the tests
  // record in the note through text.size().
  return dump_compact(line) + "\n";
}

// The note of that line, appended at `offset`, naming `staged` (path and temporary name).
std::string noted_note(size_t offset, size_t bytes, const Json& staged = Json()) {
  Json note = Json::object();
  note["auditOffset"] = offset;
  note["auditBytes"] = bytes;
  note["action"] = "workflow.test";
  note["confirmationToken"] = "sha256:t";
  // Leaving the argument out drops the key altogether, which gives the earlier form of the note.
  // An empty array is kept, and the test of a noted move relies on that.
  if (!staged.is_null()) note["staged"] = staged;
  return dump_compact(note);
}

}  // namespace

// The answer a holder of the lock gives for a noted change, by what the files hold: the
// change of a path counts as missing when the path holds its old bytes (or another path's
// old bytes, a move not followed by its write) or neither its new bytes nor old ones
// (changed since by hand, which is kept), and nothing is said for a line never written.
// The note is one of an earlier version (the line's place and length, without its text).
// A line cut short is answered after a newline of its own. The note is cleared.
TEST(Apply, NotedChangeIsAnsweredOnlyWhenItIsMissing) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> now;  // a.md and b.md as they stand
    bool cut = false;           // only part of the line reached the log
    bool unwritten = false;     // the line never reached the log
    const char* result;         // the answer's result, or nullptr for no answer
    std::vector<std::string> missing;
  };
  // The change: a.md "old a" -> "new a", b.md (missing) -> "new b".
  const std::vector<Case> cases = {
      {"landed", {{"a.md", "new a"}, {"b.md", "new b"}}, false, false, nullptr, {}},
      {"not landed", {{"a.md", "old a"}, {"b.md", std::nullopt}}, false, false, "not-applied", {"a.md", "b.md"}},
      {"partly landed", {{"a.md", "new a"}, {"b.md", std::nullopt}}, false, false, "partly-applied", {"b.md"}},
      {"moved, not rewritten", {{"a.md", "new a"}, {"b.md", "old a"}}, false, false, "partly-applied", {"b.md"}},
      {"changed since", {{"a.md", "by hand"}, {"b.md", std::nullopt}}, false, false, "not-applied", {"a.md", "b.md"}},
      {"cut short", {{"a.md", "old a"}, {"b.md", std::nullopt}}, true, false, "not-applied", {}},
      {"never written", {{"a.md", "old a"}, {"b.md", std::nullopt}}, false, true, nullptr, {}},
  };
  // In "partly landed", for example, a.md holds its new bytes while b.md is still absent, as it
  // was before. Only b.md is missing, so the result is "partly-applied"; with both paths missing
  // it is "not-applied".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    // Puts an unrelated line in front, so the noted line starts at an offset above 0 and has to be
    // found by that offset.
    const std::string earlier = "{\"result\":\"applied\",\"note\":\"an earlier line\"}\n";
    p.put("docs/.vorn/audit.jsonl", earlier);
    for (const auto& [path, bytes] : c.now)
      if (bytes) p.put(path, *bytes);
    const std::string text = noted_line(p.root);
    if (!c.unwritten) {
      // Appends after the earlier line. The cut case keeps the first 40 bytes, which end without a
      // newline and do not form complete JSON.
      std::ofstream(p.root / "docs/.vorn/audit.jsonl", std::ios::app | std::ios::binary)
          << (c.cut ? text.substr(0, 40) : text);
    }
    auto lock = journal::lock_project(p.root);
    ASSERT_TRUE(lock.ok());
    // The note gives the full length in every case. A log that ends before the offset plus this
    // length is what sets the cut and unwritten cases apart from a complete line.
    ASSERT_TRUE(lock->note(noted_note(earlier.size(), text.size())).ok());
    const std::string log_before = p.get("docs/.vorn/audit.jsonl");

    journal::settle(*lock);

    // The note is cleared whether or not an answer was given, so the next holder of the lock does
    // not settle the same change again.
    EXPECT_EQ(lock->noted().value(), "");
    const std::string log = p.get("docs/.vorn/audit.jsonl");
    if (!c.result) {
      EXPECT_EQ(log, log_before);
      continue;
    }
    ASSERT_GT(log.size(), log_before.size());
    std::string added = log.substr(log_before.size());
    if (c.cut) {
      // Without this newline the answer would run on from the cut line, and neither could be
      // parsed.
      ASSERT_EQ(added.front(), '\n');  // the cut line ends before the answer begins
      added.erase(0, 1);
    }
    auto answer = parse_json(added);
    ASSERT_TRUE(answer.has_value()) << added;
    EXPECT_EQ((*answer)["result"], c.result);
    EXPECT_EQ((*answer)["confirmationToken"], "sha256:t");
    EXPECT_EQ((*answer)["action"], "workflow.test");
    EXPECT_EQ((*answer)["notAppliedPaths"], Json(c.missing));
    // From a cut line the paths cannot be read, so both path lists of its answer are empty. The
    // action and the token can still be given, because the note carries them as well.
    EXPECT_EQ((*answer)["changedPaths"], c.cut ? Json::array() : Json::array({"a.md", "b.md"}));
  }
}

// A noted change whose line is on disk is completed from the staged files its note names,
// whether none or part of it landed: each missing path gets its staged file, renamed into
// place, and nothing is answered. Only a staged file that is still a regular file with a
// recorded name, in its target's directory, holding the recorded bytes is taken; when
// one is not, nothing is renamed and the line is answered for as without staged files.
// Either way no staged file is left, and a file the note names that is no staged file is
// neither moved nor removed.
TEST(Apply, NotedChangeIsCompletedFromItsStagedFiles) {
  // Both names hold the marker that temporaries() looks for, so any staged file left behind shows
  // up in the check below.
  const std::string ta = "a.vorn-tmp-staged-4194303-1-1", tb = "b.vorn-tmp-staged-4194303-1-2";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // what stands in the root
    std::string b_temp;                                      // the temporary name the note gives b.md
    const char* result;                                      // the answer's result, or nullptr: completed
  };
  const std::vector<Case> cases = {
      {"none landed", {{"a.md", "old a"}, {ta, "new a"}, {tb, "new b"}}, tb, nullptr},
      {"a landed", {{"a.md", "new a"}, {tb, "new b"}}, tb, nullptr},
      {"b's staged file changed", {{"a.md", "old a"}, {ta, "new a"}, {tb, "new b, changed"}}, tb, "not-applied"},
      {"b's staged file gone", {{"a.md", "new a"}}, tb, "partly-applied"},
      {"b's staged file a link", {{"a.md", "new a"}, {"elsewhere", "new b"}}, tb, "partly-applied"},
      {"not a staged file", {{"a.md", "new a"}, {"c.md", "new b"}}, "c.md", "partly-applied"},
      {"outside its directory", {{"a.md", "new a"}, {"d/" + tb, "new b"}}, "d/" + tb, "partly-applied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    for (const auto& [path, bytes] : c.files) p.put(path, bytes);
    // A link cannot be made through put. It points to a file with exactly the recorded bytes, so
    // only the check that the staged file is a regular file can rule it out.
    if (std::string(c.name) == "b's staged file a link") fs::create_symlink(p.root / "elsewhere", p.root / tb);
    const std::string text = noted_line(p.root);
    p.put("docs/.vorn/audit.jsonl", text);
    auto lock = journal::lock_project(p.root);
    ASSERT_TRUE(lock.ok());
    // The note names a staged file for a.md in every case, even where a.md has already landed and
    // its staged file is gone; that alone must not prevent completion.
    const Json staged = Json::array({Json{{"path", "a.md"}, {"temp", ta}}, Json{{"path", "b.md"}, {"temp", c.b_temp}}});
    ASSERT_TRUE(lock->note(noted_note(0, text.size(), staged)).ok());
    // Kept for the answered cases, where a.md must stay as it was. With b's staged file changed,
    // a's is still good but must not be used either, so that the change is not carried on by
    // halves.
    const std::string a_before = p.get("a.md");

    journal::settle(*lock);

    EXPECT_EQ(lock->noted().value(), "");
    // Files that are not staged files must survive unchanged. Of these, only the one under d/ has
    // the marker in its name, so it is the only one that temporaries() may still report.
    std::vector<std::string> kept;  // what the note names but may not touch
    for (const auto& [path, bytes] : c.files) {
      if (path != "c.md" && path != "elsewhere" && path.rfind("d/", 0) != 0) continue;
      EXPECT_EQ(p.get(path), bytes) << path;
      if (path.rfind("d/", 0) == 0) kept.push_back((p.root / path).string());
    }
    EXPECT_EQ(p.temporaries(), kept);
    // The link is removed although it was not used, while the file it points to was checked above
    // and stays.
    EXPECT_FALSE(fs::is_symlink(p.root / tb));
    const std::string log = p.get("docs/.vorn/audit.jsonl");
    if (!c.result) {
      EXPECT_EQ(p.get("a.md"), "new a");
      EXPECT_EQ(p.get("b.md"), "new b");
      // A completed change needs no further line: the one already in the log has become true.
      EXPECT_EQ(log, text);
      continue;
    }
    EXPECT_EQ(p.get("a.md"), a_before);
    EXPECT_EQ(p.get("b.md"), "<missing>");
    auto answer = parse_json(log.substr(text.size()));
    ASSERT_TRUE(answer.has_value()) << log;
    EXPECT_EQ((*answer)["result"], c.result);
    // Only the case with b's staged file changed starts from "old a", so there both paths are
    // missing; in the other answered cases a.md had landed before. Building a std::string makes
    // this compare text, not pointers.
    EXPECT_EQ((*answer)["notAppliedPaths"], c.result == std::string("partly-applied") ? Json::array({"b.md"})
                                                                                    : Json::array({"a.md", "b.md"}));
  }
}

// A noted move not yet made is made by the next holder of the lock when it moves one
// path of the line to another; a note whose move leads to a path the line does not name
// moves nothing (even where that alone would give the line's paths their change), and
// the line is answered for.
TEST(Apply, NotedMoveIsMadeOnlyBetweenPathsOfTheLine) {
  struct Case {
    const char* to;      // the move's destination in the note
    bool line_names_b;   // the line: a.md moved to b.md, or a.md only removed
    const char* result;  // the answer's result, or nullptr: completed
  };
  // In the second case the line says only that a.md is removed. Moving it to c.md would bring that
  // about, but the line does not name c.md, so the move must not be made.
  for (const Case& c : {Case{"b.md", true, nullptr}, Case{"c.md", false, "not-applied"}}) {
    SCOPED_TRACE(c.to);
    Project p;
    p.put("a.md", "old a");
    Json line = Json::object();
    line["actor"] = "cli";
    line["action"] = "workflow.test";
    line["confirmationToken"] = "sha256:t";
    line["changedPaths"] = Json::array({"a.md"});
    line["snapshotsBefore"] = Json::array({snap("a.md", "old a", "beforeSha256")});
    line["snapshotsAfter"] = Json::array({snap("a.md", std::nullopt, "afterSha256")});
    // b.md goes from missing to the bytes a.md held before, so the move alone completes the change
    // and no staged file is needed.
    if (c.line_names_b) {
      line["changedPaths"].push_back("b.md");
      line["snapshotsBefore"].push_back(snap("b.md", std::nullopt, "beforeSha256"));
      line["snapshotsAfter"].push_back(snap("b.md", "old a", "afterSha256"));
    }
    line["result"] = "applied";
    const std::string text = dump_compact(line) + "\n";
    p.put("docs/.vorn/audit.jsonl", text);
    auto lock = journal::lock_project(p.root);
    ASSERT_TRUE(lock.ok());
    // Starts from a note with an empty staged list and adds the move to it, since the helper has
    // no parameter for one.
    auto note = parse_json(noted_note(0, text.size(), Json::array()));
    (*note)["move"] = Json{{"from", "a.md"}, {"to", c.to}};
    ASSERT_TRUE(lock->note(dump_compact(*note)).ok());

    journal::settle(*lock);

    EXPECT_EQ(lock->noted().value(), "");
    // Holds in both cases: c.md is either not mentioned at all or named only by the move that is
    // refused.
    EXPECT_EQ(p.get("c.md"), "<missing>");
    const std::string log = p.get("docs/.vorn/audit.jsonl");
    if (!c.result) {
      EXPECT_EQ(p.get("a.md"), "<missing>");
      EXPECT_EQ(p.get("b.md"), "old a");
      EXPECT_EQ(log, text);
      continue;
    }
    // The refused move leaves a.md with its old bytes, which is why the answer is "not-applied".
    EXPECT_EQ(p.get("a.md"), "old a");
    auto answer = parse_json(log.substr(text.size()));
    ASSERT_TRUE(answer.has_value()) << log;
    EXPECT_EQ((*answer)["result"], c.result);
  }
}

// A change not applied carries why, with the kind a caller tells it apart by: the text is
// the report's reason, except for the recheck's refusal, which passes on as it was given.
TEST(Apply, FailureCarriesTheReasonAndItsKind) {
  const std::string secret_text = "taken meanwhile: http://h/AKIAZQ7XWV3KPL9M2N4B/x";
  // The text must be one that masking alters; otherwise the masked reason in the report and the
  // message passed on as given could not be told apart.
  ASSERT_NE(secrets::mask_text(secret_text), secret_text);
  struct Case {
    const char* name;
    // Each setup may alter the project, the change or the token. A token left empty stands for the
    // correct one.
    std::function<void(const Project&, ControlledChange&, std::string& token)> setup;
    std::optional<ErrorKind> kind;  // none: applied
    bool by_recheck = false;
  };
  const Case cases[] = {
      {"applied", [](const Project&, ControlledChange&, std::string&) {}, std::nullopt},
      {"recheck passes",
       [](const Project&, ControlledChange& c, std::string&) {
         c.recheck = [](const ControlledChange&) { return Status{}; };
       },
       std::nullopt},
      {"wrong token", [](const Project&, ControlledChange&, std::string& token) { token = "sha256:wrong"; },
       ErrorKind::confirmation_mismatch},
      {"precondition",
       [](const Project&, ControlledChange& c, std::string&) {
         c.preconditions.push_back(Json{{"id", "p"}, {"status", "failed"}});
       },
       ErrorKind::other},
      {"outside the root", [](const Project&, ControlledChange& c, std::string&) { c.writes[0].path = "../x.md"; },
       ErrorKind::path_outside_root},
      {"a FIFO at the target",
       [](const Project& p, ControlledChange&, std::string&) { ASSERT_EQ(::mkfifo((p.root / "x.md").c_str(), 0600), 0); },
       ErrorKind::target_not_regular},
      {"a directory at the lock",
       [](const Project& p, ControlledChange&, std::string&) { fs::create_directories(p.root / "docs/.vorn/.lock"); },
       ErrorKind::target_not_regular},
      {"rename onto a file",
       [](const Project& p, ControlledChange& c, std::string&) {
         p.put("a.md", "a\n");
         p.put("b.md", "b\n");
         c.rename = apply::Rename{"a.md", "b.md"};
       },
       ErrorKind::already_exists},
      {"recheck refuses",
       [&](const Project&, ControlledChange& c, std::string&) {
         // Holds secret_text by reference, which works because the text is declared before the
         // table and lives until the test ends.
         c.recheck = [&](const ControlledChange&) { return Status(err(ErrorKind::unlistable, secret_text)); };
       },
       ErrorKind::unlistable, true},
  };
  for (const auto& cs : cases) {
    Project p;
    auto c = p.change();
    c.writes.push_back({"x.md", "x\n"});
    std::string token;
    cs.setup(p, c, token);
    // Computed only after the setup has run, since files or paths altered there would make an
    // earlier token wrong and hide the failure under test.
    if (token.empty()) token = c.confirmation_token().value();
    const apply::Applied a = c.apply(token, "cli");
    EXPECT_EQ(a.applied(), !cs.kind) << cs.name;
    EXPECT_EQ(a.report["result"] == "applied", a.applied()) << cs.name << " " << a.report.dump();
    EXPECT_EQ(a.by_recheck, cs.by_recheck) << cs.name;
    if (!cs.kind) {
      EXPECT_EQ(p.get("x.md"), "x\n") << cs.name;
      continue;
    }
    ASSERT_TRUE(a.failure) << cs.name;
    EXPECT_EQ(a.failure->kind, *cs.kind) << cs.name << " " << a.failure->message;
    // When the recheck refuses, the caller gets the message as it was given, but the report holds
    // its masked form. In the other cases the two texts are equal.
    if (cs.by_recheck) {
      EXPECT_EQ(a.failure->message, secret_text);
      EXPECT_EQ(a.report["blockedReason"], secrets::mask_text(secret_text));
    } else {
      EXPECT_EQ(a.report["blockedReason"], a.failure->message) << cs.name;
    }
    EXPECT_EQ(a.report["writesPerformed"], false) << cs.name;
    // The audit log records none of these refusals; a line is written only for a change that goes
    // ahead.
    EXPECT_EQ(p.audit_lines(), 0u) << cs.name;
  }
}

TEST(Apply, ResultKeyOrder) {
  Project p;
  auto c = p.change();
  // Lists keys in iteration order, so a key that is moved fails the test just like one that is
  // added or dropped.
  auto keys = [](const Json& j) {
    std::vector<std::string> k;
    for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
    return k;
  };
  EXPECT_EQ(keys(c.apply(c.confirmation_token().value(), "cli").report),
            (std::vector<std::string>{"schema", "action", "result", "projectRoot", "changedPaths", "snapshotsBefore",
                                      "snapshotsAfter", "rollbackNote", "writesPerformed"}));
  // A token mismatch is the form that offers the expected token; the failure form below gives the
  // rollback note instead.
  EXPECT_EQ(keys(c.apply("x", "cli").report),
            (std::vector<std::string>{"schema", "action", "result", "blockedReason", "expectedConfirmationToken",
                                      "writesPerformed"}));
  EXPECT_EQ(keys(apply::write_failed(c, "m")),
            (std::vector<std::string>{"schema", "action", "result", "blockedReason", "writesPerformed", "rollbackNote"}));
  // Built directly, a write failure says that writes were performed. The reports of failures that
  // come before any file is replaced say false, as the staging and missing-source tests check.
  EXPECT_EQ(apply::write_failed(c, "m")["writesPerformed"], true);
  EXPECT_EQ(keys(c.to_proposal_json().value()),
            (std::vector<std::string>{"schema", "action", "mode", "projectRoot", "targetPaths", "preconditions",
                                      "operations", "unifiedDiff", "contentHash", "confirmationToken", "snapshot",
                                      "validationHandoff", "rollbackNote", "writesPerformed"}));
}

}  // namespace
