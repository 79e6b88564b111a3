// The S3 intake store through the built binary, against the loopback servers of
// scripts/test-servers: the plain moto server (VORN_TEST_S3_ENDPOINT) for the store's
// objects, read back with boto3 (tests/fixtures/servers/s3_objects.py); the fake of
// tests/fixtures/servers/fake_aws.py (VORN_TEST_FAKE_AWS), an S3 front of that moto
// server whose rules refuse writes with 409 or 412 where moto would not; and the signing
// moto server (VORN_TEST_S3_AUTH_*) for every credential source. Each test has a bucket
// of its own; every run has a clean environment, a temporary HOME, metadata off (but in
// the metadata test) and a proxy at a closed port for anything not on 127.0.0.1. The
// scenarios every remote store shares are in store_suite_e2e_test.cpp.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/intake_remote_store.hpp"

using vorn::Json;
using vorn::e2e::RunOptions;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
using vorn::test_intake_store::Boto;
using vorn::test_intake_store::hex_of;
using vorn::test::jsonl;
using vorn::test::keys_of;
using vorn::test_intake_store::kRoutingIssue;
using vorn::test_intake_store::kSuggestion;
using vorn::test::parse;
using vorn::test_intake_store::S3Store;
namespace fs = std::filesystem;
namespace fake = vorn::test_s3_fake;

namespace {

// The digest goes to hex_of with its explicit length, so a zero byte in it does not cut the string
// short. The single sign-on test uses this because the AWS tools name a cached token's file after
// the SHA-1 of the session name, in hex.
std::string sha1_hex(const std::string& s) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  return hex_of(std::string(reinterpret_cast<char*>(md), sizeof md));
}

// Despite its name this does not fail by itself: when fake::server_url has no value it returns an
// empty string, and S3AuthE2E::SetUp tests for that to choose between failing and skipping.
std::string require_server(const char* var) { return fake::server_url(var).value_or(""); }

// Inheriting from S3Store as well lets each test set prefix_ or via_fake_ and call run, submit or
// dump directly, and lets helpers such as expect_readers_agree take the fixture itself as the
// store.
class S3StoreE2E : public ::testing::Test, public S3Store {
 protected:
  void SetUp() override { VORN_PREPARE_REMOTE_STORE(*this); }
};

TEST_F(S3StoreE2E, FirstSubmissionLaysOutTheObjects) {
  // A list before the first submission has to succeed although no index object exists yet; a
  // missing index counts as an empty one.
  ASSERT_EQ(run({"intake", "list"}).status, 0);
  auto r = submit(kSuggestion);
  ASSERT_EQ(r.status, 0) << r.err;
  Json receipt = parse(r.out)["receipt"];
  std::string at = receipt["submittedAt"], path = receipt["recordPath"];
  Json d = dump();
  // The whole key set is compared, so a stray extra object fails the test too. The record comes
  // last because its path starts with records/, which sorts after meta/.
  EXPECT_EQ(keys_of(d), (std::vector<std::string>{"audit.jsonl", "index.jsonl", "meta/intake-id-counter.json", path}));
  // The counter holds the next number to give out, not the last one used: after INT-VORN-001 it is
  // 2.
  EXPECT_EQ(d["meta/intake-id-counter.json"]["text"], "{\"next\":2}");
  // Compared as text rather than as parsed JSON, so the order of the fields, the compact form and
  // the final newline are all fixed here.
  EXPECT_EQ(d["index.jsonl"]["text"], "{\"id\":\"INT-VORN-001\",\"path\":\"" + path + "\",\"submittedAt\":\"" + at +
                                          "\",\"status\":\"open\",\"intakeKind\":\"suggestion\",\"summary\":\"Make it faster\"}\n");
  std::string record_text = d[path]["text"];
  // Parsing the stored text and printing it again must give the same bytes, which pins the record
  // object to the exact layout of dump_pretty without spelling the record out.
  EXPECT_EQ(record_text, vorn::dump_pretty(parse(record_text)));
  // No form content type on any object (moto then keeps its own default).
  for (auto it = d.begin(); it != d.end(); ++it) EXPECT_NE((*it)["contentType"], "application/x-www-form-urlencoded");
}

TEST_F(S3StoreE2E, EveryObjectUnderThePrefixAndTheIndexFollowsTheStatus) {
  // The prefix is given without a slash, yet the keys below start with "team/": the store adds the
  // separator itself.
  prefix_ = "team";
  std::string a = submit_ok(kSuggestion);
  std::string b = submit_ok(kRoutingIssue);
  ASSERT_EQ(run({"intake", "report"}).status, 0);
  auto mark = run({"intake", "mark-status", "--id", a, "--status", "triaged"});
  ASSERT_EQ(mark.status, 0) << mark.err;
  // The length is spelled out because the literal has a zero byte in it: 4 for "blob", 1 for the
  // zero, 5 for "bytes", then \xff and the newline make 12. Built from the bare literal, the
  // string would end after "blob".
  std::string bytes("blob\0bytes\xff\n", 12);
  tmp_.write("blob.bin", bytes);
  auto blob = run({"intake", "upload-blob", "--file", (tmp_.path() / "blob.bin").string(), "--mime-type", "image/png"});
  ASSERT_EQ(blob.status, 0) << blob.err;
  std::string blob_id = parse(blob.out)["receipt"]["blobId"];

  Json d = dump();
  ASSERT_TRUE(d.contains("team/blobs/" + blob_id));
  EXPECT_EQ(d["team/blobs/" + blob_id]["hex"], hex_of(bytes));
  EXPECT_NE(d["team/blobs/" + blob_id]["contentType"], "image/png");  // the mime type is not stored
  // rfind with position 0 only looks at the start of the string, so a result of 0 means "starts
  // with". The same idiom is used throughout these tests.
  for (auto it = d.begin(); it != d.end(); ++it) EXPECT_EQ(it.key().rfind("team/", 0), 0u) << it.key();
  auto index = jsonl(d["team/index.jsonl"]["text"]);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0]["id"], a);
  EXPECT_EQ(index[0]["status"], "triaged");
  EXPECT_EQ(index[1]["id"], b);
  EXPECT_EQ(index[1]["status"], "open");
  // The path in an index line is relative to the prefix, so "team/" has to be put in front to
  // reach the object. The change of status must show in the record object as well as in the index
  // line.
  std::string rel = index[0]["path"];
  EXPECT_EQ(parse(d["team/" + rel]["text"])["status"], "triaged");
  // The report leaves an audit line of its own, and the lines stand in the order in which the
  // commands ran.
  EXPECT_EQ(audit_ops(), (std::vector<std::string>{"submit", "submit", "report", "markStatus", "uploadBlob"}));
}

TEST_F(S3StoreE2E, PrefixesAreKeptByteExact) {
  // None of these may be normalised: dot segments, double slashes, plus signs, blanks and percent
  // escapes stay part of the key. The third literal is split before "code" because c is a hex
  // digit and would otherwise be read as part of the \xaf escape.
  for (std::string p : {"a/../b", "p+q/x y/", "\xc3\xbcn\xc3\xaf" "code/\xc3\xa7o de", "./dot//", "..", "%2F+%20"}) {
    SCOPED_TRACE(p);
    prefix_ = p;
    std::string want = fake_prefix(p);
    // All six prefixes share one bucket, so each round begins with no counter and no index under
    // its own prefix, while the objects of the earlier rounds lie beside them.
    std::string id = submit_ok(kSuggestion);
    ASSERT_FALSE(id.empty());
    auto get = run({"intake", "get", "--id", id});
    ASSERT_EQ(get.status, 0) << get.err;
    auto mark = run({"intake", "mark-status", "--id", id, "--status", "observed"});
    ASSERT_EQ(mark.status, 0) << mark.err;
    auto list = run({"intake", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    // The first item is the right one only because this prefix holds a single submission; a line
    // from another prefix showing up here would break the check.
    EXPECT_EQ(parse(list.out)["items"][0]["status"], "observed");
    Json d = dump();
    ASSERT_TRUE(d.contains(want + "index.jsonl")) << d.dump();
    std::string rel = jsonl(d[want + "index.jsonl"]["text"])[0]["path"];
    for (const std::string& k : {std::string("index.jsonl"), std::string("audit.jsonl"),
                                 std::string("meta/intake-id-counter.json"), rel})
      EXPECT_TRUE(d.contains(want + k)) << want + k << " in " << d.dump();
  }
  // Every prefix kept its own objects and its own counter.
  Json d = dump();
  // One counter is expected for each of the six prefixes. Fewer would mean that two prefixes ended
  // up on the same keys, and a "next" other than 2 that they shared a counter.
  int counters = 0;
  // The suffix "meta/intake-id-counter.json" is 27 characters long. The size is tested first
  // because a shorter key would make the unsigned subtraction wrap round and substr throw.
  for (auto it = d.begin(); it != d.end(); ++it)
    if (it.key().size() >= 27 && it.key().substr(it.key().size() - 27) == "meta/intake-id-counter.json") {
      ++counters;
      EXPECT_EQ((*it)["text"], "{\"next\":2}") << it.key();
    }
  EXPECT_EQ(counters, 6);
}

TEST_F(S3StoreE2E, EmptyPrefixIsTheTopOfTheBucket) {
  // An empty prefix must not leave a slash at the front: the keys are "index.jsonl", not
  // "/index.jsonl".
  prefix_ = "";
  submit_ok(kSuggestion);
  Json d = dump();
  EXPECT_TRUE(d.contains("index.jsonl"));
  EXPECT_TRUE(d.contains("meta/intake-id-counter.json"));
}

TEST_F(S3StoreE2E, MissingEmptyOrBrokenRecordObjects) {
  std::string id = submit_ok(kRoutingIssue);
  std::string rel = jsonl(text("index.jsonl"))[0]["path"];
  // Only the record object goes; its index line stays. The id is therefore still known, and the
  // error names the missing object instead of saying that the intake was not found.
  boto_.remove(bucket_, rel);
  EXPECT_EQ(run({"intake", "get", "--id", id}).err, "[vorn-intake] object not found: " + rel + "\n");
  EXPECT_EQ(run({"intake", "report"}).err, "[vorn-intake] object not found: " + rel + "\n");
  // An object of zero bytes is reported just like a missing one.
  boto_.put(bucket_, rel, "");
  EXPECT_EQ(run({"intake", "get", "--id", id}).err, "[vorn-intake] object not found: " + rel + "\n");
  // Text that is there but does not parse is another failure. Only the program's own prefix of the
  // message is checked, not the wording that follows it.
  boto_.put(bucket_, rel, "{broken");
  auto broken = run({"intake", "get", "--id", id});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err.rfind("[vorn-intake] ", 0), 0u);
}

// Runs the command with VORN_TEST_APPLY_PAUSE at `step` and kills it with SIGKILL once it
// has stopped itself there. The run's status is 128 + SIGKILL exactly when it was killed
// at the step.
vorn::e2e::RunResult killed_at(const S3Store& store, const std::string& step, const std::vector<std::string>& args,
                               const std::string& stdin_text = "") {
  auto o = store.opts(stdin_text);
  o.env["VORN_TEST_APPLY_PAUSE"] = step;
  // Tells the killer thread that the command is over, for the case that it ended without stopping
  // at the step. Without it the thread would go on polling and the join below would not return.
  std::atomic<bool> ended{false};
  // A thread of its own, because run_vorn below returns only when the command has ended, and a
  // command stopped at the step would not end without the kill.
  std::thread killer([&] {
    while (!ended) {
      // Zeroed on each round because waitid with WNOHANG also returns 0 when no child has changed
      // state. A si_pid still at 0 is what tells that case from a stopped child. P_ALL takes any
      // child of this process, so no other stopped child may be around meanwhile.
      siginfo_t si{};
      // A child that stopped, left waitable for the harness.
      if (::waitid(P_ALL, 0, &si, WSTOPPED | WNOHANG | WNOWAIT) == 0 && si.si_pid > 0) {
        ::kill(si.si_pid, SIGKILL);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto r = run_vorn(args, o);
  // Must come before the join: the thread leaves its loop either after its one kill or on seeing
  // this flag.
  ended = true;
  killer.join();
  return r;
}

// What a killed command left: every id the index names reads back with the status the
// list shows, and every other id is not found.
void expect_readers_agree(S3Store& store, const std::vector<std::string>& drawn) {
  // Closed records have to be in the list too. Without the option a closed id would be missing
  // from the map, and the loop below would wrongly expect it to be not found.
  auto list = store.run({"intake", "list", "--include-closed"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::map<std::string, std::string> listed;
  // The parsed answer is kept in a variable because the loop walks a reference into it; looping
  // over parse(list.out)["items"] directly would leave that reference pointing into a destroyed
  // temporary.
  const Json answer = parse(list.out);
  for (const auto& item : answer["items"]) listed[item["id"]] = item["status"];
  for (const auto& id : drawn) {
    SCOPED_TRACE(id);
    auto get = store.run({"intake", "get", "--id", id});
    auto proposal = store.run({"intake", "triage", "--id", id});
    // The list decides what is expected of the other readers: a listed id must be found by get,
    // with the same status, and by triage. An id that was drawn but is not listed must be unknown
    // to both, even if its record object exists.
    if (listed.count(id)) {
      ASSERT_EQ(get.status, 0) << get.err;
      EXPECT_EQ(parse(get.out)["record"]["status"], listed[id]);
      EXPECT_EQ(proposal.status, 0) << proposal.err;
    } else {
      EXPECT_EQ(get.status, 1);
      EXPECT_EQ(get.err, "[vorn-intake] intake not found: " + id + "\n");
      EXPECT_EQ(proposal.err, "[vorn-intake] intake not found: " + id + "\n");
    }
  }
}

TEST_F(S3StoreE2E, KilledSubmissionsAndStatusChangesLeaveOneAnswerPerRecord) {
  // The usual way to show death by a signal in an exit status: SIGKILL is 9, so 137.
  constexpr int kKilled = 128 + SIGKILL;
  const std::string a = submit_ok(kSuggestion);
  ASSERT_EQ(a, "INT-VORN-001");
  // Killed with its record object written and no index line: an object nobody reads.
  EXPECT_EQ(killed_at(*this, "record-written", {"intake", "submit", "--stdin"}, kSuggestion).status, kKilled);
  // Killed with its index line written and no audit line: the record stands.
  EXPECT_EQ(killed_at(*this, "index-written", {"intake", "submit", "--stdin"}, kRoutingIssue).status, kKilled);
  // Both killed submissions had drawn their number before they were stopped: 002 has a record
  // object but no index line, 003 has both. The index below therefore goes from 001 straight to
  // 003.
  std::vector<std::string> drawn = {a, "INT-VORN-002", "INT-VORN-003"};
  auto index = jsonl(text("index.jsonl"));
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0]["id"], a);
  EXPECT_EQ(index[1]["id"], "INT-VORN-003");
  EXPECT_EQ(records().size(), 3u);  // the unnamed object is still there
  auto ops = audit_ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "submit"), 1);  // the killed ones wrote none
  expect_readers_agree(*this, drawn);

  // A status change killed between its record and its index line shows the old status
  // everywhere; one killed after its index line the new one.
  const std::vector<std::string> mark = {"intake", "mark-status", "--id", a, "--status"};
  // Copies the common arguments and adds the status at the end, so that mark itself stays as it is
  // for the next call.
  auto with = [&](const char* status) {
    auto args = mark;
    args.push_back(status);
    return args;
  };
  // Here the record object already says "observed" while the index still says "open". The get
  // below must answer "open": the status shown to a reader is the one in the index line.
  EXPECT_EQ(killed_at(*this, "record-written", with("observed")).status, kKilled);
  expect_readers_agree(*this, drawn);
  EXPECT_EQ(parse(run({"intake", "get", "--id", a}).out)["record"]["status"], "open");
  // This time the index line was rewritten as well, so the change counts although the command did
  // not finish.
  EXPECT_EQ(killed_at(*this, "index-written", with("closed")).status, kKilled);
  expect_readers_agree(*this, drawn);
  EXPECT_EQ(parse(run({"intake", "get", "--id", a}).out)["record"]["status"], "closed");
  // The same split as before from another starting point: the record says "observed", the index
  // "closed". It shows that readers follow the index and do not simply prefer "open".
  EXPECT_EQ(killed_at(*this, "record-written", with("observed")).status, kKilled);
  expect_readers_agree(*this, drawn);
  EXPECT_EQ(parse(run({"intake", "get", "--id", a}).out)["record"]["status"], "closed");

  // The next change of that id writes the record afresh: record and index agree again.
  auto done = run(with("triaged"));
  // An ordinary run with no pause. The checks after it read the two objects directly, since the
  // readers alone could not tell whether the record object had caught up with the index.
  ASSERT_EQ(done.status, 0) << done.err;
  expect_readers_agree(*this, drawn);
  EXPECT_EQ(parse(text(jsonl(text("index.jsonl"))[0]["path"].get<std::string>()))["status"], "triaged");
  EXPECT_EQ(jsonl(text("index.jsonl"))[0]["status"], "triaged");
  // A later submission draws a new id; nothing of the killed ones is reused.
  EXPECT_EQ(submit_ok(kSuggestion), "INT-VORN-004");
}

TEST_F(S3StoreE2E, CounterObjectRules) {
  const std::string key = "meta/intake-id-counter.json";
  // The counter is put in place before the first submission, so numbering starts wherever it says:
  // 7 gives INT-VORN-007 and leaves 8.
  boto_.put(bucket_, key, "{\"next\":7}");
  EXPECT_EQ(submit_ok(kSuggestion), "INT-VORN-007");
  EXPECT_EQ(text(key), "{\"next\":8}");
  // Unusable counters fail the submission and nothing is written.
  for (std::string bad : {std::string(""), std::string(" \n"), std::string("nope"), std::string("{\"next\":0}"),
                          std::string("{\"next\":1.5}"), std::string("{\"next\":\"7\"}"), std::string("{}")}) {
    SCOPED_TRACE(bad);
    boto_.put(bucket_, key, bad);
    // Taken after the bad counter was put in, so the comparison below covers the counter too: the
    // failed submission must leave it as it is and add no record, index or audit line.
    Json before = dump();
    auto r = submit(kSuggestion);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[vorn-intake] invalid intake id counter: " + key + "\n");
    EXPECT_EQ(dump(), before);
  }
  // The 0xff byte can't occur in UTF-8. The encoding is checked before the JSON, hence the other
  // message.
  boto_.put(bucket_, key, "{\"next\":\xff}");
  Json before = dump();
  EXPECT_EQ(submit(kSuggestion).err, "[vorn-intake] object is not valid UTF-8: " + key + "\n");
  EXPECT_EQ(dump(), before);
  // A rejected submission still takes its number; from 1000 on every record is refused.
  boto_.put(bucket_, key, "{\"next\":9}");
  // The number is drawn before the submission's content is judged, so the unknown kind uses up 9
  // and the next good submission gets 010. Gaps in the ids are therefore normal.
  EXPECT_EQ(submit(R"({"schemaVersion":1,"intakeKind":"nonsense"})").status, 1);
  EXPECT_EQ(text(key), "{\"next\":10}");
  EXPECT_EQ(submit_ok(kSuggestion), "INT-VORN-010");
  // The number 1000 is drawn and lost like that of any rejected submission, which moves the
  // counter on to 1001. The index keeps its two lines, those of 007 and 010.
  boto_.put(bucket_, key, "{\"next\":1000}");
  auto over = submit(kSuggestion);
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(text(key), "{\"next\":1001}");
  EXPECT_EQ(jsonl(text("index.jsonl")).size(), 2u);
}

TEST_F(S3StoreE2E, LineObjectsThatAreNotUtf8FailAndAreNotReplaced) {
  prefix_ = "u/";
  submit_ok(kSuggestion);
  std::string index = text("u/index.jsonl");
  // The good line is kept in front of the bad bytes. A reader that skipped what it could not
  // decode would still find INT-VORN-001 and pass, which is what the error check rules out.
  boto_.put(bucket_, "u/index.jsonl", index + "\xff\xfe\n");
  const std::string err = "[vorn-intake] object is not valid UTF-8: u/index.jsonl\n";
  // Every one of these commands reads the index, and each must fail with the same message rather
  // than answer from the part that can be read. The last one would also write it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"intake", "list"}, {"intake", "report"}, {"intake", "get", "--id", "INT-VORN-001"},
        {"intake", "export", "--id", "INT-VORN-001"}, {"intake", "mark-status", "--id", "INT-VORN-001", "--status", "closed"}})
    EXPECT_EQ(run(args).err, err) << args[1];
  EXPECT_EQ(submit(kSuggestion).err, err);  // the counter moved on, the index is kept
  // Compared in hex because the bytes are not valid text: the object must be exactly what was put
  // there, with neither the submission's nor the status change's line in it.
  EXPECT_EQ(dump()["u/index.jsonl"]["hex"], hex_of(index + "\xff\xfe\n"));
  // The good index goes back first; otherwise the next command would stop at the index and not get
  // as far as the audit object.
  boto_.put(bucket_, "u/index.jsonl", index);
  std::string audit = text("u/audit.jsonl");
  // 0xc3 starts a two-byte sequence and "(" can't continue it, so the object is invalid UTF-8 made
  // of the bytes c3 28. Even get fails on it, which shows that it reads the audit object too.
  boto_.put(bucket_, "u/audit.jsonl", "\xc3(");
  EXPECT_EQ(run({"intake", "get", "--id", "INT-VORN-001"}).err, "[vorn-intake] object is not valid UTF-8: u/audit.jsonl\n");
  EXPECT_EQ(dump()["u/audit.jsonl"]["hex"], "c328");
}

TEST_F(S3StoreE2E, MissingBucketIsAServiceError) {
  auto o = opts();
  // A fresh random name that no one has created. A missing bucket must not be taken for an empty
  // store, as a missing index object is.
  o.env["VORN_INTAKE_S3_BUCKET"] = fake::random_bucket();
  auto r = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[vorn-intake] service error: NoSuchBucket (404)\n");
  o.stdin_text = kSuggestion;
  EXPECT_EQ(run_vorn({"intake", "submit", "--stdin"}, o).err, "[vorn-intake] service error: NoSuchBucket (404)\n");
}

TEST_F(S3StoreE2E, IndexPathsAreCheckedBeforeTheyBecomeKeys) {
  submit_ok(kSuggestion);
  // An object in the same bucket but outside records/. The last path below names it exactly, so
  // only the check of the path, not a failed lookup, can keep the commands from reading it.
  boto_.put(bucket_, "secret.json", "{\"schemaVersion\":1}");
  for (std::string path : {"records/../secret.json", "../secret.json", "/records/2026/01/INT-VORN-001.json",
                           "records/2026/01/INT-VORN-001.json/..", "secret.json"}) {
    SCOPED_TRACE(path);
    Json line = Json::object();
    line["id"] = "INT-VORN-001";
    line["path"] = path;
    line["status"] = "open";
    line["intakeKind"] = "issue";
    // Replaces the whole index, so the crafted line is the only one for the id. The real record
    // object from the submission is still there but no longer named.
    boto_.put(bucket_, "index.jsonl", vorn::dump_compact(line) + "\n");
    for (const char* cmd : {"get", "export", "triage"})
      EXPECT_EQ(run({"intake", cmd, "--id", "INT-VORN-001"}).err, "[vorn-intake] index path invalid for INT-VORN-001\n");
    EXPECT_EQ(run({"intake", "mark-status", "--id", "INT-VORN-001", "--status", "closed"}).err,
              "[vorn-intake] index path invalid for INT-VORN-001\n");
    EXPECT_EQ(run({"intake", "report"}).err, "[vorn-intake] index path invalid for INT-VORN-001\n");
  }
  // A path that is not a string gets the message for a missing path, not the one for an invalid
  // path.
  boto_.put(bucket_, "index.jsonl", "{\"id\":\"INT-VORN-001\",\"path\":7}\n");
  EXPECT_EQ(run({"intake", "get", "--id", "INT-VORN-001"}).err, "[vorn-intake] index missing path for INT-VORN-001\n");
  EXPECT_EQ(text("secret.json"), "{\"schemaVersion\":1}");
}

TEST_F(S3StoreE2E, BlankLinesDuplicatesAndAMissingFinalNewline) {
  std::string a = submit_ok(kSuggestion);
  std::string line = jsonl(text("index.jsonl"))[0].dump();
  Json second = parse(line);
  // The copy differs from the first line in its status only, so the two can be told apart
  // afterwards.
  second["status"] = "observed";
  // Blank lines, a duplicate of the id and no final newline.
  boto_.put(bucket_, "index.jsonl", "\n" + line + "\n  \n" + vorn::dump_compact(second));
  auto list = run({"intake", "list", "--include-closed"});
  ASSERT_EQ(list.status, 0) << list.err;
  // The list gives an item for each line: the blank ones are skipped, but the duplicates are not
  // merged.
  EXPECT_EQ(parse(list.out)["items"].size(), 2u);
  std::string id2 = submit_ok(kSuggestion);
  std::string after = text("index.jsonl");
  // A submission only adds at the end. The old text stays byte for byte, blank lines included, and
  // the missing final newline is supplied first; otherwise the new line would run on from the old
  // last one.
  EXPECT_EQ(after.rfind("\n" + line + "\n  \n" + vorn::dump_compact(second) + "\n{", 0), 0u) << after;
  ASSERT_EQ(run({"intake", "mark-status", "--id", a, "--status", "closed"}).status, 0);
  auto lines = jsonl(text("index.jsonl"));
  // A status change, unlike a submission, rewrites the index: the blank lines go, while both lines
  // with the id stay and both get the new status. With the second submission that makes three.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["status"], "closed");
  EXPECT_EQ(lines[1]["status"], "closed");
  EXPECT_EQ(lines[2]["id"], id2);
  EXPECT_EQ(text("index.jsonl").find("\n\n"), std::string::npos);
}

// ---- conditional rewrites and blob retries through the fake's refusals ------------------------------------------

TEST_F(S3StoreE2E, RefusedLineWritesAreReadAgainAndRetried) {
  // From here the commands talk to the fake front, so its rules and its request log apply to them.
  via_fake_ = true;
  prefix_ = "cas";
  rules(R"([
    {"method":"PUT","key_suffix":"meta/intake-id-counter.json","status":409,"code":"ConditionalRequestConflict"},
    {"method":"PUT","key_suffix":"index.jsonl","status":409,"code":"ConditionalRequestConflict","times":2},
    {"method":"PUT","key_suffix":"index.jsonl","status":412,"code":"PreconditionFailed"},
    {"method":"PUT","key_suffix":"audit.jsonl","status":412,"code":"PreconditionFailed"}
  ])");
  // The first counter write was refused, yet the id is 001: a refused write uses up no number, as
  // the counter is read again and the same number drawn from it.
  EXPECT_EQ(submit_ok(kSuggestion), "INT-VORN-001");
  EXPECT_EQ(jsonl(text("cas/index.jsonl")).size(), 1u);
  EXPECT_EQ(text("cas/meta/intake-id-counter.json"), "{\"next\":2}");
  std::vector<Json> index_puts, counter_puts;
  for (const auto& e : requests()) {
    if (e["method"] != "PUT") continue;
    if (e["key"] == "cas/index.jsonl") index_puts.push_back(e);
    if (e["key"] == "cas/meta/intake-id-counter.json") counter_puts.push_back(e);
  }
  // Two refusals with 409, one with 412, then the write that went through: 2 + 1 + 1 = 4. The
  // counter below had one refusal and so two writes.
  ASSERT_EQ(index_puts.size(), 4u);
  for (const auto& e : index_puts) {
    EXPECT_EQ(e["headers"]["if-none-match"], "*");  // the index did not exist yet
    EXPECT_FALSE(e["headers"].contains("content-type"));
  }
  ASSERT_EQ(counter_puts.size(), 2u);
  // Once the index exists, its rewrite holds the ETag that was read.
  rules(R"([{"method":"PUT","key_suffix":"index.jsonl","status":412,"code":"PreconditionFailed"}])");
  ASSERT_EQ(run({"intake", "mark-status", "--id", "INT-VORN-001", "--status", "observed"}).status, 0);
  // Overwritten by each match, so after the loop it holds the last index write, the one accepted
  // after the refusal. It must still be conditional: a retry without a condition could overwrite
  // another writer's line.
  Json last = Json();
  for (const auto& e : requests())
    if (e["method"] == "PUT" && e["key"] == "cas/index.jsonl") last = e;
  EXPECT_TRUE(last["headers"].contains("if-match")) << last.dump();
  EXPECT_FALSE(last["headers"].contains("if-none-match"));
  EXPECT_EQ(jsonl(text("cas/index.jsonl"))[0]["status"], "observed");

  // Refused 32 times, as many as once made a command give up: the command goes on
  // trying (the give-up after the conflict window is the store's unit test).
  rules(R"([{"method":"PUT","key_suffix":"intake-id-counter.json","status":409,"code":"ConditionalRequestConflict","times":32}])");
  // The id and the counter show that all 32 refusals together cost one number, not 32.
  EXPECT_EQ(submit_ok(kSuggestion), "INT-VORN-002");
  EXPECT_EQ(text("cas/meta/intake-id-counter.json"), "{\"next\":3}");
}

// Sixteen submissions at once while the front refuses the first 64 counter writes among
// them as well: each refusal is read again after a pause, and every submission gets an
// id of its own.
TEST_F(S3StoreE2E, ParallelSubmissionsOutlastRefusedCounterWrites) {
  for_parallel_writers();
  ASSERT_EQ(run({"intake", "list"}).status, 0);
  // 64 refusals among 16 submissions come to four each on average, on top of the conflicts the
  // writers cause each other.
  rules(R"([{"method":"PUT","key_suffix":"meta/intake-id-counter.json","status":412,"code":"PreconditionFailed","times":64}])");
  constexpr int kN = 16;
  EXPECT_EQ(submit_at_once(kN), 0);
  // Exactly 17: a higher value would mean that a number was drawn and lost in a retry, a lower one
  // that two submissions had got the same number.
  EXPECT_EQ(next_id(), kN + 1);
  // Taken from the record objects themselves. The set drops repeated ids, so a size of 16 means 16
  // different ones.
  std::set<std::string> ids;
  for (const auto& r : records()) ids.insert(r["intakeId"].get<std::string>());
  EXPECT_EQ(ids.size(), size_t(kN));
}

TEST_F(S3StoreE2E, RefusedBlobNamesWaitForTheNextMillisecond) {
  via_fake_ = true;
  // Three refusals in all, two with 412 and one with 409, so the fourth attempt is the one that
  // succeeds. Both codes lead to another try.
  rules(R"([{"method":"PUT","key_contains":"blobs/","status":412,"code":"PreconditionFailed","times":2},
            {"method":"PUT","key_contains":"blobs/","status":409,"code":"ConditionalRequestConflict"}])");
  tmp_.write("b.bin", "bytes");
  auto r = run({"intake", "upload-blob", "--file", (tmp_.path() / "b.bin").string(), "--mime-type", "text/plain"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string id = parse(r.out)["receipt"]["blobId"];
  std::vector<std::string> tried;
  for (const auto& e : requests())
    if (e["method"] == "PUT" && e["key"].get<std::string>().rfind("blobs/", 0) == 0) {
      tried.push_back(e["key"]);
      EXPECT_EQ(e["headers"]["if-none-match"], "*");
    }
  ASSERT_EQ(tried.size(), 4u);
  EXPECT_EQ(std::set<std::string>(tried.begin(), tried.end()).size(), 4u);  // a new millisecond each time
  // The receipt must carry the name that was accepted in the end, not the first one tried.
  EXPECT_EQ(tried.back(), "blobs/" + id);
  EXPECT_EQ(text("blobs/" + id), "bytes");
  // An existing blob is never replaced: moto itself refuses the name.
  rules(R"([{"method":"PUT","key_contains":"blobs/","status":412,"code":"PreconditionFailed","times":32}])");
  // Unlike the counter, which outlasts 32 refusals, an upload gives up within 32 tries. Only the
  // start of the message is compared, because the rest of the blob's name changes with the time.
  auto gave_up = run({"intake", "upload-blob", "--file", (tmp_.path() / "b.bin").string()});
  EXPECT_EQ(gave_up.status, 1);
  EXPECT_EQ(gave_up.err.rfind("[vorn-intake] failed to create blobs/blob-", 0), 0u) << gave_up.err;
}

// A client killed after its headers: the front forwards nothing and answers as S3 does,
// so no object appears that S3 would never have stored.
TEST_F(S3StoreE2E, FrontKeepsABodyShorterThanAnnouncedOut) {
  // The front's URL ends in its port, so the digits after the last colon are the port number.
  size_t colon = fake_.rfind(':');
  int port = std::stoi(fake_.substr(colon + 1));
  // Both are short of the 306 bytes announced below: once no body at all, once a part of it.
  for (size_t sent : {size_t(0), size_t(100)}) {
    // Gives each round a key of its own: 0 % 9 is 0 and 100 % 9 is 1, so the names end in 000 and
    // 001.
    const std::string key = "records/2026/01/INT-VORN-00" + std::to_string(sent % 9) + ".json";
    // A bare socket, because an ordinary HTTP client would not send a body shorter than its own
    // Content-Length.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string req = "PUT /" + bucket_ + "/" + key + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 306\r\n\r\n" +
                      std::string(sent, 'x');
    ASSERT_EQ(::write(fd, req.data(), req.size()), ssize_t(req.size()));
    ::shutdown(fd, SHUT_WR);  // the client is gone: nothing more comes
    std::string answer;
    char buf[4096];
    // Reads until the server closes the connection, since the answer may come in several pieces.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, size_t(n));
    ::close(fd);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
    EXPECT_NE(answer.find("<Code>IncompleteBody</Code>"), std::string::npos) << answer;
    EXPECT_EQ(text(key), "<missing>");
    Json log = requests();
    ASSERT_FALSE(log.empty());
    // The log holds the number of bytes that really came, 0 or 100, not the announced 306.
    EXPECT_EQ(log.back()["size"], sent);
    EXPECT_EQ(log.back().value("incomplete", false), true);
  }
  // A whole body still goes through.
  via_fake_ = true;
  auto whole = submit(kSuggestion);
  ASSERT_EQ(whole.status, 0) << whole.err;
  // Just the new submission: neither of the two cut-off writes left an object under records/.
  EXPECT_EQ(records().size(), 1u);
}

// ---- construction and loading ----------------------------------------------------------------

TEST(S3StoreSetUp, MissingBucketFailsBeforeAnyConfigurationAndLoadsNoLibrary) {
  TempDir t;
  RunOptions o;
  o.clean_env = true;
  o.env["HOME"] = t.path().string();
  // In capitals on purpose: the store's name is accepted in either case.
  o.env["VORN_INTAKE_STORE"] = "S3";
  // Metadata is not disabled in this test, so the endpoint points to a port where nothing listens;
  // a lookup made too early would not reach a real service.
  o.env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = "http://127.0.0.1:" + std::to_string(fake::closed_port());
  o.env["ALL_PROXY"] = fake::closed_proxy();
  o.env["NO_PROXY"] = "127.0.0.1";
  // Makes the dynamic loader of glibc report on stderr which libraries it looks for and
  // initialises. The program's message is mixed with that output, so the checks below search the
  // text instead of comparing it whole.
  o.env["LD_DEBUG"] = "libs";
  auto r = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("VORN_INTAKE_S3_BUCKET required for s3 store\n"), std::string::npos) << r.err;
  // Guards the check that follows: without any loader output "libcurl" would be absent for the
  // wrong reason, and the test would pass without showing anything.
  EXPECT_NE(r.err.find("calling init"), std::string::npos) << "LD_DEBUG had no effect";
  EXPECT_EQ(r.err.find("libcurl"), std::string::npos);
}

// ---- the signing server: every credential source ------------------------------------------------

class S3AuthE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoint_ = require_server("VORN_TEST_S3_AUTH_ENDPOINT");
    fake_ = require_server("VORN_TEST_FAKE_AWS");
    key_ = require_server("VORN_TEST_S3_AUTH_KEY_ID");
    secret_ = require_server("VORN_TEST_S3_AUTH_SECRET");
    role_ = require_server("VORN_TEST_S3_AUTH_ROLE_ARN");
    // All five are needed by some test of this fixture, so one missing value is enough. It is a
    // failure where the servers are required and a skip elsewhere; both macros return, so nothing
    // below runs with empty settings.
    if (endpoint_.empty() || fake_.empty() || key_.empty() || secret_.empty() || role_.empty()) {
      const std::string why = fake::missing_s3_servers("the signing server's VORN_TEST_S3_AUTH_* or VORN_TEST_FAKE_AWS");
      if (fake::servers_required()) FAIL() << why;
      GTEST_SKIP() << why;
    }
    boto_.endpoint = endpoint_;
    // The helper has to sign with the server's valid key, because this server checks the signature
    // on its requests as well.
    boto_.signed_as = {key_, secret_};
    bucket_ = fake::random_bucket();
    boto_.create(bucket_);
    fs::create_directories(home() / ".aws/sso/cache");
  }
  fs::path home() const { return tmp_.path() / "home"; }
  void write_home(const std::string& rel, const std::string& text) const { tmp_.write("home/" + rel, text); }
  // No credentials of any source; each test adds its own.
  RunOptions base(const std::string& stdin_text = "") const {
    // A clean environment keeps keys, profiles and regions of the machine out of the test. With
    // the metadata service off and a temporary HOME, the source that a test adds is the only one
    // that can make it succeed.
    RunOptions o;
    o.clean_env = true;
    o.env["HOME"] = home().string();
    o.env["VORN_INTAKE_STORE"] = "s3";
    o.env["VORN_INTAKE_S3_BUCKET"] = bucket_;
    o.env["AWS_REGION"] = "us-east-1";
    o.env["AWS_ENDPOINT_URL_S3"] = endpoint_;
    o.env["AWS_EC2_METADATA_DISABLED"] = "true";
    o.env["ALL_PROXY"] = fake::closed_proxy();
    o.env["NO_PROXY"] = "127.0.0.1";
    o.stdin_text = stdin_text;
    return o;
  }
  // A submission and a list with these settings; both must pass the signature checks.
  void submit_and_list(RunOptions o) {
    // The options are a copy, so the input set here and cleared below does not reach the caller,
    // who may change and reuse its own for a second round.
    o.stdin_text = kSuggestion;
    auto sub = run_vorn({"intake", "submit", "--stdin"}, o);
    ASSERT_EQ(sub.status, 0) << sub.err;
    std::string id = parse(sub.out)["receipt"]["intakeId"];
    o.stdin_text.clear();
    auto list = run_vorn({"intake", "list"}, o);
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(parse(list.out)["items"].back()["id"], id);
    // Reads the index with the helper's own key, so the result does not rest on what the command
    // says of itself. The last line is compared because some tests submit twice to the same
    // bucket.
    Json d = boto_.dump(bucket_);
    EXPECT_EQ(jsonl(d["index.jsonl"]["text"]).back()["id"], id);
  }

  TempDir tmp_;
  std::string endpoint_, fake_, key_, secret_, role_, bucket_;
  Boto boto_;
};

TEST_F(S3AuthE2E, EnvironmentKeys) {
  auto o = base();
  o.env["AWS_ACCESS_KEY_ID"] = key_;
  o.env["AWS_SECRET_ACCESS_KEY"] = secret_;
  submit_and_list(o);
}

TEST_F(S3AuthE2E, ProfileStaticKeys) {
  // The default profile holds keys that can't work, so success proves that AWS_PROFILE was
  // followed and not the first section of the file.
  write_home(".aws/credentials", "[default]\naws_access_key_id = wrong\naws_secret_access_key = wrong\n\n[dev]\n"
                                 "aws_access_key_id = " + key_ + "\naws_secret_access_key = " + secret_ + "\n");
  auto o = base();
  o.env["AWS_PROFILE"] = "dev";
  submit_and_list(o);
}

TEST_F(S3AuthE2E, ProfileRoleAssumptionThroughSts) {
  write_home(".aws/credentials", "[base]\naws_access_key_id = " + key_ + "\naws_secret_access_key = " + secret_ + "\n");
  // The profile has no keys of its own: they come from "base" and only sign the call to STS, whose
  // temporary credentials then sign the S3 requests.
  write_home(".aws/config", "[profile dev]\nrole_arn = " + role_ + "\nsource_profile = base\nregion = us-east-1\n");
  auto o = base();
  o.env.erase("AWS_REGION");  // from the profile
  o.env["AWS_PROFILE"] = "dev";
  o.env["AWS_ENDPOINT_URL_STS"] = endpoint_;
  submit_and_list(o);
}

TEST_F(S3AuthE2E, WebIdentityFromTheEnvironmentAndTheProfile) {
  write_home("token", "vorn-web-identity-token\n");
  auto o = base();
  o.env["AWS_WEB_IDENTITY_TOKEN_FILE"] = (home() / "token").string();
  o.env["AWS_ROLE_ARN"] = role_;
  // The exchange of the token goes to the fake, while the S3 requests still go to the signing
  // server, which has to accept the credentials that come back.
  o.env["AWS_ENDPOINT_URL_STS"] = fake_ + "/sts";
  submit_and_list(o);
  write_home(".aws/config", "[default]\nrole_arn = " + role_ + "\nweb_identity_token_file = ~/token\n");
  // Fresh options without the token and role variables, so the second round can only work from the
  // profile. The "~" in its token path has to resolve to the temporary HOME.
  auto p = base();
  p.env["AWS_ENDPOINT_URL_STS"] = fake_ + "/sts";
  submit_and_list(p);
}

TEST_F(S3AuthE2E, SingleSignOnTokenCache) {
  write_home(".aws/config",
             "[profile sso]\nsso_session = corp\nsso_account_id = 123456789012\nsso_role_name = vorn-sso-role\n"
             "region = us-east-1\n\n[sso-session corp]\nsso_start_url = https://example.awsapps.com/start\n"
             "sso_region = us-east-1\n");
  // The cache is looked up by the name of the session, "corp", and not by the profile's name or
  // the start URL.
  write_home(".aws/sso/cache/" + sha1_hex("corp") + ".json",
             R"({"accessToken":"vorn-sso-token","expiresAt":"2099-01-01T00:00:00Z","region":"us-east-1"})");
  auto o = base();
  o.env["AWS_PROFILE"] = "sso";
  o.env["AWS_ENDPOINT_URL_SSO"] = fake_;
  submit_and_list(o);
  // An expired token is not refreshed: nothing is signed.
  write_home(".aws/sso/cache/" + sha1_hex("corp") + ".json",
             R"({"accessToken":"vorn-sso-token","expiresAt":"2001-01-01T00:00:00Z"})");
  // The same options as before with only the cached token changed. The failure comes before any S3
  // request and reads just like having no credentials.
  auto expired = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(expired.err, "[vorn-intake] failed to construct request\n");
}

TEST_F(S3AuthE2E, ContainerCredentials) {
  auto o = base();
  o.env["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = fake_ + "/container-credentials";
  o.env["AWS_CONTAINER_AUTHORIZATION_TOKEN"] = "vorn-container-token";
  submit_and_list(o);
  write_home("ctoken", "vorn-container-token\n");
  // Removed so that the token can only come from the file in the second round.
  o.env.erase("AWS_CONTAINER_AUTHORIZATION_TOKEN");
  o.env["AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"] = (home() / "ctoken").string();
  submit_and_list(o);
}

TEST_F(S3AuthE2E, InstanceMetadataGivesCredentialsAndRegion) {
  auto o = base();
  o.env.erase("AWS_EC2_METADATA_DISABLED");
  // Without the variable the region has to come from the metadata service as well, along with the
  // credentials.
  o.env.erase("AWS_REGION");
  o.env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = fake_;
  submit_and_list(o);
  // Disabled, the service is not asked: no region, no credentials.
  o.env["AWS_EC2_METADATA_DISABLED"] = "TRUE";
  EXPECT_EQ(run_vorn({"intake", "list"}, o).err, "[vorn-intake] failed to construct request\n");
}

// Each failure says what failed: the service's error code and status, or the transport's
// reason; never a key, secret, token or request id.
TEST_F(S3AuthE2E, FailuresSayWhatFailedAndNeverShowASecret) {
  const std::string wrong = "wrong-secret-" + fake::random_hex(24);
  const std::string token = "bad-session-token-" + fake::random_hex(24);
  // A real user with valid keys but no rights on the bucket. It gives the "access denied" row a
  // correct signature, so the refusal is about permission and not about the key.
  Json nobody = boto_.user("vorn-nobody-" + fake::random_hex(8));
  const std::string nobody_key = nobody.value("keyId", ""), nobody_secret = nobody.value("secret", "");
  ASSERT_FALSE(nobody_key.empty());
  // One failure: what to change in the options or in the temporary home, and the message expected
  // after the program's prefix.
  struct Row {
    const char* name;
    std::function<void(RunOptions&)> set;
    std::string err;
  };
  const std::vector<Row> rows = {
      {"wrong secret in the environment",
       [&](RunOptions& o) {
         o.env["AWS_ACCESS_KEY_ID"] = key_;
         o.env["AWS_SECRET_ACCESS_KEY"] = wrong;
       },
       "service error: SignatureDoesNotMatch (403)"},
      {"wrong secret in the profile",
       [&](RunOptions&) {
         write_home(".aws/credentials", "[default]\naws_access_key_id = " + key_ + "\naws_secret_access_key = " + wrong + "\n");
       },
       "service error: SignatureDoesNotMatch (403)"},
      {"unknown key id",
       [&](RunOptions& o) {
         o.env["AWS_ACCESS_KEY_ID"] = "AKIA" + fake::random_hex(8);
         o.env["AWS_SECRET_ACCESS_KEY"] = wrong;
       },
       "service error: InvalidAccessKeyId (403)"},
      {"bad session token",
       [&](RunOptions& o) {
         o.env["AWS_ACCESS_KEY_ID"] = key_;
         o.env["AWS_SECRET_ACCESS_KEY"] = secret_;
         o.env["AWS_SESSION_TOKEN"] = token;
       },
       "service error: InvalidToken (400)"},
      {"missing bucket",
       [&](RunOptions& o) {
         o.env["AWS_ACCESS_KEY_ID"] = key_;
         o.env["AWS_SECRET_ACCESS_KEY"] = secret_;
         o.env["VORN_INTAKE_S3_BUCKET"] = fake::random_bucket();
       },
       "service error: NoSuchBucket (404)"},
      {"access denied",
       [&](RunOptions& o) {
         o.env["AWS_ACCESS_KEY_ID"] = nobody_key;
         o.env["AWS_SECRET_ACCESS_KEY"] = nobody_secret;
       },
       "service error: AccessDenied (403)"},
      {"nothing listening",
       [&](RunOptions& o) {
         o.env["AWS_ACCESS_KEY_ID"] = key_;
         o.env["AWS_SECRET_ACCESS_KEY"] = secret_;
         // Here no service answers at all, so the message is the transport's: it starts with
         // "dispatch failure" and has no HTTP status.
         o.env["AWS_ENDPOINT_URL_S3"] = "http://127.0.0.1:" + std::to_string(fake::closed_port());
       },
       "dispatch failure: connection refused"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Undoes what the profile row wrote, so that its wrong key can't serve a later row. Removing a
    // file that does not exist is no error.
    fs::remove(home() / ".aws/credentials");
    for (const char* args : {"submit", "list"}) {
      auto o = base(std::string(args) == "submit" ? kSuggestion : "");
      // Called for each of the two commands on fresh options, so neither run depends on what the
      // other one left in them.
      row.set(o);
      auto r = run_vorn(std::string(args) == "submit" ? std::vector<std::string>{"intake", "submit", "--stdin"}
                                                     : std::vector<std::string>{"intake", "list"},
                        o);
      EXPECT_EQ(r.status, 1) << args;
      EXPECT_EQ(r.err, "[vorn-intake] " + row.err + "\n") << args;
      // Each secret is looked for in every run, not just in the row that uses it, and on both
      // output streams.
      for (const std::string& secret : {wrong, token, secret_, nobody_secret}) {
        EXPECT_EQ(r.out.find(secret), std::string::npos) << args;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << args;
      }
    }
  }
  // The "submit" run of every row must have failed before anything was stored, not after a first
  // object.
  EXPECT_EQ(boto_.dump(bucket_).size(), 0u);
}

TEST_F(S3AuthE2E, NoCredentialsFailsToConstructTheRequest) {
  auto o = base(kSuggestion);
  auto r = run_vorn({"intake", "submit", "--stdin"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[vorn-intake] failed to construct request\n");
  o.stdin_text.clear();
  o.env["AWS_ACCESS_KEY_ID"] = key_;
  o.env["AWS_SECRET_ACCESS_KEY"] = secret_;
  // The opposite case: now the keys are there and the region is missing. Both halves are needed to
  // build a request, and either gap gives the same message.
  o.env.erase("AWS_REGION");
  EXPECT_EQ(run_vorn({"intake", "list"}, o).err, "[vorn-intake] failed to construct request\n");
  EXPECT_EQ(boto_.dump(bucket_).size(), 0u);
}

}  // namespace
