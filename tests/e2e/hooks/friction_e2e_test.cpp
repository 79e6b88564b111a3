// The friction commands on temporary trees: report, the merge cycle, append, the refusals
// and the guarantees of the guarded apply.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/text.hpp"
#include "e2e/harness.hpp"

namespace fs = std::filesystem;
using vorn::Json;
using vorn::e2e::run_vorn;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;

namespace {

// Runs the vorn binary's friction commands, and env preflight, in throwaway trees and checks exit
// status, both output streams and the files left behind. A test writes an inbox or a packet, does
// a dry run, takes the confirmation token from its JSON answer and hands that token to --apply
// --confirm. The token stands for the change the dry run described, so the order counts: an inbox
// or a date that changes between the two runs makes the apply a refusal. Refusal tests also check
// that the inbox, or the folder a link leads to, is as it was.
const std::string kInbox = "docs/research/Friction/inbox.jsonl";

RunResult vorn_in(const TempDir& d, const std::vector<std::string>& args) { return vorn::e2e::run_in(d.path(), args); }

// Needs a run that printed its JSON answer. A run refused with empty standard output has no token
// to give, so check the status of the dry run first where it could fail.
std::string token_of(const RunResult& r) { return Json::parse(r.out)["confirmationToken"].get<std::string>(); }

// Takes the date in UTC through gmtime, because the merge dates its entries in UTC; local time
// would differ from the ledger for part of the day in most zones. Ten characters and the
// terminator fit the 16 bytes.
std::string today() {
  std::time_t t = std::time(nullptr);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", std::gmtime(&t));
  return buf;
}

// Dry run, then apply with the printed token.
RunResult merge_applied(const TempDir& d, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"friction", "merge"};
  // The extra flags go into the dry run as well as the apply, so that both runs describe the same
  // change; --consume on the apply alone would ask for something the dry run did not show.
  args.insert(args.end(), extra.begin(), extra.end());
  RunResult dry = vorn_in(d, args);
  // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so cannot be used in
  // a function that returns a RunResult.
  EXPECT_EQ(dry.status, 0) << dry.err;
  args.insert(args.end(), {"--apply", "--confirm", token_of(dry)});
  return vorn_in(d, args);
}

// The three blanks and the escaped line break in observedSignal are there to be collapsed: the
// ledger shows "took 9 s on 10k lines". The record has no occurrenceCountDelta and counts as 1.
const std::string kLineA =
    R"({"schemaVersion":1,"kind":"friction-merge","typeKey":"tool-gap","fingerprint":"cli.merge|slow","summary":"Merge is slow","observedSignal":"took   9 s\non 10k lines","source":"packet:p1","evidenceRefs":"- bench run"})";
// Shares typeKey and fingerprint with kLineA, so both land in one ledger entry. It leaves out
// schemaVersion, which is accepted, carries a delta of 2, and has non-ASCII letters to exercise
// the encoding of the context comments.
const std::string kLineB =
    R"({"kind":"friction-merge","typeKey":"tool-gap","fingerprint":"cli.merge|slow","summary":"again","observedSignal":"ünï 2","occurrenceCountDelta":2})";

}  // namespace

TEST(FrictionE2e, ReportWithoutFrictionFiles) {
  TempDir d;
  RunResult r = vorn_in(d, {"friction", "report"});
  EXPECT_EQ(r.status, 0);
  // Parsing and dumping again removes the layout of the printed text but keeps its key order,
  // which is not alphabetical here, so the comparison pins the set of fields and their order.
  EXPECT_EQ(Json::parse(r.out).dump(),
            R"({"schema":"vorn-friction-report/v1","mode":"read-only","inbox":{"path":"docs/research/Friction/inbox.jsonl","present":false,"pendingLines":0,"pending":[]},"ledgers":[],"forbiddenKeyPolicy":"friction-inbox-fields/v1"})");
}

// Takes one ledger entry through three merges. Its occurrenceCount goes from 1 to 4 to 6, and each
// later merge builds on the file the one before it wrote.
TEST(FrictionE2e, MergeCycle) {
  TempDir d;
  d.write(kInbox, kLineA + "\n");
  RunResult dry = vorn_in(d, {"friction", "merge"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_FALSE(fs::exists(d.path() / "docs/research/Friction/fr-tool-gap.md"));
  RunResult no_token = vorn_in(d, {"friction", "merge", "--apply"});
  EXPECT_EQ(no_token.status, 1);
  EXPECT_EQ(no_token.out, "");
  // The refusal names the same token as the earlier dry run: over an unchanged inbox on the same
  // day the token comes out the same, so it can be worked out again at apply time.
  EXPECT_EQ(no_token.err, "--apply requires --confirm <token>; dry-run token is " + token_of(dry) + "\n");
  RunResult wrong = vorn_in(d, {"friction", "merge", "--apply", "--confirm", "sha256:nope"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "[vorn-workflow] blocked-with-reason(confirmation-mismatch)\n");

  // The first dry run's token still works after two refused applies, which shows that neither of
  // them changed what the token depends on.
  RunResult applied = vorn_in(d, {"friction", "merge", "--apply", "--confirm", token_of(dry)});
  ASSERT_EQ(applied.status, 0) << applied.err << applied.out;
  // The fingerprint's bar turns into a colon in the table cell, where it would split the column,
  // but stays in the heading. Fields the record lacks get defaults, such as N/A, unknown and
  // observed. DATE is a placeholder, replaced below by the day of the run.
  const std::string expected =
      "# Friction type: `tool-gap`\n\n> Ledger entry file; taxonomy 见 [`README.md`](README.md).\n\n## Type metadata\n\n"
      "- `typeKey`: `tool-gap`\n- `ledgerNote`: Evidence appendix only; not Feature/Step.\n\n---\n\n---\n\n"
      "## Entry: auto-cli_merge|slow （对应 fingerprint `cli.merge|slow`）\n\n"
      "_Source (low-sensitivity): `packet:p1`_\n\n"
      "| Field | Value |\n|-------|--------|\n"
      "| `fingerprint` | `cli.merge:slow` |\n| `summary` | Merge is slow |\n| `observedSignal` | took 9 s on 10k lines |\n"
      "| `expectedBehavior` | N/A |\n| `impact` | unknown |\n| `occurrenceCount` | `1` |\n"
      "| `firstSeenAt` | `DATE` |\n| `lastSeenAt` | `DATE` |\n| `status` | observed |\n| `followUpHandoff` | N/A |\n\n"
      "### `evidenceRefs`\n\n- bench run\n\n"
      "### `projectLayerFacts`（可选）\n\n- `N/A`\n\n### `generalizableMethod`（可选）\n\n- `N/A`\n";
  const std::string date = today();
  EXPECT_EQ(d.read("docs/research/Friction/fr-tool-gap.md"), vorn::text::replace_all(expected, "DATE", date));
  EXPECT_EQ(d.read(kInbox), kLineA + "\n") << "without --consume the inbox stays";
  EXPECT_TRUE(fs::exists(d.path() / "docs/.vorn/audit.jsonl"));

  // Second merge: the same line again plus one with delta 2.
  d.write(kInbox, kLineA + "\n" + kLineB + "\n");
  // The count adds to what the ledger already holds: 1 from the first merge, 1 for kLineA, which
  // is counted again, and 2 for kLineB make 4.
  ASSERT_EQ(merge_applied(d).status, 0);
  std::string led = d.read("docs/research/Friction/fr-tool-gap.md");
  EXPECT_NE(led.find("| `occurrenceCount` | `4` |"), std::string::npos) << led;
  EXPECT_NE(led.find("| `lastSeenAt` | `" + date + "` |"), std::string::npos);
  // Context comments are stored percent-encoded as UTF-8, so the ü of kLineB appears as %C3%BC and
  // its delta of 2 as %2B2. The text starts with the date in brackets.
  const std::string c_b = "<!-- auto:%5B" + date + "%5D%20%2B2%3A%20%C3%BCn%C3%AF%202 -->";
  const std::string c_a = "<!-- auto:%5B" + date + "%5D%20%2B1%3A%20took%209%20s%20on%2010k%20lines -->";
  // kLineB comes after kLineA in the inbox and ends up above it: each new comment is put directly
  // under the heading.
  EXPECT_NE(led.find("- `N/A`\n### `observedSignal` context (auto)\n" + c_b + "\n" + c_a + "\n"), std::string::npos)
      << led;

  // Third merge consumes: its comment lands on top, and the inbox is emptied.
  d.write(kInbox, kLineB + "\n");
  ASSERT_EQ(merge_applied(d, {"--consume"}).status, 0);
  led = d.read("docs/research/Friction/fr-tool-gap.md");
  EXPECT_NE(led.find("| `occurrenceCount` | `6` |"), std::string::npos);
  // The same comment stands twice. A repeated signal is not folded into the earlier one, and the
  // count rises by the delta again, from 4 to 6.
  EXPECT_NE(led.find("context (auto)\n" + c_b + "\n" + c_b + "\n" + c_a + "\n"), std::string::npos) << led;
  EXPECT_EQ(d.read(kInbox), "");
  RunResult rep = vorn_in(d, {"friction", "report"});
  // Three merges with one fingerprint update a single entry and do not add further ones.
  EXPECT_EQ(Json::parse(rep.out)["ledgers"][0]["entryCount"], 1);
}

TEST(FrictionE2e, HookLineBetweenDryRunAndApplyMakesTokenStale) {
  TempDir d;
  d.write(kInbox, kLineA + "\n");
  RunResult dry = vorn_in(d, {"friction", "merge", "--consume"});
  RunOptions o;
  o.cwd = d.path();
  o.stdin_text = R"({"tool_name":"x"})";
  // An inherited value of 0 would switch the hook's append off. The inbox would then stay the
  // same, the token would stay valid and the test would fail.
  o.unset_env = {"VORN_HOOK_FRICTION_APPEND"};
  // Points the hook at this tree, so its observation goes to the very inbox the dry run has read.
  o.env = {{"VORN_PLUGIN_ROOT", d.path().string()}};
  ASSERT_EQ(run_vorn({"hook", "beforeMCPExecution"}, o).status, 0);
  // With --consume the apply would empty the inbox, including the line that arrived after the dry
  // run and was not part of what was confirmed. The refusal keeps that line.
  RunResult apply = vorn_in(d, {"friction", "merge", "--consume", "--apply", "--confirm", token_of(dry)});
  EXPECT_EQ(apply.status, 1);
  EXPECT_EQ(apply.err, "[vorn-workflow] blocked-with-reason(confirmation-mismatch)\n");
  EXPECT_NE(d.read(kInbox).find("hook-mcp-before"), std::string::npos) << "the hook line is kept";
}

// The merge date is the UTC date of the run. Runs under a frozen clock (libfaketime):
// a dry run a second before midnight and its apply a second after it are refused, and
// the ledger is not written; an apply on the dry run's own day writes that day's date.
TEST(FrictionE2e, ApplyAcrossMidnightIsRefused) {
  const std::string lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (!fs::exists(lib)) GTEST_SKIP() << "libfaketime missing";
  auto at = [&](const TempDir& d, const std::string& when, std::vector<std::string> args) {
    RunOptions o;
    o.cwd = d.path();
    // TZ is fixed to UTC so that the time given in FAKETIME is also the UTC time. In another zone
    // 23:59:59 could fall on a different UTC date and the midnight case would test nothing.
    o.env = {{"LD_PRELOAD", lib}, {"FAKETIME", when}, {"FAKETIME_NO_CACHE", "1"}, {"TZ", "UTC"}};
    return run_vorn(args, o);
  };
  const std::string ledger = "docs/research/Friction/fr-tool-gap.md";
  TempDir d;
  d.write(kInbox, kLineA + "\n");
  RunResult dry = at(d, "2026-06-14 23:59:59", {"friction", "merge", "--consume"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  // Makes sure the faked clock took effect before the rest relies on it.
  ASSERT_NE(dry.out.find("`2026-06-14`"), std::string::npos) << dry.out;
  RunResult late = at(d, "2026-06-15 00:00:01",
                      {"friction", "merge", "--consume", "--apply", "--confirm", token_of(dry)});
  EXPECT_EQ(late.status, 1);
  EXPECT_EQ(late.err, "[vorn-workflow] blocked-with-reason(confirmation-mismatch)\n");
  // A wrong token still yields a JSON answer on standard output, unlike a missing one in
  // MergeCycle, which leaves standard output empty.
  Json blocked = Json::parse(late.out);
  EXPECT_EQ(blocked["result"], "blocked");
  EXPECT_EQ(blocked["blockedReason"], "blocked-with-reason(confirmation-mismatch)");
  EXPECT_EQ(blocked["writesPerformed"], false);
  // The next day's change is another change: its token is not the one the user saw.
  EXPECT_NE(blocked["expectedConfirmationToken"], token_of(dry));
  EXPECT_FALSE(fs::exists(d.path() / ledger));
  EXPECT_EQ(d.read(kInbox), kLineA + "\n");

  // Putting the clock back makes the same token valid again. So the date alone caused the refusal,
  // and the refused apply left the inbox as the token expects it.
  RunResult same_day = at(d, "2026-06-14 23:59:59",
                          {"friction", "merge", "--consume", "--apply", "--confirm", token_of(dry)});
  ASSERT_EQ(same_day.status, 0) << same_day.err;
  const std::string led = d.read(ledger);
  EXPECT_NE(led.find("| `firstSeenAt` | `2026-06-14` |\n| `lastSeenAt` | `2026-06-14` |"), std::string::npos) << led;
  EXPECT_EQ(d.read(kInbox), "");
}

TEST(FrictionE2e, MergeRefusals) {
  // Here err is the start of the expected standard error, not all of it, so details that follow,
  // such as a parser's own wording, are not pinned. The first case puts a good line before the
  // broken one: one bad record refuses the whole merge.
  struct Case {
    std::string inbox;
    std::string err;
  } cases[] = {
      {kLineA + "\n{\"typeKey\":\n", "invalid inbox JSON: syntax error while parsing value - unexpected end of input"},
      {"[1]\n", "record must be an object"},
      {R"({"schemaVersion":2})" "\n", "schemaVersion must be 1"},
      {R"({"kind":"Observe"})" "\n", "unsupported kind: Observe"},
      {R"({"kind":"observe","typeKey":"t","fingerprint":"skill-read|My_Skill"})" "\n", "invalid fingerprint"},
      {R"({"typeKey":"t","fingerprint":"f"})" "\n", "summary required"},
      {R"({"summary":"s","typeKey":"t","fingerprint":"f","userPrompt":"x"})" "\n", "forbidden key: userPrompt"},
      {"\xff\n", "blocked-with-reason(target-not-text): docs/research/Friction/inbox.jsonl"},
  };
  for (const auto& c : cases) {
    TempDir d;
    d.write(kInbox, c.inbox);
    // There is no --apply here: the dry run itself validates the records and refuses, so no token
    // is handed out for a broken inbox.
    RunResult r = vorn_in(d, {"friction", "merge", "--consume"});
    EXPECT_EQ(r.status, 1) << c.inbox;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    EXPECT_EQ(d.read(kInbox), c.inbox);
  }
}

TEST(FrictionE2e, AppendLineAndRefusals) {
  TempDir d;
  d.write("p.json", R"({"packetVersion":1,"typeKey":"doc-gap","fingerprint":"readme","summary":" Süß ","packetId":"x1"})");
  // The existing line has no line break at its end. The append must add one first, or the old and
  // the new record would run together on one line.
  d.write(kInbox, "{\"existing\":1}");
  RunResult dry = vorn_in(d, {"friction", "append", "--packet", "p.json"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  RunResult ok = vorn_in(d, {"friction", "append", "--packet", "p.json", "--apply", "--confirm", token_of(dry)});
  ASSERT_EQ(ok.status, 0) << ok.err;
  // The summary is trimmed from " Süß " to "Süß" and also fills the absent observedSignal. The
  // source is built from packetId, so x1 gives packet:x1.
  EXPECT_EQ(d.read(kInbox),
            "{\"existing\":1}\n"
            R"({"schemaVersion":1,"kind":"friction-merge","typeKey":"doc-gap","fingerprint":"readme","summary":"Süß","observedSignal":"Süß","expectedBehavior":"N/A","impact":"unknown","status":"observed","followUpHandoff":"discourse","evidenceRefs":"","occurrenceCountDelta":1,"source":"packet:x1"})"
            "\n");

  // The d.json case has a wrong version and an upper-case typeKey, and the version is what gets
  // reported, so it is checked first. An empty file is a parse error, while bytes that are not
  // UTF-8 make the packet unreadable.
  struct Case {
    const char* file;
    std::string content;
    std::string err;
  } cases[] = {
      {"a.json", "[1,2]", "packet must be an object"},
      {"b.json", "", "blocked-with-reason(packet-parse): "},
      {"c.json", "{", "blocked-with-reason(packet-parse): "},
      {"d.json", R"({"packetVersion":2,"typeKey":"T"})", "packet.packetVersion must be 1"},
      {"e.json", R"({"packetVersion":1,"typeKey":"T","fingerprint":"f"})", "packet.typeKey invalid"},
      {"f.json", R"({"packetVersion":1,"typeKey":"t","fingerprint":"f","conversation":"x"})",
       "forbidden key pattern: conversation"},
      {"g.json", "\xff", "blocked-with-reason(packet-unreadable): "},
  };
  for (const auto& c : cases) {
    d.write(c.file, c.content);
    RunResult r = vorn_in(d, {"friction", "append", "--packet", c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.file << ": " << r.err;
  }
  RunResult missing = vorn_in(d, {"friction", "append", "--packet", "nope.json"});
  EXPECT_EQ(missing.err, "blocked-with-reason(packet-unreadable): No such file or directory\n");
}

TEST(FrictionE2e, ApplyGuarantees) {
  // The friction folder linked out of the root: blocked, nothing written outside.
  {
    TempDir d, outside;
    fs::create_directories(d.path() / "docs/research");
    fs::create_directories(outside.path() / "Friction");
    fs::create_symlink(outside.path() / "Friction", d.path() / "docs/research/Friction");
    d.write("p.json", R"({"packetVersion":1,"typeKey":"t","fingerprint":"f"})");
    // The token x is wrong too, yet the answer is about the path: the location is checked before
    // the token is compared.
    RunResult r = vorn_in(d, {"friction", "append", "--packet", "p.json", "--apply", "--confirm", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "blocked-with-reason(path-outside-root): " + kInbox + "\n");
    EXPECT_FALSE(fs::exists(outside.path() / "Friction/inbox.jsonl"));
  }
  // An inbox linked to a file inside the project is replaced by a file of its own; its
  // target is left alone.
  {
    TempDir d;
    d.write("keep/target.jsonl", "");
    fs::create_directories(d.path() / "docs/research/Friction");
    // A relative link target is resolved from the link's own folder. Three steps up from
    // docs/research/Friction is the tree's root, so the link stays inside the project.
    fs::create_symlink("../../../keep/target.jsonl", d.path() / kInbox);
    d.write("p.json", R"({"packetVersion":1,"typeKey":"t","fingerprint":"f"})");
    RunResult dry = vorn_in(d, {"friction", "append", "--packet", "p.json"});
    RunResult r = vorn_in(d, {"friction", "append", "--packet", "p.json", "--apply", "--confirm", token_of(dry)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(d.path() / kInbox));
    EXPECT_EQ(d.read("keep/target.jsonl"), "");
    EXPECT_NE(d.read(kInbox), "");
  }
  // A plain file where the folder must go: the write fails, nothing was performed.
  {
    TempDir d;
    d.write("docs/research", "plain file");
    d.write("p.json", R"({"packetVersion":1,"typeKey":"t","fingerprint":"f"})");
    RunResult dry = vorn_in(d, {"friction", "append", "--packet", "p.json"});
    // The dry run succeeds because it creates nothing. The file that blocks the folder shows up
    // only when the apply tries to write.
    ASSERT_EQ(dry.status, 0) << dry.err;
    RunResult r = vorn_in(d, {"friction", "append", "--packet", "p.json", "--apply", "--confirm", token_of(dry)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Json::parse(r.out)["writesPerformed"], false) << r.out;
    EXPECT_EQ(d.read("docs/research"), "plain file");
  }
}

TEST(FrictionE2e, MergeApplyGuarantees) {
  TempDir d, outside;
  fs::create_directories(d.path() / "docs/research");
  // The inbox behind the link is valid and could be merged, so the refusal can come only from
  // where it lies. Neither a ledger nor the emptying by --consume may reach it.
  outside.write("Friction/inbox.jsonl", kLineA + "\n");
  fs::create_symlink(outside.path() / "Friction", d.path() / "docs/research/Friction");
  RunResult r = vorn_in(d, {"friction", "merge", "--consume", "--apply", "--confirm", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "blocked-with-reason(path-outside-root): " + kInbox + "\n");
  EXPECT_FALSE(fs::exists(outside.path() / "Friction/fr-tool-gap.md"));
  EXPECT_EQ(outside.read("Friction/inbox.jsonl"), kLineA + "\n");
}

TEST(FrictionE2e, EnvPreflightFixture) {
  TempDir d;
  RunResult none = vorn_in(d, {"env", "preflight"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(Json::parse(none.out)["configPresent"], false);
  // The entry written as an array, with Q alone in it, still declares a variable, as the summary
  // lists it. E names no kind and is reported as a string.
  d.write(".cursor/vorn-local-env-preflight.json",
          R"({"version":1,"sessionReminder":"r","shellPatterns":["x"],"variables":[
              {"name":"PG","kind":"postgres"},{"name":"N","kind":"positive_int"},["Q"],{"name":"E","exportToSessionEnv":true}]})");
  // N is defined twice and the later line counts: 3 would pass as a positive integer, 007 is
  // reported as malformed. The placeholder given for Q counts as no value, so Q is missing
  // although the file names it.
  d.write(".env", "  PG = 'postgres://zq-secret-1' \nexport N=3\nN=007\nQ=<set-in-local-env>\nE=\"v\"\n");
  RunOptions o;
  o.cwd = d.path();
  // A value in the test's own environment could otherwise take the place of the one in .env and
  // change the reported source.
  o.unset_env = {"PG", "N", "Q", "E"};
  RunResult r = run_vorn({"env", "preflight", "--root", "."}, o);
  EXPECT_EQ(r.status, 0);
  Json j = Json::parse(r.out);
  EXPECT_EQ(j["summaryLines"], Json::parse(R"~(["- PG: present (source=.env; value redacted)",
    "- N: malformed (source=.env; value redacted)", "- Q: missing (source=missing; value redacted)",
    "- E: present (source=.env; value redacted)"])~"));
  EXPECT_EQ(j["variables"][3].dump(),
            R"({"name":"E","status":"present","source":".env","kind":"string","exportToSessionEnv":true})");
  EXPECT_EQ(r.out.find("zq-secret"), std::string::npos);
}
