// The S3 client's failure classes, conditions and request shape, against the loopback
// fake of tests/fixtures/servers/fake_aws.py (VORN_TEST_FAKE_AWS, started by
// scripts/test-servers): its rules answer what moto cannot (409, a body cut short, bytes
// that are not HTTP, a stall, a closed connection) and it logs every request it gets.
// The endpoint choice is checked without any server.
#include "core/intake/stores/s3_client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>

#include "core/hash.hpp"
#include "core/http.hpp"
#include "core/intake/stores/sigv4.hpp"
#include "core/json.hpp"
#include "support/loopback.hpp"
#include "support/s3_fake.hpp"
#include "support/timing.hpp"

namespace s3c = vorn::intake_stores_s3_client;
namespace fake = vorn::test_s3_fake;
using vorn::Json;
using Clock = std::chrono::steady_clock;

namespace {

class S3ClientFake : public fake::FakeServerTest {
 protected:
  std::map<std::string, std::string> env(const std::string& endpoint = "") const {
    return {{"AWS_REGION", "us-east-1"},
            {"AWS_ACCESS_KEY_ID", "AKIDFAKE"},
            {"AWS_SECRET_ACCESS_KEY", "fake-secret"},
            {"AWS_ENDPOINT_URL_S3", endpoint.empty() ? fake_ : endpoint},
            {"AWS_EC2_METADATA_DISABLED", "true"},
            {"HOME", "/nonexistent"}};
  }
  s3c::Settings quick() const {
    s3c::Settings s;
    s.connect_timeout_ms = 1000;
    s.wait_ms = 1000;
    s.attempts = 1;
    s.backoff_base_ms = 1;
    return s;
  }
};

TEST_F(S3ClientFake, ClosedPortIsADispatchFailure) {
  auto settings = quick();
  settings.attempts = 3;
  s3c::Client c(fake::env_of(env("http://127.0.0.1:" + std::to_string(fake::closed_port()))), settings);
  auto r = c.get_object(bucket_, "index.jsonl");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "dispatch failure: connection refused");
  EXPECT_EQ(c.put_object(bucket_, "k", "body").error(), "dispatch failure: connection refused");
}

TEST_F(S3ClientFake, ClosedWithoutAnAnswerIsADispatchFailure) {
  rules(R"([{"method":"GET","action":"close"}])");
  s3c::Client c(fake::env_of(env()), quick());
  EXPECT_EQ(c.get_object(bucket_, "k").error(), "dispatch failure: connection closed without an answer");
}

TEST_F(S3ClientFake, StallTimesOutAtTheShortenedLimit) {
  // The stall ends in a closed connection, so the text alone shows that the client's own
  // time-out came first; the bound shows that it was the shortened one.
  const auto stall = std::chrono::seconds(30);
  rules(R"([{"method":"GET","action":"stall","seconds":)" + std::to_string(stall.count()) + "}]");
  s3c::Client c(fake::env_of(env()), quick());
  auto t0 = Clock::now();
  auto r = c.get_object(bucket_, "k");
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "request has timed out");
  EXPECT_LT(took, vorn::test::halfway(std::chrono::milliseconds(quick().wait_ms), stall));
}

TEST_F(S3ClientFake, CutBodyOfAReadIsAStreamingErrorAndNotSentAgain) {
  rules(R"([{"method":"GET","action":"cut","times":5}])");
  auto settings = quick();
  settings.attempts = 3;
  s3c::Client c(fake::env_of(env()), settings);
  EXPECT_EQ(c.get_object(bucket_, "k").error(), "streaming error");
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(S3ClientFake, CutAnswerToAWriteIsAResponseError) {
  rules(R"([{"method":"PUT","action":"cut"}])");
  s3c::Client c(fake::env_of(env()), quick());
  EXPECT_EQ(c.put_object(bucket_, "k", "body").error(), "response error");
}

TEST_F(S3ClientFake, BytesThatAreNotHttpAreAResponseError) {
  rules(R"([{"method":"GET","action":"garbage"},{"method":"PUT","action":"garbage"}])");
  s3c::Client c(fake::env_of(env()), quick());
  EXPECT_EQ(c.get_object(bucket_, "k").error(), "response error");
  EXPECT_EQ(c.put_object(bucket_, "k", "b").error(), "response error");
}

TEST_F(S3ClientFake, RefusedConditionsAndServiceErrors) {
  rules(R"([
    {"method":"PUT","key_suffix":"conflict","status":409,"code":"ConditionalRequestConflict"},
    {"method":"PUT","key_suffix":"precondition","status":412,"code":"PreconditionFailed"},
    {"method":"PUT","key_suffix":"other409","status":409,"code":"OperationAborted"},
    {"method":"GET","key_suffix":"nobucket","status":404,"code":"NoSuchBucket"},
    {"method":"GET","key_suffix":"nokey","status":404,"code":"NoSuchKey"},
    {"method":"GET","key_suffix":"denied","status":403,"code":"AccessDenied"},
    {"method":"GET","key_suffix":"busy","status":500,"code":"InternalError","times":3},
    {"method":"GET","key_suffix":"slowdown","status":503,"code":"SlowDown"},
    {"method":"GET","key_suffix":"slowdown","action":"reply","body":"after all","headers":{"ETag":"\"e1\""}}
  ])");
  auto settings = quick();
  settings.attempts = 3;
  s3c::Client c(fake::env_of(env()), settings);
  // A refused condition is told apart by its kind (the store retries on it), its text unchanged.
  auto conflict = c.put_object(bucket_, "conflict", "b", std::string("\"x\""));
  EXPECT_EQ(conflict.error(), s3c::kConflict);
  EXPECT_EQ(conflict.kind(), vorn::ErrorKind::write_conflict);
  auto precondition = c.put_object(bucket_, "precondition", "b", std::nullopt, true);
  EXPECT_EQ(precondition.error(), s3c::kPrecondition);
  EXPECT_EQ(precondition.kind(), vorn::ErrorKind::write_conflict);
  EXPECT_NE(std::string(s3c::kPrecondition).find("PreconditionFailed"), std::string::npos);
  auto other = c.put_object(bucket_, "other409", "b");
  EXPECT_EQ(other.error(), "service error: OperationAborted (409)");
  EXPECT_EQ(other.kind(), vorn::ErrorKind::other);
  EXPECT_EQ(c.get_object(bucket_, "nobucket").error(), "service error: NoSuchBucket (404)");
  auto missing = c.get_object(bucket_, "nokey");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->exists);
  EXPECT_EQ(missing->text, "");
  EXPECT_FALSE(missing->etag);
  EXPECT_EQ(c.get_object(bucket_, "denied").error(), "service error: AccessDenied (403)");
  EXPECT_EQ(c.get_object(bucket_, "busy").error(), "service error: InternalError (500)");
  auto retried = c.get_object(bucket_, "slowdown");
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(retried->text, "after all");
  EXPECT_EQ(retried->etag.value_or(""), "\"e1\"");
  // Three attempts of the busy key, two of the slowed one.
  int busy = 0, slow = 0;
  for (const auto& e : log()) {
    busy += e["key"] == "busy";
    slow += e["key"] == "slowdown";
  }
  EXPECT_EQ(busy, 3);
  EXPECT_EQ(slow, 2);
}

TEST_F(S3ClientFake, AnswersWithoutETagEmptyAndNotUtf8) {
  rules(R"([
    {"method":"GET","key_suffix":"noetag","action":"reply","body":" {\"next\":3}\n"},
    {"method":"GET","key_suffix":"empty","action":"reply","body":"","headers":{"ETag":"\"d41d\""}},
    {"method":"GET","key_suffix":"latin1","action":"reply","body_hex":"ff6869","headers":{"ETag":"\"ff\""}},
    {"method":"GET","key_suffix":"bom","action":"reply","body_hex":"efbbbf7b7d0a","headers":{"ETag":"\"b\""}}
  ])");
  s3c::Client c(fake::env_of(env()), quick());
  auto noetag = c.get_object(bucket_, "noetag");
  ASSERT_TRUE(noetag) << noetag.error();
  EXPECT_TRUE(noetag->exists);
  EXPECT_EQ(noetag->text, " {\"next\":3}\n");  // unchanged: trimming is the caller's
  EXPECT_FALSE(noetag->etag);
  auto empty = c.get_object(bucket_, "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->exists);
  EXPECT_EQ(empty->etag.value_or(""), "\"d41d\"");
  auto latin1 = c.get_object(bucket_, "latin1");
  ASSERT_TRUE(latin1);
  EXPECT_TRUE(latin1->exists);
  EXPECT_FALSE(latin1->utf8);
  EXPECT_EQ(latin1->text, "");
  EXPECT_EQ(latin1->etag.value_or(""), "\"ff\"");
  auto bom = c.get_object(bucket_, "bom");
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->text, "\xef\xbb\xbf{}\n");
}

TEST_F(S3ClientFake, WritesCarryTheirConditionAndNoContentType) {
  rules(R"([{"method":"PUT","action":"reply","times":3}])");
  s3c::Client c(fake::env_of(env()), quick());
  const std::string key = "a/../b/+ x/\xc3\xbc.json";
  ASSERT_TRUE(c.put_object(bucket_, key, "body one", std::string("\"abc\"")));
  ASSERT_TRUE(c.put_object(bucket_, key, "body two", std::string("\"abc\""), true));
  ASSERT_TRUE(c.put_object(bucket_, key, ""));
  Json l = log();
  ASSERT_EQ(l.size(), 3u);
  for (const auto& e : l) {
    EXPECT_EQ(e["method"], "PUT");
    EXPECT_EQ(e["path"], "/" + bucket_ + "/a/../b/%2B%20x/%C3%BC.json");
    EXPECT_EQ(e["key"], key);
    EXPECT_FALSE(e["headers"].contains("content-type")) << e.dump();
    EXPECT_FALSE(e["headers"].contains("expect"));
    EXPECT_TRUE(e["headers"].contains("authorization"));
  }
  EXPECT_EQ(l[0]["headers"]["if-match"], "\"abc\"");
  EXPECT_FALSE(l[0]["headers"].contains("if-none-match"));
  EXPECT_EQ(l[0]["headers"]["x-amz-content-sha256"], vorn::hash::sha256_hex("body one"));
  EXPECT_EQ(l[0]["size"], 8);
  // If-None-Match "*" alone, even with an ETag given.
  EXPECT_EQ(l[1]["headers"]["if-none-match"], "*");
  EXPECT_FALSE(l[1]["headers"].contains("if-match"));
  EXPECT_FALSE(l[2]["headers"].contains("if-match"));
  EXPECT_FALSE(l[2]["headers"].contains("if-none-match"));
  EXPECT_EQ(l[2]["size"], 0);
}

// A request's tries share one wait: a try that fails at once leaves the rest to the next,
// one that goes unanswered uses it up and ends the request with the time-out, and a pause
// that would run past it is not taken. The request log counts the tries.
TEST_F(S3ClientFake, TriesShareOneWait) {
  struct Row {
    const char* rules;
    long backoff_base_ms;
    const char* error;
    size_t tries;
  } rows[] = {
      {R"([{"method":"GET","action":"close","times":5}])", 1, "dispatch failure: connection closed without an answer", 3},
      {R"([{"method":"GET","action":"stall","seconds":30,"times":5}])", 1, "request has timed out", 1},
      {R"([{"method":"GET","status":503,"code":"SlowDown","times":5}])", 1, "service error: SlowDown (503)", 3},
      {R"([{"method":"GET","status":503,"code":"SlowDown","times":5}])", 60000, "service error: SlowDown (503)", 1},
      {R"([{"method":"GET","action":"close","times":5}])", 60000, "dispatch failure: connection closed without an answer", 1},
  };
  for (const auto& row : rows) {
    bucket_ = fake::random_bucket();
    rules(row.rules);
    auto settings = quick();
    settings.attempts = 3;
    settings.backoff_base_ms = row.backoff_base_ms;
    s3c::Client c(fake::env_of(env()), settings);
    auto r = c.get_object(bucket_, "k");
    ASSERT_FALSE(r) << row.rules;
    EXPECT_EQ(r.error(), row.error) << row.rules;
    EXPECT_EQ(log().size(), row.tries) << row.rules;
  }
}

TEST_F(S3ClientFake, NoRegionOrNoCredentialsSendsNothing) {
  auto no_region = env();
  no_region.erase("AWS_REGION");
  s3c::Client a(fake::env_of(no_region), quick());
  EXPECT_EQ(a.get_object(bucket_, "k").error(), "failed to construct request");
  auto no_keys = env();
  no_keys.erase("AWS_ACCESS_KEY_ID");
  no_keys.erase("AWS_SECRET_ACCESS_KEY");
  s3c::Client b(fake::env_of(no_keys), quick());
  EXPECT_EQ(b.put_object(bucket_, "k", "x").error(), "failed to construct request");
  EXPECT_EQ(log().size(), 0u);
}

// ---- the wait of a request and the endpoint choice, no server ----------------------------

// An endpoint that takes the connection and never answers holds a request for one wait,
// not one per try: the first try is given the whole wait, so no second connection is made
// and the request ends with the time-out.
TEST(S3ClientWait, AnEndpointThatNeverAnswersGetsOneTry) {
  fake::isolate_process();
  vorn::test::Listener silent;
  ASSERT_TRUE(silent.ok()) << "no loopback socket";
  const std::map<std::string, std::string> e = {
      {"AWS_REGION", "us-east-1"},       {"AWS_ACCESS_KEY_ID", "AKIDFAKE"}, {"AWS_SECRET_ACCESS_KEY", "fake-secret"},
      {"AWS_EC2_METADATA_DISABLED", "true"}, {"HOME", "/nonexistent"},
      {"AWS_ENDPOINT_URL_S3", "http://127.0.0.1:" + std::to_string(silent.port())}};
  s3c::Settings settings;
  settings.wait_ms = 1000;
  settings.attempts = 3;
  settings.backoff_base_ms = 1;
  s3c::Client c(fake::env_of(e), settings);
  EXPECT_EQ(c.get_object("vorn-bucket", "index.jsonl").error(), "request has timed out");
  EXPECT_EQ(silent.connections(), 1);
  EXPECT_EQ(c.put_object("vorn-bucket", "k", "body").error(), "request has timed out");
  EXPECT_EQ(silent.connections(), 2);
}

TEST(S3ClientEndpoint, OverrideIsPathStyleElseVirtualHostUnlessTheBucketIsNotDnsSafe) {
  fake::isolate_process();
  std::map<std::string, std::string> base = {{"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"},
                                             {"AWS_EC2_METADATA_DISABLED", "true"}, {"HOME", "/nonexistent"},
                                             {"AWS_REGION", "eu-west-3"}};
  {
    auto e = base;
    e["AWS_ENDPOINT_URL"] = "http://general.example:9000";
    e["AWS_ENDPOINT_URL_S3"] = "http://127.0.0.1:9000/";
    s3c::Client c(fake::env_of(e));
    EXPECT_EQ(c.object_url("my-bucket", "p/index.jsonl"), "http://127.0.0.1:9000/my-bucket/p/index.jsonl");
  }
  {
    auto e = base;
    e["AWS_ENDPOINT_URL"] = "https://minio.example";
    s3c::Client c(fake::env_of(e));
    EXPECT_EQ(c.object_url("my-bucket", "k"), "https://minio.example/my-bucket/k");
  }
  s3c::Client plain(fake::env_of(base));
  EXPECT_EQ(plain.object_url("my-bucket", "a b/+.json"), "https://my-bucket.s3.eu-west-3.amazonaws.com/a%20b/%2B.json");
  EXPECT_EQ(plain.object_url("my.bucket", "k"), "https://s3.eu-west-3.amazonaws.com/my.bucket/k");
  EXPECT_EQ(plain.object_url("My_Bucket", "k"), "https://s3.eu-west-3.amazonaws.com/My_Bucket/k");
  EXPECT_TRUE(s3c::dns_safe_bucket("abc-1"));
  EXPECT_FALSE(s3c::dns_safe_bucket("ab"));
  EXPECT_FALSE(s3c::dns_safe_bucket("-abc"));
  EXPECT_FALSE(s3c::dns_safe_bucket("a.bc"));
}

}  // namespace
