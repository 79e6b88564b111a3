// `vorn hook <event>` run as an agent host runs it: exact answer bytes, the root rules,
// and the observation lines the hook leaves in the friction inbox.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "e2e/harness.hpp"

namespace fs = std::filesystem;
using vorn::Json;
using vorn::e2e::run_vorn;
using vorn::e2e::wait_with_deadline;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;

namespace {

// Runs `vorn hook` as a separate process with a chosen event, input, folder and environment, and
// compares its answer byte for byte. The helper hook() clears the host's variables, so a test sees
// just the roots and switches it sets itself. Answers go to standard output, while observations go
// to a friction inbox under the plugin root, which inbox_of reads back. Tests of recorded lines
// use a fresh plugin folder per case or count what builds up in one. The later tests add a local
// env configuration and a .env file, and check which names and values reach the host.
const std::string kAllow = R"({"permission":"allow"})";
// The read is allowed all the same: the message is advice and does not block.
const std::string kReadAdvice =
    R"({"permission":"allow","agent_message":"VORN workflow JSON: prefer graph-first read path — MCP `vorn.workflow.graph` → `getMeta` → `getSection` (CLI: `vorn workflow graph|get|get-section`). Avoid batch Read of docs/.vorn trees without graph context."})";
// Kept as bare text without the JSON around it, because it is the whole agent_message in some
// answers and the last part of a longer one in BeforeShellMessageJoinsRenameAdvisory.
const std::string kRenameAdvisory =
    "VORN advisory: avoid mv/rename of docs/.vorn Tier-1 JSON; use status fields + `vorn workflow promote --apply` "
    "or `vorn workflow ledger --incremental --apply` (layout v3, no physical Archive).";

// A run in a controlled environment: none of the hook variables leak in from the test's own.
RunResult hook(const std::string& event, const std::string& input, const fs::path& cwd,
               std::map<std::string, std::string> env = {}, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"hook", event};
  args.insert(args.end(), extra.begin(), extra.end());
  // The harness's list of host variables is passed as the ones to unset, while env holds those the
  // test wants set. Without either, cwd is what the hook has to find its roots.
  return vorn::e2e::run_in(cwd, args, input, std::move(env), vorn::e2e::kHookHostVariables);
}

// Returns an empty string when there is no inbox, so a case that expects no observation can
// compare with "". A test that must tell an absent file from an empty one has to look at the path
// itself.
std::string inbox_of(const TempDir& d) {
  std::error_code ec;
  if (!fs::exists(d.path() / "docs/research/Friction/inbox.jsonl", ec)) return "";
  return d.read("docs/research/Friction/inbox.jsonl");
}

// The first pattern is an unclosed group and not a valid regular expression; the patterns after it
// must still work. WORKERS has no exportToSessionEnv, so its value must stay out of the session's
// env. The blanks around the reminder are there to be trimmed.
const char* kConfig = R"({"version": 1,
  "sessionReminder": "  Use the local stack.  ",
  "companionPath": "docs/companion.md",
  "shellPatterns": ["(", "^make\\b", "cargo"],
  "variables": [
    {"name": "DATABASE_URL", "kind": "postgres", "exportToSessionEnv": true},
    {"name": "WORKERS", "kind": "positive_int"},
    {"name": "FEED", "kind": "bsc_ws", "exportToSessionEnv": true}
  ]})";

}  // namespace

TEST(HookE2e, UnknownEventFailsWithoutAnswer) {
  TempDir d;
  // Event names are matched with their exact case: sessionStart is known, but these two other
  // spellings of it are refused just like a made-up name.
  for (const char* name : {"SessionStart", "sessionstart", "nope"}) {
    RunResult r = hook(name, "{}", d.path());
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, std::string("unknown hook event: ") + name +
                         "; expected one of beforeMCPExecution, afterMCPExecution, beforeReadFile, postToolUse, "
                         "sessionStart, beforeShellExecution\n");
  }
  EXPECT_FALSE(fs::exists(d.path() / "docs"));
}


// The event is checked before the input is touched: an unknown one leaves every byte of
// standard input in the pipe. A known event, run the same way, drains it, which shows
// the check would see a read.
TEST(HookE2e, UnknownEventLeavesStdinUnread) {
  TempDir d;
  const std::string input = R"({"tool_name":"Read","tool_input":{"file_path":"docs/.vorn/x.json"}})" "\n";
  struct Case {
    const char* event;
    int status;
    std::string unread;
  } cases[] = {{"nope", 1, input}, {"SessionStart", 1, input}, {"beforeMCPExecution", 0, ""}};
  for (const auto& c : cases) {
    RunOptions o;
    o.cwd = d.path();
    o.stdin_text = input;
    // Keeps the pipe's remaining bytes for the check, so that stdin_unread shows what the process
    // left behind: the full input for an unknown event, nothing for a known one.
    o.keep_stdin = true;
    // This test calls run_vorn directly and not through hook(), so it has to remove the host's
    // root variables itself.
    o.unset_env = {"VORN_PLUGIN_ROOT", "CURSOR_PROJECT_DIR", "CLAUDE_PROJECT_DIR"};
    o.env = {{"VORN_HOOK_FRICTION_APPEND", "0"}};
    RunResult r = run_vorn({"hook", c.event}, o);
    EXPECT_EQ(r.status, c.status) << c.event;
    EXPECT_EQ(r.stdin_unread, c.unread) << c.event;
    if (c.status == 1) {
      EXPECT_EQ(r.out, "") << c.event;
      EXPECT_EQ(r.err, std::string("unknown hook event: ") + c.event +
                           "; expected one of beforeMCPExecution, afterMCPExecution, beforeReadFile, postToolUse, "
                           "sessionStart, beforeShellExecution\n");
    } else {
      EXPECT_EQ(r.out, kAllow);
    }
  }
}
TEST(HookE2e, ExactAnswerBytesOfEveryEvent) {
  TempDir d;
  // Blanks alone are not JSON. The sessionStart case shows that such input still gets the normal
  // empty answer and exit status 0.
  const std::string payload(200, ' ');
  // The final line break is part of the contract: sessionStart and beforeShellExecution answers
  // end with one, the other four events' do not. Read advice needs the exact folder case, a
  // four-digit number and no subfolder, so S-VORN-012 gets none. The rename check ignores case but
  // wants mv as a whole word, so MV matches and mvx does not.
  struct Case {
    const char* event;
    std::string input;
    std::string answer;
  } cases[] = {
      {"beforeMCPExecution", "", kAllow},
      {"beforeMCPExecution", "[1,2]", kAllow},
      {"afterMCPExecution", R"({"tool_name":"x","stderr":""})", "{}"},
      {"beforeReadFile", R"({"file_path":"src/main.rs"})", kAllow},
      {"beforeReadFile", R"({"file_path":"C:\\repo\\docs\\.vorn\\steps\\S-VORN-0012-login.json"})", kReadAdvice},
      {"beforeReadFile", R"({"file_path":"/home/u/p/docs/.vorn/draft/F-VORN-0003.json"})", kReadAdvice},
      {"beforeReadFile", R"({"file_path":"docs/.vorn/steps/S-VORN-012-x.json"})", kAllow},
      {"beforeReadFile", R"({"file_path":"DOCS/.vorn/steps/S-VORN-0012-x.json"})", kAllow},
      {"beforeReadFile", R"({"file_path":"docs/.vorn/steps/sub/S-VORN-0012-x.json"})", kAllow},
      {"postToolUse", R"({"tool_name":"Read","tool_input":{"file_path":"/p/skills/design/SKILL.md"}})", "{}"},
      {"sessionStart", payload, "{}\n"},
      {"beforeShellExecution", R"({"command":"ls"})", kAllow + "\n"},
      {"beforeShellExecution", "not json", kAllow + "\n"},
      {"beforeShellExecution",
       R"({"command":"git mv docs/.vorn/steps/S-VORN-0001-a.json docs/.vorn/steps/S-VORN-0002-a.json"})",
       R"({"permission":"allow","agent_message":")" + kRenameAdvisory + "\"}\n"},
      {"beforeShellExecution", R"({"command":"MV docs/.VORN/DRAFT/x.JSON y"})",
       R"({"permission":"allow","agent_message":")" + kRenameAdvisory + "\"}\n"},
      {"beforeShellExecution", R"({"command":"cp docs/.vorn/steps/a.json /tmp"})", kAllow + "\n"},
      {"beforeShellExecution", R"({"command":"mvx docs/.vorn/steps/a.json"})", kAllow + "\n"},
  };
  for (const auto& c : cases) {
    // Recording is switched off, so the run has no reason to touch the tree and the check after
    // the loop can demand that docs does not exist.
    RunResult r = hook(c.event, c.input, d.path(), {{"VORN_HOOK_FRICTION_APPEND", "0"}});
    EXPECT_EQ(r.status, 0) << c.event << " " << c.input;
    EXPECT_EQ(r.out, c.answer) << c.event << " " << c.input;
    EXPECT_EQ(r.err, "") << c.event;
  }
  EXPECT_FALSE(fs::exists(d.path() / "docs")) << "append switched off must create nothing";
}

TEST(HookE2e, ProjectRootRules) {
  TempDir d;
  // Only this folder has a configuration. The companion text in the answer therefore tells which
  // root the hook chose: its presence means proj, a bare {} means some other place.
  d.write("proj/.cursor/vorn-local-env-preflight.json", R"({"version":1,"companionPath":"here"})");
  d.write("cwd/.keep", "");
  const std::string here = R"({"additional_context":"Project companion: here"})" "\n";
  const fs::path proj = d.path() / "proj";
  const fs::path cwd = d.path() / "cwd";
  // The --project-root option beats the environment even when it names a folder that does not
  // exist, and a relative value is taken from the working directory, so ../proj is found from cwd.
  // CURSOR_PROJECT_DIR comes before CLAUDE_PROJECT_DIR.
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> extra;
    std::string answer;
  } cases[] = {
      {{{"CLAUDE_PROJECT_DIR", proj.string()}}, {}, here},
      {{{"CURSOR_PROJECT_DIR", proj.string()}, {"CLAUDE_PROJECT_DIR", "/nonexistent"}}, {}, here},
      // A set CURSOR_PROJECT_DIR naming nothing shadows CLAUDE_PROJECT_DIR: the cwd is used.
      {{{"CURSOR_PROJECT_DIR", (d.path() / "missing").string()}, {"CLAUDE_PROJECT_DIR", proj.string()}}, {}, "{}\n"},
      {{{"CURSOR_PROJECT_DIR", proj.string()}}, {"--project-root", "missing"}, "{}\n"},
      {{}, {"--project-root", "../proj"}, here},
      {{}, {}, "{}\n"},
  };
  for (const auto& c : cases) {
    RunResult r = hook("sessionStart", "", cwd, c.env, c.extra);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.answer);
  }
}

TEST(HookE2e, McpObservationLinesByteForByte) {
  TempDir d;
  // Longer than both limits: the 120 letters are lower-cased and cut to 96 in the fingerprint and
  // to 80 in the observed signal.
  const std::string long_tool(120, 'T');
  // The tool's name comes from tool_name, then toolName if that is empty; name is also accepted.
  // Dots, blanks and non-ASCII letters become dashes, a run of them just one, while underscores
  // stay. An empty stderr or an empty error array sets the error flag, but error 0, isError false
  // and a status of Error do not.
  struct Case {
    const char* event;
    std::string input;
    std::string line;
  } cases[] = {
      {"beforeMCPExecution", R"({"tool_name":"mcp__vorn__workflow.graph"})",
       R"({"schemaVersion":1,"kind":"observe","source":"hook-mcp-before","typeKey":"mcp-friction","fingerprint":"mcp|before|mcp__vorn__workflow-graph","summary":"","observedSignal":"MCP 调用即将执行（phase=before）；tool=mcp__vorn__workflow-graph"})"},
      {"beforeMCPExecution", "", R"({"schemaVersion":1,"kind":"observe","source":"hook-mcp-before","typeKey":"mcp-friction","fingerprint":"mcp|before|unknown","summary":"","observedSignal":"MCP 调用即将执行（phase=before）；tool=unknown"})"},
      {"beforeMCPExecution", R"({"tool_name":"","toolName":"Foo"})",
       R"({"schemaVersion":1,"kind":"observe","source":"hook-mcp-before","typeKey":"mcp-friction","fingerprint":"mcp|before|foo","summary":"","observedSignal":"MCP 调用即将执行（phase=before）；tool=foo"})"},
      // The Kelvin sign lower-cases to an ASCII k; U+0130 to an i and a dropped combining dot.
      {"beforeMCPExecution", "{\"tool_name\":\"\xE2\x84\xAA" "ey \xC4\xB0" "d \xC3\x84" "rger\"}",
       R"({"schemaVersion":1,"kind":"observe","source":"hook-mcp-before","typeKey":"mcp-friction","fingerprint":"mcp|before|key-i-d-rger","summary":"","observedSignal":"MCP 调用即将执行（phase=before）；tool=key-i-d-rger"})"},
      {"beforeMCPExecution", R"({"tool_name":")" + long_tool + "\"}",
       R"({"schemaVersion":1,"kind":"observe","source":"hook-mcp-before","typeKey":"mcp-friction","fingerprint":"mcp|before|)" +
           std::string(96, 't') + R"(","summary":"","observedSignal":"MCP 调用即将执行（phase=before）；tool=)" +
           std::string(80, 't') + "\"}"},
      {"afterMCPExecution", R"({"tool_name":"x","stderr":""})",
       R"({"schemaVersion":1,"kind":"observe","source":"hook-mcp-after","typeKey":"mcp-friction","fingerprint":"mcp|after|x|ended-with-error-flag","summary":"","observedSignal":"MCP 调用完成（phase=after）；tool=x"})"},
      {"afterMCPExecution", R"({"tool_name":"x","error":0,"isError":false,"status":"ok"})",
       R"({"schemaVersion":1,"kind":"observe","source":"hook-mcp-after","typeKey":"mcp-friction","fingerprint":"mcp|after|x|ended","summary":"","observedSignal":"MCP 调用完成（phase=after）；tool=x"})"},
      {"afterMCPExecution", R"({"error":[]})",
       R"({"schemaVersion":1,"kind":"observe","source":"hook-mcp-after","typeKey":"mcp-friction","fingerprint":"mcp|after|unknown|ended-with-error-flag","summary":"","observedSignal":"MCP 调用完成（phase=after）；tool=unknown"})"},
      {"afterMCPExecution", R"({"name":"x","status":"Error"})",
       R"({"schemaVersion":1,"kind":"observe","source":"hook-mcp-after","typeKey":"mcp-friction","fingerprint":"mcp|after|x|ended","summary":"","observedSignal":"MCP 调用完成（phase=after）；tool=x"})"},
  };
  for (const auto& c : cases) {
    // A new plugin folder per case keeps the inbox to that case's single line. It differs from the
    // working directory, so the test also shows that VORN_PLUGIN_ROOT decides where the line goes.
    TempDir plugin;
    RunResult r = hook(c.event, c.input, d.path(), {{"VORN_PLUGIN_ROOT", plugin.path().string()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(inbox_of(plugin), c.line + "\n") << c.input;
  }
}

TEST(HookE2e, SkillReadLines) {
  TempDir d;
  // The slug goes into the fingerprint and the folder's name, as written, into the signal. For "My
  // Skill" these are My_Skill and My Skill.
  auto read_line = [](const std::string& slug, const std::string& name) {
    return R"({"schemaVersion":1,"kind":"observe","source":"hook-skill-after","typeKey":"skill-invocation-friction","fingerprint":"skill-read|)" +
           slug + R"(","summary":"","observedSignal":"Read 插件 SKILL.md（近似 skill 使用）；skill=)" + name +
           R"(","skillReadApproximation":true})" + "\n";
  };
  // The second line, written after the plain one for some skills. Of the cases below, design and
  // review get it; route-coverage does not, nor does Design with a capital.
  auto aa_line = [](const std::string& name) {
    return R"({"schemaVersion":1,"kind":"observe","source":"hook-skill-after","typeKey":"auto-advance-fake-stop-risk","fingerprint":"auto-advance-skill-read|)" +
           name + R"(","summary":"","observedSignal":"Read 自动推进敏感 SKILL.md；skill=)" + name +
           R"(; follow-up review should check for no-fake-stop compliance if the conversation later stalls","skillReadApproximation":true,"fakeStopWatchHint":true})" +
           "\n";
  };
  // An empty lines field means nothing may be recorded. The path must have a folder above skills,
  // exactly one non-blank folder below it and then SKILL.md, all in exact case. The tool_input may
  // also be JSON held in a string, and a target_file that is no skill does not hide a matching
  // file_path. Unlike the MCP events, toolName is not accepted here.
  struct Case {
    std::string input;
    std::string lines;
  } cases[] = {
      {R"({"tool_name":"Read","tool_input":{"file_path":"/p/plugin/skills/design/SKILL.md"}})",
       read_line("design", "design") + aa_line("design")},
      {R"({"tool_name":"Read","tool_input":"{\"file_path\":\"/p/plugin/skills/design/SKILL.md\"}"})",
       read_line("design", "design") + aa_line("design")},
      {R"({"tool_name":"Read","tool_input":"not json"})", ""},
      {R"({"tool_name":"Read","tool_input":{"file_path":"C:\\plugin\\skills\\route-coverage\\SKILL.md"}})",
       read_line("route-coverage", "route-coverage")},
      {R"({"tool_name":"Read","tool_input":{"target_file":"notes.md","file_path":"/x/skills/review/SKILL.md"}})",
       read_line("review", "review") + aa_line("review")},
      {R"({"tool_name":"Read","tool_input":{"path":"/x/skills/My Skill/SKILL.md"}})", read_line("My_Skill", "My Skill")},
      {R"({"tool_name":"Read","tool_input":{"path":"/x/skills/Design/SKILL.md"}})", read_line("Design", "Design")},
      // Unicode word characters stay; punctuation runs become one underscore.
      {R"({"tool_name":"Read","tool_input":{"path":"/x/skills/Übung—été.v2/SKILL.md"}})",
       read_line("Übung_été_v2", "Übung—été.v2")},
      {R"({"tool_name":"Read","tool_input":{"path":"skills/design/SKILL.md"}})", ""},
      {R"({"tool_name":"Read","tool_input":{"path":"/x/Skills/design/SKILL.md"}})", ""},
      {R"({"tool_name":"Read","tool_input":{"path":"/x/skills/design/skill.md"}})", ""},
      {R"({"tool_name":"Read","tool_input":{"path":"/x/skills/SKILL.md"}})", ""},
      {R"({"tool_name":"Read","tool_input":{"path":"/x/skills/design/sub/SKILL.md"}})", ""},
      {R"({"tool_name":"Read","tool_input":{"path":"/x/skills/ /SKILL.md"}})", ""},
      {R"({"tool_name":"read","tool_input":{"path":"/x/skills/design/SKILL.md"}})", ""},
      {R"({"toolName":"Read","tool_input":{"path":"/x/skills/design/SKILL.md"}})", ""},
      {R"({"tool_name":"Read","tool_input":[1]})", ""},
  };
  for (const auto& c : cases) {
    TempDir plugin;
    // Names the plugin root by option and not by variable, so this loop covers the other way to
    // direct the inbox.
    RunResult r = hook("postToolUse", c.input, d.path(), {}, {"--plugin-root", plugin.path().string()});
    EXPECT_EQ(r.status, 0);
    // The answer is the same whether or not a line was recorded, so the host learns nothing about
    // the observation from it.
    EXPECT_EQ(r.out, "{}");
    EXPECT_EQ(inbox_of(plugin), c.lines) << c.input;
  }
}

TEST(HookE2e, AppendSwitchIsOnlyTheExactZero) {
  // Just the one-character string 0 switches recording off. An empty value, 00 and a 0 with a
  // blank before it leave it on, so the value is compared as text and not as a number or a
  // boolean.
  struct Case {
    const char* value;
    bool written;
  } cases[] = {{"0", false}, {"false", true}, {"", true}, {"00", true}, {" 0", true}};
  for (const auto& c : cases) {
    TempDir plugin;
    // With no root given by variable or option, the inbox goes under the working directory, which
    // is why the plugin folder is passed as cwd.
    RunResult r = hook("beforeMCPExecution", "{}", plugin.path(), {{"VORN_HOOK_FRICTION_APPEND", c.value}});
    EXPECT_EQ(r.out, kAllow);
    EXPECT_EQ(fs::exists(plugin.path() / "docs/research/Friction/inbox.jsonl"), c.written) << "'" << c.value << "'";
    if (!c.written) { EXPECT_FALSE(fs::exists(plugin.path() / "docs")) << c.value; }
  }
}

TEST(HookE2e, AppendFailureLeavesAnswerUnchanged) {
  TempDir plugin;
  // A file named docs makes it impossible to create the inbox's folders, so the append is bound to
  // fail, whatever the user's rights.
  plugin.write("docs", "a plain file where the folder should be");
  RunResult r = hook("beforeMCPExecution", R"({"tool_name":"x"})", plugin.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kAllow);
  // The failed append is not reported on standard error either: recording is a side effect that
  // must not disturb the host.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(plugin.read("docs"), "a plain file where the folder should be");
}

TEST(HookE2e, AppendedLinesAccumulate) {
  TempDir plugin;
  // Three separate processes write the same observation. Each must add to the file without
  // replacing it, and equal lines are not merged at this stage.
  for (int i = 0; i < 3; ++i) (void)hook("beforeMCPExecution", R"({"tool_name":"a"})", plugin.path());
  std::string inbox = inbox_of(plugin);
  EXPECT_EQ(std::count(inbox.begin(), inbox.end(), '\n'), 3);
}

TEST(HookE2e, BeforeShellMessageJoinsRenameAdvisory) {
  TempDir d;
  // The pattern's backslashes are doubled for JSON, so the expression is mv between word
  // boundaries. It matches the same command that triggers the rename advisory, which brings both
  // messages into one answer.
  d.write(".cursor/vorn-local-env-preflight.json",
          R"({"version":1,"shellPatterns":["\\bmv\\b"],"shellAgentMessage":" Load .env first. ",
              "variables":[{"name":"A_ONE"},{"name":"B_TWO","kind":"positive_int"}]})");
  d.write(".env", "A_ONE=1\nB_TWO=2\n");
  RunResult r = hook("beforeShellExecution", R"({"command":"mv docs/.vorn/draft/F-VORN-0001.json x.json"})", d.path(),
                     {{"CURSOR_PROJECT_DIR", d.path().string()}});
  // The parts come in a fixed order: the configured message with its outer blanks trimmed, an
  // empty line, the names missing from the shell, then the advisory. The \n sequences are JSON
  // escapes inside a raw string, so the answer itself is a single line.
  EXPECT_EQ(r.out, R"({"permission":"allow","agent_message":"Load .env first.\n\nUnexported in shell (present in .env): A_ONE, B_TWO.\n)" +
                       kRenameAdvisory + "\"}\n");
}

TEST(HookE2e, SessionStartAndShellAnswersFromFixture) {
  TempDir d;
  d.write(".cursor/vorn-local-env-preflight.json", kConfig);
  // Each value tests a rule: the quotes around the first must be removed before export, and 0 is
  // not a positive integer, so WORKERS is reported as malformed.
  d.write(".env", "DATABASE_URL=\"postgres://zq-leak-dburl-7731\"\nWORKERS=0\nFEED=wss://zq-leak-feed-5520\n");
  // FEED is set in the process, but to the placeholder text, which counts as no value. The one
  // from .env is therefore reported and exported.
  RunResult s = hook("sessionStart", "", d.path(), {{"FEED", "<set-in-local-env>"}});
  // Values appear only under env, and only for variables marked exportToSessionEnv. The context
  // names each variable with its state and source, and WORKERS is left out of env.
  EXPECT_EQ(s.out,
            R"({"additional_context":"Use the local stack.\nVORN local-env preflight (presence-only):\n- DATABASE_URL: present (source=.env; value redacted)\n- WORKERS: malformed (source=.env; value redacted)\n- FEED: present (source=.env; value redacted)\nProject companion: docs/companion.md","env":{"DATABASE_URL":"postgres://zq-leak-dburl-7731","FEED":"wss://zq-leak-feed-5520"}})"
            "\n");
  // Set in the process: not exported, and not reported as missing from the shell.
  RunResult s2 = hook("sessionStart", "", d.path(), {{"DATABASE_URL", "postgresql://zq-leak-proc-9911"}});
  Json j = Json::parse(s2.out);
  EXPECT_EQ(j["env"], Json::parse(R"({"FEED":"wss://zq-leak-feed-5520"})"));
  EXPECT_EQ(s2.out.find("zq-leak-proc"), std::string::npos);

  // The command matches the second pattern although the first one is not a valid expression. As
  // kConfig has no shellAgentMessage, the built-in text is used, and the malformed WORKERS is not
  // listed among the unexported names.
  RunResult b = hook("beforeShellExecution", R"({"command":"make test"})", d.path());
  EXPECT_EQ(b.out, std::string(R"({"permission":"allow","agent_message":"Repository-root .env defines local runtime variables (e.g. DATABASE_URL) but the current shell has not exported them. Before continuing, source the project .env from the repository root (e.g. set -a && . ./.env && set +a) or use a project script that loads it. Report present/missing only; never print secret values.\n\nUnexported in shell (present in .env): DATABASE_URL, FEED."})") + "\n");
  // No pattern matches ls, so the unexported variables alone do not cause a message.
  RunResult none = hook("beforeShellExecution", R"({"command":"ls"})", d.path());
  EXPECT_EQ(none.out, kAllow + "\n");
}

TEST(HookE2e, CatastrophicShellPatternCountsAsNoMatch) {
  TempDir d;
  // A backtracking matcher can split a run of 40 letters between the nested repeats in about 2^39
  // ways before it finds that the final b rules out a match. The hook has to give up on this and
  // treat the pattern as not matching.
  d.write(".cursor/vorn-local-env-preflight.json",
          R"({"version":1,"shellPatterns":["(a+)+$","^zz"],"variables":[{"name":"ONLY_DOTENV"}]})");
  d.write(".env", "ONLY_DOTENV=x\n");
  RunResult b = hook("beforeShellExecution", R"({"command":")" + std::string(40, 'a') + "b\"}", d.path());
  EXPECT_EQ(b.status, 0);
  // ONLY_DOTENV is in .env and not in the shell, so a match would have added a message. The bare
  // answer shows that neither pattern counted.
  EXPECT_EQ(b.out, kAllow + "\n");
}

TEST(HookE2e, NoValueLeaksOutsideSessionExport) {
  TempDir d, plugin;
  d.write(".cursor/vorn-local-env-preflight.json", kConfig);
  // All the values share one marker, so a single search finds any of them. WORKERS is malformed on
  // purpose: an error report must not quote the value it rejects.
  d.write(".env", "DATABASE_URL=postgres://zq-leak-dburl-7731\nWORKERS=zq-leak-workers-3391\nFEED=zq-leak-feed-8\n");
  // The process environment carries marked values too, one for a declared variable and one for a
  // name the configuration does not know, so neither source may be echoed.
  std::map<std::string, std::string> env = {{"VORN_PLUGIN_ROOT", plugin.path().string()},
                                            {"WORKERS", "zq-leak-procworkers-4410"},
                                            {"UNDECLARED", "zq-leak-undeclared-0001"}};
  const char* events[] = {"beforeMCPExecution", "afterMCPExecution", "beforeReadFile",
                          "postToolUse",        "sessionStart",      "beforeShellExecution"};
  for (const char* e : events) {
    RunResult r = hook(e, R"({"command":"make","tool_name":"Read","tool_input":{"path":"/x/skills/a/SKILL.md"}})",
                       d.path(), env);
    // The sessionStart answer is left out here because its env part carries values by design. It
    // gets its own check below, with env removed, so the rest of it is still searched.
    std::string visible = r.err + (std::string(e) == "sessionStart" ? "" : r.out);
    EXPECT_EQ(visible.find("zq-leak"), std::string::npos) << e << ": " << visible;
    if (std::string(e) == "sessionStart") {
      Json j = Json::parse(r.out);
      j.erase("env");
      EXPECT_EQ(j.dump().find("zq-leak"), std::string::npos) << j.dump();
    }
  }
  RunResult pf = run_vorn({"env", "preflight", "--root", d.path().string()}, RunOptions{{}, "", env, {}});
  EXPECT_EQ((pf.out + pf.err).find("zq-leak"), std::string::npos);
  EXPECT_EQ(inbox_of(plugin).find("zq-leak"), std::string::npos);
  // Guards the search before it: an inbox with nothing in it would pass that check without proving
  // anything.
  EXPECT_NE(inbox_of(plugin), "");
}

TEST(HookE2e, ClosedStdoutStillExitsZero) {
  // The host may stop reading: the hook's answer is lost, never its exit status.
  TempDir d;
  vorn::e2e::SpawnOptions o;
  // Writes to /dev/full fail with a no-space error on Linux, which gives a lost answer on every
  // run without having to time the closing of a pipe.
  o.out = "/dev/full";
  pid_t pid = vorn::e2e::spawn({"hook", "beforeMCPExecution", "--plugin-root", d.path().string()}, o);
  ASSERT_GT(pid, 0);
  int st = wait_with_deadline(pid, "vorn hook beforeMCPExecution (standard output /dev/full)");
  // The exit code has a meaning only for a process that ended by itself, so death by a signal has
  // to fail here before the code is read.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}
