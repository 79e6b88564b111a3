// `configure` on a fixture package, and `doctor`'s file check.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"
#include "e2e/hosts/host_env.hpp"

namespace fs = std::filesystem;
using vorn::e2e::RunOptions;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;

namespace {

const std::string kPackage = std::string(VORN_FIXTURES) + "/hosts/package";
const std::string kUrl = "https://mcp.example.test/mcp";

struct Env : vorn::e2e::HostEnv {
  RunOptions opts() const {
    RunOptions o = HostEnv::opts();
    o.env["VORN_PACKAGE_ROOT"] = kPackage;
    return o;
  }
  std::string h(const std::string& rel) const { return (home.path() / rel).string(); }
};

TEST(Configure, AllSevenClients) {
  struct Case {
    std::vector<std::string> args;
    std::string out;   // "~" stands for HOME
    std::string file;  // relative to cwd, or "~/..."
    std::string content;
  };
  std::vector<Case> cases = {
      {{"--client", "cursor"}, "configured cursor: ~/.cursor/mcp.json\n", "~/.cursor/mcp.json",
       "{\n  \"mcpServers\": {\n    \"vorn\": {\n      \"url\": \"" + kUrl +
           "\",\n      \"x-vorn-managed\": true\n    }\n  }\n}\n"},
      {{"--client", "cursor", "--scope", "project"}, "configured cursor: .cursor/mcp.json\n", ".cursor/mcp.json", ""},
      {{"--client", "cline"}, "configured cline: ~/.cline/mcp.json\n", "~/.cline/mcp.json", ""},
      {{"--client", "gemini"}, "configured gemini: ~/.gemini/settings.json\n", "~/.gemini/settings.json", ""},
      {{"--client", "generic", "--dir", "g/mcp.json"}, "configured generic MCP file: g/mcp.json\n", "g/mcp.json",
       "{\n  \"mcp_servers\": {\n    \"vorn\": {\n      \"url\": \"" + kUrl +
           "\",\n      \"x-vorn-managed\": true\n    }\n  }\n}\n"},
      {{"--client", "continue", "--scope", "project"},
       "configured continue: .continue/mcpServers/vorn-mcp.yaml\n", ".continue/mcpServers/vorn-mcp.yaml",
       "name: vorn\nmcpServers:\n  - name: vorn\n    type: streamable-http\n    url: " + kUrl + "\n"},
      {{"--client", "tessil"}, "configured tessil descriptor: vorn-tessil-mcp.json\n", "vorn-tessil-mcp.json",
       "{ \"name\": \"vorn\", \"url\": \"" + kUrl + "\" }\n"},
      {{"--client", "codex", "--scope", "project"},
       "configured codex MCP: .codex/config.toml\ninstalled codex skill: .agents/skills/vorn\n", ".codex/config.toml",
       "[mcp_servers.vorn]\nurl = \"" + kUrl + "\"\nbearer_token_env_var = \"VORN_MCP_TOKEN\"\n"},
  };
  for (const auto& c : cases) {
    Env e;
    std::vector<std::string> args = {"configure", "--url", kUrl};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_vorn(args, e.opts());
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    std::string want = c.out;
    for (size_t p; (p = want.find("~")) != std::string::npos;) want.replace(p, 1, e.home.path().string());
    EXPECT_EQ(r.out, want);
    std::string got = c.file[0] == '~' ? e.home.read(c.file.substr(2)) : e.cwd.read(c.file);
    ASSERT_FALSE(got.empty()) << c.file;
    if (!c.content.empty()) { EXPECT_EQ(got, c.content) << c.file; }
  }
}

TEST(Configure, CursorMergeKeepsOtherMembers) {
  Env e;
  e.cwd.write("c.json", R"({"a":1,"mcpServers":{"x":{"k":1},"vorn":{"old":true},"y":{}},"z":2})");
  auto r = run_vorn({"configure", "--client", "cursor", "--dir", "c.json", "--url", kUrl}, e.opts());
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = nlohmann::ordered_json::parse(e.cwd.read("c.json"));
  EXPECT_EQ(doc.dump(), R"({"a":1,"mcpServers":{"x":{"k":1},"vorn":{"url":")" + kUrl +
                            R"(","x-vorn-managed":true},"y":{}},"z":2})");
}

TEST(Configure, CodexSectionReplace) {
  struct Case {
    std::string before, after;
  };
  std::string section = "[mcp_servers.vorn]\nurl = \"" + kUrl + "\"\nbearer_token_env_var = \"VORN_MCP_TOKEN\"\n";
  std::vector<Case> cases = {
      {"", section},
      {section, section},
      {"# top\nmodel = \"m\"\n\n[mcp_servers.vorn]\nurl = \"old\"\n\n[mcp_servers.vorn.env]\nA = \"1\"\n"
       "[[mcp_servers.vorn.list]]\nx = 1\n[profiles]\np = 1\n",
       "# top\nmodel = \"m\"\n\n[profiles]\np = 1\n\n" + section},
      {"[ mcp_servers . \"vorn\" ] # mine\nurl = \"old\"\n[other]\nk = 1\n", "[other]\nk = 1\n\n" + section},
      {"[mcp_servers.vornx]\nurl = \"keep\"\r\n", "[mcp_servers.vornx]\nurl = \"keep\"\n\n" + section},
      // A header inside a multi-line string is text: the string stays whole.
      {"notes = \"\"\"\n[mcp_servers.vorn]\nurl = \"in a string\"\n\"\"\"\n",
       "notes = \"\"\"\n[mcp_servers.vorn]\nurl = \"in a string\"\n\"\"\"\n\n" + section},
  };
  for (const auto& c : cases) {
    Env e;
    if (!c.before.empty()) e.cwd.write(".codex/config.toml", c.before);
    auto r = run_vorn({"configure", "--client", "codex", "--scope", "project", "--url", kUrl}, e.opts());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e.cwd.read(".codex/config.toml"), c.after) << c.before;
    EXPECT_NE(e.cwd.read(".agents/skills/vorn/SKILL.md").find(kUrl), std::string::npos);
    EXPECT_TRUE(fs::exists(e.cwd.path() / ".agents/skills/vorn/agents/openai.yaml"));
  }
}

TEST(Configure, RefusalsWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string file, content;  // an existing target, when given
    std::string err;            // "{cwd}" stands for the working directory
    std::string out = "";
  };
  std::vector<Case> cases = {
      {{"--client", "Cursor"}, "", "", "unsupported client: Cursor\n"},
      {{"--client", "generic"}, "", "", "generic configure requires --dir <path>\n"},
      {{"--client", "tessil"}, "vorn-tessil-mcp.json", "old", "target exists: vorn-tessil-mcp.json. use --force to overwrite\n"},
      {{"--client", "cursor", "--dir", "t.json"}, "t.json", "{oops", "invalid JSON in t.json: "},
      {{"--client", "cursor", "--dir", "t.json"}, "t.json", "[]", "invalid JSON in t.json: "},
      {{"--client", "cursor", "--dir", "t.json"}, "t.json", R"({"mcpServers":[]})", "invalid JSON in t.json: "},
      {{"--client", "codex", "--dir", "c.toml"}, "c.toml", "a = \"\xff\"\n", "cannot read c.toml: not UTF-8 text\n"},
      {{"--client", "codex", "--dir", "c.toml"}, "c.toml", "a = [1,\n", "configure would write invalid TOML to c.toml: "},
  };
  for (const auto& c : cases) {
    Env e;
    if (!c.file.empty()) e.cwd.write(c.file, c.content);
    std::vector<std::string> args = {"configure"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_vorn(args, e.opts());
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.file.empty()) { EXPECT_EQ(e.cwd.read(c.file), c.content); }
  }
  // The whole-file client overwrites with --force.
  Env e;
  e.cwd.write("vorn-tessil-mcp.json", "old");
  EXPECT_EQ(run_vorn({"configure", "--client", "tessil", "--force"}, e.opts()).status, 0);
  EXPECT_NE(e.cwd.read("vorn-tessil-mcp.json"), "old");
}

// The Codex client writes three files: a skill file that cannot be written (a directory
// there, a file in place of a folder on its way) is refused before the first of them.
TEST(Configure, CodexTargetsAreLookedAtBeforeTheFirstWrite) {
  struct Case {
    const char* put;  // made under the working directory
    bool directory;
    std::string err;
  };
  const Case cases[] = {
      {".agents/skills/vorn/SKILL.md", true, "blocked-with-reason(target-not-regular): .agents/skills/vorn/SKILL.md"},
      {".agents/skills/vorn/agents/openai.yaml", true,
       "blocked-with-reason(target-not-regular): .agents/skills/vorn/agents/openai.yaml"},
      {".agents", false, "cannot write .agents/skills/vorn/SKILL.md: Not a directory"},
  };
  for (const auto& c : cases) {
    Env e;
    if (c.directory) fs::create_directories(e.cwd.path() / c.put);
    else e.cwd.write(c.put, "a file\n");
    auto r = run_vorn({"configure", "--client", "codex", "--scope", "project", "--url", kUrl}, e.opts());
    EXPECT_EQ(r.status, 1) << c.put;
    EXPECT_EQ(r.out, "") << c.put;
    EXPECT_EQ(r.err, c.err + "\n") << c.put;
    EXPECT_FALSE(fs::exists(e.cwd.path() / ".codex")) << c.put;
    EXPECT_FALSE(fs::is_regular_file(e.cwd.path() / ".agents/skills/vorn/SKILL.md")) << c.put;
  }
}

TEST(Configure, TemplateProblems) {
  Env e;
  TempDir pkg;
  pkg.write("resources/cursor/mcp.json", "{\"servers\": {}}");
  auto o = e.opts();
  o.env["VORN_PACKAGE_ROOT"] = pkg.path().string();
  auto r = run_vorn({"configure", "--client", "cursor"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("template invalid " + (pkg.path() / "resources/cursor/mcp.json").string() + ": ", 0), 0u)
      << r.err;
  r = run_vorn({"configure", "--client", "cline"}, o);
  EXPECT_EQ(r.err.rfind("template unreadable " + (pkg.path() / "resources/cline/mcp.json").string() + ": ", 0), 0u)
      << r.err;
  EXPECT_FALSE(fs::exists(e.home.path() / ".cursor"));
  // The Codex file is written before the skill, and its line stands when the skill fails.
  pkg.write("resources/codex/config.toml", "url = \"{{VORN_MCP_URL}}\"\n");
  r = run_vorn({"configure", "--client", "codex"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "configured codex MCP: " + e.h(".codex/config.toml") + "\n");
  EXPECT_EQ(r.err.rfind("template unreadable ", 0), 0u);
}

TEST(DoctorFileCheck, FindsFileWhereSetupWroteIt) {
  Env e;
  auto o = e.opts();
  // A global Cursor set-up writes the user's file, where doctor looks.
  ASSERT_EQ(run_vorn({"setup", "--cursor", "--apply"}, o).status, 0);
  auto r = run_vorn({"doctor", "--client", "cursor"}, o);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "doctor: cursor scope=global\nok: config present: " + e.h(".cursor/mcp.json") + "\n");
  // With a configuration root, both name the file under it.
  TempDir root;
  o.env["VORNCTL_CONFIG_ROOT"] = root.path().string();
  ASSERT_EQ(run_vorn({"setup", "--cursor", "--apply"}, o).status, 0);
  r = run_vorn({"doctor", "--client", "cursor"}, o);
  EXPECT_EQ(r.out, "doctor: cursor scope=global\nok: config present: " + (root.path() / ".cursor/mcp.json").string() + "\n");
  o.env.erase("VORNCTL_CONFIG_ROOT");
  r = run_vorn({"doctor", "--client", "codex", "--scope", "project"}, o);
  EXPECT_EQ(r.out, "doctor: codex scope=project\nmissing: config: .codex/config.toml\n");
  e.home.write(".codex/config.toml", "");
  r = run_vorn({"doctor", "--client", "codex"}, o);
  EXPECT_EQ(r.out, "doctor: codex scope=global\nok: config present: " + e.h(".codex/config.toml") + "\n");
  r = run_vorn({"doctor", "--client", "gemini", "--endpoint", "x"}, o);
  EXPECT_EQ(r.out,
            "doctor: gemini scope=global\ndoctor: basic path check for gemini (full handshake via vorn doctor "
            "--client <vornctl-host>)\n");
}

TEST(DoctorProbe, ClosedPortIsReportedAndExitsZero) {
  Env e;
  auto r = run_vorn({"doctor", "--endpoint", "http://127.0.0.1:9/mcp", "--json", "--client", "vscode"}, e.opts());
  ASSERT_EQ(r.status, 0);
  auto j = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(j["host"], "vscode");
  EXPECT_EQ(j["reachable"], false);
  EXPECT_FALSE(j.contains("tool_count"));
  r = run_vorn({"doctor", "--endpoint", "http://127.0.0.1:9/mcp"}, e.opts());
  EXPECT_EQ(r.out.rfind("blocked-with-reason(remote-mcp-unavailable): ", 0), 0u) << r.out;
}

}  // namespace
