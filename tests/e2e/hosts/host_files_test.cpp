// Where each host's file goes, and what a set-up or removal leaves of a user's file:
// the built binary with HOME, XDG_CONFIG_HOME, CODEX_HOME, the working directory and
// VORNCTL_CONFIG_ROOT in temporary directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "e2e/harness.hpp"
#include "e2e/hosts/host_env.hpp"
#include "support/tree.hpp"

namespace fs = std::filesystem;
using vorn::e2e::RunOptions;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
using ojson = nlohmann::ordered_json;

namespace {

const std::string kPackage = std::string(VORN_FIXTURES) + "/hosts/package";

struct Env : vorn::e2e::HostEnv {
  TempDir xdg, codex_home, root;
  bool use_xdg = false, use_codex_home = false, use_root = false;
  RunOptions opts() const {
    RunOptions o = HostEnv::opts();
    if (use_xdg) o.env["XDG_CONFIG_HOME"] = xdg.path().string();
    if (use_codex_home) o.env["CODEX_HOME"] = codex_home.path().string();
    if (use_root) o.env["VORNCTL_CONFIG_ROOT"] = root.path().string();
    return o;
  }
};

std::string text_crlf(const std::string& s) {
  std::string out;
  for (char ch : s) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  return out;
}

size_t entries(const fs::path& dir) {
  size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) ++n;
  return n;
}

TEST(HostFiles, EachHostScopeAndRootWritesItsOwnFile) {
  struct Case {
    std::string host;
    std::string scope;
    bool xdg, codex_home, root;
    std::string where;  // "home", "xdg", "codex", "root" or "cwd"
    std::string file;
  };
  const Case cases[] = {
      {"--cursor", "global", false, false, false, "home", ".cursor/mcp.json"},
      {"--cursor", "global", false, false, true, "root", ".cursor/mcp.json"},
      {"--cursor", "project", false, false, true, "cwd", ".cursor/mcp.json"},
      {"--vscode", "global", false, false, false, "home", ".config/Code/User/mcp.json"},
      {"--vscode", "global", true, false, false, "xdg", "Code/User/mcp.json"},
      {"--vscode", "global", true, false, true, "root", "mcp.json"},
      {"--vscode", "project", true, false, false, "cwd", ".vscode/mcp.json"},
      {"--codex", "global", false, false, false, "home", ".codex/config.toml"},
      {"--codex", "global", false, true, false, "codex", "config.toml"},
      {"--codex", "global", false, true, true, "root", ".codex/config.toml"},
      {"--codex", "project", false, true, false, "cwd", ".codex/config.toml"},
      {"--windsurf", "global", false, false, true, "home", ".codeium/windsurf/mcp_config.json"},
  };
  for (const auto& c : cases) {
    Env e;
    e.use_xdg = c.xdg;
    e.use_codex_home = c.codex_home;
    e.use_root = c.root;
    const TempDir& dir = c.where == "home"    ? e.home
                         : c.where == "xdg"   ? e.xdg
                         : c.where == "codex" ? e.codex_home
                         : c.where == "root"  ? e.root
                                              : e.cwd;
    const std::string label = c.host + " " + c.scope + " " + c.where;
    auto r = run_vorn({"setup", c.host, "--scope", c.scope, "--apply"}, e.opts());
    ASSERT_EQ(r.status, 0) << label << ": " << r.err;
    const fs::path file = dir.path() / c.file;
    EXPECT_TRUE(fs::is_regular_file(file)) << label;
    EXPECT_NE(r.out.find("\ntarget: " + file.string() + "\n"), std::string::npos) << label << "\n" << r.out;
    if (c.scope == "global") { EXPECT_EQ(entries(e.cwd.path()), 0u) << label; }
    // The removal names the same file and takes the entry out again.
    r = run_vorn({"remove", c.host, "--scope", c.scope, "--apply", "--json"}, e.opts());
    ASSERT_EQ(r.status, 0) << label << ": " << r.err;
    auto p = ojson::parse(r.out);
    EXPECT_EQ(p["targetFile"], file.string()) << label;
    EXPECT_EQ(p["writesPerformed"], true) << label;
  }
}

TEST(HostFiles, DoctorAndConfigureLookWhereSetupWrites) {
  Env e;
  e.use_codex_home = true;
  ASSERT_EQ(run_vorn({"setup", "--codex", "--apply"}, e.opts()).status, 0);
  auto r = run_vorn({"doctor", "--client", "codex"}, e.opts());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "doctor: codex scope=global\nok: config present: " +
                       (e.codex_home.path() / "config.toml").string() + "\n");
  // configure's global Codex file is the same one.
  auto o = e.opts();
  o.env["VORN_PACKAGE_ROOT"] = kPackage;
  r = run_vorn({"configure", "--client", "codex", "--url", "https://mcp.example.test/mcp"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("configured codex MCP: " + (e.codex_home.path() / "config.toml").string() + "\n", 0), 0u)
      << r.out;
  EXPECT_FALSE(fs::exists(e.home.path() / ".codex/config.toml"));
}

// Codex files as users keep them. Set-up then removal gives back the original bytes; the
// set-up's file reads as the original data plus the entry.
TEST(HostFiles, CodexSetupAndRemoveKeepTheRestOfTheFile) {
  const std::string servers_before_and_after =
      "# Codex settings\nmodel = \"o4\"  # the default\napproval_policy = \"never\"\n\n"
      "[projects.\"/home/u/src\"]\ntrust_level = \"trusted\"\n\n"
      "[mcp_servers.alpha]\ncommand = \"alpha\"\nargs = [\"-v\",   \"--x\"]\nenv = { A = \"1\", B = \"2\" }\n\n"
      "# the beta server\n[mcp_servers.beta]\nurl = \"http://127.0.0.1:1/b\"\n\n[profiles.fast]\nmodel = \"mini\"\n";
  std::string crlf;
  for (char ch : servers_before_and_after) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  const std::string cases[] = {
      "",
      "model = \"o4\"\n",
      "model = \"o4\"\n\n\n",
      servers_before_and_after,
      crlf,
      "[mcp_servers]\n# none yet\n",
      "inline = { a = 1, b = [1, 2] }\n[tui]\nnotifications = true\n",
      // Header-like lines inside strings, quoted keys and arrays are no tables.
      "notes = \"\"\"\n[mcp_servers.vorn]\n\"\"\"\n",
      "notes = \"\"\"a\\\"\"\"\n[mcp_servers.vorn]\nurl = \"x\"\n\"\"\"\n[tui]\nb = 1\n",
      "[mcp_servers.alpha]\nnotes = '''\n[mcp_servers.vorn]\n# not a comment\n'''\ncommand = \"a\"\n",
      "\"[mcp_servers.vorn]\" = 1\nquote = '\"\"\"'\n[mcp_servers.alpha]\ncommand = \"a\"\n",
      "grid = [\n  [1, 2],\n  [3]\n]\n[mcp_servers.alpha]\nargs = [\n  \"]\",\n  \"[x]\"\n]\n",
  };
  for (const auto& before : cases) {
    Env e;
    e.home.write(".codex/config.toml", before);
    auto r = run_vorn({"setup", "--codex", "--stdio", "--auth", "--apply", "--json"}, e.opts());
    ASSERT_EQ(r.status, 0) << before << r.err;
    auto p = ojson::parse(r.out);
    EXPECT_EQ(p["formatPreserved"], true) << before;
    const std::string written = e.home.read(".codex/config.toml");
    // Every line of the old file is still there, and the diff adds the entry's lines only.
    std::string diff = p["diff"];
    EXPECT_EQ(diff.find("\n-"), std::string::npos) << diff;
    toml::table want = toml::parse(before);
    auto* servers = want["mcp_servers"].as_table();
    if (!servers) {
      want.insert("mcp_servers", toml::table{});
      servers = want["mcp_servers"].as_table();
    }
    servers->insert("vorn", toml::table{{"command", "vorn-mcp"},
                                        {"args", toml::array{"--stdio"}},
                                        {"x-vorn-managed", true},
                                        {"env_vars", toml::array{"VORN_MCP_TOKEN"}}});
    EXPECT_EQ(toml::parse(written), want) << written;

    r = run_vorn({"remove", "--codex", "--apply"}, e.opts());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e.home.read(".codex/config.toml"), before);
  }
}

// A file whose last line has no line feed: the set-up puts the one line feed our table
// needs before it and leaves the end of the file without one; the removal takes both
// away again.
TEST(HostFiles, CodexFileWithoutFinalLineFeedComesBackByteForByte) {
  const std::string table = "[mcp_servers.vorn]\nurl = \"http://127.0.0.1:8787/mcp\"\nx-vorn-managed = true";
  struct Case {
    std::string before, after_setup;
  };
  const Case cases[] = {
      {"   ", "   \n\n" + table},
      {"\t\t", "\t\t\n\n" + table},
      {"model = \"o4\"", "model = \"o4\"\n\n" + table},
      {"[tui]\nnotifications = true", "[tui]\nnotifications = true\n\n" + table},
      {"a = 1\n# the end", "a = 1\n# the end\n\n" + table},
      {"a = 1\r\n# the end", "a = 1\r\n# the end\r\n\r\n" + text_crlf(table)},
      // Our table after the last server table, before what follows it.
      {"[mcp_servers.a]\ncommand = \"a\"\n\n[z]\nb = 2", "[mcp_servers.a]\ncommand = \"a\"\n\n" + table + "\n\n[z]\nb = 2"},
      // An old table of ours at the end is replaced in place and keeps the ending.
      {"a = 1\n[mcp_servers.vorn]\nurl = \"old\"\nx-vorn-managed = true", "a = 1\n" + table},
  };
  for (const auto& c : cases) {
    Env e;
    e.home.write(".codex/config.toml", c.before);
    auto r = run_vorn({"setup", "--codex", "--apply", "--json"}, e.opts());
    ASSERT_EQ(r.status, 0) << c.before << r.err;
    EXPECT_EQ(ojson::parse(r.out)["formatPreserved"], true) << c.before;
    EXPECT_EQ(e.home.read(".codex/config.toml"), c.after_setup) << c.before;
    r = run_vorn({"remove", "--codex", "--apply"}, e.opts());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string removed = e.home.read(".codex/config.toml");
    if (c.before.find("old") == std::string::npos) {
      EXPECT_EQ(removed, c.before);
    } else {
      EXPECT_EQ(removed, "a = 1");
    }
  }
}

TEST(HostFiles, CodexEntryInPlaceOrRenderedAnewWhenItIsNoTable) {
  struct Case {
    std::string before;
    bool preserved;
  };
  const Case cases[] = {
      // An old entry is replaced where it stands, its sub-table with it.
      {"a = 1\n[mcp_servers.vorn]\nurl = \"old\"\nx-vorn-managed = true\n[mcp_servers.vorn.env]\nK = \"v\"\n"
       "# keep me\n[z]\nb = 2\n",
       true},
      {"mcp_servers = { vorn = { url = \"old\", x-vorn-managed = true } }\n# gone\n", false},
      {"mcp_servers.vorn.url = \"old\"\nmcp_servers.vorn.x-vorn-managed = true\n", false},
  };
  for (const auto& c : cases) {
    Env e;
    e.home.write(".codex/config.toml", c.before);
    auto r = run_vorn({"remove", "--codex", "--json"}, e.opts());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ojson::parse(r.out)["formatPreserved"], c.preserved) << c.before;
    r = run_vorn({"setup", "--codex", "--apply"}, e.opts());
    ASSERT_EQ(r.status, 0) << r.err;
    const bool noted = r.out.find("\nnote: file re-serialised; comments are not kept\n") != std::string::npos;
    EXPECT_EQ(noted, !c.preserved) << r.out;
    const std::string written = e.home.read(".codex/config.toml");
    auto doc = toml::parse(written);
    EXPECT_EQ(doc["mcp_servers"]["vorn"]["url"].value_or(std::string()), "http://127.0.0.1:8787/mcp") << written;
    EXPECT_FALSE(doc["mcp_servers"]["vorn"]["env"]) << written;
    if (c.preserved) {
      EXPECT_EQ(written, "a = 1\n[mcp_servers.vorn]\nurl = \"http://127.0.0.1:8787/mcp\"\nx-vorn-managed = true\n"
                         "# keep me\n[z]\nb = 2\n");
    }
  }
}

// The printed line, pasted into a shell, hands the tool the variable reference itself.
TEST(HostFiles, ClaudeCodeLineSurvivesAShell) {
  Env e;
  TempDir bin;
  bin.write("claude", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$ARGV_LOG\"\n");
  ::chmod((bin.path() / "claude").c_str(), 0755);
  auto o = e.opts();
  o.env["VORN_MCP_URL"] = "http://127.0.0.1:9/mcp?a=1&b=2";
  auto r = run_vorn({"setup", "--claude-code", "--auth", "--json"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string line = ojson::parse(r.out)["manualSnippet"];
  EXPECT_EQ(line,
            "claude mcp add --scope user --transport http vorn 'http://127.0.0.1:9/mcp?a=1&b=2' "
            "--header 'Authorization: Bearer ${VORN_MCP_TOKEN}'");
  for (const char* shell : {"bash", "sh"}) {
    const std::string log = (bin.path() / (std::string(shell) + ".log")).string();
    const std::string cmd = "PATH='" + bin.path().string() + "':\"$PATH\" VORN_MCP_TOKEN=s3cret ARGV_LOG='" + log +
                            "' " + shell + " -c \"$LINE\"";
    ::setenv("LINE", line.c_str(), 1);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << shell;
    ::unsetenv("LINE");
    EXPECT_EQ(bin.read(std::string(shell) + ".log"),
              "mcp\nadd\n--scope\nuser\n--transport\nhttp\nvorn\nhttp://127.0.0.1:9/mcp?a=1&b=2\n--header\n"
              "Authorization: Bearer ${VORN_MCP_TOKEN}\n")
        << shell;
  }
}

// A JSON file with comments or trailing commas is left to the user: the refusal says
// where the entry goes and shows it under its name, or why it cannot go there.
TEST(HostFiles, CommentedJsonIsRefusedWithWhatToChangeByHand) {
  const std::string vscode_entry =
      "\"servers\": {\n  \"vorn\": {\n    \"type\": \"http\",\n    \"url\": \"http://127.0.0.1:8787/mcp\",\n"
      "    \"x-vorn-managed\": true\n  }\n}";
  const std::string cursor_entry =
      "\"mcpServers\": {\n  \"vorn\": {\n    \"url\": \"http://127.0.0.1:8787/mcp\",\n    \"x-vorn-managed\": true\n  }\n}";
  struct Case {
    std::string host, file, text;
    std::string at;      // "line L column C"
    std::string setup;   // the set-up's advice
    std::string snippet; // empty: none
    std::string remove;  // the removal's advice
  };
  const Case cases[] = {
      {"--vscode", ".config/Code/User/mcp.json",
       "{\n  // mine\n  \"servers\": {\"a\": {\"type\": \"stdio\", \"command\": \"a\"},},\n}\n", "line 2 column 3",
       "add the \"vorn\" entry to \"servers\" by hand (see manualSnippet in --json)", vscode_entry,
       "no vorn entry found"},
      {"--cursor", ".cursor/mcp.json", "{\"other\": 1,}", "line 1 column 12",
       "add the \"mcpServers\" member with the \"vorn\" entry by hand (see manualSnippet in --json)", cursor_entry,
       "no vorn entry found"},
      {"--windsurf", ".codeium/windsurf/mcp_config.json",
       "{\"mcpServers\": {\"vorn\": {\"serverUrl\": \"u\", \"x-vorn-managed\": true}, /* ours */}}", "line 1 column 67",
       "replace the \"vorn\" entry in \"mcpServers\" by hand (see manualSnippet in --json)",
       "\"mcpServers\": {\n  \"vorn\": {\n    \"serverUrl\": \"http://127.0.0.1:8787/mcp\",\n"
       "    \"x-vorn-managed\": true\n  }\n}",
       "remove the \"vorn\" entry from \"mcpServers\" by hand"},
      {"--cursor", ".cursor/mcp.json", "{\"mcpServers\": {\"vorn\": {\"url\": \"mine\"}}\n// hand-made\n}", "line 2 column 1",
       "replace the \"vorn\" entry in \"mcpServers\" by hand (see manualSnippet in --json)", cursor_entry,
       "the \"vorn\" entry in \"mcpServers\" has no \"x-vorn-managed\": true and stays"},
      {"--cursor", ".cursor/mcp.json", "[1,]", "line 1 column 3", "the top level is not an object", "",
       "the top level is not an object"},
      {"--vscode", ".config/Code/User/mcp.json", "{\"servers\": [1], // list\n}", "line 1 column 16",
       "\"servers\" is not an object", "", "no vorn entry found"},
      // Columns count characters: "é" and "日本" are one character each, more bytes.
      {"--cursor", ".cursor/mcp.json", "{\"é\": \"日本\", // c\n}", "line 1 column 11",
       "add the \"mcpServers\" member with the \"vorn\" entry by hand (see manualSnippet in --json)", cursor_entry,
       "no vorn entry found"},
  };
  for (const auto& c : cases) {
    Env e;
    e.home.write(c.file, c.text);
    const std::string path = (e.home.path() / c.file).string();
    const std::string head =
        "blocked-with-reason(config-parse-failed): " + path + ": comments or trailing commas at " + c.at + "; ";
    const std::string label = c.host + " " + c.text;

    auto r = run_vorn({"setup", c.host, "--apply"}, e.opts());
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.err, head + c.setup + "\n" + (c.snippet.empty() ? "" : c.snippet + "\n")) << label;
    EXPECT_EQ(r.out, "") << label;

    r = run_vorn({"setup", c.host, "--apply", "--json"}, e.opts());
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.err, head + c.setup + "\n") << label;
    if (c.snippet.empty()) {
      EXPECT_EQ(r.out, "") << label;
    } else {
      auto p = ojson::parse(r.out);
      EXPECT_EQ(p["manualSnippet"], c.snippet) << label;
      EXPECT_EQ(p["blockedReason"], head + c.setup) << label;
      EXPECT_EQ(p["targetFile"], path) << label;
      EXPECT_EQ(p["writesPerformed"], false) << label;
    }

    r = run_vorn({"remove", c.host, "--apply"}, e.opts());
    EXPECT_EQ(r.status, 1) << label;
    EXPECT_EQ(r.err, head + c.remove + "\n") << label;
    EXPECT_EQ(e.home.read(c.file), c.text) << label;
  }
}

// What the rewrite from the parsed form would change is refused, the file untouched.
TEST(HostFiles, JsonThatWouldNotSurviveTheRewriteIsRefused) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"{\"mcpServers\": {\"a\": {}},\n \"mcpServers\": {\"b\": {}}}", "duplicate key \"mcpServers\" at line 2"},
      {"{\"mcpServers\": {},\n\n \"n\": 123456789012345678901234567890}",
       "number 123456789012345678901234567890 cannot be kept exactly at line 3"},
      {"{\"mcpServers\": {}, \"f\": 0.12345678901234567890123}",
       "number 0.12345678901234567890123 cannot be kept exactly at line 1"},
  };
  auto o = [](const Env& e) {
    auto r = e.opts();
    r.env["VORN_PACKAGE_ROOT"] = kPackage;
    return r;
  };
  for (const auto& c : cases) {
    Env e;
    e.home.write(".cursor/mcp.json", c.text);
    const std::string want =
        "blocked-with-reason(config-parse-failed): " + (e.home.path() / ".cursor/mcp.json").string() + ": " + c.reason + "\n";
    for (std::vector<std::string> args : {std::vector<std::string>{"setup", "--cursor", "--apply"},
                                          std::vector<std::string>{"remove", "--cursor", "--apply"},
                                          std::vector<std::string>{"configure", "--client", "cursor"}}) {
      auto r = run_vorn(args, o(e));
      EXPECT_EQ(r.status, 1) << args[0];
      EXPECT_EQ(r.err, want) << args[0];
    }
    EXPECT_EQ(e.home.read(".cursor/mcp.json"), c.text);
  }
  // Numbers that read back as written pass.
  Env e;
  e.home.write(".cursor/mcp.json", "{\"mcpServers\": {}, \"n\": [18446744073709551615, -9223372036854775808, 0.1, 1e300, 1.50]}");
  EXPECT_EQ(run_vorn({"setup", "--cursor"}, e.opts()).status, 0);
}

// A FIFO where a host file belongs is refused at once instead of blocking the command.
TEST(HostFiles, FifoAtTheHostFileDoesNotBlock) {
  Env e;
  fs::create_directories(e.home.path() / ".cursor");
  const fs::path fifo = e.home.path() / ".cursor/mcp.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string want = "blocked-with-reason(target-not-regular): " + fifo.string() + "\n";
  auto r = run_vorn({"setup", "--cursor", "--apply"}, e.opts());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, want);
  r = run_vorn({"remove", "--cursor", "--apply"}, e.opts());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, want);
  auto o = e.opts();
  o.env["VORN_PACKAGE_ROOT"] = kPackage;
  r = run_vorn({"configure", "--client", "cursor"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, want);
  EXPECT_TRUE(fs::is_fifo(fifo));

  fs::create_directories(e.home.path() / ".codex");
  const fs::path toml_fifo = e.home.path() / ".codex/config.toml";
  ASSERT_EQ(::mkfifo(toml_fifo.c_str(), 0600), 0);
  r = run_vorn({"setup", "--codex"}, e.opts());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "blocked-with-reason(target-not-regular): " + toml_fifo.string() + "\n");
  r = run_vorn({"configure", "--client", "codex"}, o);
  EXPECT_EQ(r.err, "blocked-with-reason(target-not-regular): " + toml_fifo.string() + "\n");
}

TEST(HostFiles, DoctorMasksCredentialsOfTheEndpoint) {
  Env e;
  const std::string endpoint = "http://alice:pa55word@127.0.0.1:9/mcp?access_token=abc123&x=1";
  const std::string shown = "http://alice:***@127.0.0.1:9/mcp?access_token=***&x=1";
  auto r = run_vorn({"doctor", "--endpoint", endpoint, "--json"}, e.opts());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ojson::parse(r.out)["endpoint"], shown);
  r = run_vorn({"doctor", "--endpoint", endpoint}, e.opts());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("pa55word"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("abc123"), std::string::npos) << r.out;
}

}  // namespace

// A host file that is a link leading nowhere to write: a loop of two links, or a link to a
// file in a folder that is not there. Set-up refuses both with the link named as such and
// writes nothing: the links stay links, no regular file takes their place, and no folder is
// made where the link leads. A removal refuses the loop the same way; a dangling link names
// no file, so there is no entry to take out and nothing is written.
TEST(HostFiles, LinkThatLeadsNowhereIsRefusedAndStays) {
  struct Host {
    const char* flag;
    const char* file;  // under HOME
  };
  const Host hosts[] = {
      {"--cursor", ".cursor/mcp.json"},
      {"--codex", ".codex/config.toml"},
      {"--windsurf", ".codeium/windsurf/mcp_config.json"},
      {"--vscode", ".config/Code/User/mcp.json"},
  };
  enum class Link { kLoop, kDanglingIntoMissingFolder };
  for (const auto& h : hosts) {
    for (Link kind : {Link::kLoop, Link::kDanglingIntoMissingFolder}) {
      for (const char* command : {"setup", "remove"}) {
        Env e;
        TempDir outside;
        const fs::path file = e.home.path() / h.file;
        fs::create_directories(file.parent_path());
        std::string want;
        if (kind == Link::kLoop) {
          fs::create_symlink("b", file);
          fs::create_symlink(file.filename(), file.parent_path() / "b");
          want = "blocked-with-reason(config-parse-failed): " + file.string() + ": symbolic link loop\n";
        } else {
          fs::create_symlink(outside.path() / "missing/config", file);
          if (std::string(command) == "setup")
            want = "blocked-with-reason(write-failed): " + file.string() + ": dangling symbolic link\n";
        }
        const auto home_before = vorn::test::tree_snapshot(e.home.path());
        const std::string label = std::string(command) + " " + h.flag + (kind == Link::kLoop ? " loop" : " dangling");
        auto r = run_vorn({command, h.flag, "--apply"}, e.opts());
        if (want.empty()) {
          EXPECT_EQ(r.status, 0) << label << ": " << r.err;
          EXPECT_NE(r.out.find("writes performed: false"), std::string::npos) << label << ": " << r.out;
        } else {
          EXPECT_EQ(r.status, 1) << label << ": " << r.out;
          EXPECT_EQ(r.err, want) << label;
        }
        EXPECT_EQ(vorn::test::tree_snapshot(e.home.path()), home_before) << label;
        EXPECT_TRUE(fs::is_empty(outside.path())) << label;
      }
    }
  }
}
