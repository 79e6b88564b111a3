#pragma once
// Request signing for S3: signature version 4 with the "AWS4-HMAC-SHA256" algorithm.
// The signer is pure: it takes the request as it will be sent and answers the headers
// to add (authorization, date, payload hash, session token), so it is tested against
// fixed vectors without a network.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::intake_stores_sigv4 {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty for long-term keys
};

struct Request {
  std::string method;  // "GET", "PUT", …
  // The path as sent on the wire, already percent-encoded (see uri_encode); "/" for the root.
  std::string path;
  // Query parameters, unencoded; an empty value is written as "name=".
  std::vector<std::pair<std::string, std::string>> query;
  // Headers to sign (host included), names in any case.
  std::vector<std::pair<std::string, std::string>> headers;
  // Hex SHA-256 of the body, or "UNSIGNED-PAYLOAD".
  std::string payload_hash;
};

struct Scope {
  std::string region;
  std::string service;   // "s3", "sts", …
  std::string amz_date;  // YYYYMMDDTHHMMSSZ
};

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - _ . ~); with
// keep_slash, "/" stays as it is (object keys in paths).
std::string uri_encode(std::string_view s, bool keep_slash);
// The canonical request, the string to sign and the signature: exposed for tests.
std::string canonical_request(const Request& req);
std::string string_to_sign(const Request& req, const Scope& scope);
std::string signature(const Request& req, const Scope& scope, const Credentials& creds);
// The value of the Authorization header.
std::string authorization(const Request& req, const Scope& scope, const Credentials& creds);
// HMAC-SHA-256 (raw bytes).
std::string hmac_sha256(std::string_view key, std::string_view data);
// The amz date of a Unix time in seconds.
std::string amz_date(long long unix_seconds);

// Adds x-amz-date, x-amz-content-sha256 (when absent), x-amz-security-token (session
// credentials) and Authorization to the request's headers.
void sign(Request& req, const Scope& scope, const Credentials& creds);

}  // namespace vorn::intake_stores_sigv4
