// No secret in any output: the commands that quote a key, a value, a URL or a file of the
// user's, run as a user would, each with secrets in every place they may stand; no piece
// of six characters of any of them may show on standard output or error, nor in the
// files the commands write.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/no_secret.hpp"

namespace fs = std::filesystem;
using vorn::Json;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
using vorn::test::expect_no_secret;

namespace {

// The six private-key forms, each with a body of its own.
struct KeyForm {
  std::string text, body;
};
std::vector<KeyForm> key_forms() {
  std::vector<KeyForm> out;
  int n = 0;
  for (const char* algo : {"RSA ", "EC ", "DSA ", "OPENSSH ", "ENCRYPTED ", ""}) {
    std::string body = "MIIEq" + std::to_string(n++) + "ZxKv8Rw3TbNq7LpYd2Hs";
    out.push_back({std::string("-----BEGIN ") + algo + "PRIVATE KEY-----\n" + body + "\n-----END " + algo +
                       "PRIVATE KEY-----",
                   body});
  }
  return out;
}

const std::string kAssignmentSecret = "Zq7Hx9Lm2KpW";

std::string json_str(const std::string& s) { return Json(s).dump(); }

// Every line of `text` as a TOML comment.
std::string commented(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    out += "# " + text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos) + "\n";
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

RunOptions in(const TempDir& d) {
  RunOptions o;
  o.cwd = d.path();
  o.env = {{"HOME", d.path().string()}, {"VORN_INTAKE_STORE", "local"},
           {"VORN_INTAKE_DATA_DIR", (d.path() / "intake").string()}};
  o.unset_env = {"VORN_INTAKE_DATABASE_URL", "VORN_PLUGIN_ROOT", "CURSOR_PROJECT_DIR", "CLAUDE_PROJECT_DIR",
                 "VORN_HOOK_FRICTION_APPEND", "VORN_MCP_URL", "VORNCTL_CONFIG_ROOT", "CODEX_HOME", "XDG_CONFIG_HOME"};
  return o;
}

// Everything a run shows and every file under the directory but the test's own `input`.
std::string shown_and_written(const RunResult& r, const TempDir& d, const std::string& input) {
  std::string all = r.out + "\n" + r.err;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(d.path(), ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), d.path()).string();
    if (it->is_regular_file() && rel != input) all += "\n" + d.read(rel);
  }
  return all;
}

int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

}  // namespace

// A key holding a private key, or an assignment with its value, in every place a key may
// stand, through every command that refuses or reports it.
TEST(NoSecretE2e, KeysInPayloadsPacketsAndInboxLines) {
  struct Key {
    std::string key;
    std::vector<std::string> secrets;
  };
  std::vector<Key> keys;
  for (const auto& f : key_forms()) keys.push_back({f.text, {f.body}});
  keys.push_back({"password=" + kAssignmentSecret, {kAssignmentSecret}});
  const std::string base = R"("schemaVersion":1,"intakeKind":"suggestion","summary":"s","context":"c")";
  int cases = 0;
  for (const auto& k : keys) {
    const std::string key = json_str(k.key);
    struct Run {
      std::vector<std::string> args;
      std::string stdin_text, file = {}, file_text = {};
    };
    const std::vector<Run> runs = {
        {{"intake", "submit", "--stdin"}, "{" + base + "," + key + ":1,\"suggestion\":{\"generalizableMethod\":\"m\"}}"},
        {{"intake", "submit", "--stdin"}, "{" + base + ",\"suggestion\":{\"generalizableMethod\":\"m\"," + key + ":1}}"},
        {{"intake", "submit", "--stdin"}, "{" + base + ",\"suggestion\":{\"generalizableMethod\":\"m\"}," + key + ":\"v\"}"},
        {{"intake", "validate", "--stdin"}, "{" + base + "," + key + ":1,\"suggestion\":{\"generalizableMethod\":\"m\"}}"},
        {{"intake", "validate", "--stdin"}, "{" + base + ",\"suggestion\":{" + key + ":[1]}}"},
        {{"friction", "append", "--packet", "p.json"}, "", "p.json",
         R"({"packetVersion":1,"typeKey":"t","fingerprint":"f",)" + key + ":\"x\"}"},
        {{"friction", "append", "--packet", "p.json"}, "", "p.json",
         "{" + key + R"(:{"a":1},"packetVersion":1,"typeKey":"t","fingerprint":"f"})"},
        {{"friction", "merge"}, "", "docs/research/Friction/inbox.jsonl",
         R"({"typeKey":"t","fingerprint":"f","summary":"s",)" + key + ":1}\n"},
        {{"friction", "report"}, "", "docs/research/Friction/inbox.jsonl",
         "{\"typeKey\":" + key + ",\"fingerprint\":" + key + ",\"status\":" + key + "}\n"},
    };
    for (const auto& run : runs) {
      TempDir d;
      if (!run.file.empty()) d.write(run.file, run.file_text);
      RunOptions o = in(d);
      o.stdin_text = run.stdin_text;
      RunResult r = run_vorn(run.args, o);
      // An intake command refuses the payload and stores nothing; the friction commands
      // refuse it or leave the unknown member out of what they write.
      if (run.args[0] == "intake") {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_FALSE(fs::exists(d.path() / "intake/index.jsonl"));
      }
      expect_no_secret(shown_and_written(r, d, run.file), k.secrets,
                       vorn::e2e::command_text(run.args) + " on " + run.stdin_text + run.file_text);
      ++cases;
    }
  }
  EXPECT_EQ(cases, 63);
}

// Five token formats as the tool name of an MCP call and in the path of a skill read: no
// line of the inbox holds one, and neither does `friction report`.
TEST(NoSecretE2e, HookLinesAndTheFrictionReport) {
  const std::vector<std::string> tokens = {"sk-abc123def456ghi789jkl012mno345", "ghp_Zq0123456789abcdefghijKLMNOPQRSTuv",
                                           "xoxb-1234567890-abcdefghijKLMN", "AKIAZQ7XWV3KPL9M2N4B",
                                           "password=" + kAssignmentSecret};
  std::vector<std::string> secrets;
  for (const auto& t : tokens) secrets.push_back(t.rfind("password=", 0) == 0 ? kAssignmentSecret : t);
  TempDir d;
  RunOptions o = in(d);
  int lines = 0;
  for (const auto& t : tokens) {
    for (const char* event : {"beforeMCPExecution", "afterMCPExecution"}) {
      for (const char* key : {"tool_name", "toolName", "name"}) {
        o.stdin_text = "{" + json_str(key) + ":" + json_str(t) + "}";
        RunResult r = run_vorn({"hook", event, "--plugin-root", d.path().string()}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_no_secret(r.out + r.err, secrets, std::string(event) + " " + t);
        ++lines;
      }
    }
    o.stdin_text = R"({"tool_name":"Read","tool_input":{"file_path":)" + json_str("/p/skills/" + t + "/SKILL.md") + "}}";
    RunResult r = run_vorn({"hook", "postToolUse", "--plugin-root", d.path().string()}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    ++lines;
  }
  std::string inbox = d.read("docs/research/Friction/inbox.jsonl");
  EXPECT_EQ(std::count(inbox.begin(), inbox.end(), '\n'), lines);
  expect_no_secret(inbox, secrets, "the inbox");
  EXPECT_NE(inbox.find("skill=***"), std::string::npos) << inbox;
  RunResult report = run_vorn({"friction", "report", "--root", d.path().string()}, in(d));
  EXPECT_EQ(report.status, 0) << report.err;
  expect_no_secret(report.out + report.err, secrets, "friction report");
  // The merge takes every line: none holds a secret, so none is refused.
  RunResult merge = run_vorn({"friction", "merge", "--root", d.path().string()}, in(d));
  EXPECT_EQ(merge.status, 0) << merge.err;
  expect_no_secret(merge.out + merge.err, secrets, "friction merge");
}

// The probe's report, in JSON and as text, over every shape a URL may carry a secret in.
TEST(NoSecretE2e, DoctorOverSixteenUrlShapes) {
  const std::string hp = "127.0.0.1:" + std::to_string(closed_port());
  const std::string pw = "Pw9xQz7LkM", tok = "Tk4rWq8ZnB", aws = "AKIAZQ7XWV3KPL9M2N4B",
                    sk = "sk-proj-Zq0123456789abcdefghij", gh = "ghp_Zq0123456789abcdefghijKLMNOPQRSTuv";
  const std::vector<std::string> urls = {
      "https://bob:" + pw + "@" + hp + "/mcp",
      "https://bob:p@" + pw + "@" + hp + "/mcp",
      "https://bob%3A" + pw + "@" + hp + "/mcp",
      "https://" + gh + "@" + hp + "/mcp",
      "bob:" + pw + "@" + hp + "/mcp",
      "http://" + hp + "/mcp?token=" + tok,
      "http://" + hp + "/mcp?%74oken=" + tok,
      "http://" + hp + "/mcp?page=2&X-Api-Key=" + tok,
      "http://" + hp + "/mcp#access_token=" + tok,
      "http://" + hp + "/mcp?x=1#frag?id_token=" + tok,
      "http://" + hp + "/mcp;password=" + pw,
      "http://" + hp + "/mcp?a=1;sessionToken=" + tok,
      "http://" + hp + "/" + aws + "/mcp",
      "http://" + hp + "/mcp?x=" + sk,
      "http://" + hp + "/mcp?x=%67hp_Zq0123456789abcdefghijKLMNOPQRSTuv",
      "https://bob:" + pw + "@" + hp + "/mcp?password=" + tok + "#" + aws,
  };
  ASSERT_EQ(urls.size(), 16u);
  const std::vector<std::string> secrets = {pw, tok, aws, sk, gh, "Zq0123456789abcdefghijKLMNOPQRSTuv"};
  for (const auto& url : urls) {
    TempDir d;
    for (bool json : {true, false}) {
      for (bool by_env : {true, false}) {
        RunOptions o = in(d);
        std::vector<std::string> args = {"doctor"};
        if (json) args.push_back("--json");
        if (by_env) o.env["VORN_MCP_URL"] = url;
        else args.push_back("--endpoint=" + url);
        RunResult r = run_vorn(args, o);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_no_secret(r.out + r.err, secrets, vorn::e2e::command_text(args) + " " + url);
        if (json) {
          EXPECT_NE(r.out.find("***"), std::string::npos) << url << "\n" << r.out;
        }
      }
    }
  }
  // A URL without a secret comes back unchanged.
  TempDir d;
  RunOptions o = in(d);
  const std::string plain = "http://" + hp + "/mcp?page=2&tokenizer=bpe#section-1";
  RunResult r = run_vorn({"doctor", "--json", "--endpoint=" + plain}, o);
  EXPECT_NE(r.out.find("\"endpoint\": " + json_str(plain)), std::string::npos) << r.out;
}

// Another server's URL, the vorn entry's own URL and a commented key in every host's file:
// the previews of setup and remove, as text and JSON, show none of them.
TEST(NoSecretE2e, SetupAndRemoveDiffsOfEveryHost) {
  const std::string pw = "Pw9xQz7LkM", tok = "Tk4rWq8ZnB", own = "Ow5nPw8Rt2";
  const std::string other = "https://u:" + pw + "@h/x?token=" + tok;
  const auto key = key_forms()[0];
  struct Host {
    const char* flag;
    std::string rel;  // under HOME
    std::string text;
  };
  const std::vector<Host> hosts = {
      {"--cursor", ".cursor/mcp.json", R"({"mcpServers":{"other":{"url":)" + json_str(other) + "}}}\n"},
      {"--windsurf", ".codeium/windsurf/mcp_config.json", R"({"mcpServers":{"other":{"serverUrl":)" + json_str(other) + "}}}\n"},
      {"--vscode", ".config/Code/User/mcp.json", R"({"servers":{"other":{"type":"http","url":)" + json_str(other) + "}}}\n"},
      {"--codex", ".codex/config.toml",
       commented(key.text) + "[mcp_servers.other]\nurl = " + json_str(other) + "\n"},
      {"--claude-code", "", ""},
  };
  const std::vector<std::string> secrets = {pw, tok, own, key.body};
  for (const auto& h : hosts) {
    TempDir d;
    if (!h.rel.empty()) d.write(h.rel, h.text);
    for (bool json : {false, true}) {
      RunOptions o = in(d);
      o.env["VORN_MCP_URL"] = "https://me:" + own + "@mcp.example.test/mcp?token=" + own;
      std::vector<std::string> setup = {"setup", h.flag};
      if (json) setup.push_back("--json");
      RunResult r = run_vorn(setup, o);
      EXPECT_EQ(r.status, 0) << h.flag << r.err;
      expect_no_secret(r.out + r.err, secrets, vorn::e2e::command_text(setup));
      setup.push_back("--apply");
      r = run_vorn(setup, o);
      EXPECT_EQ(r.status, 0) << h.flag << r.err;
      expect_no_secret(r.out + r.err, secrets, vorn::e2e::command_text(setup));
      std::vector<std::string> remove = {"remove", h.flag};
      if (json) remove.push_back("--json");
      r = run_vorn(remove, o);
      EXPECT_EQ(r.status, 0) << h.flag << r.err;
      expect_no_secret(r.out + r.err, secrets, vorn::e2e::command_text(remove));
    }
  }
}
