#pragma once
// Helpers of the S3 tests: the loopback servers of scripts/test-servers, the fake's rules
// and request log, a closed port, a process that reaches no proxy and no address beyond
// the loopback servers, and the fixture of a test on the fake with a bucket of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "core/http.hpp"
#include "core/intake/stores/aws_config.hpp"
#include "core/json.hpp"
#include "support/loopback.hpp"

namespace vorn::test_s3_fake {

// A loopback port that nothing listens on.
using vorn::test::closed_port;

inline std::string closed_proxy() { return "http://127.0.0.1:" + std::to_string(closed_port()); }

// Every proxy variable of this process replaced: anything not on 127.0.0.1 goes to a
// closed port and fails at once.
inline void isolate_process() {
  for (const char* v : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "all_proxy", "no_proxy"}) ::unsetenv(v);
  ::setenv("ALL_PROXY", closed_proxy().c_str(), 1);
  ::setenv("NO_PROXY", "127.0.0.1", 1);
}

inline std::optional<std::string> server_url(const char* var) {
  const char* v = std::getenv(var);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// Why the S3 test servers are not there: what scripts/test-servers found missing
// (VORN_TEST_S3_MISSING), else that `unset` is not set.
inline std::string missing_s3_servers(const std::string& unset) {
  const char* why = std::getenv("VORN_TEST_S3_MISSING");
  if (why && *why) return std::string("the S3 test servers did not start: ") + why;
  return unset + " is not set";
}

inline bool servers_required() {
  const char* r = std::getenv("VORN_TEST_REQUIRE_SERVERS");
  return r && std::string(r) == "1";
}

inline std::string random_hex(int n) {
  std::random_device rd;
  std::mt19937_64 gen((uint64_t(rd()) << 32) ^ rd() ^ uint64_t(::getpid()));
  const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; ++i) out += hex[gen() % 16];
  return out;
}

inline std::string random_bucket() { return "vorn-t-" + random_hex(16); }

inline intake_stores_aws_config::Env env_of(std::map<std::string, std::string> m) {
  return [m](const std::string& k) -> std::optional<std::string> {
    auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

inline http::Response control(const std::string& method, const std::string& url, const std::string& body = "") {
  http::Client c;
  http::Request req;
  req.method = method == "POST" ? http::Method::Post : http::Method::Get;
  req.url = url;
  req.body = body;
  if (!body.empty()) req.headers = {{"Content-Type", "application/json"}};
  auto out = c.perform(req);
  if (auto* f = std::get_if<http::Failure>(&out)) throw std::runtime_error("fake control: " + f->message);
  return std::get<http::Response>(out);
}

// Appends rules (a JSON array text) for one bucket.
inline void add_rules(const std::string& fake, const std::string& bucket, const std::string& rules_json) {
  auto rules = parse_json(rules_json);
  if (!rules) throw std::runtime_error("bad rules: " + rules_json);
  Json request = Json::object();
  request["bucket"] = bucket;
  request["rules"] = *rules;
  auto r = control("POST", fake + "/_fake/rules", dump_compact(request));
  if (r.status != 200) throw std::runtime_error("rules refused");
}

// The requests the fake got for one bucket: method, path (as sent), key (decoded),
// headers (names lower-cased), size of the body.
inline Json request_log(const std::string& fake, const std::string& bucket) {
  auto r = control("GET", fake + "/_fake/log?bucket=" + bucket);
  auto j = parse_json(r.body);
  if (!j) throw std::runtime_error("bad log");
  return *j;
}

// A test on the loopback fake (VORN_TEST_FAKE_AWS) with a bucket of its own, the process
// isolated first; skipped when the fake is not there (failed instead when scripts/test
// demands the servers).
class FakeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    isolate_process();
    auto url = server_url("VORN_TEST_FAKE_AWS");
    if (!url) {
      if (servers_required()) FAIL() << missing_s3_servers("VORN_TEST_FAKE_AWS");
      GTEST_SKIP() << missing_s3_servers("VORN_TEST_FAKE_AWS");
    }
    fake_ = *url;
    bucket_ = random_bucket();
  }
  // Appends rules (a JSON array text) for the test's bucket.
  void rules(const std::string& rules_json) const { add_rules(fake_, bucket_, rules_json); }
  // The requests the fake got for the test's bucket.
  Json log() const { return request_log(fake_, bucket_); }

  std::string fake_, bucket_;
};

}  // namespace vorn::test_s3_fake
