/*
 * Sends signed GET and PUT requests for single objects to S3 or an endpoint that speaks its
 * protocol, and sorts the answers into an object, a missing object, a lost conditional write or an
 * error. get_object and put_object both go through send, which resolves the configuration on first
 * use and repeats passing failures within one shared time limit. A refused condition comes back as
 * write_conflict, which the store takes as the sign to read again.
 */
#include "core/intake/stores/s3_client.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "core/http.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"

namespace vorn::intake_stores_s3_client {
namespace cfg = intake_stores_aws_config;
namespace sig = intake_stores_sigv4;

namespace {

long long now_unix() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

http::Method method_of(const std::string& m) {
  if (m == "PUT") return http::Method::Put;
  if (m == "POST") return http::Method::Post;
  if (m == "HEAD") return http::Method::Head;
  if (m == "DELETE") return http::Method::Delete;
  return http::Method::Get;
}

std::string strip_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Host and path of a URL without its scheme ("http://h:1/p" → "h:1", "/p").
std::pair<std::string, std::string> host_and_path(const std::string& url) {
  auto p = url.find("://");
  std::string rest = p == std::string::npos ? url : url.substr(p + 3);
  auto slash = rest.find('/');
  if (slash == std::string::npos) return {rest, "/"};
  return {rest.substr(0, slash), rest.substr(slash)};
}

// Only overload and server failures are sent again. A 412 is final here, so a refused condition
// goes straight to put_object.
bool retryable(long status) { return status == 500 || status == 502 || status == 503 || status == 504 || status == 429; }

// "dispatch failure: {the transport's reason}".
std::string dispatch_failure(const http::Failure& f) {
  std::string out = kDispatch;
  out += ": ";
  out += f.reason.empty() ? std::string("no answer") : f.reason;
  return out;
}

}  // namespace

bool dns_safe_bucket(const std::string& b) {
  if (b.size() < 3 || b.size() > 63) return false;
  // A name with a dot or a capital letter returns false and goes into the path instead of the
  // host: the service's wildcard certificate covers no extra dot.
  for (char c : b)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return b.front() != '-' && b.back() != '-';
}

std::string error_code(const std::string& body) { return cfg::xml_text(body, "Code").value_or(""); }

std::string service_error(long status, const std::string& body) {
  // The code is the service's word for what failed; only a plain token is shown, so a
  // stray answer cannot bring a key, a signature or a header into the text.
  std::string code = error_code(body);
  bool plain = !code.empty() && code.size() <= 64;
  for (char c : code) plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.');
  std::string out = kService;
  out += ": ";
  // A 403 with the code AccessDenied ends in "AccessDenied (403)"; a 502 with an HTML page has no
  // such code and ends in "HTTP 502".
  out += plain ? code + " (" + std::to_string(status) + ")" : "HTTP " + std::to_string(status);
  return out;
}

Client::Client(cfg::Env env, Settings settings) : env_(std::move(env)), settings_(settings) {}
Client::~Client() = default;

void Client::resolve() {
  if (resolved_) return;
  // Set before the work, so the chain runs once for the client's life, failed or not; send and
  // object_url can both call this freely.
  resolved_ = true;
  if (!http_) http_ = std::make_unique<http::Client>();
  // The chain's own requests (role assumption, metadata) use short limits of their own.
  cfg::Fetch fetch = [this](const std::string& m, const std::string& url, const cfg::Headers& hs,
                            const std::string& body) -> Result<cfg::Answer> {
    http::Request req;
    req.method = method_of(m);
    req.url = url;
    req.headers = hs;
    req.body = body;
    req.connect_timeout_ms = 1000;
    req.total_timeout_ms = 5000;
    auto out = http_->perform(req);
    if (auto* f = std::get_if<http::Failure>(&out)) return err(f->message);
    auto& r = std::get<http::Response>(out);
    return cfg::Answer{r.status, r.body};
  };
  auto files = cfg::load_shared_files(env_);
  config_.region = cfg::resolve_region(env_, files, fetch);
  config_.endpoint = cfg::resolve_s3_endpoint(env_, files);
  // A failure is kept and not returned, so building a URL still works; send notices the empty
  // credentials and refuses.
  auto creds = cfg::resolve_credentials(env_, files, fetch, now_unix());
  if (!creds)
    config_.credentials_error = creds.error();
  else
    config_.credentials = *creds;
}

std::string Client::object_url(const std::string& bucket, const std::string& key) {
  resolve();
  std::string path = sig::uri_encode(key, true);
  // A set endpoint gets the bucket in the path. The trailing slash goes first, as h:1/ would
  // otherwise give h:1//b/k, a different path to sign.
  if (config_.endpoint) return strip_slash(*config_.endpoint) + "/" + sig::uri_encode(bucket, false) + "/" + path;
  std::string region = config_.region.value_or("us-east-1");
  if (!dns_safe_bucket(bucket))
    return "https://s3." + region + ".amazonaws.com/" + sig::uri_encode(bucket, false) + "/" + path;
  return "https://" + bucket + ".s3." + region + ".amazonaws.com/" + path;
}

Result<Client::Raw> Client::send(const std::string& method, const std::string& bucket, const std::string& key,
                                 const std::string& body, const std::vector<std::pair<std::string, std::string>>& extra) {
  resolve();
  if (!config_.region || !config_.credentials) return err(kConstruct);
  std::string url = object_url(bucket, key);
  auto [host, path] = host_and_path(url);
  std::mt19937_64 rng(std::random_device{}());
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(1L, settings_.wait_ms));
  std::string failure;  // of the last try
  for (int attempt = 1;; ++attempt) {
    // What is left of the wait is the try's whole time, so the tries together never
    // outlast the wait; a try that could not have a millisecond is not made.
    const long left = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left < 1) return err(attempt == 1 ? std::string(kTimeout) : failure);
    sig::Request sreq;
    sreq.method = method;
    sreq.path = path;
    sreq.headers = {{"host", host}};
    for (const auto& h : extra) sreq.headers.push_back(h);
    sreq.payload_hash = hash::sha256_hex(body);
    // Signed again for each try, because the signature carries the time and the service refuses
    // one that is too old.
    sig::sign(sreq, {*config_.region, "s3", sig::amz_date(now_unix())}, *config_.credentials);
    http::Request req;
    req.method = method_of(method);
    req.url = url;
    for (const auto& h : sreq.headers)
      if (h.first != "host") req.headers.push_back(h);
    req.body = body;
    // The path must go out exactly as it was signed; a tidied dot segment would no longer match
    // the signature.
    req.path_as_is = true;
    // `left` is at least 1 here, which std::clamp needs, as its bounds must not cross.
    req.connect_timeout_ms = std::clamp(settings_.connect_timeout_ms, 1L, left);
    req.total_timeout_ms = left;
    auto out = http_->perform(req);
    if (auto* f = std::get_if<http::Failure>(&out)) {
      switch (f->kind) {
        case http::FailureKind::TimedOut: failure = kTimeout; break;
        case http::FailureKind::CouldNotLoad:
        case http::FailureKind::ConnectFailed:
        case http::FailureKind::ConnectTimedOut:
        case http::FailureKind::NoResponse: failure = dispatch_failure(*f); break;
        case http::FailureKind::BodyCut:
          // The answer had begun: a read whose object body broke off is a streaming error
          // and is not sent again; any other broken answer is unreadable.
          if (method == "GET" && f->status == 200) return err(kStreaming);
          failure = kResponse;
          break;
        default: failure = kResponse; break;
      }
    }
    // Another try only when it can start before the wait is spent, its pause included.
    const long base = settings_.backoff_base_ms << (attempt - 1);
    std::uniform_int_distribution<long> jitter(0, base);
    const auto pause = std::chrono::milliseconds(base + jitter(rng));
    const bool last = attempt >= settings_.attempts || Clock::now() + pause >= deadline;
    if (auto* r = std::get_if<http::Response>(&out)) {
      // On the last try even a retryable status is returned as an answer, so the caller builds the
      // error text from it.
      if (!retryable(r->status) || last) return Raw{r->status, r->headers, r->body};
      failure = service_error(r->status, r->body);
    }
    if (last) return err(failure);
    std::this_thread::sleep_for(pause);
  }
}

Result<ReadResult> Client::get_object(const std::string& bucket, const std::string& key) {
  auto r = send("GET", bucket, key, "", {});
  if (!r) return r.failure();
  if (r->status == 404) {
    // A missing bucket is a failure of its own, not a missing object.
    if (error_code(r->body) == "NoSuchBucket") return err(service_error(r->status, r->body));
    return ReadResult{};
  }
  if (r->status != 200) return err(service_error(r->status, r->body));
  ReadResult out;
  out.exists = true;
  // Header names have no fixed case. The value is kept as sent, quotes included, since put_object
  // sends it back in If-Match.
  for (const auto& [k, v] : r->headers)
    if (text::ascii_lower(k) == "etag") out.etag = v;
  // Text that is not UTF-8 is left out but the object still counts as existing, so callers can
  // tell it from a missing one.
  if (text::is_valid_utf8(r->body))
    out.text = std::move(r->body);
  else
    out.utf8 = false;
  return out;
}

Status Client::put_object(const std::string& bucket, const std::string& key, const std::string& body,
                          const std::optional<std::string>& if_match, bool if_none_match) {
  std::vector<std::pair<std::string, std::string>> extra;
  // If both are asked for, the create condition wins; with neither, the write replaces what is
  // there.
  if (if_none_match)
    extra.emplace_back("if-none-match", "*");
  else if (if_match)
    extra.emplace_back("if-match", *if_match);
  auto r = send("PUT", bucket, key, body, extra);
  if (!r) return r.failure();
  if (r->status == 200) return {};
  std::string code = error_code(r->body);
  if (r->status == 412 || code == "PreconditionFailed") return err(ErrorKind::write_conflict, kPrecondition);
  // The object was deleted after it was read: a lost race as well, and the caller's next read
  // finds it missing. Without If-Match a 404 stays an ordinary error.
  if (r->status == 404 && if_match && code == "NoSuchKey") return err(ErrorKind::write_conflict, kPrecondition);
  // S3 answers this when another operation on the key ran during the conditional write; a fresh
  // read and another try can settle it.
  if (r->status == 409 && code == "ConditionalRequestConflict") return err(ErrorKind::write_conflict, kConflict);
  return err(service_error(r->status, r->body));
}

}  // namespace vorn::intake_stores_s3_client
