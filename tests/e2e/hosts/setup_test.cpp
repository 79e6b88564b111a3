// `setup` and `remove` run as a user would: HOME, the working directory and the
// configuration root in temporary directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"
#include "e2e/hosts/host_env.hpp"

namespace fs = std::filesystem;
using vorn::e2e::RunOptions;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;

namespace {

using Env = vorn::e2e::HostEnv;

// One home directory serves a preview and two applies, and their order matters. The preview has to
// leave nothing behind, the first apply creates the file, and the second runs on a file that
// already holds the entry.
TEST(HostsSetup, CursorStdioOnMissingFileShowsOnlyAddedLinesAndWrites) {
  Env e;
  auto r = run_vorn({"setup", "--cursor", "--stdio"}, e.opts());
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole output is compared as one text, so a stray line anywhere fails the test. Without
  // --apply the run is a preview, and with no old file there are neither removed nor unchanged
  // lines, just added ones.
  EXPECT_EQ(r.out,
            "vorn preview: Setup cursor\n"
            "target: " + (e.home.path() / ".cursor/mcp.json").string() + "\n"
            "--- a/mcp.json\n+++ b/mcp.json\n@@ changes @@\n"
            "+{\n"
            "+  \"mcpServers\": {\n"
            "+    \"vorn\": {\n"
            "+      \"type\": \"stdio\",\n"
            "+      \"command\": \"vorn-mcp\",\n"
            "+      \"args\": [\n"
            "+        \"--stdio\"\n"
            "+      ],\n"
            "+      \"x-vorn-managed\": true\n"
            "+    }\n"
            "+  }\n"
            "+}\n"
            "writes performed: false (dry-run)\n");
  // The directory is checked rather than the file, so a preview that made the parent directory and
  // stopped there would fail too.
  EXPECT_FALSE(fs::exists(e.home.path() / ".cursor"));

  r = run_vorn({"setup", "--cursor", "--stdio", "--apply"}, e.opts());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string written = e.home.read(".cursor/mcp.json");
  // The written file ends at its closing brace, with no line feed after it. The diff in
  // FourSpaceFileWithFinalLineFeedIsRewrittenTwoSpaced depends on this.
  EXPECT_EQ(written.back(), '}');
  // A second run changes nothing: header and blank-prefixed lines only, written again.
  r = run_vorn({"setup", "--cursor", "--stdio", "--apply"}, e.opts());
  ASSERT_EQ(r.status, 0);
  const std::string header = "--- a/mcp.json\n+++ b/mcp.json\n@@ changes @@\n";
  ASSERT_NE(r.out.find(header), std::string::npos) << r.out;
  // The header must be cut off first, since its own line "+++ b/mcp.json" would match the search
  // for an added line.
  const std::string listing = r.out.substr(r.out.find(header) + header.size());
  EXPECT_EQ(listing.find("\n+"), std::string::npos) << r.out;
  EXPECT_EQ(listing.find("\n-"), std::string::npos) << r.out;
  // rfind with position 0 can match at the very start alone, so it is a starts-with test. The
  // first listing line needs it because no line feed stands before it, and the two searches above
  // look for one.
  EXPECT_EQ(listing.rfind(" {\n", 0), 0u) << r.out;
  // An apply reports a write even where the new content equals the old.
  EXPECT_NE(r.out.find("writes performed: true\n"), std::string::npos);
  EXPECT_EQ(e.home.read(".cursor/mcp.json"), written);
}

// Every case gets its own home and working directory, so no case merges into the file of an
// earlier one. The expected entry is a compact dump, which fixes the order of the members as well
// as their values.
TEST(HostsSetup, EntryPerHostTransportAndAuth) {
  struct Case {
    std::vector<std::string> args;
    std::string file;  // relative to cwd, or "~/" for HOME
    std::string entry;
  };
  const std::string url = "http://127.0.0.1:9/mcp";
  // The option pairs carry the rules. With --stdio, --oauth adds nothing to the entry, while
  // --auth adds an env block under the name given by --token-env. On cursor, --oauth with --auth
  // gives an auth block in place of the Authorization header. The tokens themselves never appear,
  // just ${env:...} references.
  std::vector<Case> cases = {
      {{"--cursor", "--oauth", "--auth"}, "~/.cursor/mcp.json",
       R"({"url":"http://127.0.0.1:9/mcp","x-vorn-managed":true,"auth":{"CLIENT_ID":"${env:VORN_MCP_OAUTH_CLIENT_ID}","scopes":["mcp:tools"]}})"},
      {{"--cursor", "--auth"}, "~/.cursor/mcp.json",
       R"({"url":"http://127.0.0.1:9/mcp","x-vorn-managed":true,"headers":{"Authorization":"Bearer ${env:VORN_MCP_TOKEN}"}})"},
      {{"--cursor", "--stdio", "--oauth"}, "~/.cursor/mcp.json",
       R"({"type":"stdio","command":"vorn-mcp","args":["--stdio"],"x-vorn-managed":true})"},
      {{"--cursor", "--scope", "project", "--stdio", "--auth", "--token-env", "MY_TOK"}, ".cursor/mcp.json",
       R"({"type":"stdio","command":"vorn-mcp","args":["--stdio"],"x-vorn-managed":true,"env":{"MY_TOK":"${env:MY_TOK}"}})"},
      {{"--vscode", "--oauth"}, "~/.config/Code/User/mcp.json", R"({"type":"http","url":"http://127.0.0.1:9/mcp","x-vorn-managed":true})"},
      {{"--vscode", "--scope", "project", "--stdio"}, ".vscode/mcp.json",
       R"({"type":"stdio","command":"vorn-mcp","args":["--stdio"],"x-vorn-managed":true})"},
      {{"--windsurf", "--auth"}, "~/.codeium/windsurf/mcp_config.json",
       R"({"serverUrl":"http://127.0.0.1:9/mcp","x-vorn-managed":true,"headers":{"Authorization":"Bearer ${env:VORN_MCP_TOKEN}"}})"},
      {{"--windsurf", "--stdio"}, "~/.codeium/windsurf/mcp_config.json",
       R"({"command":"vorn-mcp","args":["--stdio"],"x-vorn-managed":true})"},
  };
  for (const auto& c : cases) {
    Env e;
    auto o = e.opts();
    o.env["VORN_MCP_URL"] = url;
    std::vector<std::string> args = {"setup", "--apply"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_vorn(args, o);
    // A failed run leaves no file worth reading, so the assertion ends the test here instead of
    // going on to the parse.
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    // The prefix picks the directory and is then dropped: "~/.cursor/mcp.json" is read as
    // ".cursor/mcp.json" below HOME, while ".vscode/mcp.json" is read below the working directory.
    bool home = c.file.rfind("~/", 0) == 0;
    std::string text = home ? e.home.read(c.file.substr(2)) : e.cwd.read(c.file);
    // ordered_json keeps members in file order. The plain json type would sort them by name, and
    // the dump below would no longer match.
    auto doc = nlohmann::ordered_json::parse(text);
    // The name of the servers map follows from the path: a path with "cursor" or "windsurf" in it
    // uses "mcpServers", and the two VS Code paths contain neither and use "servers". A new host
    // needs its path to fit this test or the test to grow.
    const char* key = c.file.find("cursor") == std::string::npos && c.file.find("windsurf") == std::string::npos
                          ? "servers"
                          : "mcpServers";
    // Reading a key that is not there adds a null to doc, so a missing entry shows up as the text
    // "null" in a failed comparison rather than as an exception.
    EXPECT_EQ(doc[key]["vorn"].dump(), c.entry) << c.file;
  }
}

// The same environment, with the configuration root set, is used for all three runs, so each
// placement is decided by host and scope.
TEST(HostsSetup, ConfigRootPlacesGlobalFilesButNotProjectOnes) {
  Env e;
  TempDir cfg;
  auto o = e.opts();
  o.env["VORNCTL_CONFIG_ROOT"] = cfg.path().string();
  ASSERT_EQ(run_vorn({"setup", "--vscode", "--apply"}, o).status, 0);
  // The file lies directly in the root, without the Code/User part of the usual path.
  EXPECT_TRUE(fs::exists(cfg.path() / "mcp.json"));
  ASSERT_EQ(run_vorn({"setup", "--vscode", "--scope", "project", "--apply"}, o).status, 0);
  EXPECT_TRUE(fs::exists(e.cwd.path() / ".vscode/mcp.json"));
  ASSERT_EQ(run_vorn({"setup", "--windsurf", "--apply"}, o).status, 0);
  // Windsurf's global file stays below HOME even though the root is set.
  EXPECT_TRUE(fs::exists(e.home.path() / ".codeium/windsurf/mcp_config.json"));
}

// None of these cases passes --apply, so the refusals hold for a preview as well. Each one must
// leave standard output empty and an existing file as it was.
TEST(HostsSetup, RefusalsAndGuard) {
  struct Case {
    std::vector<std::string> args;
    // Because empty stands for no file, an existing file of zero bytes cannot be written as a case
    // here; UnparsableFilesAreRefusedWithPathAndMessage has that one.
    std::string file_content;  // of .cursor/mcp.json, empty: no file
    std::map<std::string, std::string> env;
    int status;
    // Empty means the text is not compared, as in the two status 2 cases with clashing flags.
    std::string err;
  };
  // Status 1 is a refusal and status 2 a usage error. A missing host is reported ahead of a bad
  // scope, and scope names are case-sensitive, so "Global" fails. In the two token cases the
  // plaintext sits in another server's entry, "x", which shows that the guard looks past the entry
  // being added.
  std::vector<Case> cases = {
      {{"setup", "--json"}, "", {}, 1,
       "host-flag-required: pass --cursor, --codex, --windsurf, --vscode, or --claude-code (or omit --json for "
       "interactive setup)\n"},
      {{"setup"}, "", {}, 1,
       "interactive setup requires a TTY; pass host flags instead (e.g. vorn setup --codex --apply)\n"},
      {{"remove", "--scope", "bad"}, "", {}, 1, "blocked-with-reason(host-flag-required)\n"},
      {{"setup", "--cursor", "--scope", "Global"}, "", {}, 1, "blocked-with-reason(invalid-scope): Global\n"},
      {{"setup", "--cursor", "--scope", ""}, "", {}, 1, "blocked-with-reason(invalid-scope): \n"},
      {{"setup", "--windsurf", "--scope", "project"}, "", {}, 1,
       "blocked-with-reason(host-no-project-scope): windsurf does not support --project scope\n"},
      {{"remove", "--windsurf", "--scope", "project"}, "", {}, 1,
       "blocked-with-reason(host-no-project-scope): windsurf does not support --project scope\n"},
      {{"setup", "--cursor"}, "[1]", {}, 1, "blocked-with-reason(invalid-root)\n"},
      {{"setup", "--cursor"}, "{\"mcpServers\": null}", {}, 1, "blocked-with-reason(invalid-servers-map)\n"},
      {{"setup", "--cursor"}, R"({"mcpServers":{"x":{"headers":{"Authorization":"Bearer sk-abc"}}}})", {}, 1,
       "blocked-with-reason(diff contains plaintext bearer token)\n"},
      {{"setup", "--cursor"}, R"({"mcpServers":{"x":{"k":"hunter22"}}})", {{"VORN_MCP_TOKEN", "hunter22"}}, 1,
       "blocked-with-reason(diff contains plaintext value from VORN_MCP_TOKEN)\n"},
      {{"setup", "--cursor", "--remote", "--stdio"}, "", {}, 2, ""},
      {{"setup", "--cursor", "--codex"}, "", {}, 2, ""},
  };
  for (const auto& c : cases) {
    Env e;
    if (!c.file_content.empty()) e.home.write(".cursor/mcp.json", c.file_content);
    auto o = e.opts();
    for (const auto& [k, v] : c.env) o.env[k] = v;
    auto r = run_vorn(c.args, o);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.err;
    if (!c.err.empty()) { EXPECT_EQ(r.err, c.err); }
    // A refused diff must not be printed in part either, since it could show the very value it was
    // refused for.
    EXPECT_EQ(r.out, "") << c.err;
    if (!c.file_content.empty()) { EXPECT_EQ(e.home.read(".cursor/mcp.json"), c.file_content); }
  }
}

// A missing file counts as an empty configuration, but an existing empty file does not parse and
// is refused, and so is one with a comment in it.
TEST(HostsSetup, UnparsableFilesAreRefusedWithPathAndMessage) {
  for (std::string content : {std::string(""), std::string("// c\n{}")}) {
    Env e;
    e.home.write(".cursor/mcp.json", content);
    auto r = run_vorn({"setup", "--cursor"}, e.opts());
    EXPECT_EQ(r.status, 1);
    // The parser's own message follows this prefix and is left open, so its wording may change.
    std::string prefix = "blocked-with-reason(config-parse-failed): " + (e.home.path() / ".cursor/mcp.json").string() + ": ";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  }
}

// The document is written anew as a whole, so each line with four-space indentation is replaced.
// The members "a" and "z" keep their places around the map, and the entry goes into the map that
// was already there.
TEST(HostsSetup, FourSpaceFileWithFinalLineFeedIsRewrittenTwoSpaced) {
  Env e;
  std::string old = "{\n    \"a\": 1,\n    \"mcpServers\": {},\n    \"z\": 2\n}\n";
  e.home.write(".cursor/mcp.json", old);
  auto r = run_vorn({"setup", "--cursor", "--apply"}, e.opts());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("-    \"a\": 1,\n"), std::string::npos);
  // The old closing brace had a line feed, the new one has none: removed and added again.
  EXPECT_NE(r.out.find("\n-}\n"), std::string::npos) << r.out;
  // The added brace is the last line of the listing and the summary follows at once, so the
  // missing final line feed adds no marker line.
  EXPECT_NE(r.out.find("\n+}\nwrites performed: true\n"), std::string::npos) << r.out;
  EXPECT_EQ(e.home.read(".cursor/mcp.json"),
            "{\n  \"a\": 1,\n  \"mcpServers\": {\n    \"vorn\": {\n      \"url\": \"http://127.0.0.1:8787/mcp\",\n"
            "      \"x-vorn-managed\": true\n    }\n  },\n  \"z\": 2\n}");
}

// Removal moves the last entry into the gap: from a, vorn, b, c the entry c takes the second
// place, which gives a, c, b.
TEST(HostsRemove, SwapRemovalAndUnmanagedEntries) {
  Env e;
  e.home.write(".cursor/mcp.json",
              R"({"mcpServers":{"a":{},"vorn":{"x-vorn-managed":true},"b":{},"c":{}}})");
  auto r = run_vorn({"remove", "--cursor", "--apply", "--json"}, e.opts());
  ASSERT_EQ(r.status, 0) << r.err;
  auto p = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(p["writesPerformed"], true);
  // The command line named no scope, yet the rollback command spells out the default, global.
  EXPECT_EQ(p["rollbackCommand"], "vorn setup --cursor --scope global --apply");
  // These members are left out altogether, so a null in their place would fail.
  EXPECT_FALSE(p.contains("tokenEnvVar"));
  EXPECT_FALSE(p.contains("manualSnippet"));
  EXPECT_EQ(nlohmann::ordered_json::parse(e.home.read(".cursor/mcp.json"))["mcpServers"].dump(),
            R"({"a":{},"c":{},"b":{}})");

  // An entry is managed only when the marker is the JSON value true. The text "true", the number 1
  // and false all leave the file byte for byte as it was, with status 0 and no write in spite of
  // --apply.
  for (std::string marker : {"\"true\"", "1", "false"}) {
    Env u;
    std::string text = R"({"mcpServers":{"vorn":{"x-vorn-managed":)" + marker + "}}}";
    u.home.write(".cursor/mcp.json", text);
    r = run_vorn({"remove", "--cursor", "--apply"}, u.opts());
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("writes performed: false (dry-run)"), std::string::npos);
    EXPECT_EQ(u.home.read(".cursor/mcp.json"), text);
  }
  // Nothing to remove, as no file exists: "mode" still tells what was asked for, while
  // "writesPerformed" tells what happened.
  Env none;
  r = run_vorn({"remove", "--codex", "--apply", "--json"}, none.opts());
  p = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(p["diff"], "");
  EXPECT_EQ(p["mode"], "apply");
  EXPECT_EQ(p["writesPerformed"], false);
}

// Masking goes by name and value: API_KEY and Authorization are hidden, while GH_TOKEN_ENV_VAR,
// which holds a variable's name, and a Cookie that is just an ${env:...} reference are shown. The
// header is of the Basic kind because a plaintext Bearer value would be refused before any diff.
TEST(HostsSetup, PrintedDiffMasksSecretsButFileKeepsThem) {
  Env e;
  std::string text = R"({"mcpServers":{"x":{"env":{"API_KEY":"abc123","PLAIN":"visible","GH_TOKEN_ENV_VAR":"keep"},)"
                     R"("headers":{"Authorization":"Basic dXNlcg==","Cookie":"${env:C}"}}}})";
  e.home.write(".cursor/mcp.json", text);
  auto r = run_vorn({"setup", "--cursor", "--apply"}, e.opts());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"API_KEY\": \"***\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"Authorization\": \"***\""), std::string::npos);
  EXPECT_NE(r.out.find("\"PLAIN\": \"visible\""), std::string::npos);
  EXPECT_NE(r.out.find("\"GH_TOKEN_ENV_VAR\": \"keep\""), std::string::npos);
  EXPECT_NE(r.out.find("\"Cookie\": \"${env:C}\""), std::string::npos);
  // The search covers the whole output, so the secret may not show on the removed side of the diff
  // either.
  EXPECT_EQ(r.out.find("abc123"), std::string::npos);
  // The JSON answer carries the diff too and needs the same masking.
  r = run_vorn({"setup", "--cursor", "--json"}, e.opts());
  EXPECT_EQ(r.out.find("abc123"), std::string::npos);
  EXPECT_NE(e.home.read(".cursor/mcp.json").find("abc123"), std::string::npos);
}

// The configuration is a link to a file elsewhere. The write has to reach the link's target and
// keep its mode; a plain rename onto the link's own path would put a regular file in its place.
TEST(HostsSetup, WriteKeepsModeAndLink) {
  Env e;
  TempDir real;
  real.write("mcp.json", "{}");
  ::chmod((real.path() / "mcp.json").c_str(), 0600);
  fs::create_directories(e.home.path() / ".cursor");
  fs::create_symlink(real.path() / "mcp.json", e.home.path() / ".cursor/mcp.json");
  auto r = run_vorn({"setup", "--cursor", "--apply"}, e.opts());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(e.home.path() / ".cursor/mcp.json"));
  EXPECT_NE(real.read("mcp.json").find("\"vorn\""), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat((real.path() / "mcp.json").c_str(), &st), 0);
  // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Names in `dir`, for seeing that a failed write left no temporary file behind.
std::set<std::string> names_in(const fs::path& dir) {
  // A set makes the comparison independent of the order in which the directory lists its entries.
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A failed write under any user, root included (CI runs as root): the file-size limit makes the
// write of the new content fail after its first bytes (EFBIG), which permission bits
// cannot do for root. The old file stays byte for byte, no temporary file is left, and
// the system's text is the reason. Both write paths: setup, and remove of the entry.
TEST(HostsSetup, FailedWriteLeavesOldFileWholeUnderAnyUser) {
  Env e;
  // This text is 17 bytes long, one more than the limit of 16 set below.
  const std::string old_setup = "{\"mcpServers\":{}}";
  e.home.write(".cursor/mcp.json", old_setup);
  auto opts = e.opts();
  opts.file_size_limit = 16;  // below the old file too: only new bytes count
  auto r = run_vorn({"setup", "--cursor", "--apply"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "blocked-with-reason(write-failed): " + (e.home.path() / ".cursor/mcp.json").string() + ": File too large\n");
  EXPECT_EQ(e.home.read(".cursor/mcp.json"), old_setup);
  EXPECT_EQ(names_in(e.home.path() / ".cursor"), std::set<std::string>{"mcp.json"});

  // Without the limit the entry goes in; then removing it fails the same way.
  r = run_vorn({"setup", "--cursor", "--apply"}, e.opts());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string with_entry = e.home.read(".cursor/mcp.json");
  // Without a managed entry the removal would write nothing and so could not fail, which is why
  // this must hold first.
  ASSERT_NE(with_entry.find("\"vorn\""), std::string::npos);
  // Removal writes a shorter document than setup did, and it still has to exceed the limit for the
  // write to fail.
  opts.file_size_limit = 4;
  r = run_vorn({"remove", "--cursor", "--apply"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "blocked-with-reason(write-failed): " + (e.home.path() / ".cursor/mcp.json").string() + ": File too large\n");
  EXPECT_EQ(e.home.read(".cursor/mcp.json"), with_entry);
  EXPECT_EQ(names_in(e.home.path() / ".cursor"), std::set<std::string>{"mcp.json"});
}

// The same through a read-only directory, where the temporary file cannot be created at
// all; permission bits do not stop root, so this variant runs for other users only.
TEST(HostsSetup, FailedWriteLeavesOldFileWhole) {
  if (::geteuid() == 0) GTEST_SKIP() << "a read-only directory does not stop root";
  Env e;
  e.home.write(".cursor/mcp.json", "{\"mcpServers\":{}}");
  ::chmod((e.home.path() / ".cursor").c_str(), 0500);
  // Mode 0500 still lets the owner enter the directory and read the old file, so the run gets as
  // far as the write. The mode is put back before any check, so the temporary directory can be
  // emptied whatever the outcome.
  auto r = run_vorn({"setup", "--cursor", "--apply"}, e.opts());
  ::chmod((e.home.path() / ".cursor").c_str(), 0700);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("blocked-with-reason(write-failed): ", 0), 0u) << r.err;
  EXPECT_EQ(e.home.read(".cursor/mcp.json"), "{\"mcpServers\":{}}");
}

// A regular file stands where the parent directory should be. This is reported as a failed write,
// not as a configuration that does not parse.
TEST(HostsSetup, WriteIntoAFileAsDirectoryFails) {
  Env e;
  e.home.write(".cursor", "not a directory");
  auto r = run_vorn({"setup", "--cursor", "--apply"}, e.opts());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("blocked-with-reason(write-failed): ", 0), 0u) << r.err;
}

}  // namespace
