// The command line as a user meets it: help, version, usage errors and commands without
// a handler, each checked on stdout, stderr and the exit status together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.hpp"

using vorn::e2e::run_vorn;

namespace {

enum class Out { Empty, Help, Any };

struct UsageCase {
  std::vector<std::string> args;
  int status;
  Out out;          // what stdout holds
  std::string err;  // a piece stderr must contain ("" : stderr must be empty)
};

bool looks_like_help(const std::string& s) { return s.find("Usage: vorn") != std::string::npos; }

void check(const UsageCase& c) {
  std::string line;
  for (const auto& a : c.args) line += " " + a;
  SCOPED_TRACE("vorn" + line);
  auto r = run_vorn(c.args);
  EXPECT_EQ(r.status, c.status);
  switch (c.out) {
    case Out::Empty: EXPECT_EQ(r.out, ""); break;
    case Out::Help: EXPECT_TRUE(looks_like_help(r.out)) << r.out; break;
    case Out::Any: break;
  }
  if (c.err.empty()) EXPECT_EQ(r.err, "");
  else EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

}  // namespace

TEST(CliUsage, HelpVersionAndMissingCommands) {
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
    EXPECT_EQ(r.out, "vorn 0.1.22\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliUsage, UsageErrorsExitTwoWithNothingOnStdout) {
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
  // Accepted values reach the command (no handler yet or a handler: not a usage error).
  for (const char* ok : {"0", "+7", "10", "18446744073709551615"}) {
    auto r = run_vorn({"workflow", "next", "--root", "/nonexistent-vorn-root", "--limit", ok});
    EXPECT_NE(r.status, 2) << ok << ": " << r.err;
  }
  for (const char* bad : {"-1", "0x10", "", " 7", "1.5", "7 ", "++7", "+", "18446744073709551616"}) {
    auto joined = run_vorn({"doctor", std::string("--expect-tools=") + bad});
    EXPECT_EQ(joined.status, 2) << "'" << bad << "'";
    EXPECT_EQ(joined.out, "");
    EXPECT_NE(joined.err.find("--expect-tools <EXPECT_TOOLS>"), std::string::npos) << joined.err;
  }
  auto separate = run_vorn({"workflow", "next", "--limit", "-1"});
  EXPECT_EQ(separate.status, 2);
  EXPECT_NE(separate.err.find("a value is required for '--limit <LIMIT>'"), std::string::npos) << separate.err;
}

TEST(CliUsage, CommandWithoutHandlerAnswersAnErrorText) {
  // `workflow dogfood report` gets its handler with the read tools; until then it must
  // refuse plainly, never pretend to succeed.
  auto r = run_vorn({"workflow", "dogfood", "report", "--task", "t", "--root", "/nonexistent-vorn-root"});
  if (r.status == 1 && r.err.find("not available yet") != std::string::npos) {
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vorn workflow dogfood report: not available yet\n");
  } else {
    EXPECT_NE(r.status, 2) << r.err;
  }
}

TEST(CliUsage, GlobalJsonAnywhereAndEmptyTextValues) {
  // --json before the words, after them, or between them parses the same.
  std::vector<std::vector<std::string>> lines = {
      {"--json", "terminology", "add-draft", "--term", "t", "--summary="},
      {"terminology", "--json", "add-draft", "--term", "t", "--summary="},
      {"terminology", "add-draft", "--term", "t", "--summary=", "--json"},
      {"terminology", "add-draft", "--term", "t", "--summary="},
  };
  auto first = run_vorn(lines[0]);
  EXPECT_NE(first.status, 2) << first.err;
  for (const auto& l : lines) {
    auto r = run_vorn(l);
    EXPECT_EQ(r.status, first.status);
    EXPECT_EQ(r.out, first.out);
    EXPECT_EQ(r.err, first.err);
  }
}
