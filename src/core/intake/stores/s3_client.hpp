#pragma once
// A small S3 client: whole-object reads and writes with conditional headers, signed with
// signature version 4, over the shared HTTP layer. Region, endpoint and credentials come
// from the standard chain (aws_config) on first use; every failure is one of a few fixed
// texts, followed where it helps by what failed: the service's error code and HTTP status
// ("service error: NoSuchBucket (404)") or the transport's reason ("dispatch failure:
// connection refused"), never a key, request id, signature or header.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/http.hpp"
#include "core/intake/stores/aws_config.hpp"
#include "core/intake/stores/sigv4.hpp"
#include "core/result.hpp"

namespace vorn::intake_stores_s3_client {

// The failure texts (kDispatch and kService stand first, their detail after ": ").
inline constexpr const char* kConstruct = "failed to construct request";
inline constexpr const char* kTimeout = "request has timed out";
inline constexpr const char* kDispatch = "dispatch failure";
inline constexpr const char* kResponse = "response error";
inline constexpr const char* kService = "service error";
inline constexpr const char* kStreaming = "streaming error";
// Texts of a refused conditional write (kind write_conflict): the first also names the
// service's error code.
inline constexpr const char* kPrecondition = "service error: PreconditionFailed";
inline constexpr const char* kConflict = "service error: ConditionalRequestConflict";

struct Settings {
  // Limits of a request and of its retries; fields so that tests can shorten them. A
  // request is tried up to `attempts` times (again after a failed connection, a broken
  // answer, 429 or a 5xx), and its tries and the pauses between them share one wait of
  // wait_ms: each try may take what is left of it and no more (its connection at most
  // connect_timeout_ms of that), and no try starts once it is spent. A request still
  // unanswered when the wait runs out fails with kTimeout.
  long connect_timeout_ms = 3000;
  long wait_ms = 30000;
  int attempts = 3;
  long backoff_base_ms = 50;
  // How long a conditional write that other writers keep winning is tried again (read,
  // write, pause), as long as the store waits for an answer that does not come.
  long conflict_window_ms = wait_ms;
};

struct Resolved {
  std::optional<std::string> region;
  std::optional<std::string> endpoint;  // an override; nullopt: the service's own
  std::optional<intake_stores_sigv4::Credentials> credentials;
  std::string credentials_error;  // a selected source that failed
};

struct ReadResult {
  bool exists = false;              // false: the service answered that the key does not exist
  std::string text;                 // empty when missing or not UTF-8
  std::optional<std::string> etag;  // as the answer carries it; none when missing or not sent
  bool utf8 = true;                 // false: the body was not UTF-8 (text is empty)
};

class Client {
 public:
  explicit Client(intake_stores_aws_config::Env env, Settings settings = {});
  ~Client();

  Result<ReadResult> get_object(const std::string& bucket, const std::string& key);
  // A whole-object write. if_match: the ETag the object must still have; if_none_match:
  // the object must not exist yet. No content type or other metadata is sent. A refused
  // condition answers kPrecondition (412, or 404 to an If-Match: the object is gone) or
  // kConflict (409 ConditionalRequestConflict: another conditional write was under way).
  Status put_object(const std::string& bucket, const std::string& key, const std::string& body,
                    const std::optional<std::string>& if_match = std::nullopt, bool if_none_match = false);

  const Settings& settings() const { return settings_; }

  // The URL of an object (path-style with an endpoint override or a bucket name that is
  // not DNS-safe): exposed for tests.
  std::string object_url(const std::string& bucket, const std::string& key);

 private:
  struct Raw {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  Result<Raw> send(const std::string& method, const std::string& bucket, const std::string& key, const std::string& body,
                   const std::vector<std::pair<std::string, std::string>>& extra);
  void resolve();

  intake_stores_aws_config::Env env_;
  Settings settings_;
  bool resolved_ = false;
  Resolved config_;
  std::unique_ptr<http::Client> http_;
};

// Whether a bucket name can stand in a host name.
bool dns_safe_bucket(const std::string& bucket);
// The <Code> of an S3 error answer.
std::string error_code(const std::string& body);
// "service error: {Code} ({status})" of an error answer; "service error: HTTP {status}"
// when it carries no plain code.
std::string service_error(long status, const std::string& body);

}  // namespace vorn::intake_stores_s3_client
