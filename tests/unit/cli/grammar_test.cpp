// The grammar engine read directly: parsed values, defaults, repeats and the lexical path
// function.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli/grammar.hpp"
#include "cli/paths.hpp"
#include "support/root_commands.hpp"

using vorn::cli::Args;
using vorn::cli::grammar::Cmd;
using vorn::cli::grammar::Parsed;
using vorn::cli::grammar::parse;
using vorn::cli::grammar::root;

namespace {

// Parses against the real command tree. The check is an EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value; after a refusal the parser's error text is
// reported and the caller goes on with whatever arguments the parse left.
Args run_ok(const std::vector<std::string>& words) {
  Parsed o = parse(root(), words);
  EXPECT_EQ(o.action, Parsed::Action::Run) << o.err;
  return o.args;
}

}  // namespace

TEST(CliGrammar, NextDefaults) {
  Args a = run_ok({"workflow", "next"});
  EXPECT_EQ(a.command, (std::vector<std::string>{"workflow", "next"}));
  EXPECT_EQ(a.get("root"), ".");
  EXPECT_EQ(a.get("format"), "json");
  EXPECT_EQ(a.get("scope"), "all");
  EXPECT_EQ(a.u64("limit"), 10u);
  // An option without a default reads as no value at all, which is distinct from a default of
  // empty text such as `summary` in the tests below.
  EXPECT_FALSE(a.get("feature").has_value());
  EXPECT_FALSE(a.flag("include-deferred"));
  EXPECT_FALSE(a.json);
}

TEST(CliGrammar, UnsignedValues) {
  EXPECT_EQ(run_ok({"workflow", "next", "--limit", "0"}).u64("limit"), 0u);
  EXPECT_EQ(run_ok({"workflow", "next", "--limit=+7"}).u64("limit"), 7u);
  // The value is joined with "=" so that "-1" and the empty text reach the number check as values
  // of the option instead of standing as words of their own.
  for (const char* bad : {"-1", "1.5", "", "0x10", " 7"}) {
    Parsed o = parse(root(), {"workflow", "next", std::string("--limit=") + bad});
    // A usage error is a Print outcome with status 2 and nothing for standard output.
    EXPECT_EQ(o.action, Parsed::Action::Print) << bad;
    EXPECT_EQ(o.status, 2) << bad;
    EXPECT_EQ(o.out, "");
  }
}

TEST(CliGrammar, RepeatableKeepsOrderAndCommas) {
  Args a = run_ok({"workflow", "query", "--fields", "title", "--fields=status"});
  EXPECT_EQ(a.all("fields"), (std::vector<std::string>{"title", "status"}));
  // A comma does not split a value: "a,b" stays one entry, and only repeating the option adds
  // another.
  EXPECT_EQ(run_ok({"workflow", "query", "--fields", "a,b"}).all("fields"), (std::vector<std::string>{"a,b"}));
  EXPECT_TRUE(run_ok({"workflow", "query"}).all("fields").empty());
  // The two sources are gathered in order even though another option stands between them.
  Args t = run_ok({"terminology", "add-draft", "--term", "x", "--source", "s1", "--authority", "a", "--source", "s2"});
  EXPECT_EQ(t.all("source"), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(t.get("summary"), "");
  EXPECT_EQ(t.get("scope"), "unknown");
  EXPECT_EQ(t.get("source-type"), "manual");
}

TEST(CliGrammar, ProposeDefaults) {
  Args f = run_ok({"workflow", "propose-feature", "--feature-id", "F-VORN-0001", "--title", "T"});
  EXPECT_EQ(f.get("owner"), "unknown");
  EXPECT_EQ(f.get("summary"), "");
  // The default handoff depends on the command: "design" for a feature here, "implement" for a
  // step below.
  EXPECT_EQ(f.get("next-handoff"), "design");
  EXPECT_EQ(f.get("root"), ".");
  EXPECT_FALSE(f.flag("apply"));
  EXPECT_FALSE(f.get("confirm").has_value());
  Args s = run_ok({"workflow", "propose-step", "--step-id", "S", "--source-feature", "F", "--title", "T"});
  EXPECT_EQ(s.get("next-handoff"), "implement");
}

TEST(CliGrammar, SectionSetJsonIsTextNotTheGlobalFlag) {
  // Here `--json` takes the next word as its value, so the text is stored under "json" and the
  // global flag stays false. In the other command the same word is a switch, accepted before or
  // after the command path.
  Args a = run_ok({"workflow", "section", "set", "--id", "F", "--section", "s", "--json", "{\"a\":1}"});
  EXPECT_EQ(a.get("json"), "{\"a\":1}");
  EXPECT_FALSE(a.json);
  EXPECT_TRUE(run_ok({"workflow", "graph", "--json"}).json);
  EXPECT_TRUE(run_ok({"--json", "workflow", "graph"}).json);
}

TEST(CliGrammar, FlagsAndPositional) {
  Args a = run_ok({"workflow", "items", "audit"});
  EXPECT_FALSE(a.flag("prose-blob"));
  EXPECT_TRUE(run_ok({"workflow", "items", "audit", "--prose-blob"}).flag("prose-blob"));
  Args h = run_ok({"hook", "sessionStart", "--project-root", "p"});
  EXPECT_EQ(h.positionals, (std::vector<std::string>{"sessionStart"}));
  // The positional can be read both by its place and under the name "event".
  EXPECT_EQ(h.get("event"), "sessionStart");
  EXPECT_EQ(h.get("project-root"), "p");
  EXPECT_FALSE(h.get("plugin-root").has_value());
  // After "--" a word with a leading dash is a positional. For an option, "=" lets the value start
  // with a dash, and a lone "-" is accepted even as a separate word.
  EXPECT_EQ(run_ok({"hook", "--", "-odd"}).get("event"), "-odd");
  EXPECT_EQ(run_ok({"route", "resolve", "--prompt=-x"}).get("prompt"), "-x");
  EXPECT_EQ(run_ok({"route", "resolve", "--prompt", "-"}).get("prompt"), "-");
}

TEST(CliGrammar, InvalidUtf8TextIsAUsageError) {
  // The byte 0xff can never occur in valid UTF-8.
  Parsed o = parse(root(), {"route", "resolve", "--prompt", std::string("a\xff")});
  EXPECT_EQ(o.status, 2);
}

TEST(CliPaths, ToAbsLexical) {
  using vorn::cli::to_abs_lexical;
  const std::filesystem::path base = "/home/u/p";
  // Relative input is joined to the base and folded by text alone: "a/../../y" goes to
  // /home/u/p/a, back to /home/u/p, then /home/u, and ends as /home/u/y. Climbing past the top
  // stays at "/". An absolute path comes back unchanged, with its ".." kept.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {".", "/home/u/p"},       {"", "/home/u/p"},           {"a/./b/", "/home/u/p/a/b"},
      {"../x", "/home/u/x"},    {"a/../../y", "/home/u/y"},  {"../../../../..", "/"},
      {"/tmp/../etc", "/tmp/../etc"}, {"a//b", "/home/u/p/a/b"}, {"./a", "/home/u/p/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_abs_lexical(c.in, base).string(), c.want) << "'" << c.in << "'";
  // Against the working directory.
  EXPECT_EQ(to_abs_lexical("."), std::filesystem::current_path());
}

namespace {

// The root options of every leaf command below `node`, keyed by command path.
void root_options(const Cmd& node, const std::string& path, std::map<std::string, std::vector<std::string>>& out) {
  if (!node.is_group()) {
    std::vector<std::string> roots;
    for (const auto& o : node.opts) {
      const std::string name = o.name;
      // Names are kept in the order the grammar declares them, and the table comparison below
      // depends on that order.
      if (o.root) {
        roots.push_back(name);
      } else if (path != "hook") {
        // A root taken as a plain path would skip the entry's check; only the fail-open
        // hook takes its roots that way.
        EXPECT_TRUE(name != "root" && name != "project" && name != "plugin-root") << path << " --" << name;
      }
    }
    // A leaf without a root option gets no entry, so the map holds just the commands the table has
    // to list.
    if (!roots.empty()) out[path] = roots;
    return;
  }
  for (const auto& s : node.subs) {
    const std::string sub = path.empty() ? s.name : path + " " + s.name;
    // A node with `build` makes its options and subcommands on demand, so it has to be built
    // before the walk can see them. The path uses the name of the unbuilt node.
    if (s.build) root_options(s.build(), sub, out);
    else root_options(s, sub, out);
  }
}

}  // namespace

// The table of commands with a root that the end-to-end test runs is the grammar's own:
// every command with a root option is in it, with the same options, and nothing else.
TEST(CliGrammar, RootCommandTableIsEveryCommandWithARoot) {
  std::map<std::string, std::vector<std::string>> grammar;
  root_options(root(), "", grammar);
  std::map<std::string, std::vector<std::string>> table;
  for (const auto& c : vorn::test::root_commands()) {
    std::vector<std::string> words = c.words;
    // Each listed root is passed explicitly, so roots without a default also show up in `a.roots`.
    for (const auto& r : c.roots) words.insert(words.end(), {"--" + r, "."});
    Args a = run_ok(words);
    std::string path;
    // Joins the words with single blanks, {"workflow", "next"} giving "workflow next", the same
    // key form that root_options uses.
    for (const auto& w : a.command) path += (path.empty() ? "" : " ") + w;
    EXPECT_EQ(a.roots, c.roots) << path;
    // Checked before the assignment, which would silently overwrite an earlier row for the same
    // command.
    EXPECT_FALSE(table.count(path)) << "listed twice: " << path;
    table[path] = c.roots;
  }
  EXPECT_EQ(table, grammar);
  // Equality alone would still hold if a command vanished from both sides; the fixed count makes
  // such a change show.
  EXPECT_EQ(grammar.size(), 52u);
}

// A root option with a default is checked also when it is not given; one without a
// default only when it is.
TEST(CliGrammar, RootsGivenOrDefaulted) {
  EXPECT_EQ(run_ok({"workflow", "list"}).roots, (std::vector<std::string>{"root"}));
  EXPECT_TRUE(run_ok({"route", "resolve", "--prompt", "x"}).roots.empty());
  EXPECT_EQ(run_ok({"bootstrap", "repair", "--project", "p", "--plugin-root", "q"}).roots,
            (std::vector<std::string>{"project", "plugin-root"}));
  // The hook takes this option as a plain path, so it is not listed even when given; the data
  // directory below does not count as a root either.
  EXPECT_TRUE(run_ok({"hook", "sessionStart", "--plugin-root", "p"}).roots.empty());
  EXPECT_TRUE(run_ok({"intake", "list", "--data-dir", "d"}).roots.empty());
}
