// The hooks family against a hostile file system: `.env`, the preflight configuration and
// the friction files linked out of the project, FIFOs and devices where files are read,
// standard input past its cap, a root that does not exist, secrets in refusal texts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/timing.hpp"

namespace fs = std::filesystem;
using vorn::Json;
using vorn::e2e::run_vorn;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;

namespace {

const std::string kAllow = R"({"permission":"allow"})";
const std::string kInbox = "docs/research/Friction/inbox.jsonl";
const std::string kConfigRel = ".cursor/vorn-local-env-preflight.json";
const std::string kConfig =
    R"({"version":1,"sessionReminder":"r","shellPatterns":["make"],"variables":[{"name":"DATABASE_URL","kind":"postgres","exportToSessionEnv":true}]})";
const std::string kCredentials = "DATABASE_URL=postgres://zq-outside-secret-4471\n";
const std::string kLine =
    R"({"schemaVersion":1,"kind":"friction-merge","typeKey":"tool-gap","fingerprint":"f","summary":"s"})";

// `deadline`: the bound of a run that must not wait on what it reads (unset: the harness's).
RunResult run_in(const fs::path& cwd, std::vector<std::string> args, std::string input = "",
                 std::map<std::string, std::string> env = {},
                 std::optional<std::chrono::milliseconds> deadline = std::nullopt) {
  RunOptions o;
  o.cwd = cwd;
  o.stdin_text = std::move(input);
  o.env = std::move(env);
  o.unset_env = vorn::e2e::kHookHostVariables;
  o.unset_env.push_back("DATABASE_URL");
  o.deadline = deadline;
  return run_vorn(args, o);
}


// Lets a writer blocked on opening `fifo` go on after `after` (scaled), and says whether
// it had to: the FIFO then has a reader until the run has ended. A hook that waits on the
// FIFO is then seen to fail instead of hanging the suite.
class FifoWatchdog {
 public:
  FifoWatchdog(fs::path fifo, std::chrono::seconds after) : fifo_(std::move(fifo)) {
    thread_ = std::thread([this, after] {
      if (vorn::test::eventually([this] { return done_.load(); }, after)) return;
      fired_ = true;
      int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
      while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (fd >= 0) ::close(fd);
    });
  }
  bool stop() {
    done_ = true;
    thread_.join();
    return fired_;
  }

 private:
  fs::path fifo_;
  std::atomic<bool> done_{false}, fired_{false};
  std::thread thread_;
};

}  // namespace

// A `.env` or configuration linked out of the project is absent for the session-start
// and before-shell answers: the answer is the one without the file, and no outside value
// is exported.
TEST(HostilePathsE2e, HookIgnoresProjectFilesLinkedOutside) {
  TempDir project, elsewhere;
  elsewhere.write("credentials", kCredentials);
  elsewhere.write("config.json", kConfig);
  project.write(kConfigRel, kConfig);
  RunResult without = run_in(project.path(), {"hook", "sessionStart"});
  ASSERT_EQ(without.status, 0);
  ASSERT_EQ(without.out,
            R"~({"additional_context":"r\nVORN local-env preflight (presence-only):\n- DATABASE_URL: missing (source=missing; value redacted)"})~"
            "\n");
  // With the same file in the project, the value would be exported and the shell told.
  TempDir own;
  own.write(kConfigRel, kConfig);
  own.write(".env", kCredentials);
  EXPECT_NE(run_in(own.path(), {"hook", "sessionStart"}).out.find("zq-outside"), std::string::npos);
  EXPECT_NE(run_in(own.path(), {"hook", "beforeShellExecution"}, R"({"command":"make"})").out, kAllow + "\n");

  struct Case {
    const char* name;
    const char* link;    // project path made a link
    std::string target;  // what it points to
    std::string answer;  // the session-start answer
  } cases[] = {
      {"absolute link", ".env", (elsewhere.path() / "credentials").string(), without.out},
      {"relative link", ".env", "../" + elsewhere.path().filename().string() + "/credentials", without.out},
      {"config linked out", kConfigRel.c_str(), (elsewhere.path() / "config.json").string(), "{}\n"},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write(kConfigRel, kConfig);
    fs::remove(d.path() / c.link);
    // Both temporary directories sit side by side, so "../{name}" leads from one to the other.
    fs::create_symlink(c.target, d.path() / c.link);
    RunResult s = run_in(d.path(), {"hook", "sessionStart"}, "", {}, vorn::test::scaled(std::chrono::seconds(30)));
    EXPECT_EQ(s.status, 0) << c.name;
    EXPECT_EQ(s.out, c.answer) << c.name;
    EXPECT_EQ(s.out.find("zq-outside"), std::string::npos) << c.name;
    RunResult b = run_in(d.path(), {"hook", "beforeShellExecution"}, R"({"command":"make"})");
    EXPECT_EQ(b.out, kAllow + "\n") << c.name;
  }
  EXPECT_EQ(elsewhere.read("credentials"), kCredentials);

  // A link that stays inside the project still counts.
  project.write("local/dotenv", "DATABASE_URL=postgres://inside\n");
  fs::create_symlink("local/dotenv", project.path() / ".env");
  RunResult inside = run_in(project.path(), {"hook", "sessionStart"});
  EXPECT_EQ(Json::parse(inside.out)["env"], Json::parse(R"({"DATABASE_URL":"postgres://inside"})"));
}

TEST(HostilePathsE2e, EnvPreflightReportsOutsideFilesAsMissing) {
  TempDir d, elsewhere;
  elsewhere.write("credentials", kCredentials);
  elsewhere.write("config.json", kConfig);
  d.write(kConfigRel, kConfig);
  fs::create_symlink(elsewhere.path() / "credentials", d.path() / ".env");
  RunResult r = run_in(d.path(), {"env", "preflight"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("zq-outside"), std::string::npos);
  Json j = Json::parse(r.out);
  EXPECT_EQ(j["variables"][0]["source"], "missing");
  EXPECT_EQ(j["missingFiles"], Json::parse(R"([{"path":".env","reason":"outside-project"}])"));

  fs::remove(d.path() / kConfigRel);
  fs::create_symlink(elsewhere.path() / "config.json", d.path() / kConfigRel);
  RunResult c = run_in(d.path(), {"env", "preflight"});
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out, R"~({
  "report": "local-env-preflight",
  "mode": "read-only",
  "configPresent": false,
  "configPath": ".cursor/vorn-local-env-preflight.json",
  "note": "no project opt-in config; preflight is a no-op (see reference/local-env-preflight.md)",
  "missingFiles": [
    {
      "path": ".cursor/vorn-local-env-preflight.json",
      "reason": "outside-project"
    }
  ]
}
)~");
  // Without links the report has no such key.
  TempDir plain;
  plain.write(kConfigRel, kConfig);
  EXPECT_FALSE(Json::parse(run_in(plain.path(), {"env", "preflight"}).out).contains("missingFiles"));
}

// The hook's observation line never lands outside its root: not through a link at the
// inbox, not through a linked folder; a FIFO at the inbox is passed by, never waited on.
TEST(HostilePathsE2e, HookInboxAppendStaysInsideAndNeverBlocks) {
  {
    TempDir plugin, elsewhere;
    elsewhere.write("target.jsonl", "outside\n");
    fs::create_directories(plugin.path() / "docs/research/Friction");
    fs::create_symlink(elsewhere.path() / "target.jsonl", plugin.path() / kInbox);
    RunResult r = run_in(plugin.path(), {"hook", "beforeMCPExecution"}, R"({"tool_name":"x"})");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kAllow);
    EXPECT_EQ(elsewhere.read("target.jsonl"), "outside\n");
    EXPECT_TRUE(fs::is_symlink(plugin.path() / kInbox));
  }
  {
    TempDir plugin, elsewhere;
    fs::create_directories(plugin.path() / "docs/research");
    fs::create_directories(elsewhere.path() / "Friction");
    fs::create_symlink(elsewhere.path() / "Friction", plugin.path() / "docs/research/Friction");
    RunResult r = run_in(plugin.path(), {"hook", "afterMCPExecution"}, R"({"tool_name":"x"})");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{}");
    EXPECT_TRUE(fs::is_empty(elsewhere.path() / "Friction"));
  }
  {
    TempDir plugin;
    fs::create_directories(plugin.path() / "docs/research/Friction");
    ASSERT_EQ(::mkfifo((plugin.path() / kInbox).c_str(), 0600), 0);
    FifoWatchdog watchdog(plugin.path() / kInbox, std::chrono::seconds(20));
    RunResult r = run_in(plugin.path(), {"hook", "beforeMCPExecution"}, R"({"tool_name":"x"})");
    EXPECT_FALSE(watchdog.stop()) << "the hook waited on the FIFO";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kAllow);
    struct stat st;
    ASSERT_EQ(::lstat((plugin.path() / kInbox).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
}

// Past 16 MiB the event counts as empty: the default answer, at once.
TEST(HostilePathsE2e, HookInputPastItsCapIsAnEmptyEvent) {
  TempDir d;
  const std::string head = R"({"file_path":"docs/.vorn/steps/S-VORN-0001-x.json","pad":")";
  auto event_of = [&](size_t total) { return head + std::string(total - head.size() - 2, 'x') + "\"}"; };
  RunResult under = run_in(d.path(), {"hook", "beforeReadFile"}, event_of(size_t{16} << 20));
  EXPECT_EQ(under.status, 0);
  EXPECT_NE(under.out, kAllow);  // read in full: the read advice
  RunResult over = run_in(d.path(), {"hook", "beforeReadFile"}, event_of((size_t{16} << 20) + 1), {},
                          vorn::test::scaled(std::chrono::seconds(30)));
  EXPECT_EQ(over.status, 0);
  EXPECT_EQ(over.out, kAllow);
  // The observation of an oversized call names no tool.
  RunResult mcp = run_in(d.path(), {"hook", "beforeMCPExecution"},
                         R"({"tool_name":"big","pad":")" + std::string((size_t{17} << 20), 'y') + "\"}");
  EXPECT_EQ(mcp.out, kAllow);
  EXPECT_NE(d.read(kInbox).find(R"("fingerprint":"mcp|before|unknown")"), std::string::npos) << d.read(kInbox);
}

// Friction files linked out of the project are refused at the dry run: no outside line
// shows in a diff or reaches a ledger, and nothing outside changes.
TEST(HostilePathsE2e, FrictionCommandsRefuseFilesLinkedOutside) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* link;  // the project path that links out
    bool dir;          // the link names a folder
    std::string refused;
  } cases[] = {
      {"merge, inbox", {"friction", "merge"}, "docs/research/Friction/inbox.jsonl", false, kInbox},
      {"merge --consume, inbox", {"friction", "merge", "--consume"}, "docs/research/Friction/inbox.jsonl", false,
       kInbox},
      {"merge, folder", {"friction", "merge"}, "docs/research/Friction", true, kInbox},
      {"merge, ledger", {"friction", "merge"}, "docs/research/Friction/fr-tool-gap.md", false,
       "docs/research/Friction/fr-tool-gap.md"},
      {"append, inbox", {"friction", "append", "--packet", "p.json"}, "docs/research/Friction/inbox.jsonl", false,
       kInbox},
      {"append, folder", {"friction", "append", "--packet", "p.json"}, "docs/research/Friction", true, kInbox},
  };
  for (const auto& c : cases) {
    TempDir d, elsewhere;
    d.write("p.json", R"({"packetVersion":1,"typeKey":"t","fingerprint":"f"})");
    const std::string outside_text = kLine + "\n";
    elsewhere.write("file", outside_text);
    elsewhere.write("Friction/inbox.jsonl", outside_text);
    fs::create_directories((d.path() / c.link).parent_path());
    if (std::string(c.link).find("fr-") != std::string::npos) d.write(kInbox, kLine + "\n");
    fs::create_symlink(c.dir ? elsewhere.path() / "Friction" : elsewhere.path() / "file", d.path() / c.link);
    RunResult r = run_in(d.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "blocked-with-reason(path-outside-root): " + c.refused + "\n") << c.name;
    EXPECT_EQ(elsewhere.read("file"), outside_text) << c.name;
    EXPECT_EQ(elsewhere.read("Friction/inbox.jsonl"), outside_text) << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path() / "Friction"), fs::directory_iterator()), 1)
        << c.name;
  }
}

TEST(HostilePathsE2e, PacketMustBeARegularFileOfBoundedSize) {
  TempDir d;
  ASSERT_EQ(::mkfifo((d.path() / "fifo.json").c_str(), 0600), 0);
  fs::create_directories(d.path() / "dir.json");
  {
    // Sparse: one byte past the input cap costs no disk.
    int fd = ::open((d.path() / "big.json").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t{64} << 20) + 1), 0);
    ::close(fd);
  }
  d.write("latin1.json", "caf\xe9");
  // Every refusal keeps the family's code first, the reason after it.
  struct Case {
    std::string packet;
    std::string err;
  } cases[] = {
      {"/dev/zero", "blocked-with-reason(packet-unreadable): /dev/zero: not a regular file"},
      {"fifo.json", "blocked-with-reason(packet-unreadable): fifo.json: not a regular file"},
      {"dir.json", "blocked-with-reason(packet-unreadable): dir.json: not a regular file"},
      {"big.json", "blocked-with-reason(packet-unreadable): input too large: big.json"},
      {"missing.json", "blocked-with-reason(packet-unreadable): No such file or directory"},
      {"latin1.json", "blocked-with-reason(packet-unreadable): stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    FifoWatchdog watchdog(d.path() / "fifo.json", std::chrono::seconds(20));
    RunResult r = run_in(d.path(), {"friction", "append", "--packet", c.packet, "--apply", "--confirm", "x"});
    EXPECT_FALSE(watchdog.stop()) << c.packet;
    EXPECT_EQ(r.status, 1) << c.packet;
    EXPECT_EQ(r.out, "") << c.packet;
    EXPECT_EQ(r.err, c.err + "\n") << c.packet;
  }
  EXPECT_FALSE(fs::exists(d.path() / "docs"));
}

// A mistyped root is an error, never a new project: nothing is created.
TEST(HostilePathsE2e, RootThatDoesNotExist) {
  TempDir d;
  d.write("p.json", R"({"packetVersion":1,"typeKey":"t","fingerprint":"f"})");
  d.write("plain", "a file, not a directory");
  const std::string typo = (d.path() / "typo").string();
  const std::string plain = (d.path() / "plain").string();
  std::vector<std::vector<std::string>> commands = {
      {"friction", "append", "--packet", "p.json", "--apply", "--confirm", "x", "--root", typo},
      {"friction", "append", "--packet", "p.json", "--root", typo},
      {"friction", "merge", "--consume", "--apply", "--confirm", "x", "--root", typo},
      {"friction", "report", "--root", typo},
      {"env", "preflight", "--root", typo},
      {"friction", "append", "--packet", "p.json", "--root", plain},
      {"env", "preflight", "--root", plain},
  };
  for (const auto& args : commands) {
    RunResult r = run_in(d.path(), args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, "root not found: " + args.back() + "\n") << args[1];
  }
  RunResult rel = run_in(d.path(), {"friction", "report", "--root", "typo/sub"});
  EXPECT_EQ(rel.err, "root not found: typo/sub\n");
  EXPECT_FALSE(fs::exists(typo));
  EXPECT_EQ(d.read("plain"), "a file, not a directory");
}

// Refusal texts quote keys and names; a secret among them is masked.
TEST(HostilePathsE2e, RefusalsQuoteNoSecret) {
  TempDir d;
  struct Case {
    std::vector<std::string> args;
    std::string packet;  // written to p.json
    std::string inbox;   // written to the inbox
    std::string secret;
  } cases[] = {
      {{"friction", "append", "--packet", "p.json"},
       R"({"packetVersion":1,"typeKey":"t","fingerprint":"f","password=zqhunter2":"x"})", "", "zqhunter2"},
      {{"friction", "merge"}, "", R"({"typeKey":"t","fingerprint":"f","summary":"s","password=zqletmein":1})" "\n",
       "zqletmein"},
      {{"hook", "ghp_zq0123456789abcdefghijklmnopqrstuvwxyz"}, "", "", "ghp_zq0123456789"},
  };
  for (const auto& c : cases) {
    d.write("p.json", c.packet);
    d.write(kInbox, c.inbox);
    RunResult r = run_in(d.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_NE(r.err, "") << c.args[1];
    EXPECT_EQ((r.out + r.err).find(c.secret), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("***"), std::string::npos) << r.err;
  }
}
