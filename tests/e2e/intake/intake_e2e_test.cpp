/*
 * Runs the vorn command against throwaway directories and checks its exit status, its exact output
 * and the files the intake and feedback commands leave on disk. Most tests build a Store, send
 * commands through its run and submit helpers, then read index.jsonl, audit.jsonl and the record
 * files back. Tests that need another environment, working directory or size limit change the
 * options and call run_vorn themselves; the concurrency tests go through in_parallel. Nothing but
 * the disk carries over between commands, so their order within a test matters: ids, index lines
 * and audit counts build up from one command to the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <cstdio>
#include <vector>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/intake_local_store.hpp"
#include "support/json_expect.hpp"
#include "support/tree.hpp"

using vorn::test::jsonl;
using vorn::test::keys_of;
using vorn::test::parse;
using vorn::Json;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::run_vorn;
using vorn::e2e::wait_with_deadline;
using vorn::e2e::command_text;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// A valid payload without intakeId, status or reportedAt, which the command fills in. The text has
// to end with the brace of the outermost object, because the secret key test inserts a member just
// before the last character.
const char* kSuggestion =
    R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"Make it faster","context":"ctx",)"
    R"("suggestion":{"generalizableMethod":"m"}})";

// The keyword "route table" belongs to both routes while "docs tree" belongs to docs alone. The
// enrichment test relies on that imbalance to get one primary route and one companion, so a change
// to the keywords changes its expected evidence.
const char* kTable =
    "version: 1\nroutes:\n"
    "  - id: router\n    summary: r\n    keywords: [skill router, route table]\n    skill_path: ./SKILL.md\n"
    "  - id: docs\n    summary: d\n    keywords: [docs tree, route table]\n    skill_path: ../docs/SKILL.md\n";

// A data directory and a plugin root with a small routes table.
struct Store : vorn::test_intake_store::LocalStore {
  // The names repeat the route ids in kTable; keep the two in step.
  Store() : LocalStore(kTable, {"router", "docs"}) {}
};

// Gives the permission bits of a path without the file type bits. The stat buffer starts zeroed
// and the call's result is not looked at, so a missing path gives 0, which fails a comparison with
// 0700 instead of comparing garbage.
int mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return int(st.st_mode & 0777);
}

TEST(IntakeE2E, FreshDirectoryListAndGet) {
  Store s;
  // The get has to run before the list: a lookup that fails must leave no data directory behind,
  // and the list below creates one.
  auto get = s.run({"intake", "get", "--id", "INT-VORN-001"});
  EXPECT_EQ(get.status, 1);
  EXPECT_EQ(get.out, "");
  EXPECT_EQ(get.err, "[vorn-intake] intake not found: INT-VORN-001\n");
  EXPECT_FALSE(fs::exists(s.dir()));

  auto list = s.run({"intake", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  // Comparing the whole text pins the key order, the two-space indentation and the final newline
  // as well as the values.
  EXPECT_EQ(list.out,
            "{\n  \"schemaVersion\": 1,\n  \"report\": \"intake-list\",\n  \"status\": \"ok\",\n  \"items\": [],\n"
            "  \"filtersApplied\": {\n    \"excludeClosed\": true\n  }\n}\n");
  // The store is for its owner alone: no group or other bits on the data directory or on the two
  // directories made inside it.
  EXPECT_EQ(mode_of(s.dir()), 0700);
  EXPECT_EQ(mode_of(s.dir() / "records"), 0700);
  EXPECT_EQ(mode_of(s.dir() / "blobs"), 0700);
  auto audit = jsonl(s.read("audit.jsonl"));
  // One line, from the list. The failed get before it left no trace in the audit.
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(keys_of(audit[0]), (std::vector<std::string>{"at", "op", "detail"}));
  EXPECT_EQ(audit[0]["op"], "list");
  EXPECT_EQ(audit[0]["detail"].dump(), R"({"count":0})");
}

TEST(IntakeE2E, FirstSubmitWritesRecordIndexAndAudit) {
  Store s;
  auto r = s.submit(kSuggestion);
  ASSERT_EQ(r.status, 0) << r.err;
  Json answer = parse(r.out);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"schemaVersion", "report", "status", "receipt"}));
  const Json& receipt = answer["receipt"];
  EXPECT_EQ(receipt["intakeId"], "INT-VORN-001");
  std::string path = receipt["recordPath"];
  std::string at = receipt["submittedAt"];
  // The directory is cut out of the submission time: characters 0 to 3 are the year and 5 to 6 the
  // month, so a time starting 2026-06 gives records/2026/06/INT-VORN-001.json.
  EXPECT_EQ(path, "records/" + at.substr(0, 4) + "/" + at.substr(5, 2) + "/INT-VORN-001.json");
  std::string record_text = s.read(path);
  Json record = parse(record_text);
  EXPECT_EQ(record_text, vorn::dump_pretty(record));  // canonical text, no trailing newline
  // The payload's own members come first in the order they were sent, followed by the three the
  // command adds. A change in that order would change the stored text.
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"schemaVersion", "intakeKind", "summary", "context", "suggestion",
                                                     "intakeId", "status", "reportedAt"}));
  EXPECT_EQ(record["reportedAt"], at);
  // The index line is compared as text, so its compact form, member order and closing newline are
  // fixed too. Its path and time must be the ones the receipt gave.
  EXPECT_EQ(s.read("index.jsonl"), "{\"id\":\"INT-VORN-001\",\"path\":\"" + path + "\",\"submittedAt\":\"" + at +
                                       "\",\"status\":\"open\",\"intakeKind\":\"suggestion\",\"summary\":\"Make it faster\"}\n");
  auto audit = jsonl(s.read("audit.jsonl"));
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["op"], "submit");
  EXPECT_EQ(audit[0]["detail"].dump(), "{\"intakeId\":\"INT-VORN-001\",\"path\":\"" + path + "\"}");
  // Checks the month directory, which the submit had to create under records.
  EXPECT_EQ(mode_of((s.dir() / path).parent_path()), 0700);

  // get, export and triage find it; export and triage write no audit line.
  EXPECT_EQ(s.run({"intake", "get", "--id", "INT-VORN-001"}).status, 0);
  auto exp = s.run({"intake", "export", "--id", "INT-VORN-001"});
  EXPECT_EQ(parse(exp.out)["proposal"]["filename"], "FB-VORN-001.md");
  auto tri = s.run({"intake", "triage", "--id", "INT-VORN-001"});
  EXPECT_EQ(parse(tri.out)["proposal"]["suggestedHandoff"], "capture");
  // The two lines are the submit and the get.
  EXPECT_EQ(jsonl(s.read("audit.jsonl")).size(), 2u);
}

// The smallest payload the README shows is stored; the same payload with a reportedAt
// whose digits are not ASCII (the schema's pattern says \d) is refused and stores nothing.
TEST(IntakeE2E, SmallestPayloadAndItsTimeInAsciiDigits) {
  const std::string smallest =
      R"({"schemaVersion":1,"intakeKind":"issue","summary":"Setup help skips the dry run",)"
      "\n"
      R"( "context":"vorn setup --cursor","issue":{"confusionType":"documentation","impact":"ambiguity"}})";
  // Cuts the closing brace off the payload, adds a reportedAt member and closes the object again.
  // The value goes in as raw bytes without JSON escaping, so it must not contain a quote or a
  // backslash.
  auto with_time = [&](const std::string& at) {
    return smallest.substr(0, smallest.size() - 1) + R"(,"reportedAt":")" + at + "\"}";
  };
  {
    Store s;
    auto r = s.submit(smallest);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parse(r.out)["receipt"]["intakeId"], "INT-VORN-001");
    r = s.submit(with_time("2026-12-17T18:00:00.000Z"));
    ASSERT_EQ(r.status, 0) << r.err;
    // A time given by the submitter is kept in the record as sent, not replaced by the time of
    // submission.
    EXPECT_EQ(parse(s.read(parse(r.out)["receipt"]["recordPath"]))["reportedAt"], "2026-12-17T18:00:00.000Z");
  }
  // The foreign digits sit in the date in the first and third values and in the milliseconds in
  // the second, so a check that looked at one part of the time alone would let a case through.
  const char* refused[] = {"\u0662\u0660\u0662\u0666-\u0661\u0662-17T18:00:00.000Z",  // Arabic-Indic
                           "2026-12-17T18:00:00.\u09e6\u09e6\u09e6Z",                // Bengali
                           "\uff12\uff10\uff12\uff16-12-17T18:00:00.000Z"};          // full-width
  for (const char* at : refused) {
    // A new store for each value, so that a missing index can be credited to this refusal and not
    // to an earlier one.
    Store s;
    auto r = s.submit(with_time(at));
    EXPECT_EQ(r.status, 1) << at;
    // The message repeats the value with its original bytes, followed by the pattern as the schema
    // spells it.
    EXPECT_EQ(r.err, std::string("[vorn-intake] \"") + at +
                         R"(" does not match "^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$")" + "\n");
    EXPECT_FALSE(s.exists("index.jsonl")) << at;
  }
}

TEST(IntakeE2E, IdScanOfIndexAndRecordFiles) {
  struct Case {
    const char* name;
    std::string index;
    std::string record_file;  // an orphan record file, or ""
    std::string want;         // id, or the error text
  };
  // The new id is one above the highest number found, so 1, 2 and 7 lead to 008. In the second
  // case INT-VORN-0123 counts as 012 and XINT-VORN-005 as 005, while INT-VORN-12 has too few
  // digits and the broken line and the numeric id give nothing; the highest is 12 and the result
  // 013. After 999 the next number no longer fits in three digits, so the submit is refused.
  const Case cases[] = {
      {"gaps are not reused", "{\"id\":\"INT-VORN-001\"}\n{\"id\":\"INT-VORN-002\"}\n{\"id\":\"INT-VORN-007\"}\n", "",
       "INT-VORN-008"},
      {"first three digits, anywhere", "{\"id\":\"INT-VORN-0123\"}\n{\"id\":\"XINT-VORN-005\"}\nnot json\n{\"id\":\"INT-VORN-12\"}\n{\"id\":40}\n",
       "", "INT-VORN-013"},
      {"orphan record file counts", "{\"id\":\"INT-VORN-002\"}\n", "records/2025/11/INT-VORN-041.json", "INT-VORN-042"},
      {"thousand refused", "{\"id\":\"INT-VORN-999\"}\n", "", "[vorn-intake] /#/intakeId"},
  };
  for (const auto& c : cases) {
    Store s;
    s.write("index.jsonl", c.index);
    // The file holds an empty object, so the number can come from nothing but its name.
    if (!c.record_file.empty()) s.write(c.record_file, "{}");
    auto r = s.submit(kSuggestion);
    // A wanted text starting with "INT-" marks a case that must succeed. In the others the submit
    // must fail, leave the index byte for byte as it was and write no audit file.
    if (c.want.rfind("INT-", 0) == 0) {
      ASSERT_EQ(r.status, 0) << c.name << r.err;
      EXPECT_EQ(parse(r.out)["receipt"]["intakeId"], c.want) << c.name;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_EQ(s.read("index.jsonl"), c.index) << c.name;
      EXPECT_FALSE(s.exists("audit.jsonl")) << c.name;
    }
  }
}

TEST(IntakeE2E, DryRunPreviewAndEnrichment) {
  Store s;
  // The enrichRouting block has no dryRun member, and the answer below is still a preview: storing
  // has to be asked for with an explicit false.
  std::string issue =
      R"({"schemaVersion":1,"intakeKind":"issue","summary":"wrong route","context":"c","triggerExcerpt":"fix the route table",)"
      R"("issue":{"confusionType":"routing","impact":"rework","expectedRoute":"docs","actualRoute":"router"},)"
      R"("enrichRouting":{"promptExcerpt":"the route table and the docs tree"}})";
  auto dry = s.submit(issue);
  ASSERT_EQ(dry.status, 0) << dry.err;
  Json a = parse(dry.out);
  EXPECT_EQ(a["proposal"]["dryRun"], true);
  const Json& rec = a["proposal"]["recordPreview"];
  EXPECT_EQ(rec["intakeId"], "INT-VORN-000");
  EXPECT_EQ(rec["reportedAt"], "2026-06-15T00:00:00.000Z");
  // The enrichment request steers the command and is no part of the intake, so it is dropped from
  // the record.
  EXPECT_FALSE(rec.contains("enrichRouting"));
  const Json& ev = rec["issue"]["routingEvidence"];
  // The excerpt "the route table and the docs tree" contains two keywords of docs and one of
  // router, which makes docs the primary route and router the companion.
  EXPECT_EQ(ev["machinePrimary"], "docs");
  EXPECT_EQ(ev["machineCompanions"].dump(), R"(["router"])");
  EXPECT_EQ(ev["routingOverride"], "none");
  EXPECT_FALSE(fs::exists(s.dir()));  // nothing stored, no number drawn

  // A submitter's non-null evidence wins; dryRun false stores and says so.
  Json stored = parse(issue);
  stored["enrichRouting"]["dryRun"] = false;
  // One member carries a value and one is null, to show that the evidence is merged member by
  // member and not taken or replaced as a whole.
  stored["issue"]["routingEvidence"] = parse(R"({"routingOverride":"semantic","machinePrimary":null})");
  auto st = s.submit(stored.dump());
  ASSERT_EQ(st.status, 0) << st.err;
  Json sa = parse(st.out);
  EXPECT_EQ(sa["enrich"].dump(), R"({"applied":true,"dryRun":false})");
  Json record = parse(s.read(sa["receipt"]["recordPath"]));
  // The submitter's "semantic" stays where the machine alone said "none", while the null primary
  // is filled with the computed "docs".
  EXPECT_EQ(record["issue"]["routingEvidence"]["routingOverride"], "semantic");
  EXPECT_EQ(record["issue"]["routingEvidence"]["machinePrimary"], "docs");

  struct Case {
    std::string excerpt;
    const char* want;  // "" passes
  };
  // The limit is inclusive: 1024 characters pass, 1025 do not, and an empty excerpt is no error.
  // These payloads come from the text without dryRun, so the cases that pass are previews and add
  // no records.
  const Case cases[] = {
      {std::string(1024, 'a'), ""},
      {std::string(1025, 'a'), "[vorn-intake] enrichRouting.promptExcerpt exceeds maxLength 1024\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    Json in = parse(issue);
    in["enrichRouting"]["promptExcerpt"] = c.excerpt;
    auto r = s.submit(in.dump());
    EXPECT_EQ(r.err, c.want) << c.excerpt.size();
  }
  // Routing evidence lives inside the issue block, so a suggestion has no place to put it and the
  // request is refused.
  Json no_issue = parse(kSuggestion);
  no_issue["enrichRouting"] = parse(R"({"promptExcerpt":"x"})");
  EXPECT_EQ(s.submit(no_issue.dump()).err, "[vorn-intake] enrichRouting requires issue block\n");
}

TEST(IntakeE2E, MarkStatusRewritesRecordAndIndex) {
  Store s;
  ASSERT_EQ(s.submit(kSuggestion).status, 0);
  ASSERT_EQ(s.submit(kSuggestion).status, 0);
  // A hand-edited index: CRLF, blank lines, a spaced line, a last line without newline.
  std::string index = s.read("index.jsonl");
  auto lines = jsonl(index);
  // An indent of 1 spreads the object over several lines; turning those newlines into spaces gives
  // one line that is still valid JSON but not in the compact form the command writes.
  std::string spaced = lines[1].dump(1);
  std::replace(spaced.begin(), spaced.end(), '\n', ' ');
  std::string edited = vorn::dump_compact(lines[0]) + "\r\n\r\n   \n" + spaced;
  s.write("index.jsonl", edited);

  // Status names are matched exactly, so a capital letter is enough for a refusal. The index is
  // still in its edited form when the next command runs.
  auto bad = s.run({"intake", "mark-status", "--id", "INT-VORN-001", "--status", "Open"});
  EXPECT_EQ(bad.err, "[vorn-intake] invalid intake status: Open\n");
  auto ok = s.run({"intake", "mark-status", "--id", "INT-VORN-002", "--status", "closed"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  Json receipt = parse(ok.out)["receipt"];
  EXPECT_EQ(keys_of(receipt), (std::vector<std::string>{"intakeId", "status", "statusUpdatedAt"}));
  lines[1]["status"] = "closed";
  // The rewrite puts the whole file into canonical form, not just the line that changed: blank
  // lines are gone, CRLF has become a plain newline, the spaced line is compact and the last line
  // ends with a newline.
  EXPECT_EQ(s.read("index.jsonl"), vorn::dump_compact(lines[0]) + "\n" + vorn::dump_compact(lines[1]) + "\n");
  Json record = parse(s.read(lines[1]["path"]));
  EXPECT_EQ(record["status"], "closed");
  // Record and receipt must carry the same time, so the command may not read the clock separately
  // for each.
  EXPECT_EQ(record["statusUpdatedAt"], receipt["statusUpdatedAt"]);

  // Closed intakes drop out of the default list but stay reachable and can be reopened.
  EXPECT_EQ(parse(s.run({"intake", "list"}).out)["items"].size(), 1u);
  EXPECT_EQ(parse(s.run({"intake", "list", "--include-closed"}).out)["items"].size(), 2u);
  EXPECT_EQ(s.run({"intake", "get", "--id", "INT-VORN-002"}).status, 0);
  EXPECT_EQ(s.run({"intake", "mark-status", "--id", "INT-VORN-002", "--status", "open"}).status, 0);
  EXPECT_EQ(parse(s.run({"intake", "list"}).out)["items"].size(), 2u);

  // A bad index line fails the rewrite after the record was written, and leaves the index whole.
  std::string before = s.read("index.jsonl") + "not json\n";
  // The text is kept in a variable so that the bytes after the failed command can be compared with
  // it.
  s.write("index.jsonl", before);
  auto broken = s.run({"intake", "mark-status", "--id", "INT-VORN-001", "--status", "triaged"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(s.read("index.jsonl"), before);
}

TEST(IntakeE2E, IndexPathOutsideRecordsIsRefused) {
  // A relative climb, an absolute path, and one that starts with records/ but climbs out: after
  // records/2026/06 three steps up reach the data directory and the fourth leaves it. A check of
  // the prefix alone would accept the last.
  for (std::string path : {"../x.json", "/etc/hostname", "records/2026/06/../../../../x.json"}) {
    Store s;
    // This file lies outside the data directory; its text is compared at the end to show that no
    // command changed it.
    s.tmp.write("x.json", R"({"secret":"outside"})");
    s.write("index.jsonl", "{\"id\":\"INT-VORN-001\",\"path\":\"" + path + "\",\"intakeKind\":\"issue\",\"status\":\"open\"}\n");
    std::string x_before = s.tmp.read("x.json");
    for (const char* cmd : {"get", "export", "triage"}) {
      auto r = s.run({"intake", cmd, "--id", "INT-VORN-001"});
      EXPECT_EQ(r.err, "[vorn-intake] index path invalid for INT-VORN-001\n") << cmd << " " << path;
      EXPECT_EQ(r.out, "");
    }
    // mark-status matters most here, because it would write to the path and not just read it.
    auto m = s.run({"intake", "mark-status", "--id", "INT-VORN-001", "--status", "closed"});
    EXPECT_EQ(m.err, "[vorn-intake] index path invalid for INT-VORN-001\n") << path;
    // The report takes no id, yet it meets the same index line and must refuse it with the same
    // text.
    auto rep = s.run({"intake", "report"});
    EXPECT_EQ(rep.err, "[vorn-intake] index path invalid for INT-VORN-001\n") << path;
    EXPECT_EQ(s.tmp.read("x.json"), x_before);
    // None of the refused commands may leave an audit line, whichever of them ran first.
    EXPECT_FALSE(s.exists("audit.jsonl"));
  }
}

TEST(IntakeE2E, BlobLimits) {
  Store s;
  struct Case {
    size_t size;
    bool ok;
  };
  // 262144 bytes is the largest size accepted and one byte more is refused. An empty file is a
  // valid blob, and the last case lies far above the limit.
  for (const Case c : {Case{262144, true}, Case{262145, false}, Case{0, true}, Case{5000000, false}}) {
    s.tmp.write("blob.bin", std::string(c.size, 'b'));
    auto r = s.run({"intake", "upload-blob", "--file", (s.tmp.path() / "blob.bin").string()});
    if (c.ok) {
      ASSERT_EQ(r.status, 0) << r.err;
      Json receipt = parse(r.out)["receipt"];
      EXPECT_EQ(receipt["size"], c.size);
      EXPECT_EQ(receipt["mimeType"], "application/octet-stream");
      // The blob is stored under its id as the file name, with the same length as the input.
      EXPECT_EQ(fs::file_size(s.dir() / "blobs" / receipt["blobId"].get<std::string>()), c.size);
    } else {
      EXPECT_EQ(r.err, "[vorn-intake] blob exceeds max size 262144 bytes\n") << c.size;
    }
  }
  // Two files for the two accepted sizes: a refused blob must not leave a partial file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.dir() / "blobs"), fs::directory_iterator()), 2);
  auto missing = s.run({"intake", "upload-blob", "--file", (s.tmp.path() / "none").string()});
  // The test compares the fixed start of the message and leaves the reason after it open.
  EXPECT_EQ(missing.err.rfind("[vorn-intake] read file: ", 0), 0u) << missing.err;
  // A device is not read at all.
  auto dev = s.run({"intake", "upload-blob", "--file", "/dev/zero"});
  EXPECT_EQ(dev.status, 1);
  EXPECT_EQ(dev.err, "[vorn-intake] read file: /dev/zero: not a regular file\n");
}

// Input files that are no regular files are refused at once, without blocking and
// without a write: a FIFO (a read of it would wait for a writer), a device, a directory.
TEST(IntakeE2E, InputsThatAreNoRegularFiles) {
  Store s;
  // No process opens this FIFO for writing, so a command that tried to read it would hang the test
  // instead of failing it.
  const fs::path fifo = s.tmp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = s.tmp.path().string();
  const fs::path big = s.tmp.path() / "big.json";
  {
    // Sparse: one byte past the input cap costs no disk.
    std::ofstream out(big, std::ios::binary);
    // Seeking to 64 << 20 = 67108864 and then writing one byte gives a file of 67108865 bytes,
    // nearly all of it a hole.
    out.seekp(static_cast<std::streamoff>(64) << 20);
    out << '{';
  }
  // Each refusal keeps the family's form, "read file: " (with the area tag for a blob)
  // and the reason after it.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"intake", "submit", "--payload", fifo.string()}, "read file: " + fifo.string() + ": not a regular file\n"},
      {{"intake", "submit", "--payload", "/dev/zero"}, "read file: /dev/zero: not a regular file\n"},
      {{"intake", "submit", "--payload", dir}, "read file: " + dir + ": not a regular file\n"},
      {{"intake", "submit", "--payload", big.string()}, "read file: input too large: " + big.string() + "\n"},
      {{"intake", "validate", "--file", fifo.string()}, "read file: " + fifo.string() + ": not a regular file\n"},
      {{"intake", "validate", "--file", big.string()}, "read file: input too large: " + big.string() + "\n"},
      {{"intake", "upload-blob", "--file", fifo.string()},
       "[vorn-intake] read file: " + fifo.string() + ": not a regular file\n"},
  };
  for (const auto& c : cases) {
    auto r = s.run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
  }
  // The input is checked before the store is opened, so none of these commands creates the data
  // directory.
  EXPECT_FALSE(fs::exists(s.dir()));
}

// A root that does not exist is an error, not an empty project that passes.
TEST(IntakeE2E, MissingRootIsAnError) {
  Store s;
  // Two missing levels, so that the check for "no" below would also notice a command that created
  // parent directories.
  const std::string missing = (s.tmp.path() / "no" / "such").string();
  for (const auto& args : std::vector<std::vector<std::string>>{{"intake", "validate", "--root", missing},
                                                                {"feedback", "check", "--root", missing}}) {
    auto r = s.run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "root not found: " + missing + "\n") << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
  EXPECT_FALSE(fs::exists(s.tmp.path() / "no"));
  // A file is no root either.
  s.tmp.write("plain", "x");
  EXPECT_EQ(s.run({"intake", "validate", "--root", (s.tmp.path() / "plain").string()}).status, 1);
  // The data directory is no root: it is still made when missing.
  auto listed = s.run({"intake", "list"});
  // Shows the contrast in the same test: a missing root is refused, while a missing data directory
  // is created by the first list.
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(fs::exists(s.dir() / "audit.jsonl"));
}

// An empty VORN_INTAKE_DATA_DIR is the current directory: the store is laid out there.
TEST(IntakeE2E, EmptyDataDirIsTheCurrentDirectory) {
  Store s;
  auto o = s.opts(kSuggestion);
  // Set to an empty string, which is not the same as leaving the variable unset.
  o.env["VORN_INTAKE_DATA_DIR"] = "";
  // A directory of its own keeps the store's files apart from the rest of the temporary tree, so
  // they can be found by exact path.
  o.cwd = s.tmp.path() / "here";
  fs::create_directories(o.cwd);
  auto r = run_vorn({"intake", "submit", "--stdin"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  // The receipt's path is relative to the data directory, which is the working directory here, so
  // it is joined to cwd below.
  const std::string rel = parse(r.out)["receipt"]["recordPath"];
  EXPECT_TRUE(fs::exists(o.cwd / rel));
  EXPECT_EQ(jsonl(s.tmp.read("here/index.jsonl")).size(), 1u);
  // Counted before the get below, since a get that succeeds adds an audit line of its own.
  EXPECT_EQ(jsonl(s.tmp.read("here/audit.jsonl")).size(), 1u);
  o.stdin_text.clear();
  auto got = run_vorn({"intake", "get", "--id", "INT-VORN-001"}, o);
  EXPECT_EQ(got.status, 0) << got.err;
}

// A submitted key that looks like a secret is refused, as a value is, and not quoted.
TEST(IntakeE2E, SecretKeysAreRefusedUnquoted) {
  Store s;
  // Built from a token prefix and 36 filler letters, so it has the shape of a credential without
  // being one.
  const std::string key = "ghp_" + std::string(36, 'Z');
  std::string payload = kSuggestion;
  // Inserting before the last brace makes it a member of the outermost object. The value is a
  // plain 1, so the refusal must come from the key.
  payload.insert(payload.size() - 1, ",\"" + key + "\":1");
  auto r = s.submit(payload);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[vorn-intake] blocked secret-ish substring in value\n");
  // States the rule on its own, so it still holds if the wording of the message above is changed.
  EXPECT_EQ(r.err.find("ghp_"), std::string::npos);
}

TEST(IntakeE2E, StoreSelectionTexts) {
  Store s;
  struct Case {
    const char* value;
    const char* want;
  };
  // Store names are compared without regard to case but not trimmed: "S3" selects s3, while "
  // local" is unknown and its own space shows up as a second one in the message. "pg" and
  // "postgres" are accepted, "postgresql" is not.
  const Case cases[] = {
      {"s3", "VORN_INTAKE_S3_BUCKET required for s3 store\n"},
      {"S3", "VORN_INTAKE_S3_BUCKET required for s3 store\n"},
      {"pg", "VORN_INTAKE_DATABASE_URL required for postgres store\n"},
      {"Postgres", "VORN_INTAKE_DATABASE_URL required for postgres store\n"},
      {"postgresql", "unsupported VORN_INTAKE_STORE: postgresql\n"},
      {" local", "unsupported VORN_INTAKE_STORE:  local\n"},
  };
  for (const auto& c : cases) {
    auto o = s.opts();
    // Removed so that a bucket or database address in the developer's own environment cannot
    // satisfy the check and change the message.
    o.unset_env = {"VORN_INTAKE_DATABASE_URL", "VORN_INTAKE_S3_BUCKET"};
    o.env["VORN_INTAKE_STORE"] = c.value;
    auto r = run_vorn({"intake", "list"}, o);
    EXPECT_EQ(r.status, 1) << c.value;
    EXPECT_EQ(r.err, c.want) << c.value;
    // Holds in each round because no command in this loop is given this directory and gets as far
    // as creating it; the feedback check below is sent elsewhere for that reason.
    EXPECT_FALSE(fs::exists(s.dir())) << c.value;
    // validate and the feedback check never select a store.
    EXPECT_EQ(run_vorn({"intake", "validate", "--root", s.tmp.path().string()}, o).status, 0);
    auto fbo = o;
    // The feedback check does list a local store and would create the data directory. With s.dir()
    // here, the next round's check that it does not exist would fail.
    fbo.env["VORN_INTAKE_DATA_DIR"] = (s.tmp.path() / "fb").string();
    auto fb = run_vorn({"feedback", "check", "--root", s.tmp.path().string()}, fbo);
    EXPECT_EQ(fb.status, 0) << fb.err;
    EXPECT_EQ(parse(fb.out)["intakeList"]["status"], "ok");
  }
  auto upper = s.opts();
  // Cleared so that no removal from the environment competes with the value set on the next line.
  upper.unset_env.clear();
  upper.env["VORN_INTAKE_STORE"] = "LOCAL";
  EXPECT_EQ(run_vorn({"intake", "list"}, upper).status, 0);
  // Input errors come before the store is selected.
  auto o = s.opts();
  // A name that would be refused if a store were selected. Seeing the input error instead proves
  // which check comes first.
  o.env["VORN_INTAKE_STORE"] = "nope";
  o.unset_env.clear();
  EXPECT_EQ(run_vorn({"intake", "submit"}, o).err, "provide --payload/--file or --stdin\n");
  o.stdin_text = "{";
  EXPECT_EQ(run_vorn({"intake", "submit", "--stdin"}, o).err.rfind("invalid JSON payload: ", 0), 0u);
}

TEST(IntakeE2E, ValidateTreeAndText) {
  // A plain temporary directory is enough, because validate works on a tree or on standard input
  // and needs no store.
  TempDir d;
  const char* valid =
      R"({"schemaVersion":1,"intakeId":"INT-VORN-001","intakeKind":"suggestion","status":"open",)"
      R"("reportedAt":"2026-06-15T00:00:00.000Z","summary":"s","context":"c","suggestion":{"generalizableMethod":"m"}})";
  d.write("fixtures/intake/good.json", valid);
  d.write("fixtures/intake/bad.json", "{\"schemaVersion\":1.0}");
  d.write("fixtures/intake/notes.md", "x");
  // Neither this file nor the one in sub is valid JSON, yet neither shows up in the findings: the
  // scan takes names ending in lower case .json directly in the directory and does not descend.
  d.write("fixtures/intake/LOUD.JSON", "not json");
  d.write("fixtures/intake/sub/inner.json", "not json");
  auto r = run_vorn({"intake", "validate", "--root", d.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[vorn-intake] validate failed\n");
  Json rep = parse(r.out);
  ASSERT_EQ(rep["findings"].size(), 1u) << r.out;
  EXPECT_EQ(rep["findings"][0]["path"], "fixtures/intake/bad.json");
  EXPECT_EQ(rep["findings"][0]["code"], "fixture-invalid");
  // The message of a fixture finding is itself JSON text, an array of findings for that file, so
  // it has to be parsed a second time.
  Json inner = parse(rep["findings"][0]["message"]);
  EXPECT_EQ(inner[0]["code"], "schema-violation");
  EXPECT_EQ(rep["summary"].dump(), R"({"errors":1,"warnings":0})");

  // These bytes are not valid UTF-8. The file is reported as unreadable input and not as a schema
  // violation.
  d.write("fixtures/intake/bad.json", "\xff\xfe");
  Json io = parse(run_vorn({"intake", "validate", "--root", d.path().string()}).out);
  EXPECT_EQ(parse(io["findings"][0]["message"])[0]["code"], "io-error");

  RunOptions in;
  // Well-formed JSON of the wrong shape is a schema violation; text left over after a complete
  // object, as in the next case, is a parse error.
  in.stdin_text = "[]";
  auto arr = run_vorn({"intake", "validate", "--stdin"}, in);
  EXPECT_EQ(parse(arr.out)["findings"][0]["code"], "schema-violation");
  in.stdin_text = std::string(valid) + " x";
  EXPECT_EQ(parse(run_vorn({"intake", "validate", "--stdin"}, in).out)["findings"][0]["code"], "json-parse");
  in.stdin_text = valid;
  auto pass = run_vorn({"intake", "validate", "--stdin"}, in);
  EXPECT_EQ(pass.status, 0);
  EXPECT_EQ(pass.out, "{\n  \"report\": \"intake-validate\",\n  \"status\": \"pass\",\n  \"findings\": [],\n"
                      "  \"summary\": {\n    \"errors\": 0,\n    \"warnings\": 0\n  }\n}\n");
  TempDir empty;
  // A root that exists but has no fixtures passes, unlike a root that does not exist.
  EXPECT_EQ(run_vorn({"intake", "validate", "--root", empty.path().string()}).status, 0);
}

TEST(IntakeE2E, AppendAfterHandEditedLastLine) {
  Store s;
  ASSERT_EQ(s.submit(kSuggestion).status, 0);
  std::string index = s.read("index.jsonl");
  index.pop_back();  // the last line loses its newline
  s.write("index.jsonl", index);
  std::string audit = s.read("audit.jsonl");
  audit.pop_back();
  s.write("audit.jsonl", audit);
  // The append must first end the unfinished line. Without that the old and the new object would
  // share one line and the counts below would be off, in the index and in the audit alike.
  ASSERT_EQ(s.submit(kSuggestion).status, 0);
  auto lines = jsonl(s.read("index.jsonl"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["id"], "INT-VORN-002");
  EXPECT_EQ(jsonl(s.read("audit.jsonl")).size(), 2u);
}

// Starts every command at once as its own process (stdout and stderr to files, no pipes,
// so no child holds another's descriptors) and waits for all of them.
struct ParallelRun {
  // Stays -1 for a child that did not exit by itself, which no test can mistake for success.
  int status = -1;
  std::string out, err;
};

// Results come back in the order of cmds, whatever order the processes finish in. All commands
// share one data directory, which is what makes them compete.
std::vector<ParallelRun> in_parallel(const Store& s, const std::vector<std::vector<std::string>>& cmds) {
  vorn::e2e::SpawnOptions o;
  o.env = {{"VORN_PLUGIN_ROOT", (s.tmp.path() / "plugin").string()}, {"VORN_INTAKE_DATA_DIR", s.dir().string()}};
  // A store named in the surrounding environment would otherwise send the children somewhere else.
  o.unset_env = {"VORN_INTAKE_STORE"};
  std::vector<pid_t> pids;
  // The options object is reused, but each child gets output files numbered by its index. The
  // whole list is started before the first wait; waiting inside this loop would run the commands
  // one after another and test nothing.
  for (size_t i = 0; i < cmds.size(); ++i) {
    o.out = s.tmp.path() / ("out-" + std::to_string(i));
    o.err = s.tmp.path() / ("err-" + std::to_string(i));
    pids.push_back(vorn::e2e::spawn(cmds[i], o));
  }
  std::vector<ParallelRun> results(cmds.size());
  // Waiting in starting order loses nothing: a child that ends early keeps its exit status until
  // it is collected.
  for (size_t i = 0; i < pids.size(); ++i) {
    int st = wait_with_deadline(pids[i], command_text(cmds[i]));
    // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal is reported
    // as -1.
    results[i].status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    results[i].out = s.tmp.read("out-" + std::to_string(i));
    results[i].err = s.tmp.read("err-" + std::to_string(i));
  }
  return results;
}

TEST(IntakeE2E, ParallelSubmitsGetDistinctIds) {
  Store s;
  s.tmp.write("payload.json", kSuggestion);
  std::string payload = (s.tmp.path() / "payload.json").string();
  std::vector<std::vector<std::string>> cmds(32, {"intake", "submit", "--payload", payload});
  auto results = in_parallel(s, cmds);
  std::set<std::string> ids;
  for (const auto& r : results) {
    ASSERT_EQ(r.status, 0) << r.err;
    ids.insert(parse(r.out)["receipt"]["intakeId"].get<std::string>());
  }
  // A set drops duplicates, so 32 entries from 32 commands means that no id was given out twice.
  EXPECT_EQ(ids.size(), 32u);
  auto lines = jsonl(s.read("index.jsonl"));
  EXPECT_EQ(lines.size(), 32u);
  std::set<std::string> index_ids;
  for (const auto& l : lines) {
    index_ids.insert(l["id"].get<std::string>());
    EXPECT_TRUE(s.exists(l["path"].get<std::string>()));
  }
  // The index must hold exactly the ids the commands reported, so no line was lost or overwritten
  // by a neighbour.
  EXPECT_EQ(index_ids, ids);
  EXPECT_EQ(jsonl(s.read("audit.jsonl")).size(), 32u);
}

TEST(IntakeE2E, SubmitsBesideMarkStatusLoseNoLine) {
  Store s;
  // Creates INT-VORN-001 before the race starts; the mark-status commands would otherwise fail
  // whenever they ran ahead of the first submit.
  ASSERT_EQ(s.submit(kSuggestion).status, 0);
  s.tmp.write("payload.json", kSuggestion);
  std::string payload = (s.tmp.path() / "payload.json").string();
  std::vector<std::vector<std::string>> cmds;
  for (int i = 0; i < 12; ++i) {
    cmds.push_back({"intake", "submit", "--payload", payload});
    // Odd and even rounds set different statuses, so the rewrites really change the file. A
    // rewrite based on an old reading of the index would drop lines appended in the meantime.
    cmds.push_back({"intake", "mark-status", "--id", "INT-VORN-001", "--status", i % 2 ? "triaged" : "observed"});
  }
  auto results = in_parallel(s, cmds);
  for (const auto& r : results) ASSERT_EQ(r.status, 0) << r.err;
  auto lines = jsonl(s.read("index.jsonl"));
  // One line from the first submit and 12 from the parallel ones; a mark-status adds no index
  // line.
  EXPECT_EQ(lines.size(), 13u);
  // In the audit both kinds of command count: 1 + 12 submits + 12 status changes = 25.
  EXPECT_EQ(jsonl(s.read("audit.jsonl")).size(), 25u);
}

TEST(IntakeE2E, FeedbackCheckListsTheLocalStore) {
  Store s;
  auto o = s.opts();
  o.unset_env.clear();
  // intake list would try to use this store, but the feedback check reads the local directory
  // whatever is named here.
  o.env["VORN_INTAKE_STORE"] = "s3";
  auto r = run_vorn({"feedback", "check", "--root", "."}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  Json a = parse(r.out);
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"deprecated", "replacement", "message", "intakeList"}));
  EXPECT_EQ(a["intakeList"]["items"].size(), 0u);
  EXPECT_TRUE(fs::exists(s.dir() / "audit.jsonl"));

  // A data directory that cannot be created gives a blocked list inside the answer.
  s.tmp.write("file", "x");
  // The parent is a regular file, so creating the directory fails whatever rights the user running
  // the test has.
  o.env["VORN_INTAKE_DATA_DIR"] = (s.tmp.path() / "file" / "data").string();
  auto blocked = run_vorn({"feedback", "check", "--root", "."}, o);
  // The blocked store is reported inside the answer and is not a failure of the command, so the
  // status stays 0.
  ASSERT_EQ(blocked.status, 0);
  Json b = parse(blocked.out);
  EXPECT_EQ(b["intakeList"]["status"].get<std::string>().rfind("blocked-with-reason(", 0), 0u);
  EXPECT_EQ(b["intakeList"]["items"].size(), 0u);
}

}  // namespace

// A mark-status rewrite that fails at the write itself (the command runs under a file
// size limit below the new file's size, so the write fails with EFBIG, also for root)
// fails with the writer's text and changes nothing, with no temporary file left: both
// rewrites (the record's, then the index's) are staged before the audit line is written
// and before either is renamed into place, so a failed index rewrite no longer leaves the
// record changed.
TEST(IntakeE2E, MarkStatusRewriteFailingAtTheWriteLeavesTheOldFileWhole) {
  struct Case {
    const char* name;
    int submits;               // records in the store
    unsigned long limit;       // file size limit of the mark-status run
    const char* failing;       // "record" or "index"
  };
  // With one record, 64 bytes is too small even for the record. With 12 records the index outgrows
  // 1024 bytes while a single record still fits, so the failure moves to the second rewrite.
  const Case cases[] = {
      {"the record rewrite", 1, 64, "record"},
      {"the index rewrite", 12, 1024, "index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    for (int i = 0; i < c.submits; ++i) ASSERT_EQ(s.submit(kSuggestion).status, 0);
    // The first index line belongs to INT-VORN-001, the record that the command below changes.
    const std::string rel = jsonl(s.read("index.jsonl"))[0]["path"];
    if (std::string(c.failing) == "record") {
      // These checks guard the numbers in the table: if the record or index format changes size,
      // the test stops here instead of passing or failing for the wrong reason.
      ASSERT_GT(s.read(rel).size(), c.limit);  // the record rewrite exceeds the limit
    } else {
      // The 64 spare bytes leave room for what the rewrite adds to the record, its new status and
      // the statusUpdatedAt member.
      ASSERT_LT(s.read(rel).size() + 64, c.limit);  // the record rewrite fits, the index does not
      ASSERT_GT(s.read("index.jsonl").size(), c.limit);
    }
    // Taken after the submits and before the limited run, so any difference later comes from that
    // one command.
    auto before = vorn::test::tree_snapshot(s.dir());
    RunOptions o = s.opts();
    o.file_size_limit = c.limit;
    auto r = run_vorn({"intake", "mark-status", "--id", "INT-VORN-001", "--status", "closed"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("[vorn-intake] write ") + (std::string(c.failing) == "record" ? rel : "index.jsonl") +
                         ": File too large\n");
    auto after = vorn::test::tree_snapshot(s.dir());
    // The lock file is removed from both snapshots, since its presence or content says nothing
    // about the stored data.
    after.erase(".lock");  // the store lock, taken before the rewrite
    before.erase(".lock");
    EXPECT_EQ(after, before);  // no file changed, no audit line, no temporary file
    // Without the limit the same command goes through.
    auto ok = s.run({"intake", "mark-status", "--id", "INT-VORN-001", "--status", "closed"});
    // Shows that the failed run left the store usable and that the limit alone caused the failure.
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(jsonl(s.read("index.jsonl"))[0]["status"], "closed");
  }
}
