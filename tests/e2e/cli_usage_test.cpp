// The command line as a user meets it: help, version, usage errors and a command reached
// through the grammar, each checked on stdout, stderr and the exit status together.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// Empty asks for exactly no bytes on stdout, Help for a help text, and Any leaves stdout unjudged.
enum class Out { Empty, Help, Any };

// One row of a table, brace-initialised in field order. The args leave out the program name, so an
// empty list runs vorn bare.
struct UsageCase {
  std::vector<std::string> args;
  int status;
  Out out;          // what stdout holds
  std::string err;  // a piece stderr must contain ("" : stderr must be empty)
};

// The prefix is shared by the root help and every command's help, such as "Usage: vorn route", so
// a match proves that some help was printed but not which page.
bool looks_like_help(const std::string& s) { return s.find("Usage: vorn") != std::string::npos; }

// Runs one row and judges status, stdout and stderr with EXPECT checks, so one failing stream does
// not hide the others and the remaining rows still run.
void check(const UsageCase& c) {
  std::string line;
  for (const auto& a : c.args) line += " " + a;
  // The trace lasts until the function returns and puts the command line into every failure below.
  // It is for reading only: the run gets the argument list itself, so an argument with spaces
  // stays whole.
  SCOPED_TRACE("vorn" + line);
  auto r = run_vorn(c.args);
  EXPECT_EQ(r.status, c.status);
  switch (c.out) {
    case Out::Empty: EXPECT_EQ(r.out, ""); break;
    case Out::Help: EXPECT_TRUE(looks_like_help(r.out)) << r.out; break;
    case Out::Any: break;
  }
  // The empty string needs its own branch because find("") succeeds on every text, so the
  // substring check would pass whatever stderr held.
  if (c.err.empty()) EXPECT_EQ(r.err, "");
  else EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

}  // namespace

// Separates help that was asked for (stdout, status 0) from a command group left without its
// subcommand (usage on stderr, status 2). A lone --json does not count as a command.
TEST(CliUsage, HelpVersionAndMissingCommands) {
  // Help is asked for in each accepted shape: the flag at any depth, and the word help before,
  // between or after the group names. The last two rows show that the version flags are unknown
  // below the root.
  const std::vector<UsageCase> cases = {
      {{}, 2, Out::Empty, "Usage: vorn [OPTIONS] <COMMAND>"},
      {{"--json"}, 2, Out::Empty, "Usage: vorn [OPTIONS] <COMMAND>"},
      {{"--help"}, 0, Out::Help, ""},
      {{"-h"}, 0, Out::Help, ""},
      {{"help"}, 0, Out::Help, ""},
      {{"route"}, 2, Out::Empty, "Usage: vorn route [OPTIONS] <COMMAND>"},
      {{"route", "--help"}, 0, Out::Help, ""},
      {{"route", "resolve", "-h"}, 0, Out::Help, ""},
      {{"help", "route", "resolve"}, 0, Out::Help, ""},
      {{"workflow"}, 2, Out::Empty, "Usage: vorn workflow [OPTIONS] <COMMAND>"},
      {{"workflow", "--json"}, 2, Out::Empty, "Usage: vorn workflow [OPTIONS] <COMMAND>"},
      {{"workflow", "items"}, 2, Out::Empty, "Usage: vorn workflow items [OPTIONS] <COMMAND>"},
      {{"workflow", "help", "items"}, 0, Out::Help, ""},
      {{"workflow", "items", "help", "migrate"}, 0, Out::Help, ""},
      {{"workflow", "items", "migrate", "--help"}, 0, Out::Help, ""},
      {{"route", "--version"}, 2, Out::Empty, "unexpected argument '--version'"},
      {{"route", "resolve", "-V"}, 2, Out::Empty, "unexpected argument '-V'"},
  };
  for (const auto& c : cases) check(c);
}

TEST(CliUsage, VersionOnRootOnly) {
  for (const char* flag : {"--version", "-V"}) {
    auto r = run_vorn({flag});
    EXPECT_EQ(r.status, 0);
    // The whole line is compared, newline included, so this literal has to change together with
    // the program's version.
    EXPECT_EQ(r.out, "vorn 0.1.22\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliUsage, UsageErrorsExitTwoWithNothingOnStdout) {
  // An option in the value's place is not swallowed: in "--prompt --root x" the prompt counts as
  // missing. The "workflow set" line stands twice because a row holds one stderr piece and both
  // missing options must be named. "workflow --root . list" fails since --root belongs to the leaf
  // command, unlike the global --json.
  const std::vector<UsageCase> cases = {
      {{"bogus"}, 2, Out::Empty, "unrecognized subcommand 'bogus'"},
      {{"route", "bogus"}, 2, Out::Empty, "unrecognized subcommand 'bogus'"},
      {{"help", "bogus"}, 2, Out::Empty, "unrecognized subcommand 'bogus'"},
      {{"route", "resolve"}, 2, Out::Empty, "--prompt <PROMPT>"},
      {{"route", "resolve", "--prompt"}, 2, Out::Empty, "a value is required for '--prompt <PROMPT>'"},
      {{"route", "resolve", "--prompt", "--root", "x"}, 2, Out::Empty, "a value is required for '--prompt <PROMPT>'"},
      {{"route", "resolve", "--prompt", "a", "--prompt", "b"}, 2, Out::Empty, "cannot be used multiple times"},
      {{"route", "resolve", "--prompt", "a", "--bogus"}, 2, Out::Empty, "unexpected argument '--bogus'"},
      {{"route", "resolve", "--prompt", "a", "stray"}, 2, Out::Empty, "unexpected argument 'stray'"},
      {{"skill", "get", "--name", "x", "--include-references=yes"}, 2, Out::Empty, "the flag takes none"},
      {{"workflow", "promote", "--target", "S", "--apply", "--apply"}, 2, Out::Empty, "cannot be used multiple times"},
      {{"workflow", "--root", ".", "list"}, 2, Out::Empty, "unexpected argument '--root'"},
      {{"workflow", "get", "--id"}, 2, Out::Empty, "a value is required for '--id <ID>'"},
      {{"workflow", "render", "--id", "F", "extra"}, 2, Out::Empty, "unexpected argument 'extra'"},
      {{"workflow", "migrate-schema", "--confirm", "t"}, 2, Out::Empty, "unexpected argument '--confirm'"},
      {{"workflow", "propose-step", "--summary", "s"}, 2, Out::Empty, "unexpected argument '--summary'"},
      {{"workflow", "list", "--root="}, 2, Out::Empty, "a value is required for '--root <ROOT>'"},
      {{"workflow", "list", "--json=1"}, 2, Out::Empty, "the flag takes none"},
      {{"workflow", "set", "--id", "F"}, 2, Out::Empty, "--field <FIELD>"},
      {{"workflow", "set", "--id", "F"}, 2, Out::Empty, "--value <VALUE>"},
      {{"hook"}, 2, Out::Empty, "<EVENT>"},
      {{"hook", "a", "b"}, 2, Out::Empty, "unexpected argument 'b'"},
      {{"setup", "--cursor", "--codex"}, 2, Out::Empty, "cannot be used with"},
      {{"setup", "--remote", "--stdio"}, 2, Out::Empty, "cannot be used with"},
      {{"remove", "--vscode", "--claude-code"}, 2, Out::Empty, "cannot be used with"},
      {{"configure"}, 2, Out::Empty, "--client <CLIENT>"},
      {{"docs", "tree-report"}, 2, Out::Empty, "--root <ROOT>"},
      {{"bootstrap", "audit"}, 2, Out::Empty, "--project <PROJECT>"},
      {{"friction", "append"}, 2, Out::Empty, "--packet <PACKET>"},
  };
  for (const auto& c : cases) check(c);
}

TEST(CliUsage, UnsignedIntegersAreDigitsWithOptionalPlus) {
  // Accepted values reach the command's handler: not a usage error.
  for (const char* ok : {"0", "+7", "10", "18446744073709551615"}) {
    // The root folder is not meant to exist, so the handler may well fail. Only status 2, the
    // usage error, would show that the number was refused. The largest value here is 2^64 - 1.
    auto r = run_vorn({"workflow", "next", "--root", "/nonexistent-vorn-root", "--limit", ok});
    EXPECT_NE(r.status, 2) << ok << ": " << r.err;
  }
  // Covers a sign, a hex prefix, no text, blanks on either side, a fraction, a doubled plus, a
  // plus without digits, and 2^64, one past the largest accepted value.
  for (const char* bad : {"-1", "0x10", "", " 7", "1.5", "7 ", "++7", "+", "18446744073709551616"}) {
    // The value is joined with "=" so that "-1" and the empty text arrive as this option's value
    // instead of being read as a separate argument.
    auto joined = run_vorn({"doctor", std::string("--expect-tools=") + bad});
    EXPECT_EQ(joined.status, 2) << "'" << bad << "'";
    EXPECT_EQ(joined.out, "");
    EXPECT_NE(joined.err.find("--expect-tools <EXPECT_TOOLS>"), std::string::npos) << joined.err;
  }
  // As a separate argument "-1" looks like an option, so the complaint is a missing value for
  // --limit, not a bad number.
  auto separate = run_vorn({"workflow", "next", "--limit", "-1"});
  EXPECT_EQ(separate.status, 2);
  EXPECT_NE(separate.err.find("a value is required for '--limit <LIMIT>'"), std::string::npos) << separate.err;
}

TEST(CliUsage, DogfoodReportAnswersItsReport) {
  // Reached through the whole grammar and handler table: the command writes its file and
  // prints what it wrote, never a usage error or a stand-in answer.
  TempDir d;
  auto r = run_vorn({"workflow", "dogfood", "report", "--task", "t", "--root", d.path().string()});
  // Indented as it appears nested under "body" in the answer: inner lines by four spaces, the
  // closing brace by two.
  const std::string body = R"({
    "report": "workflow-dogfood",
    "status": "ok",
    "task": "t",
    "metrics": {
      "graphCalls": 0,
      "getSectionCalls": 0,
      "ideReadFallbacks": 0,
      "toolFirstHitRate": null
    },
    "note": "Tier-2 placeholder; aggregate from audit.jsonl in follow-up"
  })";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Compared byte for byte, so key order and spacing count too. The path in "writtenTo" is
  // relative to the root, which keeps the temporary folder's name out of the expected text.
  EXPECT_EQ(r.out, "{\n  \"report\": \"workflow-dogfood\",\n  \"status\": \"ok\",\n  \"writtenTo\": "
                   "\"docs/.vorn/dogfood-t.json\",\n  \"body\": " + body + "\n}\n");
  // Only the file's presence is checked here, not its content.
  EXPECT_TRUE(fs::exists(d.path() / "docs/.vorn/dogfood-t.json"));
}

TEST(CliUsage, GlobalJsonAnywhereAndEmptyTextValues) {
  // --json before the words, after them, or between them parses the same.
  std::vector<std::vector<std::string>> lines = {
      {"--json", "terminology", "add-draft", "--term", "t", "--summary="},
      {"terminology", "--json", "add-draft", "--term", "t", "--summary="},
      {"terminology", "add-draft", "--term", "t", "--summary=", "--json"},
      {"terminology", "add-draft", "--term", "t", "--summary="},
  };
  // The first line's answer is the reference for all four, and the loop runs that line again, so a
  // repeated run must answer the same as well.
  auto first = run_vorn(lines[0]);
  // Without this, four identical usage errors would pass. It also shows that "--summary=" is
  // accepted as empty text, while "--root=" is refused as a missing value.
  EXPECT_NE(first.status, 2) << first.err;
  for (const auto& l : lines) {
    auto r = run_vorn(l);
    EXPECT_EQ(r.status, first.status);
    EXPECT_EQ(r.out, first.out);
    EXPECT_EQ(r.err, first.err);
  }
}

namespace {
// The names listed under "Commands:" in a help text, in order.
std::vector<std::string> listed_commands(const std::string& help) {
  std::vector<std::string> names;
  size_t at = help.find("Commands:\n");
  // Without the heading the list is empty, which then fails the caller's comparison.
  if (at == std::string::npos) return names;
  // Skips the ten characters of the heading, its newline included.
  size_t pos = at + 10;
  // The list ends at the first line not indented by two spaces, such as a blank line.
  while (pos < help.size() && help.compare(pos, 2, "  ") == 0) {
    size_t end = help.find('\n', pos);
    std::string line = help.substr(pos + 2, end - pos - 2);
    // The name runs to the first space, so "route  Some text" gives "route"; a line without a
    // description is taken whole. A deeper-indented continuation line would give an empty name and
    // break the comparison.
    names.push_back(line.substr(0, line.find(' ')));
    pos = end + 1;
  }
  return names;
}
}  // namespace

TEST(CliUsage, HelpListsCommandsInTableOrder) {
  auto root = run_vorn({"--help"});
  // Whole vectors are compared, so a command that is added, dropped or moved fails until the list
  // here follows. The built-in help entry comes last.
  EXPECT_EQ(listed_commands(root.out),
            (std::vector<std::string>{"route", "skill", "bootstrap", "boundary", "validation", "docs", "feedback", "env",
                                      "friction", "terminology", "hook", "workflow", "research", "hir-qap", "intake",
                                      "setup", "remove", "doctor", "configure", "help"}));
  auto wf = run_vorn({"workflow", "--help"});
  EXPECT_EQ(listed_commands(wf.out),
            (std::vector<std::string>{"promote", "propose-feature", "propose-step", "migrate-design", "parse", "fmt",
                                      "validate", "index", "graph", "get", "get-section", "list", "ledger",
                                      "migrate-layout", "migrate-layout-v3", "migrate-schema-v4", "migrate-schema-v5",
                                      "next", "render-ledger", "intent", "section", "set", "link", "patch", "query",
                                      "plan-read", "next-id", "href", "items", "migrate-schema", "registry", "dogfood",
                                      "render", "help"}));
  auto intake = run_vorn({"intake", "--help"});
  EXPECT_EQ(listed_commands(intake.out),
            (std::vector<std::string>{"submit", "get", "list", "report", "upload-blob", "export", "triage",
                                      "mark-status", "validate", "help"}));
}

TEST(CliUsage, LeafHelpShowsValueNamesDefaultsAndHelpTexts) {
  auto r = run_vorn({"workflow", "next", "--help"});
  EXPECT_EQ(r.status, 0);
  // Each piece is searched on its own, so the layout and order of the options may change freely.
  for (const char* piece : {"--limit <LIMIT>", "[default: 10]", "--format <FORMAT>", "[default: json]",
                            "--include-deferred", "Include deferred Features in scan", "--root <ROOT>"})
    EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
  auto docs = run_vorn({"docs", "--help"});
  // The description must stand unbroken in the output: wrapping it over two lines would make the
  // search fail.
  EXPECT_NE(docs.out.find("Build human-readable projection (mdBook \u2192 docs-site/); does not authorize agent prose edits"),
            std::string::npos);
  auto hook = run_vorn({"hook", "--help"});
  EXPECT_NE(hook.out.find("<EVENT>"), std::string::npos);
  EXPECT_NE(hook.out.find("Cursor hook event name"), std::string::npos);
  // The `--json` of `section set` is its own text option, shown once.
  auto set = run_vorn({"workflow", "section", "set", "--help"});
  EXPECT_NE(set.out.find("--json <JSON>"), std::string::npos);
  // This is the global flag's description. Its absence shows that the command's own --json
  // replaces the global one in this help.
  EXPECT_EQ(set.out.find("Emit machine-readable JSON"), std::string::npos);
}
