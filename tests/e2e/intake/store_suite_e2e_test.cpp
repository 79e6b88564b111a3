// The scenarios every remote intake store must answer alike, through the built binary, run
// over the PostgreSQL and the S3 store (tests/support/intake_remote_store.hpp). What only
// one store does is in pg_e2e_test.cpp and s3_e2e_test.cpp.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/intake_remote_store.hpp"

using vorn::Json;
using vorn::e2e::RunOptions;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
using vorn::test::keys_of;
using vorn::test::parse;
using vorn::test_intake_store::kRoutingIssue;
using vorn::test_intake_store::kSuggestion;
using vorn::test_intake_store::PgStore;
using vorn::test_intake_store::RemoteStore;
using vorn::test_intake_store::S3Store;

namespace {

// Runs each TEST_P once per store, chosen by the parameter string. GoogleTest builds a new fixture
// for every test, so store_ is created and prepared again each time. The tests drive the binary
// through run and submit, then look past it through store_ (records, audit, next_id, stored) to
// check what was really kept.
class StoreSuite : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgres") {
      // The else branch takes whatever is not "postgres", so a further name in the instantiation
      // below needs its own branch here or it would run against S3Store.
      store_ = std::make_unique<PgStore>();
    } else {
      store_ = std::make_unique<S3Store>();
    }
    VORN_PREPARE_REMOTE_STORE(*store_);
  }

  vorn::e2e::RunResult run(const std::vector<std::string>& args, const std::string& stdin_text = "") const {
    return store_->run(args, stdin_text);
  }
  vorn::e2e::RunResult submit(const std::string& payload) const { return store_->submit(payload); }
  std::string submit_ok(const std::string& payload) const { return store_->submit_ok(payload); }
  // The ids `intake list` answers with these arguments.
  std::vector<std::string> list_ids(const std::vector<std::string>& filter = {}) const {
    // The helper returns a value, so it has to use EXPECT: GoogleTest's ASSERT macros return from
    // the function and compile only where it returns void. After a failed command the output is
    // therefore still parsed.
    std::vector<std::string> args = {"intake", "list"};
    args.insert(args.end(), filter.begin(), filter.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    // The parsed answer needs a name. Looping over parse(r.out)["items"] directly would leave the
    // loop with a reference into a temporary already destroyed.
    Json answer = parse(r.out);
    for (const auto& it : answer["items"]) out.push_back(it["id"]);
    return out;
  }
  // Ids given oldest first, in the order the store lists them.
  std::vector<std::string> listed(std::vector<std::string> oldest_first) const {
    // For a store that lists newest first, {a, b, c} becomes {c, b, a}, so a test can write one
    // expectation for both orders.
    if (store_->lists_newest_first()) std::reverse(oldest_first.begin(), oldest_first.end());
    return oldest_first;
  }
  // Searches what the store holds, not what the binary answers. An unknown id gives a null Json,
  // so a caller's comparison with an expected string fails.
  Json record(const std::string& id) {
    for (auto& r : store_->records()) {
      if (r["intakeId"] == id) return r;
    }
    return Json();
  }

  std::unique_ptr<RemoteStore> store_;
};

// The lambda makes the parameter the test's suffix, as in Stores/StoreSuite.BlobLimit/s3.
// GoogleTest accepts only letters, digits and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(Stores, StoreSuite, ::testing::Values("postgres", "s3"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

TEST_P(StoreSuite, FreshStoreListsNothingAndTheFirstIdIsOne) {
  auto list = run({"intake", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  // Compared byte for byte, which pins key order, indentation and the final newline as well as the
  // values. It also shows that leaving out closed intakes is the default filter.
  EXPECT_EQ(list.out,
            "{\n  \"schemaVersion\": 1,\n  \"report\": \"intake-list\",\n  \"status\": \"ok\",\n  \"items\": [],\n"
            "  \"filtersApplied\": {\n    \"excludeClosed\": true\n  }\n}\n");
  auto get = run({"intake", "get", "--id", "INT-VORN-001"});
  EXPECT_EQ(get.status, 1);
  EXPECT_EQ(get.err, "[vorn-intake] intake not found: INT-VORN-001\n");

  auto r = submit(kSuggestion);
  ASSERT_EQ(r.status, 0) << r.err;
  Json receipt = parse(r.out)["receipt"];
  EXPECT_EQ(receipt["intakeId"], "INT-VORN-001");
  std::string at = receipt["submittedAt"], path = receipt["recordPath"];
  // The expected folder is cut from the receipt's own timestamp, so the check holds on whatever
  // date it runs: a time starting "2031-04" gives records/2031/04/.
  EXPECT_EQ(path, "records/" + at.substr(0, 4) + "/" + at.substr(5, 2) + "/INT-VORN-001.json");
  EXPECT_EQ(store_->next_id(), 2);
  // The failed lookup wrote no audit line.
  auto audit = store_->audit();
  // ASSERT, because the lines below index both entries. Of the three commands so far, the list and
  // the submit each left one line.
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0]["op"], "list");
  EXPECT_EQ(audit[0]["detail"].dump(), R"({"count":0})");
  EXPECT_EQ(audit[1]["op"], "submit");
  EXPECT_EQ(keys_of(audit[1]), (std::vector<std::string>{"at", "op", "detail"}));
  EXPECT_EQ(audit[1]["detail"].dump(), "{\"intakeId\":\"INT-VORN-001\",\"path\":\"" + path + "\"}");

  auto again = run({"intake", "get", "--id", "INT-VORN-001"});
  ASSERT_EQ(again.status, 0) << again.err;
  auto stored = store_->records();
  ASSERT_EQ(stored.size(), 1u);
  // Both sides are dumped to text, so the record must come back with the same values and the same
  // key order as the stored one.
  EXPECT_EQ(vorn::dump_compact(parse(again.out)["record"]), vorn::dump_compact(stored[0]));
}

// Runs the commands in a fixed order on one store. The ids, the counts and the audit sequence
// checked at the end all depend on it, so a command added or moved here changes those expectations
// too.
TEST_P(StoreSuite, EveryCommand) {
  std::string a = submit_ok(kSuggestion);
  std::string b = submit_ok(kRoutingIssue);
  EXPECT_EQ(a, "INT-VORN-001");
  EXPECT_EQ(b, "INT-VORN-002");
  auto get = run({"intake", "get", "--id", b});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(parse(get.out)["record"]["intakeId"], b);
  EXPECT_EQ(parse(get.out)["record"]["issue"]["routingEvidence"]["machinePrimary"].is_string(), true);
  auto list = run({"intake", "list", "--intake-kind", "issue"});
  ASSERT_EQ(list.status, 0) << list.err;
  ASSERT_EQ(parse(list.out)["items"].size(), 1u);
  auto report = run({"intake", "report"});
  ASSERT_EQ(report.status, 0) << report.err;
  Json rep = parse(report.out);
  EXPECT_EQ(rep["report"], "intake-report");
  EXPECT_EQ(rep["totals"]["total"], 2);
  EXPECT_EQ(rep["routingSummary"]["byPair"][0]["expectedRoute"], "docs");
  auto exp = run({"intake", "export", "--id", b});
  ASSERT_EQ(exp.status, 0) << exp.err;
  // The proposal's number follows the intake's: INT-VORN-002 is exported as FB-VORN-002.
  EXPECT_EQ(parse(exp.out)["proposal"]["feedbackId"], "FB-VORN-002");
  EXPECT_EQ(parse(exp.out)["proposal"]["dryRun"], true);
  auto tri = run({"intake", "triage", "--id", b});
  ASSERT_EQ(tri.status, 0) << tri.err;
  EXPECT_EQ(parse(tri.out)["report"], "intake-triage");
  auto mark = run({"intake", "mark-status", "--id", a, "--status", "triaged"});
  ASSERT_EQ(mark.status, 0) << mark.err;
  EXPECT_EQ(parse(mark.out)["receipt"]["status"], "triaged");
  // The length is given because the literal holds a NUL, at which the plain constructor would stop
  // after 4 bytes. 4 + 1 + 5 + 1 + 1 makes 12, the size the audit line must report. The 0xff byte
  // is not valid UTF-8, so the blob survives only if it is handled as raw bytes.
  std::string bytes("blob\0bytes\xff\n", 12);
  store_->tmp().write("blob.bin", bytes);
  auto blob = run({"intake", "upload-blob", "--file", (store_->tmp().path() / "blob.bin").string(), "--mime-type", "image/png"});
  ASSERT_EQ(blob.status, 0) << blob.err;
  std::string blob_id = parse(blob.out)["receipt"]["blobId"];
  auto validate = run({"intake", "validate", "--root", store_->tmp().path().string()});
  EXPECT_EQ(validate.status, 0) << validate.err;

  EXPECT_EQ(store_->blob(blob_id), bytes);
  EXPECT_EQ(record(a)["status"], "triaged");
  // The receipt and the stored record must carry the same time, not two separate readings of the
  // clock.
  EXPECT_EQ(record(a)["statusUpdatedAt"], parse(mark.out)["receipt"]["statusUpdatedAt"]);
  EXPECT_EQ(record(b)["status"], "open");
  // export and triage write no audit line.
  std::vector<std::string> ops;
  for (const auto& line : store_->audit()) ops.push_back(line["op"]);
  // validate ran last and is absent here as well, so it leaves no audit line either.
  EXPECT_EQ(ops, (std::vector<std::string>{"submit", "submit", "get", "list", "report", "markStatus", "uploadBlob"}));
  auto audit = store_->audit();
  ASSERT_EQ(audit.size(), 7u);
  // Index 4 is the report, after two submits, the get and the list. Its count covers both records.
  EXPECT_EQ(audit[4]["detail"].dump(), R"({"count":2})");
  EXPECT_EQ(audit[6]["detail"].dump(), "{\"blobId\":\"" + blob_id + "\",\"size\":12,\"mimeType\":\"image/png\"}");
}

// Every name of the store reaches the same store, and every command answers on it.
TEST_P(StoreSuite, EveryCommandOnEverySpelling) {
  auto names = store_->spellings();
  for (const std::string& spelling : names) {
    SCOPED_TRACE(spelling);
    auto o = store_->opts(kSuggestion);
    // Overrides the store name in the options, which is why this test calls run_vorn with them
    // instead of going through run(). All rounds share one store, so its records and audit lines
    // add up from spelling to spelling.
    o.env["VORN_INTAKE_STORE"] = spelling;
    auto sub = run_vorn({"intake", "submit", "--stdin"}, o);
    ASSERT_EQ(sub.status, 0) << sub.err;
    // Taken from the receipt, because the numbering carries on from one spelling to the next.
    std::string id = parse(sub.out)["receipt"]["intakeId"];
    // The options are reused for the whole round, and only submit should receive the payload on
    // stdin.
    o.stdin_text.clear();
    auto get = run_vorn({"intake", "get", "--id", id}, o);
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(parse(get.out)["record"]["intakeId"], id);
    auto list = run_vorn({"intake", "list"}, o);
    ASSERT_EQ(list.status, 0) << list.err;
    auto report = run_vorn({"intake", "report"}, o);
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(parse(report.out)["report"], "intake-report");
    auto exp = run_vorn({"intake", "export", "--id", id}, o);
    ASSERT_EQ(exp.status, 0) << exp.err;
    EXPECT_EQ(parse(exp.out)["proposal"]["dryRun"], true);
    auto tri = run_vorn({"intake", "triage", "--id", id}, o);
    ASSERT_EQ(tri.status, 0) << tri.err;
    EXPECT_EQ(parse(tri.out)["report"], "intake-triage");
    auto mark = run_vorn({"intake", "mark-status", "--id", id, "--status", "triaged"}, o);
    ASSERT_EQ(mark.status, 0) << mark.err;
    EXPECT_EQ(parse(mark.out)["receipt"]["status"], "triaged");
    store_->tmp().write("blob.bin", "blob bytes");
    auto blob = run_vorn(
        {"intake", "upload-blob", "--file", (store_->tmp().path() / "blob.bin").string(), "--mime-type", "text/plain"}, o);
    ASSERT_EQ(blob.status, 0) << blob.err;
    EXPECT_EQ(store_->blob(parse(blob.out)["receipt"]["blobId"]), "blob bytes");
    auto validate = run_vorn({"intake", "validate", "--root", store_->tmp().path().string()}, o);
    EXPECT_EQ(validate.status, 0) << validate.err;
  }
  // Each round marks one record triaged. Finding as many as there are spellings in this one store
  // shows that no name led elsewhere.
  size_t triaged = 0;
  for (const auto& r : store_->records()) triaged += r["status"] == "triaged";
  EXPECT_EQ(triaged, names.size());
  std::vector<std::string> ops;
  for (const auto& line : store_->audit()) ops.push_back(line["op"]);
  // export and triage write no audit line.
  std::vector<std::string> one = {"submit", "get", "list", "report", "markStatus", "uploadBlob"};
  ASSERT_EQ(ops.size(), names.size() * one.size());
  // The audit must repeat the same six operations for each spelling: with two spellings there are
  // 12 lines, and ops[7] is checked against one[1], "get".
  for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i], one[i % one.size()]) << i;
}

TEST_P(StoreSuite, ListItemsAndRecordsComeBackWhole) {
  std::string at = store_->submit_for_project("proj-1");
  std::string id2 = submit_ok(kRoutingIssue);
  auto list = run({"intake", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  Json items = parse(list.out)["items"];
  ASSERT_EQ(items.size(), 2u);
  // Picks the older and the newer item whatever the store's order, so that first is always the
  // project submission.
  Json first = items[store_->lists_newest_first() ? 1 : 0], second = items[store_->lists_newest_first() ? 0 : 1];
  EXPECT_EQ(first["id"], "INT-VORN-001");
  EXPECT_EQ(second["id"], id2);
  // An intake without a project has no projectId key at all, rather than one set to null.
  EXPECT_EQ(keys_of(second), (std::vector<std::string>{"id", "path", "submittedAt", "status", "intakeKind", "summary"}));
  EXPECT_EQ(keys_of(first),
            (std::vector<std::string>{"id", "path", "submittedAt", "status", "intakeKind", "summary", "projectId"}));
  EXPECT_EQ(first["submittedAt"], at);
  EXPECT_EQ(first["projectId"], "proj-1");
  EXPECT_EQ(first["status"], "open");
  EXPECT_EQ(first["intakeKind"], "suggestion");
  EXPECT_EQ(first["summary"], "Make it faster");

  auto get = run({"intake", "get", "--id", "INT-VORN-001"});
  ASSERT_EQ(get.status, 0) << get.err;
  Json rec = parse(get.out)["record"];
  EXPECT_EQ(rec["source"]["projectId"], "proj-1");
  EXPECT_EQ(rec["reportedAt"], at);
  EXPECT_EQ(vorn::dump_compact(rec), vorn::dump_compact(record("INT-VORN-001")));
}

TEST_P(StoreSuite, ListFiltersAndClosedRows) {
  std::string a = submit_ok(kSuggestion);
  std::string b = submit_ok(kRoutingIssue);
  std::string c = submit_ok(kRoutingIssue);
  ASSERT_EQ(run({"intake", "mark-status", "--id", b, "--status", "closed"}).status, 0);
  EXPECT_EQ(list_ids(), listed({a, c}));
  // Asking for the closed status by name lifts the default exclusion without --include-closed.
  EXPECT_EQ(list_ids({"--status", "closed"}), (std::vector<std::string>{b}));
  EXPECT_EQ(list_ids({"--include-closed"}), listed({a, b, c}));
  // b is an issue too but closed, and a filter on another field leaves the default exclusion in
  // force.
  EXPECT_EQ(list_ids({"--intake-kind", "issue"}), (std::vector<std::string>{c}));
  // A filter value is a value, never part of a query.
  EXPECT_EQ(list_ids({"--project-id", "x' OR '1'='1"}), (std::vector<std::string>{}));
  EXPECT_EQ(list_ids({"--include-closed", "--project-id", "x' OR '1'='1"}), (std::vector<std::string>{}));

  auto rep = run({"intake", "report", "--include-closed"});
  ASSERT_EQ(rep.status, 0) << rep.err;
  EXPECT_EQ(store_->audit().back()["detail"].dump(), R"({"count":3})");
}

TEST_P(StoreSuite, ClosedIntakesAreFoundByEveryLookup) {
  std::string issue = submit_ok(kRoutingIssue);
  ASSERT_EQ(run({"intake", "mark-status", "--id", issue, "--status", "closed"}).status, 0);
  EXPECT_EQ(list_ids().size(), 0u);
  EXPECT_EQ(list_ids({"--include-closed"}).size(), 1u);
  EXPECT_EQ(list_ids({"--status", "closed"}).size(), 1u);
  for (const char* cmd : {"get", "export", "triage"}) {
    auto r = run({"intake", cmd, "--id", issue});
    EXPECT_EQ(r.status, 0) << cmd << ": " << r.err;
  }
  auto rep = run({"intake", "report", "--include-closed"});
  ASSERT_EQ(rep.status, 0) << rep.err;
  // The closed issue still counts towards the routing summary once closed intakes are included.
  EXPECT_EQ(parse(rep.out)["routingSummary"]["byPair"].size(), 1u);
  // Closing is not final: setting the status back to open returns the intake to the default list.
  auto reopen = run({"intake", "mark-status", "--id", issue, "--status", "open"});
  ASSERT_EQ(reopen.status, 0) << reopen.err;
  EXPECT_EQ(list_ids().size(), 1u);
}

// On a fresh store and on a prepared one: the error texts, and nothing written.
TEST_P(StoreSuite, NotFoundAndStatusTexts) {
  // The fresh round has to come first, since the list call that prepares the second one writes to
  // the store.
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "fresh");
    if (prepared) {
      ASSERT_EQ(run({"intake", "list"}).status, 0);
    }
    // Taken after the preparing list, whose own audit line would otherwise show up as a
    // difference.
    Json before = store_->stored();
    for (const char* cmd : {"get", "export", "triage"}) {
      auto r = run({"intake", cmd, "--id", "INT-VORN-404"});
      EXPECT_EQ(r.status, 1) << cmd;
      EXPECT_EQ(r.err, "[vorn-intake] intake not found: INT-VORN-404\n") << cmd;
    }
    auto m = run({"intake", "mark-status", "--id", "INT-VORN-404", "--status", "closed"});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err, "[vorn-intake] intake not found: INT-VORN-404\n");
    // INT-VORN-001 does not exist here either, yet the complaint is about the status: it is
    // checked before the lookup, and it is case-sensitive.
    auto bad = run({"intake", "mark-status", "--id", "INT-VORN-001", "--status", "Closed"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "[vorn-intake] invalid intake status: Closed\n");
    EXPECT_EQ(store_->stored(), before);
    // Only the fresh round can expect an empty audit, as the other already holds the line of its
    // list call.
    if (!prepared) {
      EXPECT_EQ(store_->audit().size(), 0u);
    }
  }
}

TEST_P(StoreSuite, RejectedInputStillDrawsANumberAndThousandIsRefused) {
  auto bad = submit(R"({"schemaVersion":1,"intakeKind":"nonsense"})");
  EXPECT_EQ(bad.status, 1);
  // The number is drawn before the payload is judged. The rejected submission used up 1, so the
  // first accepted intake becomes 002.
  EXPECT_EQ(store_->next_id(), 2);
  EXPECT_EQ(submit_ok(kSuggestion), "INT-VORN-002");
  // Ids carry three digits, so 999 is the last usable number. Drawing 1000 fails, but the counter
  // still moves on to 1001 and no record is stored.
  store_->set_next_id(1000);
  auto over = submit(kSuggestion);
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err.rfind("[vorn-intake] ", 0), 0u) << over.err;
  EXPECT_EQ(store_->next_id(), 1001);
  EXPECT_EQ(store_->records().size(), 1u);
  EXPECT_EQ(list_ids(), (std::vector<std::string>{"INT-VORN-002"}));
  EXPECT_EQ(run({"intake", "get", "--id", "INT-VORN-002"}).status, 0);
}

TEST_P(StoreSuite, ReportCountsTheRecordsItRead) {
  submit_ok(kSuggestion);
  submit_ok(kRoutingIssue);
  auto r = run({"intake", "report"});
  ASSERT_EQ(r.status, 0) << r.err;
  Json rep = parse(r.out);
  EXPECT_EQ(rep["report"], "intake-report");
  EXPECT_EQ(store_->audit().back()["op"], "report");
  EXPECT_EQ(store_->audit().back()["detail"].dump(), R"({"count":2})");
}

TEST_P(StoreSuite, ListingKeepsTheRecordsAndDrawsNoNumber) {
  submit_ok(kSuggestion);
  submit_ok(kSuggestion);
  // The counter stands at 3 after two submissions and must still do so after the list.
  int before = store_->next_id();
  ASSERT_EQ(run({"intake", "list"}).status, 0);
  EXPECT_EQ(store_->next_id(), before);
  EXPECT_EQ(store_->records().size(), 2u);
}

TEST_P(StoreSuite, BlobLimit) {
  const TempDir& tmp = store_->tmp();
  // 262144 is 256 * 1024 and is itself allowed; one byte more is refused.
  tmp.write("max.bin", std::string(262144, 'x'));
  tmp.write("over.bin", std::string(262145, 'x'));
  tmp.write("empty.bin", "");
  auto max = run({"intake", "upload-blob", "--file", (tmp.path() / "max.bin").string()});
  ASSERT_EQ(max.status, 0) << max.err;
  EXPECT_EQ(parse(max.out)["receipt"]["mimeType"], "application/octet-stream");
  auto empty = run({"intake", "upload-blob", "--file", (tmp.path() / "empty.bin").string()});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(store_->blob(parse(empty.out)["receipt"]["blobId"]), "");
  // Taken after the two accepted uploads, so the comparison below isolates the oversized one,
  // which must leave neither a blob nor an audit line.
  Json before = store_->stored();
  auto over = run({"intake", "upload-blob", "--file", (tmp.path() / "over.bin").string()});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err, "[vorn-intake] blob exceeds max size 262144 bytes\n");
  EXPECT_EQ(store_->stored(), before);
  auto blobs = store_->blob_ids();
  EXPECT_EQ(blobs.size(), 2u);
  for (const auto& id : blobs) EXPECT_EQ(id.rfind("blob-", 0), 0u) << id;
}

TEST_P(StoreSuite, ThirtyTwoParallelSubmissionsGetDistinctIds) {
  store_->for_parallel_writers();
  ASSERT_EQ(run({"intake", "list"}).status, 0);  // the store exists before the writers start
  constexpr int kN = 32;
  EXPECT_EQ(store_->submit_at_once(kN), 0);
  // 32 submissions move the counter from 1 to 33, so no number was handed out twice or skipped.
  EXPECT_EQ(store_->next_id(), kN + 1);
  std::set<std::string> ids;
  auto recs = store_->records();
  for (const auto& r : recs) ids.insert(r["intakeId"].get<std::string>());
  EXPECT_EQ(recs.size(), size_t(kN));
  // A set drops duplicates, so it matches the record count only if all the ids differ.
  ASSERT_EQ(ids.size(), size_t(kN));
  // Zero padding makes text order equal number order, so the last element of the set is the
  // highest id.
  EXPECT_EQ(*ids.rbegin(), "INT-VORN-032");
  // Every record is listed once.
  auto listed_ids = list_ids();
  // The size of the plain vector catches an id listed twice, which the set comparison on the next
  // line would hide.
  EXPECT_EQ(listed_ids.size(), size_t(kN));
  EXPECT_EQ(std::set<std::string>(listed_ids.begin(), listed_ids.end()), ids);
  std::set<std::string> audited;
  int submits = 0;
  for (const auto& l : store_->audit()) {
    // The audit also holds the lines of the list calls, so submits are picked out. Counting them
    // as well as collecting their ids reveals a submission audited twice.
    if (l["op"] == "submit") {
      ++submits;
      audited.insert(l["detail"]["intakeId"].get<std::string>());
    }
  }
  EXPECT_EQ(submits, kN);
  EXPECT_EQ(audited, ids);
}

// Neither store's library is loaded by a command that does not use it.
TEST(StoreLoading, OtherCommandsLoadNeitherLibcurlNorLibpq) {
  TempDir t;
  // The first element spells out its type because the loop deduces the list's element type from
  // it; the second is then converted to match.
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"intake", "list"}}) {
    RunOptions o;
    o.clean_env = true;
    o.env["HOME"] = t.path().string();
    // Makes the glibc loader trace its library searches and initialisations to stderr, so r.err
    // shows what the process tried to load, including libraries opened at run time.
    o.env["LD_DEBUG"] = "libs";
    auto r = run_vorn(args, o);
    EXPECT_EQ(r.status, 0) << r.err;
    // Without this check, a loader that ignores LD_DEBUG would print nothing and the two absence
    // checks below would pass without proving anything.
    EXPECT_NE(r.err.find("calling init"), std::string::npos) << "LD_DEBUG had no effect";
    EXPECT_EQ(r.err.find("libcurl"), std::string::npos) << args[0];
    EXPECT_EQ(r.err.find("libpq"), std::string::npos) << args[0];
  }
}

}  // namespace
