// The S3 store's pure pieces (prefix, counter text, blob id) and its primitives against
// the loopback fake (VORN_TEST_FAKE_AWS): the counter write's conditions, a counter update
// without an ETag that sends nothing, and the conditional rewrite of the line objects.
#include "core/intake/stores/s3.hpp"
#include "core/intake/operations.hpp"
#include "core/intake/submission.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>

#include "core/json.hpp"
#include "support/s3_fake.hpp"

namespace s3 = vorn::intake_stores_s3;
namespace s3c = vorn::intake_stores_s3_client;
namespace fake = vorn::test_s3_fake;
using vorn::Json;

namespace {

TEST(S3StorePieces, PrefixGetsOneTrailingSlash) {
  EXPECT_EQ(s3::prefix_of(std::nullopt), "");
  EXPECT_EQ(s3::prefix_of(std::string()), "");
  EXPECT_EQ(s3::prefix_of(std::string("a")), "a/");
  EXPECT_EQ(s3::prefix_of(std::string("a/")), "a/");
  EXPECT_EQ(s3::prefix_of(std::string(" a//")), " a//");
  EXPECT_EQ(s3::prefix_of(std::string("../x y+")), "../x y+/");
}

TEST(S3StorePieces, CounterText) {
  EXPECT_EQ(s3::parse_counter("{\"next\":7}"), 7);
  EXPECT_EQ(s3::parse_counter(" \n{\"next\":1}\n"), 1);
  EXPECT_EQ(s3::parse_counter("\xef\xbb\xbf{\"next\":2}"), 2);  // the JSON reader skips a byte-order mark
  EXPECT_EQ(s3::parse_counter("{\"other\":1,\"next\":9223372036854775806}"), 9223372036854775806LL);
  for (const char* bad : {"", "  \n", "nope", "{}", "{\"next\":0}", "{\"next\":-3}", "{\"next\":1.5}", "{\"next\":\"7\"}",
                          "{\"next\":null}", "[1]", "{\"next\":9223372036854775807}", "{\"next\":18446744073709551615}",
                          "{\"next\":1e3}"})
    EXPECT_FALSE(s3::parse_counter(bad)) << bad;
}

TEST(S3StorePieces, BlobIdIsHexMilliseconds) {
  EXPECT_EQ(s3::blob_id_of(0), "blob-0");
  EXPECT_EQ(s3::blob_id_of(-5), "blob-0");
  EXPECT_EQ(s3::blob_id_of(1718409600123), "blob-19019319c7b");
}

class S3StoreFake : public fake::FakeServerTest {
 protected:
  std::unique_ptr<s3::S3IntakeStore> store(const std::string& prefix = "p/", long conflict_window_ms = 30000) {
    s3c::Settings quick;
    quick.attempts = 1;
    quick.conflict_window_ms = conflict_window_ms;
    auto env = fake::env_of({{"AWS_REGION", "us-east-1"}, {"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"},
                             {"AWS_ENDPOINT_URL_S3", fake_}, {"AWS_EC2_METADATA_DISABLED", "true"}, {"HOME", "/nonexistent"}});
    return std::make_unique<s3::S3IntakeStore>(bucket_, prefix, std::make_unique<s3c::Client>(env, quick));
  }
};

TEST_F(S3StoreFake, CounterUpdateWithoutETagSendsNothing) {
  auto s = store();
  auto r = s->put_counter_cas(s->key(s3::kCounterKey), "{\"next\":2}", std::nullopt, false);
  EXPECT_EQ(r.error(), "counter object exists but S3 ETag missing");
  EXPECT_EQ(log().size(), 0u);
}

TEST_F(S3StoreFake, CounterCreateSendsOnlyIfNoneMatch) {
  rules(R"([{"method":"PUT","action":"reply","times":2}])");
  auto s = store();
  ASSERT_TRUE(s->put_counter_cas(s->key(s3::kCounterKey), "{\"next\":2}", std::string("\"old\""), true));
  ASSERT_TRUE(s->put_counter_cas(s->key(s3::kCounterKey), "{\"next\":3}", std::string("\"old\""), false));
  Json l = log();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0]["key"], "p/meta/intake-id-counter.json");
  EXPECT_EQ(l[0]["headers"]["if-none-match"], "*");
  EXPECT_FALSE(l[0]["headers"].contains("if-match"));
  EXPECT_EQ(l[1]["headers"]["if-match"], "\"old\"");
  EXPECT_FALSE(l[1]["headers"].contains("if-none-match"));
}

TEST_F(S3StoreFake, LineObjectIsReadAgainAfterARefusalAndWrittenUnderItsETag) {
  // First read: an index with one line and no final newline; its write is refused (409);
  // the second read sees another writer's line, and that write goes through.
  rules(R"([
    {"method":"GET","action":"reply","body":"{\"a\":1}","headers":{"ETag":"\"v1\""}},
    {"method":"PUT","status":409,"code":"ConditionalRequestConflict"},
    {"method":"GET","action":"reply","body":"{\"a\":1}\n{\"b\":2}\n","headers":{"ETag":"\"v2\""}},
    {"method":"PUT","action":"reply"}
  ])");
  auto s = store("");
  ASSERT_TRUE(s->append_jsonl("index.jsonl", "{\"c\":3}"));
  Json l = log();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[1]["headers"]["if-match"], "\"v1\"");
  EXPECT_EQ(l[1]["size"], 16);  // {"a":1}\n{"c":3}\n
  EXPECT_EQ(l[3]["headers"]["if-match"], "\"v2\"");
  EXPECT_EQ(l[3]["size"], 24);
}

TEST_F(S3StoreFake, ReadFailuresArePassedOn) {
  rules(R"([{"method":"GET","status":403,"code":"AccessDenied","times":9}])");
  auto s = store();
  EXPECT_EQ(vorn::intake_operations::list(*s, {}).error(), "service error: AccessDenied (403)");
  EXPECT_EQ(vorn::intake_operations::get(*s, "INT-VORN-001").error(), "service error: AccessDenied (403)");
  EXPECT_EQ(vorn::intake_submission::submit(*s, Json::object(), {}).error(), "service error: AccessDenied (403)");
  for (const auto& e : log()) EXPECT_EQ(e["method"], "GET");
}

// A conditional write that other writers keep winning is tried again for as long as the
// conflict window lasts, not a fixed number of times: a counter refused 33 times (one
// more than such a count ever was) is taken on the 34th write.
TEST_F(S3StoreFake, ConflictsAreTriedAgainPastAnyCountOfTries) {
  rules(R"([
    {"method":"GET","status":404,"code":"NoSuchKey","times":100},
    {"method":"PUT","status":412,"code":"PreconditionFailed","times":33},
    {"method":"PUT","action":"reply"}
  ])");
  auto s = store();
  auto n = s->allocate_number();
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 1);
  int puts = 0;
  for (const auto& e : log()) puts += e["method"] == "PUT";
  EXPECT_EQ(puts, 34);
}

// Once the window has passed, the counter and the line objects give up with how long they
// tried, and not before.
TEST_F(S3StoreFake, ConflictsGiveUpAfterTheWindowSayingHowLong) {
  constexpr long kWindowMs = 300;
  struct Case {
    const char* name;
    std::function<vorn::Status(s3::S3IntakeStore&)> run;
    std::string failed;
  };
  const Case cases[] = {
      {"counter", [](s3::S3IntakeStore& st) -> vorn::Status {
         auto n = st.allocate_number();
         if (!n) return n.failure();
         return {};
       },
       "failed to allocate intake id after CAS retries"},
      {"audit line", [](s3::S3IntakeStore& st) { return st.append_jsonl(st.key(s3::kAuditKey), "{}"); },
       "failed to update p/audit.jsonl after CAS retries"},
  };
  for (const auto& c : cases) {
    bucket_ = fake::random_bucket();
    rules(R"([
      {"method":"GET","status":404,"code":"NoSuchKey","times":100000},
      {"method":"PUT","status":409,"code":"ConditionalRequestConflict","times":100000}
    ])");
    auto s = store("p/", kWindowMs);
    const auto start = std::chrono::steady_clock::now();
    auto r = c.run(*s);
    const auto spent = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(std::regex_match(r.error(), std::regex(c.failed + ": tried for [0-9]+\\.[0-9] s")))
        << c.name << ": " << r.error();
    EXPECT_GE(spent, std::chrono::milliseconds(kWindowMs)) << c.name;
  }
}

}  // namespace
