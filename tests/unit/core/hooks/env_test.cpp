#include "core/hooks/env.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/regex.hpp"
#include "support/mem_workspace.hpp"

using namespace vorn;
using namespace vorn::hooks_env;

namespace {

// A workspace of fixed files, so the readers see exactly the given texts.
using MemFs = test::MemWorkspace;

}  // namespace

TEST(EnvConfig, VersionMustBeTheIntegerOne) {
  struct Case {
    const char* text;
    bool present;
  } cases[] = {
      {R"({"version":1})", true},       {R"({"version":1.0})", false}, {R"({"version":"1"})", false},
      {R"({"version":2})", false},      {R"({})", false},              {R"([{"version":1}])", false},
      {R"({"version":1,)", false},      {R"({"version":1e0})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_project_config(c.text).has_value(), c.present) << c.text;
}

TEST(EnvConfig, EntriesOfWrongShapeAreDroppedOneByOne) {
  auto cfg = parse_project_config(R"({"version":1,
    "sessionReminder": 3, "companionPath": "c", "shellPatterns": ["a", 1, "b", null],
    "variables": [
      {"name":"A"}, {"name":"B","kind":7}, {"name":"C","exportToSessionEnv":"yes"},
      {"name":"D","exportToSessionEnv":null}, {"kind":"string"}, ["E"], ["F", null, true],
      [], ["G","string",true,1], 5, {"name":"H","kind":null,"exportToSessionEnv":true}
    ]})");
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(cfg->session_reminder);
  EXPECT_EQ(cfg->companion_path, "c");
  EXPECT_EQ(cfg->shell_patterns, (std::vector<std::string>{"a", "b"}));
  std::vector<std::string> names;
  for (const auto& v : cfg->variables) names.push_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "E", "F", "H"}));
  EXPECT_FALSE(cfg->variables[1].kind);
  EXPECT_FALSE(cfg->variables[1].export_to_session_env);
  EXPECT_TRUE(cfg->variables[2].export_to_session_env);
  EXPECT_TRUE(cfg->variables[3].export_to_session_env);
  EXPECT_TRUE(parse_project_config(R"({"version":1,"variables":{"name":"A"}})")->variables.empty());
}

TEST(EnvDotenv, ReaderQuirks) {
  EnvMap m = parse_dotenv_text(
      "=skipped\nno equals\n   # indented comment\n  A = 1 2  \nB='single'\nC='\nD=\"x'\nE=\"a\"b\"\n"
      "F=first\nF=second\nexport G=1\nH=v # not a comment\r\nI=\"\"\n");
  EnvMap want = {{"A", "1 2"},  {"B", "single"}, {"C", "'"},       {"D", "\"x'"},
                 {"E", "a\"b"}, {"F", "second"}, {"export G", "1"}, {"H", "v # not a comment"},
                 {"I", ""}};
  EXPECT_EQ(m, want);
  EXPECT_EQ(parse_dotenv_text("A=1\r\nB=2\r\n"), parse_dotenv_text("A=1\nB=2\n"));
}

TEST(EnvValues, IsConfiguredValue) {
  struct Case {
    std::optional<std::string> v;
    bool set;
  } cases[] = {{std::nullopt, false}, {"", false},    {" \t", false},  {"<set-in-local-env>", false},
               {"  <any text>  ", false}, {"<>", true}, {"<open", true}, {"close>", true},
               {"<a>b>", true},       {"x", true}};
  for (const auto& c : cases) EXPECT_EQ(is_configured_value(c.v), c.set) << c.v.value_or("(none)");
}

TEST(EnvValues, ValidateKind) {
  struct Case {
    const char* kind;
    const char* value;
    const char* status;
  } cases[] = {
      {"positive_int", "10", "present"},        {"positive_int", "0", "malformed"},
      {"positive_int", "010", "malformed"},     {"positive_int", "-1", "malformed"},
      {"positive_int", "1.5", "malformed"},     {"positive_int", " 5", "malformed"},
      {"positive_int", "99999999999999999999999", "present"},
      {"postgres", "postgres://", "present"},   {"postgres", "POSTGRESQL://h/db", "present"},
      {"postgres", "postgresql+psycopg://h", "malformed"},
      {"binance_symbols", "BTCUSDT,ETHUSDT", "present"}, {"binance_symbols", "BTC, ETH", "malformed"},
      {"binance_symbols", "BTC,", "malformed"}, {"binance_symbols", "BT-C", "malformed"},
      {"zenoh", "tcp/127.0.0.1:7447", "present"}, {"zenoh", "127.0.0.1:7447", "malformed"},
      {"zenoh", "tcp://host", "malformed"},     {"bsc_ws", "WSS://x", "present"},
      {"binance_ws", "ws://", "malformed"},     {"binance_rest", "https://api", "present"},
      {"binance_rest", "ftp://api", "malformed"}, {"Positive_Int", "abc", "present"},
      {"path", "/x", "present"},                {"string", "<placeholder>", "missing"},
      {"positive_int", "  ", "missing"},        {"bsc_ws", "wss://a\n", "present"},
      {"bsc_ws", "wss://\n", "malformed"},
  };
  // The status of a variable of that kind set to the value in the process environment.
  for (const auto& c : cases)
    EXPECT_EQ(resolve_variable_presence("V", std::string(c.kind), {}, {{"V", c.value}}).status, c.status)
        << c.kind << " " << c.value;
  EXPECT_EQ(resolve_variable_presence("V", std::string("string"), {}, {}).status, "missing");
}

TEST(EnvPresence, ProcessWinsOnlyWhenSet) {
  EnvMap dotenv = {{"A", "5"}, {"B", "5"}, {"C", "<x>"}};
  EnvMap process = {{"A", "-3"}, {"B", "  "}, {"D", "<x>"}};
  struct Case {
    const char* name;
    const char* status;
    const char* source;
  } cases[] = {{"A", "malformed", "process-env"}, {"B", "present", ".env"},
               {"C", "missing", "missing"},       {"D", "missing", "missing"}};
  for (const auto& c : cases) {
    Presence p = resolve_variable_presence(c.name, std::string("positive_int"), dotenv, process);
    EXPECT_EQ(p.status, c.status) << c.name;
    EXPECT_EQ(p.source, c.source) << c.name;
  }
}

TEST(EnvPreflight, ReportShapes) {
  MemFs ws;
  ws.files["/p/.env"] = "A=1\n";
  Json none = *preflight(ws, "/p", {});
  EXPECT_EQ(none.dump(),
            R"~({"report":"local-env-preflight","mode":"read-only","configPresent":false,"configPath":".cursor/vorn-local-env-preflight.json","note":"no project opt-in config; preflight is a no-op (see reference/local-env-preflight.md)"})~");
  ws.files["/p/.cursor/vorn-local-env-preflight.json"] =
      R"({"version":1,"variables":[{"name":"A","kind":"positive_int"},{"name":"A"},{"name":"Z"}]})";
  Json r = *preflight(ws, "/p", {{"A", "secret-process-value"}});
  EXPECT_EQ(r.dump(),
            R"~({"report":"local-env-preflight","mode":"read-only","configPresent":true,"configPath":".cursor/vorn-local-env-preflight.json","sessionReminder":null,"companionPath":null,"shellPatterns":[],"variables":[{"name":"A","status":"malformed","source":"process-env","kind":"positive_int","exportToSessionEnv":false},{"name":"A","status":"present","source":"process-env","kind":"string","exportToSessionEnv":false},{"name":"Z","status":"missing","source":"missing","kind":"string","exportToSessionEnv":false}],"summaryLines":["- A: malformed (source=process-env; value redacted)","- A: present (source=process-env; value redacted)","- Z: missing (source=missing; value redacted)"]})~");
}

TEST(EnvAnswers, SessionStartContextLines) {
  MemFs ws;
  const std::string cfg = "/p/.cursor/vorn-local-env-preflight.json";
  struct Case {
    const char* config;
    const char* answer;
  } cases[] = {
      {R"({"version":1})", "{}"},
      {R"({"version":1,"sessionReminder":"   "})", "{}"},
      {R"({"version":1,"companionPath":""})", R"({"additional_context":"Project companion: "})"},
      {R"({"version":1,"sessionReminder":" a\nb "})", R"({"additional_context":"a\nb"})"},
      {R"({"version":1,"variables":[{"name":"X","exportToSessionEnv":true},{"name":"X","exportToSessionEnv":true}]})",
       R"~({"additional_context":"VORN local-env preflight (presence-only):\n- X: present (source=.env; value redacted)\n- X: present (source=.env; value redacted)","env":{"X":"v"}})~"},
      {R"({"version":1,"variables":[{"name":"N","kind":"positive_int","exportToSessionEnv":true},{"name":"P","exportToSessionEnv":true},{"name":"X"}]})",
       R"~({"additional_context":"VORN local-env preflight (presence-only):\n- N: malformed (source=.env; value redacted)\n- P: missing (source=missing; value redacted)\n- X: present (source=.env; value redacted)"})~"},
  };
  ws.files["/p/.env"] = "X=v\nN=0\nP=<set-in-local-env>\n";
  for (const auto& c : cases) {
    ws.files[cfg] = c.config;
    EXPECT_EQ(dump_compact(build_session_start_output(ws, "/p", {})), c.answer) << c.config;
  }
}

TEST(EnvAnswers, BeforeShell) {
  MemFs ws;
  ws.files["/p/.cursor/vorn-local-env-preflight.json"] =
      R"({"version":1,"shellPatterns":["[","cargo"],"shellAgentMessage":"  ","variables":[{"name":"B"},{"name":"A"},{"name":"M","kind":"positive_int"}]})";
  ws.files["/p/.env"] = "A=1\nB=2\nM=x\n";
  EXPECT_EQ(dump_compact(build_before_shell_output(ws, "/p", "cargo test", {})),
            R"({"permission":"allow","agent_message":"\n\nUnexported in shell (present in .env): B, A."})");
  EXPECT_EQ(dump_compact(build_before_shell_output(ws, "/p", "ls", {})), R"({"permission":"allow"})");
  EXPECT_EQ(dump_compact(build_before_shell_output(ws, "/p", "", {})), R"({"permission":"allow"})");
  EXPECT_EQ(dump_compact(build_before_shell_output(ws, "/p", "cargo", {{"A", "1"}, {"B", "2"}})),
            R"({"permission":"allow"})");
}

TEST(EnvShellPatterns, LimitsMakeRunawayPatternsNotMatch) {
  const std::string subject = std::string(40, 'a') + "b";
  EXPECT_FALSE(command_matches_shell_patterns({"(a+)+$"}, subject));
  // The next pattern is still tried.
  EXPECT_TRUE(command_matches_shell_patterns({"(a+)+$", "b$"}, subject));
  EXPECT_TRUE(command_matches_shell_patterns({"(?i)CARGO"}, "cargo build"));
  EXPECT_FALSE(command_matches_shell_patterns({"CARGO"}, "cargo build"));
  EXPECT_FALSE(command_matches_shell_patterns({"x$"}, "x\n"));
}

TEST(RegexLimits, MatchAndDepthLimitsAreOptIn) {
  auto limited = regex::Regex::compile("(a|b)*c", regex::kNone, regex::Limits{0, 10});
  ASSERT_TRUE(limited);
  EXPECT_FALSE(limited->is_match(std::string(200, 'a') + "c")) << "depth limit must bind (no JIT)";
  auto unlimited = regex::Regex::compile("(a|b)*c");
  EXPECT_TRUE(unlimited->is_match(std::string(200, 'a') + "c"));
  auto jitless = regex::Regex::compile("^x(\\d+)$", regex::kNoJit);
  EXPECT_EQ(jitless->find("x42")->str(1), "42");
}

// A search that meets a limit says so; a JIT search that runs out of its machine stack is
// run again interpreted rather than taken for no match.
TEST(RegexLimits, ALimitIsReportedAndNotReadAsNoMatch) {
  auto limited = regex::Regex::compile("(a|b)*c", regex::kNone, regex::Limits{0, 10});
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->test(std::string(200, 'a') + "c"), regex::Verdict::Limit);
  EXPECT_EQ(limited->test("abc"), regex::Verdict::Match);
  EXPECT_EQ(limited->test("ab"), regex::Verdict::NoMatch);
  auto repeated = regex::Regex::must("x(?:[^\\s\\\\]|\\\\.)+y");
  const std::string long_value = "x" + std::string(1 << 16, 'a') + "y";
  EXPECT_EQ(repeated.test(long_value), regex::Verdict::Match);
  EXPECT_TRUE(repeated.is_match(long_value));
  EXPECT_EQ(repeated.find(long_value)->end(), long_value.size());
}
