// The recorded change and the one write in place: no byte through a link or into a node
// that is not the root's own regular file, completion only from bytes that were checked,
// and an answer for every change that is not wholly there (also when its note is lost).
#include "core/journal.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "core/apply.hpp"
#include "core/hash.hpp"
#include "core/hooks/hooks.hpp"
#include "core/intake/stores/local_fs.hpp"
#include "core/intake/stores/local_journal.hpp"
#include "core/intake/submission.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"
#include "support/tree.hpp"

using namespace vorn;
namespace fs = std::filesystem;
namespace lfs = vorn::intake_stores_local_fs;

namespace {

const char* kSuggestion =
    R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"Make it faster","context":"ctx",)"
    R"("suggestion":{"generalizableMethod":"m"}})";

std::string sha(const std::string& s) { return hash::sha256_hex(s); }

// The files and links below `dir` with their bytes and targets.
vorn::test::Tree files_below(const fs::path& dir) { return vorn::test::files_in(vorn::test::tree_snapshot(dir)); }

enum class Node { hard_link, symlink, fifo, directory };
const char* name_of(Node n) {
  switch (n) {
    case Node::hard_link: return "hard link to an outside file";
    case Node::symlink: return "symbolic link to an outside file";
    case Node::fifo: return "FIFO";
    case Node::directory: return "directory";
  }
  return "";
}

// Puts `node` at `at`, leading (for the links) to `victim`.
void place(Node node, const fs::path& at, const fs::path& victim) {
  fs::create_directories(at.parent_path());
  switch (node) {
    case Node::hard_link: fs::create_hard_link(victim, at); break;
    case Node::symlink: fs::create_symlink(victim, at); break;
    case Node::fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
    case Node::directory: fs::create_directories(at); break;
  }
}

// A project with one Markdown file and, in the log, the line of a change of it that a
// killed writer left (a.md from "old a" to "new a", b.md created with "new b" when `two`).
struct Killed {
  vorn::test::TempDir tmp{"journal-test"};
  fs::path root = tmp.mkdir("proj");
  std::string line;
  void put(const std::string& rel, const std::string& content) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << content;
  }
  std::string get(const std::string& rel) const {
    struct stat st;
    if (::lstat((root / rel).c_str(), &st) != 0) return "<missing>";
    return vorn::test::slurp(root / rel);
  }
  static Json snap(const std::string& path, const std::optional<std::string>& bytes, const char* key) {
    Json r = Json::object();
    r["path"] = path;
    r["existed"] = bytes.has_value();
    r[key] = bytes ? Json(sha(*bytes)) : Json(nullptr);
    r["bytes"] = bytes ? Json(bytes->size()) : Json(nullptr);
    return r;
  }
  explicit Killed(bool two = false) {
    Json l = Json::object();
    l["schemaVersion"] = 1;
    l["timestamp"] = "epoch:1";
    l["actor"] = "cli";
    l["action"] = "workflow.test";
    l["projectRoot"] = root.string();
    l["confirmationToken"] = "sha256:t";
    l["changedPaths"] = Json::array({"a.md"});
    l["snapshotsBefore"] = Json::array({snap("a.md", "old a", "beforeSha256")});
    l["snapshotsAfter"] = Json::array({snap("a.md", "new a", "afterSha256")});
    if (two) {
      l["changedPaths"].push_back("b.md");
      l["snapshotsBefore"].push_back(snap("b.md", std::nullopt, "beforeSha256"));
      l["snapshotsAfter"].push_back(snap("b.md", "new b", "afterSha256"));
    }
    l["result"] = "applied";
    line = dump_compact(l);
    put("docs/.vorn/audit.jsonl", "{\"result\":\"applied\",\"note\":\"an earlier line\"}\n" + line + "\n");
    put("docs/.vorn/.lock", "");
    staged("a.md", "a.vorn-tmp-staged-4194303-1-1", "new a", "old a");
    if (two) staged("b.md", "b.vorn-tmp-staged-4194303-1-2", "new b", std::nullopt);
  }
  Json files = Json::array();
  void staged(const std::string& path, const std::string& temp, const std::string& bytes,
              const std::optional<std::string>& before) {
    put(temp, bytes);
    files.push_back(Json{{"path", path}, {"temp", temp}, {"sha256", sha(bytes)},
                         {"beforeSha256", before ? Json(sha(*before)) : Json(nullptr)}});
  }
  std::string note() const {
    Json n = Json::object();
    n["auditOffset"] = std::string("{\"result\":\"applied\",\"note\":\"an earlier line\"}\n").size();
    n["line"] = line;
    n["staged"] = files;
    return dump_compact(n);
  }
  void put_note(const std::string& text) const { put("docs/.vorn/.lock-note", text); }
  std::string log() const { return get("docs/.vorn/audit.jsonl"); }
  // The log's last line, parsed.
  Json last() const {
    std::string l = log();
    while (!l.empty() && l.back() == '\n') l.pop_back();
    auto j = parse_json(l.substr(l.rfind('\n') + 1));
    return j ? *j : Json();
  }
  std::vector<std::string> staged_left() const {
    std::vector<std::string> out;
    for (const auto& [rel, bytes] : files_below(root))
      if (rel.find(".vorn-tmp-staged-") != std::string::npos) out.push_back(rel);
    return out;
  }
};

}  // namespace

// Every write in place refuses a node that is not the root's own regular file (a hard
// link to a file elsewhere, a symbolic link, a FIFO, a directory) before a byte is
// written: the file outside keeps its bytes, the refusal names the path, and nothing is
// written in the root.
TEST(Journal, WritesInPlaceNeverReachThroughALinkOrANode) {
  using Op = std::function<std::optional<std::string>(const fs::path& root)>;
  auto apply_a = [](const fs::path& root) -> std::optional<std::string> {
    apply::ControlledChange c;
    c.action = "workflow.test";
    c.project_root = root;
    c.schema = "vorn-workflow-preview/v1";
    c.writes = {{"a.md", "new a"}};
    Json r = c.apply(c.confirmation_token().value(), "cli").report;
    return r.value("blockedReason", std::string("<applied>"));
  };
  auto submit = [](const fs::path& root) -> std::optional<std::string> {
    lfs::LocalFsIntakeStore store(root);
    auto r = vorn::intake_submission::submit(store, *parse_json(kSuggestion), {});
    return r ? std::string("<submitted>") : r.error();
  };
  struct Writer {
    const char* name;
    std::string rel;
    Op op;
    std::function<std::string(Node, const fs::path& root)> refusal;  // "" : the writer says nothing
  };
  auto not_regular = [](std::string rel) {
    return [rel](Node, const fs::path&) { return "blocked-with-reason(target-not-regular): " + rel; };
  };
  const std::vector<Writer> writers = {
      {"project lock", "docs/.vorn/.lock",
       [](const fs::path& root) -> std::optional<std::string> {
         auto l = journal::lock_project(root);
         return l ? std::string("<locked>") : journal::lock_refusal(l.failure()).message;
       },
       not_regular("docs/.vorn/.lock")},
      {"project note", "docs/.vorn/.lock-note", apply_a, not_regular("docs/.vorn/.lock-note")},
      {"project audit log", "docs/.vorn/audit.jsonl", apply_a, not_regular("docs/.vorn/audit.jsonl")},
      {"store lock", ".lock", submit, not_regular(".lock")},
      {"store note", ".lock-note", submit, not_regular(".lock-note")},
      {"store audit log", "audit.jsonl", submit,
       [](Node n, const fs::path&) {
         return std::string(n == Node::symlink ? "blocked-with-reason(path-outside-root)"
                                               : "blocked-with-reason(target-not-regular)") +
                ": audit.jsonl";
       }},
      {"store index", "index.jsonl", submit,
       [](Node n, const fs::path&) {
         return std::string(n == Node::symlink ? "blocked-with-reason(path-outside-root)"
                                               : "blocked-with-reason(target-not-regular)") +
                ": index.jsonl";
       }},
      {"friction inbox", "docs/research/Friction/inbox.jsonl",
       [](const fs::path& root) -> std::optional<std::string> {
         hooks::append_friction_inbox_line(root, Json{{"kind", "friction"}}, true);
         return std::nullopt;
       },
       [](Node, const fs::path&) { return std::string(); }},
  };
  for (const auto& w : writers) {
    for (Node node : {Node::hard_link, Node::symlink, Node::fifo, Node::directory}) {
      SCOPED_TRACE(std::string(w.name) + ", " + name_of(node));
      vorn::test::TempDir t{"journal-inplace"};
      const fs::path root = t.mkdir("root");
      const fs::path victim = t.write("outside/victim", "victim bytes\n");
      std::ofstream(root / "a.md") << "old a";
      if (w.rel != "docs/.vorn/.lock" && w.rel.rfind("docs/", 0) == 0) t.write("root/docs/.vorn/.lock", "");
      place(node, root / w.rel, victim);
      const auto before = files_below(root);

      const auto said = w.op(root);

      EXPECT_EQ(vorn::test::slurp(victim), "victim bytes\n");
      EXPECT_EQ(fs::hard_link_count(victim), node == Node::hard_link ? 2u : 1u);
      const std::string expected = w.refusal(node, root);
      if (!expected.empty()) {
        EXPECT_EQ(said.value_or(""), expected);
      }
      EXPECT_EQ(files_below(root), before);
    }
  }
}

// A completion puts at its target exactly the bytes it checked: while the staged file is
// swapped again and again with a decoy (other bytes, a hard link to a file outside that
// holds the recorded bytes, a symbolic link to it), the target ends up holding what it
// held or the recorded bytes in a file of its own, never the decoy's bytes or a link,
// and a change it did not complete is answered.
TEST(Journal, CompletionAdoptsOnlyTheBytesItChecked) {
  enum class Decoy { other_bytes, hard_link, symlink };
  for (Decoy decoy : {Decoy::other_bytes, Decoy::hard_link, Decoy::symlink}) {
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(std::to_string(static_cast<int>(decoy)) + "/" + std::to_string(round));
      Killed k;
      k.put("a.md", "old a");
      const fs::path victim = k.tmp.write("outside/victim", "new a");
      const fs::path staged = k.root / "a.vorn-tmp-staged-4194303-1-1";
      const fs::path other = k.root / "decoy";
      switch (decoy) {
        case Decoy::other_bytes: k.put("decoy", "decoy bytes"); break;
        case Decoy::hard_link: fs::create_hard_link(victim, other); break;
        case Decoy::symlink: fs::create_symlink(victim, other); break;
      }
      k.put_note(k.note());
      std::atomic<bool> stop{false};
      std::thread swapper([&] {
        while (!stop.load()) ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
      });
      auto lock = journal::lock_project(k.root);
      stop = true;
      swapper.join();
      ASSERT_TRUE(lock.ok()) << lock.error();

      struct stat st, vst;
      ASSERT_EQ(::lstat((k.root / "a.md").c_str(), &st), 0);
      ASSERT_EQ(::stat(victim.c_str(), &vst), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_NE(st.st_ino, vst.st_ino);
      EXPECT_EQ(vorn::test::slurp(victim), "new a");
      const std::string a = k.get("a.md");
      EXPECT_TRUE(a == "old a" || a == "new a") << a;
      EXPECT_EQ(k.last().value("result", ""), a == "new a" ? "applied" : "not-applied");
      EXPECT_FALSE(fs::exists(k.root / "docs/.vorn/.lock-note"));
    }
  }
}

// A note that cannot be read (cut, not UTF-8, over its cap, without what a note holds,
// or such a note of an earlier version in the lock file itself) is answered from the
// log's last line: the change that is not there is answered "not-applied", one that is
// there is not answered, and the staged files of the line's targets (only those) go.
TEST(Journal, UnusableNoteIsAnsweredFromTheLog) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& note)> text;
    bool in_lock_file;
  };
  const std::vector<Case> cases = {
      {"cut", [](const std::string& n) { return n.substr(0, n.size() / 2); }, false},
      {"not UTF-8", [](const std::string&) { return std::string("{\"auditOffset\":\xff\xfe}"); }, false},
      {"over its cap", [](const std::string& n) { return n + std::string((1u << 20) + 1, ' '); }, false},
      {"empty object", [](const std::string&) { return std::string("{}"); }, false},
      {"empty object in the lock file", [](const std::string&) { return std::string("{}"); }, true},
  };
  for (const auto& c : cases) {
    for (bool landed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (landed ? ", landed" : ", not landed"));
      Killed k;
      k.put("a.md", landed ? "new a" : "old a");
      k.put("z.vorn-tmp-staged-4194303-1-9", "another target's");
      const std::string note = c.text(k.note());
      if (c.in_lock_file)
        k.put("docs/.vorn/.lock", note);
      else
        k.put_note(note);
      const std::string log_before = k.log();

      auto lock = journal::lock_project(k.root);
      ASSERT_TRUE(lock.ok()) << lock.error();

      EXPECT_EQ(lock->noted().value(), "");
      EXPECT_EQ(k.get("docs/.vorn/.lock"), "");
      EXPECT_EQ(k.get("a.md"), landed ? "new a" : "old a");
      EXPECT_EQ(k.staged_left(), std::vector<std::string>{"z.vorn-tmp-staged-4194303-1-9"});
      if (landed) {
        EXPECT_EQ(k.log(), log_before);
        continue;
      }
      EXPECT_EQ(k.last().value("result", ""), "not-applied");
      EXPECT_EQ(k.last()["notAppliedPaths"], Json::array({"a.md"}));
      EXPECT_EQ(k.last()["confirmationToken"], "sha256:t");
    }
  }
}

// A change the next writer does not complete in whole is answered: a hand edit made
// after the kill is kept, and the answer says which paths do not hold their change
// ("partly-applied" when another does).
TEST(Journal, ChangeCompletedOnlyInPartSaysSo) {
  struct Case {
    const char* name;
    bool two;
    std::map<std::string, std::string> now;
    const char* result;
    std::vector<std::string> not_applied;
  };
  const std::vector<Case> cases = {
      {"the one file edited by hand", false, {{"a.md", "by hand"}}, "not-applied", {"a.md"}},
      {"the first of two edited by hand", true, {{"a.md", "by hand"}}, "not-applied", {"a.md", "b.md"}},
      {"the second of two made by hand", true, {{"a.md", "new a"}, {"b.md", "by hand"}}, "partly-applied", {"b.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Killed k(c.two);
    for (const auto& [rel, bytes] : c.now) k.put(rel, bytes);
    k.put_note(k.note());

    auto lock = journal::lock_project(k.root);
    ASSERT_TRUE(lock.ok()) << lock.error();

    for (const auto& [rel, bytes] : c.now) EXPECT_EQ(k.get(rel), bytes);
    EXPECT_EQ(k.last().value("result", ""), c.result);
    EXPECT_EQ(k.last()["notAppliedPaths"], Json(c.not_applied));
    EXPECT_TRUE(k.staged_left().empty());
    EXPECT_EQ(lock->noted().value(), "");
  }
}

// The intake store uses the same journal: a note of its own that cannot be read is
// answered from its log by its own answer line, and its staged record goes.
TEST(Journal, StoreNoteThatCannotBeReadIsAnswered) {
  vorn::test::TempDir t{"journal-store"};
  const fs::path root = t.mkdir("store");
  const std::string rel = "records/2026/01/INT-VORN-005.json";
  const std::string line =
      R"({"at":"2026-01-01T00:00:00.000Z","op":"submit","detail":{"intakeId":"INT-VORN-005","path":")" + rel + R"("}})";
  t.write("store/audit.jsonl", line + "\n");
  t.write("store/records/2026/01/INT-VORN-005.vorn-tmp-staged-4194303-1-1", "{}");
  t.write("store/.lock", "");
  t.write("store/.lock-note", "{\"auditOffset\":");
  lfs::LocalFsIntakeStore store(root);
  auto r = vorn::intake_submission::submit(store, *parse_json(kSuggestion), {});
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string log = vorn::test::slurp(root / "audit.jsonl");
  auto second = log.find('\n') + 1;
  auto answer = parse_json(log.substr(second, log.find('\n', second) - second));
  ASSERT_TRUE(answer.has_value()) << log;
  EXPECT_EQ((*answer)["op"], "notApplied");
  EXPECT_EQ((*answer)["detail"]["intakeId"], "INT-VORN-005");
  EXPECT_FALSE(fs::exists(root / "records/2026/01/INT-VORN-005.vorn-tmp-staged-4194303-1-1"));
  EXPECT_FALSE(fs::exists(root / ".lock-note"));
}

// A store's note that cannot be read belongs to the last line of a change of the store:
// the readers' lines after it (appended without the lock, here also more of them than the
// log is read back in at once, and one cut by where such a piece begins) are passed over,
// the submission is answered, its staged record goes, and its id is not handed out again.
TEST(Journal, StoreNoteIsAnsweredFromItsOwnLinePastReadersLines) {
  const std::string get_line = R"({"at":"2026-01-01T00:00:01.000Z","op":"get","detail":{"intakeId":"INT-VORN-001"}})";
  for (size_t readers : {size_t{0}, size_t{3}, size_t{20000}}) {
    SCOPED_TRACE(std::to_string(readers) + " readers' lines");
    vorn::test::TempDir t{"journal-store"};
    const fs::path root = t.mkdir("store");
    const std::string rel = "records/2026/01/INT-VORN-005.json";
    std::string log = R"({"at":"2026-01-01T00:00:00.000Z","op":"submit","detail":{"intakeId":"INT-VORN-005","path":")" +
                      rel + "\"}}\n";
    // A line long enough that a piece read back begins inside it.
    if (readers > 1000) log += R"({"at":"x","op":"list","detail":{"pad":")" + std::string(1000000, 'p') + "\"}}\n";
    for (size_t i = 0; i < readers; ++i) log += get_line + "\n";
    t.write("store/audit.jsonl", log);
    t.write("store/records/2026/01/INT-VORN-005.vorn-tmp-staged-4194303-1-1", "{}");
    t.write("store/.lock", "");
    t.write("store/.lock-note", "{}");
    lfs::LocalFsIntakeStore store(root);
    auto r = vorn::intake_submission::submit(store, *parse_json(kSuggestion), {});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["receipt"]["intakeId"], "INT-VORN-006");
    const std::string after = vorn::test::slurp(root / "audit.jsonl");
    ASSERT_EQ(after.compare(0, log.size(), log), 0);
    auto answer = parse_json(after.substr(log.size(), after.find('\n', log.size()) - log.size()));
    ASSERT_TRUE(answer.has_value()) << after.substr(log.size());
    EXPECT_EQ((*answer)["op"], "notApplied");
    EXPECT_EQ((*answer)["detail"]["intakeId"], "INT-VORN-005");
    EXPECT_FALSE(fs::exists(root / "records/2026/01/INT-VORN-005.vorn-tmp-staged-4194303-1-1"));
    EXPECT_FALSE(fs::exists(root / ".lock-note"));
  }
}

// A refused submission (an invalid payload) takes no lock and makes nothing.
TEST(Journal, RefusedSubmissionTakesNoLock) {
  vorn::test::TempDir t{"journal-store"};
  const fs::path root = t.mkdir("store");
  lfs::LocalFsIntakeStore store(root);
  auto r = vorn::intake_submission::submit(store, *parse_json(R"({"schemaVersion":1,"intakeKind":"nothing"})"), {});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(fs::exists(root / ".lock"));
  EXPECT_TRUE(files_below(root).empty());
}

TEST(Journal, ProjectLockIsExclusiveAcrossProcessesAndNestsInOne) {
  vorn::test::TempDir t{"journal-lock"};
  const fs::path root = t.path() / "root";
  auto first = journal::lock_project(root);
  ASSERT_TRUE(first.ok()) << first.error();
  auto nested = journal::lock_project(root);
  ASSERT_TRUE(nested.ok());  // the same process does not deadlock on itself
  struct stat st;
  ASSERT_EQ(::lstat((root / "docs/.vorn/.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another process cannot take it while it is held.
  int fd = ::open((root / "docs/.vorn/.lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  pid_t pid = ::fork();
  if (pid == 0) _exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  ::close(fd);
}

namespace {

// What one process of ConcurrentWritersAreNeverRefusedTheirOwnFiles does, `rounds` times:
// a submission to the store (its journal looked at before the lock, then recorded under
// it), a reader's audit line appended without the lock, a change of the project recorded
// in its journal, or the looks a writer makes at both journals before it takes a lock
// (many of them a round). Its exit status: 0 when every step went through, 2 when one was
// refused as a node that is not the journal's own regular file, 3 for any other failure;
// the first failure's text goes to `out`.
enum class Role { submit, read_line, project_change, look };
int run_role(Role role, const fs::path& store_root, const fs::path& project_root, int rounds, int out) {
  auto fail = [out](const Error& e) {
    const std::string text = e.message + "\n";
    (void)!::write(out, text.data(), text.size());
    return e.kind == ErrorKind::target_not_regular ? 2 : 3;
  };
  lfs::LocalFsIntakeStore store(store_root);
  for (int i = 0; i < rounds; ++i) {
    if (role == Role::submit) {
      auto r = vorn::intake_submission::submit(store, *parse_json(kSuggestion), {});
      if (!r) return fail(r.failure());
    } else if (role == Role::read_line) {
      if (auto s = store.append_audit("list", Json::object()); !s) return fail(s.failure());
    } else if (role == Role::look) {
      for (int k = 0; k < 200; ++k) {
        if (auto c = journal::check_files(project_root, journal::project()); !c) return fail(c.failure());
        if (auto c = vorn::intake_stores_local_journal::check_journal(store_root); !c) return fail(c.failure());
        if (auto c = lfs::check_audit_target(store_root); !c) return fail(c.failure());
        if (auto c = atomic_write::check_target(store_root, "index.jsonl", atomic_write::WriteUse::append); !c)
          return fail(c.failure());
      }
    } else {
      const std::string rel = "docs/w-" + std::to_string(::getpid()) + "-" + std::to_string(i) + ".md";
      if (auto c = journal::check_files(project_root, journal::project()); !c) return fail(c.failure());
      auto lock = journal::lock_project(project_root);
      if (!lock) return fail(lock.failure());
      auto staged = atomic_write::stage_beneath(project_root, rel, "# w\n");
      if (!staged) return fail(staged.failure());
      journal::Change change(*lock, Json{{"action", "workflow.test"}, {"changedPaths", Json::array({rel})}});
      change.add(rel, *staged, "# w\n", std::nullopt);
      auto reserved = journal::reserve_line(project_root, journal::kAuditRelPath, dump_compact(change.line()));
      if (!reserved) return fail(reserved.failure());
      if (auto s = change.record(std::move(*reserved)); !s) return fail(s.failure());
      if (auto s = atomic_write::commit(*staged); !s) return fail(s.failure());
      change.done();
    }
  }
  return 0;
}

}  // namespace

// Many processes write one store and one project at once, each journal starting from
// nothing: submissions whose journal is looked at while another holder writes or clears
// its note, readers whose audit lines create the log beside them, changes of the project.
// Where nobody put anything at the journal's files, no step is refused as a node that is
// not the journal's own regular file, and every submission is in the index.
TEST(Journal, ConcurrentWritersAreNeverRefusedTheirOwnFiles) {
  constexpr int kStores = 12, kRounds = 6;
  const std::vector<Role> roles = {Role::submit,    Role::submit,         Role::submit,         Role::submit,
                                   Role::read_line, Role::read_line,      Role::project_change, Role::project_change,
                                   Role::project_change, Role::project_change, Role::look,
                                   Role::look};
  int submitters = 0;
  for (Role r : roles) submitters += r == Role::submit;
  for (int n = 0; n < kStores; ++n) {
    SCOPED_TRACE("store " + std::to_string(n));
    vorn::test::TempDir t{"journal-many"};
    const fs::path store_root = t.path() / "store", project_root = t.path() / "proj";
    // Every other store and project has its logs already, so that what is looked at
    // while the processes run is the note and the index.
    if (n % 2 == 1) {
      t.write("store/audit.jsonl", "{\"op\":\"list\"}\n");
      t.write("proj/docs/.vorn/audit.jsonl", "{\"action\":\"workflow.test\"}\n");
    }
    int start[2], report[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(report), 0);
    std::vector<pid_t> pids;
    for (Role role : roles) {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::close(start[1]);
        ::close(report[0]);
        char c;
        (void)!::read(start[0], &c, 1);  // every process starts when the pipe closes
        _exit(run_role(role, store_root, project_root, kRounds, report[1]));
      }
      ASSERT_GT(pid, 0);
      pids.push_back(pid);
    }
    ::close(start[0]);
    ::close(report[1]);
    ::close(start[1]);
    int refused = 0, failed = 0;
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      refused += WEXITSTATUS(status) == 2;
      failed += WEXITSTATUS(status) == 3;
    }
    std::string why;
    char buf[4096];
    for (ssize_t got; (got = ::read(report[0], buf, sizeof buf)) > 0;) why.append(buf, static_cast<size_t>(got));
    ::close(report[0]);
    EXPECT_EQ(refused, 0) << why;
    EXPECT_EQ(failed, 0) << why;
    if (refused || failed) continue;
    std::string index = vorn::test::slurp(store_root / "index.jsonl");
    EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), submitters * kRounds);
    EXPECT_FALSE(fs::exists(store_root / ".lock-note"));
    EXPECT_FALSE(fs::exists(project_root / "docs/.vorn/.lock-note"));
  }
}
