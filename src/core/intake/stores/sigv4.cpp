/*
 * Computes the signature version 4 headers of a request and appends them to it. sign() adds the
 * date, payload hash and session token first and the Authorization value last, because that value
 * covers the headers already present. It comes from a chain: the canonical request is hashed into
 * the string to sign, which is signed with a key derived from the secret, day, region and service.
 * No state is kept between calls, and the request sent must still match what was signed.
 */
#include "core/intake/stores/sigv4.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/hash.hpp"

namespace vorn::intake_stores_sigv4 {
namespace {

std::string to_hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Header values are trimmed and every run of blanks inside collapses to one.
std::string canonical_value(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    // A run of blanks is only remembered, then written as one space before the next other
    // character, so blanks at either end vanish: "  a \t b " becomes "a b".
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// Gives the headers under lowercase names, sorted by name. A name that occurs twice, in whatever
// case, becomes one entry with its values joined by "," in request order. The header lines and the
// list of signed names are both built from this result, which keeps them in step.
std::vector<std::pair<std::string, std::string>> sorted_headers(const Request& req) {
  std::vector<std::pair<std::string, std::string>> hs;
  for (const auto& [k, v] : req.headers) {
    std::string name = lower(k);
    std::string value = canonical_value(v);
    auto it = std::find_if(hs.begin(), hs.end(), [&](const auto& p) { return p.first == name; });
    if (it != hs.end())
      it->second += "," + value;
    else
      hs.emplace_back(std::move(name), std::move(value));
  }
  std::sort(hs.begin(), hs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return hs;
}

std::string signed_header_names(const Request& req) {
  std::string out;
  for (const auto& [k, v] : sorted_headers(req)) {
    if (!out.empty()) out.push_back(';');
    out += k;
  }
  return out;
}

std::string credential_scope(const Scope& scope) {
  // The first eight characters of amz_date are the day: 20260615T101500Z gives 20260615.
  return scope.amz_date.substr(0, 8) + "/" + scope.region + "/" + scope.service + "/aws4_request";
}

}  // namespace

std::string uri_encode(std::string_view s, bool keep_slash) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The byte is unsigned so that the shift below gives an index from 0 to 15 for bytes from 0x80
  // up too: 0xC3 becomes "%C3".
  for (unsigned char c : s) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &len);
  // The digest is raw and may contain zero bytes, so the string is built from its length.
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string amz_date(long long unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string canonical_request(const Request& req) {
  std::vector<std::pair<std::string, std::string>> q;
  // Names and values are encoded before the sort, since the order must be that of the encoded
  // bytes; equal names are then ordered by value.
  for (const auto& [k, v] : req.query) q.emplace_back(uri_encode(k, false), uri_encode(v, false));
  std::sort(q.begin(), q.end());
  std::string query;
  for (const auto& [k, v] : q) {
    if (!query.empty()) query.push_back('&');
    query += k + "=" + v;
  }
  std::string headers;
  for (const auto& [k, v] : sorted_headers(req)) headers += k + ":" + v + "\n";
  // Each header line already ends in a newline, so the extra one leaves the empty line before the
  // list of names. The path goes in as it stands: encoding it again would turn "%20" into "%2520".
  return req.method + "\n" + (req.path.empty() ? "/" : req.path) + "\n" + query + "\n" + headers + "\n" +
         signed_header_names(req) + "\n" + req.payload_hash;
}

std::string string_to_sign(const Request& req, const Scope& scope) {
  return "AWS4-HMAC-SHA256\n" + scope.amz_date + "\n" + credential_scope(scope) + "\n" +
         hash::sha256_hex(canonical_request(req));
}

std::string signature(const Request& req, const Scope& scope, const Credentials& creds) {
  // Each raw digest is the key of the next step. The day must equal the one in credential_scope(),
  // so both cut it from the same amz_date.
  std::string k = hmac_sha256("AWS4" + creds.secret_access_key, scope.amz_date.substr(0, 8));
  k = hmac_sha256(k, scope.region);
  k = hmac_sha256(k, scope.service);
  k = hmac_sha256(k, "aws4_request");
  std::string sig = hmac_sha256(k, string_to_sign(req, scope));
  return to_hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
}

std::string authorization(const Request& req, const Scope& scope, const Credentials& creds) {
  return "AWS4-HMAC-SHA256 Credential=" + creds.access_key_id + "/" + credential_scope(scope) +
         ", SignedHeaders=" + signed_header_names(req) + ", Signature=" + signature(req, scope, creds);
}

void sign(Request& req, const Scope& scope, const Credentials& creds) {
  auto has = [&](std::string_view name) {
    return std::any_of(req.headers.begin(), req.headers.end(), [&](const auto& p) { return lower(p.first) == name; });
  };
  // Appended without a look for an earlier one: a request that already had this header would be
  // signed with both dates joined by a comma.
  req.headers.emplace_back("x-amz-date", scope.amz_date);
  if (!has("x-amz-content-sha256") && scope.service == "s3")
    req.headers.emplace_back("x-amz-content-sha256", req.payload_hash);
  if (!creds.session_token.empty()) req.headers.emplace_back("x-amz-security-token", creds.session_token);
  // The value is computed before the header is appended, so Authorization is not part of what it
  // signs.
  req.headers.emplace_back("Authorization", authorization(req, scope, creds));
}

}  // namespace vorn::intake_stores_sigv4
