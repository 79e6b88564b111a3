// No secret in any output: the commands that quote a key, a value, a URL or a file of the
// user's, run as a user would, each with secrets in every place they may stand; no piece
// of six characters of any of them may show on standard output or error, nor in the
// files the commands write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/loopback.hpp"
#include "support/no_secret.hpp"
#include "support/secret_forms.hpp"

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
  const std::string hp = "127.0.0.1:" + std::to_string(vorn::test::closed_port());
  const std::string pw = "Pw9xQz7LkM", tok = "Tk4rWq8ZnB", aws = "AKIAZQ7XWV3KPL9M2N4B",
                    sk = "sk-Zq0123456789abcdefghij", gh = "ghp_Zq0123456789abcdefghijKLMNOPQRSTuv";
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

// ---- every common form through every place that quotes it -------------------------------

namespace {

using vorn::test::common_forms;
using vorn::test::Form;
using vorn::test::kNearMisses;
using vorn::test::url_forms;

// The forms and the near misses together: a near miss must come back as it was given.
struct Given {
  std::string text;
  std::vector<std::string> secrets;  // empty: a near miss
};
std::vector<Given> all_given() {
  std::vector<Given> out;
  for (const auto& f : common_forms()) out.push_back({f.text, {f.secret}});
  for (const char* n : kNearMisses) out.push_back({n, {}});
  return out;
}

// The JSON text of `s` as the commands print it inside a JSON string (without its quotes).
std::string in_json(const std::string& s) {
  std::string d = Json(s).dump();
  return d.substr(1, d.size() - 2);
}

void expect_shown(const std::string& all, const Given& g, const std::string& what, bool near_miss_shown = true) {
  if (g.secrets.empty()) {
    if (near_miss_shown) {
      EXPECT_TRUE(all.find(g.text) != std::string::npos || all.find(in_json(g.text)) != std::string::npos)
          << what << ": the near miss " << g.text << " does not show unchanged in:\n" << all;
    }
    return;
  }
  expect_no_secret(all, g.secrets, what + " on " + g.text);
}

const std::string kBase = R"("schemaVersion":1,"intakeKind":"suggestion","context":"c")";

}  // namespace

// A secret in a payload's value and key: submit refuses it (and stores nothing), validate
// reports it; neither shows it. A near miss is stored as given and shows unchanged.
TEST(NoSecretE2e, EveryFormThroughIntakeSubmitAndValidate) {
  for (const auto& g : all_given()) {
    const std::string text = json_str(g.text);
    {
      TempDir d;
      RunOptions o = in(d);
      o.stdin_text = "{" + kBase + ",\"summary\":" + text + ",\"suggestion\":{\"generalizableMethod\":\"m\"}}";
      RunResult r = run_vorn({"intake", "submit", "--stdin"}, o);
      if (g.secrets.empty()) {
        EXPECT_EQ(r.status, 0) << g.text << r.err;
        RunResult got = run_vorn({"intake", "list", "--json"}, in(d));
        expect_shown(got.out, g, "intake list");
        RunResult exported = run_vorn({"intake", "export", "--json"}, in(d));
        expect_shown(exported.out + exported.err, g, "intake export", false);
      } else {
        EXPECT_EQ(r.status, 1) << g.text << r.out;
        EXPECT_FALSE(fs::exists(d.path() / "intake/index.jsonl")) << g.text;
      }
      expect_shown(shown_and_written(r, d, ""), g, "intake submit (value)", false);
    }
    for (const char* cmd : {"submit", "validate"}) {
      TempDir d;
      RunOptions o = in(d);
      o.stdin_text = "{" + kBase + ",\"summary\":\"s\"," + text + ":1,\"suggestion\":{\"generalizableMethod\":\"m\"}}";
      RunResult r = run_vorn({"intake", cmd, "--stdin"}, o);
      if (!g.secrets.empty()) {
        EXPECT_NE(r.status, 0) << cmd << " " << g.text;
      }
      expect_shown(shown_and_written(r, d, ""), g, std::string("intake ") + cmd + " (key)", false);
    }
  }
}

// A packet, an inbox line and the files of the friction folder: append, merge and report
// show no secret, in their previews, their refusals and what they write.
TEST(NoSecretE2e, EveryFormThroughFriction) {
  for (const auto& g : all_given()) {
    const std::string text = json_str(g.text);
    for (bool apply : {false, true}) {
      TempDir d;
      d.write("p.json", R"({"packetVersion":1,"typeKey":"t","fingerprint":"f","summary":)" + text + "}");
      std::vector<std::string> args = {"friction", "append", "--packet", "p.json"};
      RunResult r = run_vorn(args, in(d));
      if (apply && r.status == 0) {
        auto token = Json::parse(r.out).value("confirmationToken", std::string());
        args.insert(args.end(), {"--apply", "--confirm", token});
        r = run_vorn(args, in(d));
      }
      expect_shown(shown_and_written(r, d, "p.json"), g, std::string("friction append") + (apply ? " --apply" : ""),
                   !apply);
    }
    for (const char* cmd : {"merge", "report"}) {
      TempDir d;
      d.write("docs/research/Friction/inbox.jsonl",
              "{\"typeKey\":" + text + ",\"fingerprint\":" + text + ",\"status\":\"new\",\"summary\":" + text + "}\n");
      RunResult r = run_vorn({"friction", cmd}, in(d));
      expect_shown(shown_and_written(r, d, "docs/research/Friction/inbox.jsonl"), g, std::string("friction ") + cmd, false);
    }
  }
}

// Every hook event given the text where the host puts its own (a tool name, a path, a
// command, the preflight's reminder), then the report of the inbox the hooks wrote.
TEST(NoSecretE2e, EveryFormThroughEveryHookEventAndTheReport) {
  for (const auto& g : all_given()) {
    TempDir d;
    d.write(".cursor/vorn-local-env-preflight.json",
            R"({"version":1,"sessionReminder":)" + json_str(g.text) + R"(,"shellAgentMessage":)" + json_str(g.text) +
                R"(,"shellPatterns":["."],"variables":[{"name":"VORN_X"}]})");
    d.write(".env", "VORN_X=1\n");
    RunOptions o = in(d);
    o.unset_env.push_back("VORN_X");
    std::string all;
    const std::string t = json_str(g.text);
    const std::vector<std::pair<std::string, std::string>> events = {
        {"beforeMCPExecution", "{\"tool_name\":" + t + ",\"tool_input\":{\"q\":" + t + "}}"},
        {"afterMCPExecution", "{\"tool_name\":" + t + ",\"result_json\":{\"error\":" + t + "}}"},
        {"beforeReadFile", "{\"file_path\":" + json_str("/p/skills/" + g.text + "/SKILL.md") + "}"},
        {"postToolUse", R"({"tool_name":"Read","tool_input":{"file_path":)" + json_str("/p/skills/" + g.text + "/SKILL.md") + "}}"},
        {"sessionStart", "{}"},
        {"beforeShellExecution", "{\"command\":" + t + "}"},
    };
    for (const auto& [event, payload] : events) {
      o.stdin_text = payload;
      RunResult r = run_vorn({"hook", event, "--plugin-root", d.path().string(), "--project-root", d.path().string()}, o);
      EXPECT_EQ(r.status, 0) << event << r.err;
      all += r.out + "\n" + r.err + "\n";
    }
    RunResult report = run_vorn({"friction", "report", "--root", d.path().string()}, in(d));
    all += report.out + report.err;
    RunResult env = run_vorn({"env", "preflight", "--root", d.path().string()}, in(d));
    all += env.out + env.err;
    expect_shown(all + "\n" + shown_and_written(RunResult{}, d, ".cursor/vorn-local-env-preflight.json"), g,
                 "hooks, friction report and env preflight");
  }
}

// The previews of `workflow set` and `workflow patch` (replace, add, test) mask the value
// they show; the token still binds the real change, and the file gets the value given.
TEST(NoSecretE2e, EveryFormThroughWorkflowPreviews) {
  const fs::path author = fs::path(VORN_FIXTURES) / "author";
  for (const auto& g : all_given()) {
    TempDir d;
    fs::copy(author / "tree", d.path(), fs::copy_options::recursive);
    const std::string root = d.path().string();
    ASSERT_EQ(run_vorn({"workflow", "ledger", "--rebuild", "--apply", "--root", root}).status, 0);
    const std::string step = "docs/.vorn/steps/S-VORN-0001-first.json";
    const std::string before = d.read(step);
    std::string all;
    // "--value=V": a value that starts with "-" ("- password: ...") is taken as given.
    for (const char* field : {"status", "nextHandoff"}) {
      RunResult r = run_vorn({"workflow", "set", "--id", "S-VORN-0001", "--field", field, "--value=" + g.text, "--root", root});
      all += r.out + r.err;
    }
    const std::string v = json_str(g.text);
    d.write("patch.json", "[{\"op\":\"replace\",\"path\":\"/title\",\"value\":" + v + "},{\"op\":\"add\",\"path\":\"/nextHandoff\",\"value\":" +
                              v + "},{\"op\":\"test\",\"path\":\"/title\",\"value\":" + v + "}]");
    RunResult patch = run_vorn({"workflow", "patch", "--id", "S-VORN-0001", "--file", (d.path() / "patch.json").string(), "--root", root});
    all += patch.out + patch.err;
    EXPECT_EQ(d.read(step), before) << "a dry run wrote";
    expect_shown(all, g, "workflow set and patch previews", false);
    // The apply with the token of the masked preview writes the real value.
    RunResult preview =
        run_vorn({"workflow", "set", "--id", "S-VORN-0001", "--field", "nextHandoff", "--value=" + g.text, "--root", root});
    ASSERT_EQ(preview.status, 0) << g.text << preview.err;
    const std::string token = Json::parse(preview.out)["confirmationToken"];
    RunResult applied = run_vorn({"workflow", "set", "--id", "S-VORN-0001", "--field", "nextHandoff", "--value=" + g.text,
                                  "--root", root, "--apply", "--confirm", token});
    EXPECT_EQ(applied.status, 0) << g.text << applied.out << applied.err;
    // The value as given: JSON when the whole text is JSON, else the text itself.
    auto parsed = vorn::parse_json(g.text);
    Json given = parsed ? *parsed : Json(g.text);
    EXPECT_EQ(Json::parse(d.read(step))["nextHandoff"], given);
    expect_shown(applied.out + applied.err, g, "workflow set --apply", false);
  }
}

// A `workflow patch` error quotes the pointer and the op as the user wrote them: a secret
// in a member name, written with "~1" for each "/" (or with its "/" as separators), or in
// an op shows masked in every error that quotes it.
TEST(NoSecretE2e, EveryPointerShapeThroughPatchErrors) {
  const fs::path author = fs::path(VORN_FIXTURES) / "author";
  TempDir d;
  fs::copy(author / "tree", d.path(), fs::copy_options::recursive);
  const std::string root = d.path().string();
  ASSERT_EQ(run_vorn({"workflow", "ledger", "--rebuild", "--apply", "--root", root}).status, 0);
  auto escaped = [](const std::string& name) {
    std::string out;
    for (char c : name) out += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    return out;
  };
  std::vector<vorn::test::Form> shapes = url_forms();
  shapes.push_back({"password: " + kAssignmentSecret, kAssignmentSecret});
  shapes.push_back({"token=" + kAssignmentSecret, kAssignmentSecret});
  shapes.push_back({"Authorization: Bearer " + kAssignmentSecret, kAssignmentSecret});
  shapes.push_back({"~password=" + kAssignmentSecret, kAssignmentSecret});
  for (const auto& f : shapes) {
    d.write("patch.json", "[{\"op\":" + json_str(f.text) + ",\"path\":\"/title\"}]");
    RunResult unknown = run_vorn({"workflow", "patch", "--id", "S-VORN-0001", "--file", (d.path() / "patch.json").string(), "--root", root});
    EXPECT_EQ(unknown.status, 1) << f.text << unknown.err;
    EXPECT_NE(unknown.err.find("unknown variant `"), std::string::npos) << unknown.err;
    expect_no_secret(unknown.out + unknown.err, {f.secret}, "workflow patch with the op " + f.text);
    for (const std::string& pointer : {"/" + escaped(f.text), "/" + f.text, "/title/" + escaped(f.text)}) {
      const std::string p = json_str(pointer);
      const std::vector<std::pair<const char*, std::string>> kinds = {
          {"replace", "{\"op\":\"replace\",\"path\":" + p + ",\"value\":1}"},
          {"remove", "{\"op\":\"remove\",\"path\":" + p + "}"},
          {"add below", "{\"op\":\"add\",\"path\":" + json_str(pointer + "/x") + ",\"value\":1}"},
          {"test", "{\"op\":\"test\",\"path\":" + p + ",\"value\":1}"},
          {"copy", "{\"op\":\"copy\",\"from\":\"/nope\",\"path\":" + p + "}"},
          {"move inside itself", "{\"op\":\"move\",\"from\":\"/title\",\"path\":" + json_str("/title" + pointer) + "}"},
      };
      for (const auto& [kind, op] : kinds) {
        d.write("patch.json", "[" + op + "]");
        RunResult r = run_vorn({"workflow", "patch", "--id", "S-VORN-0001", "--file", (d.path() / "patch.json").string(), "--root", root});
        EXPECT_EQ(r.status, 1) << kind << " " << pointer << r.out << r.err;
        EXPECT_NE(r.err.find("failed at path '"), std::string::npos) << kind << " " << pointer << r.err;
        expect_no_secret(r.out + r.err, {f.secret}, std::string("workflow patch (") + kind + ") at " + pointer);
      }
    }
  }
}

// A proposal's file is named by a slug of its title: the slug is made from the masked
// title, so that no file name holds a secret, not even lower-cased; the document itself
// keeps the title given.
TEST(NoSecretE2e, EveryFormThroughProposalFileNames) {
  auto lower = [](std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& f : common_forms()) {
    TempDir d;
    const std::string root = d.path().string();
    std::vector<std::string> args = {"workflow", "propose-feature", "--feature-id", "F-VORN-0001", "--title=" + f.text,
                                     "--root", root};
    RunResult r = run_vorn(args);
    ASSERT_EQ(r.status, 0) << f.text << r.err;
    const Json proposal = Json::parse(r.out);
    const std::string path = proposal["targetPaths"][0];
    expect_no_secret(lower(path), {lower(f.secret)}, "the proposed file name for " + f.text);
    expect_no_secret(r.out + r.err, {f.secret}, "propose-feature on " + f.text);
    args.insert(args.end(), {"--apply", "--confirm", proposal["confirmationToken"].get<std::string>()});
    RunResult applied = run_vorn(args);
    ASSERT_EQ(applied.status, 0) << f.text << applied.out << applied.err;
    EXPECT_EQ(Json::parse(d.read(path))["title"], "Feature F-VORN-0001: " + f.text);
  }
}

// Each URL shape through doctor, the setup and remove previews of every host and the
// intake store's errors; the host file written by an apply holds the URL as given.
TEST(NoSecretE2e, EveryUrlShapeThroughDoctorSetupRemoveAndTheStore) {
  const std::string hp = "127.0.0.1:" + std::to_string(vorn::test::closed_port());
  const std::vector<std::pair<const char*, std::string>> hosts = {
      {"--cursor", ".cursor/mcp.json"},
      {"--windsurf", ".codeium/windsurf/mcp_config.json"},
      {"--vscode", ".config/Code/User/mcp.json"},
      {"--codex", ".codex/config.toml"},
      {"--claude-code", ""},
  };
  for (const auto& f : url_forms()) {
    const std::vector<std::string> secrets = {f.secret};
    {
      TempDir d;
      for (bool json : {false, true}) {
        std::vector<std::string> args = {"doctor", "--endpoint=" + f.text};
        if (json) args.push_back("--json");
        RunResult r = run_vorn(args, in(d));
        expect_no_secret(r.out + r.err, secrets, vorn::e2e::command_text(args));
      }
    }
    for (const auto& [flag, rel] : hosts) {
      TempDir d;
      RunOptions o = in(d);
      o.env["VORN_MCP_URL"] = f.text;
      for (bool json : {false, true}) {
        std::vector<std::string> setup = {"setup", flag};
        if (json) setup.push_back("--json");
        RunResult r = run_vorn(setup, o);
        expect_no_secret(r.out + r.err, secrets, vorn::e2e::command_text(setup) + " " + f.text);
        setup.push_back("--apply");
        r = run_vorn(setup, o);
        expect_no_secret(r.out + r.err, secrets, vorn::e2e::command_text(setup) + " " + f.text);
        if (!rel.empty() && r.status == 0) {
          EXPECT_NE(d.read(rel).find(f.text), std::string::npos) << flag << " holds not the URL given: " << d.read(rel);
        }
        std::vector<std::string> remove = {"remove", flag};
        if (json) remove.push_back("--json");
        r = run_vorn(remove, o);
        expect_no_secret(r.out + r.err, secrets, vorn::e2e::command_text(remove) + " " + f.text);
      }
    }
  }
  // The PostgreSQL store's errors over a URL whose password holds a raw "/" or "#".
  for (const std::string pw : {"Zq7Hx9Lm2K/pWv", "Zq7Hx9Lm2K#pWv", "Zq7Hx9Lm2KpWv"}) {
    TempDir d;
    RunOptions o = in(d);
    o.env["VORN_INTAKE_STORE"] = "postgres";
    o.env["VORN_INTAKE_DATABASE_URL"] = "postgresql://vorn:" + pw + "@" + hp + "/db";
    o.stdin_text = "{" + kBase + R"(,"summary":"s","suggestion":{"generalizableMethod":"m"}})";
    RunResult r = run_vorn({"intake", "submit", "--stdin"}, o);
    EXPECT_NE(r.status, 0);
    expect_no_secret(shown_and_written(r, d, ""), {pw}, "the store's error over " + pw);
  }
}

// A --token-env value the recogniser flags is a usage error that does not quote it; no
// usage error quotes a flagged value.
TEST(NoSecretE2e, UsageErrorsQuoteNoFlaggedValue) {
  const std::string tok = "ghp_Zq0123456789abcdefghijKLMNOPQRSTuv";
  TempDir d;
  for (const std::string& value : {tok, std::string("AKIAZQ7XWV3KPL9M2N4B"), std::string("KEY_ASIAZQ7XWV3KPL9M2N4B")}) {
    RunResult r = run_vorn({"setup", "--cursor", "--auth", "--token-env", value, "--apply"}, in(d));
    EXPECT_EQ(r.status, 2) << value;
    EXPECT_NE(r.err.find("error: invalid value for '--token-env <TOKEN_ENV>': looks like a token, not a variable name\n"),
              std::string::npos)
        << r.err;
    expect_no_secret(shown_and_written(r, d, ""), {value}, "setup --token-env " + value);
    EXPECT_FALSE(fs::exists(d.path() / ".cursor/mcp.json"));
  }
  // Other usage errors over a flagged value: an integer option, an unknown argument.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"doctor", "--expect-tools", tok},
           {"doctor", tok},
           {"setup", "--cursor", "--token-env", "password=" + kAssignmentSecret}}) {
    RunResult r = run_vorn(args, in(d));
    EXPECT_EQ(r.status, 2) << vorn::e2e::command_text(args);
    expect_no_secret(r.out + r.err, {tok, kAssignmentSecret}, vorn::e2e::command_text(args));
  }
  // A plain name stays accepted.
  RunResult ok = run_vorn({"setup", "--cursor", "--auth", "--token-env", "MY_TOKEN"}, in(d));
  EXPECT_EQ(ok.status, 0) << ok.err;
}
