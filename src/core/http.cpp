/*
 * Runs one blocking HTTP exchange per call through function pointers taken from libcurl at run
 * time. The first perform loads the library through curl(), makes the client's handle and then
 * sets every option anew; callbacks collect headers and body into the Response while the transfer
 * runs. A transfer that fails goes through classify, which turns the library's code, its text and
 * the system's errno into a Failure. An HTTP error status such as 500 is still a Response, since
 * only the exchange itself can fail here.
 */
#include "core/http.hpp"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

namespace vorn::http {

namespace {

// The entry points of libcurl this client uses, resolved once.
struct Curl {
  // The pointers below may be called only when this is true; otherwise error says why, and some of
  // them may be null.
  bool ok = false;
  std::string error;
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_reset)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Looks up one symbol and stores it with the type of fn, so each field's declared signature must
// match the library's. On a miss fn stays as it was and error names the symbol.
template <typename F>
bool bind_symbol(void* lib, const char* name, F& fn, std::string& error) {
  void* p = ::dlsym(lib, name);
  if (!p) {
    error = "libcurl lacks ";
    error += name;
    return false;
  }
  fn = reinterpret_cast<F>(p);
  return true;
}

const Curl& curl() {
  // The static is initialised once even when threads race for it. A failed load is kept too, so
  // later calls report the same error without trying again.
  static Curl c = [] {
    Curl c{};
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      // dlerror clears its message when read, so it is called once and the result kept.
      const char* e = ::dlerror();
      c.error = std::string("cannot load libcurl: ") + (e ? e : "unknown error");
      return c;
    }
    // The chain stops at the first missing symbol, so error names that one. The library is never
    // closed, because the pointers must stay valid for the rest of the process.
    bool ok = bind_symbol(lib, "curl_global_init", c.global_init, c.error) && bind_symbol(lib, "curl_easy_init", c.easy_init, c.error) &&
              bind_symbol(lib, "curl_easy_setopt", c.easy_setopt, c.error) &&
              bind_symbol(lib, "curl_easy_perform", c.easy_perform, c.error) &&
              bind_symbol(lib, "curl_easy_getinfo", c.easy_getinfo, c.error) &&
              bind_symbol(lib, "curl_easy_reset", c.easy_reset, c.error) &&
              bind_symbol(lib, "curl_easy_cleanup", c.easy_cleanup, c.error) &&
              bind_symbol(lib, "curl_easy_strerror", c.easy_strerror, c.error) &&
              bind_symbol(lib, "curl_slist_append", c.slist_append, c.error) &&
              bind_symbol(lib, "curl_slist_free_all", c.slist_free_all, c.error);
    if (ok && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      c.error = "libcurl initialisation failed";
      ok = false;
    }
    c.ok = ok;
    return c;
  }();
  return c;
}

// Returning any count other than the one received would make libcurl abort the transfer as a write
// error.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Called once per header line, including the status line and the blank line that ends the head;
// the blank one has no colon and is dropped. Splitting at the first colon keeps later ones in the
// value: "Date: 10:30" gives "Date" and "10:30".
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();  // a new response begins (after an interim one)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

// The read position of a PUT body. It points at the request's string without copying it, so the
// request must outlive the transfer.
struct Upload {
  const std::string* body;
  size_t sent = 0;
};

// Hands out the next piece of the body, at most the room offered. With 20 bytes to send and room
// for 16, the calls return 16, then 4, and any further one 0, which libcurl takes as the end.
size_t on_read(char* buffer, size_t size, size_t n, void* user) {
  auto* u = static_cast<Upload*>(user);
  size_t room = size * n;
  size_t left = u->body->size() - u->sent;
  size_t take = left < room ? left : room;
  std::memcpy(buffer, u->body->data() + u->sent, take);
  u->sent += take;
  return take;
}

// The failure's kind and the transport's reason. `message` is the library's own text: a
// time-out tells by it which stage ran out of time ("Resolving timed out …", "Connection
// timed out …", else the exchange's "Operation timed out …").
Failure classify(const Curl& c, CURLcode rc, const std::string& message, long os_errno, bool head_arrived) {
  Failure f;
  f.message = message;
  auto connect_reason = [&]() -> std::string {
    switch (os_errno) {
      case ECONNREFUSED: return "connection refused";
      case ETIMEDOUT: return "connection timed out";
      case ENETUNREACH: return "network unreachable";
      case EHOSTUNREACH: return "host unreachable";
      default: return "could not connect";
    }
  };
  auto broke_reason = [&]() -> std::string {
    if (os_errno == ECONNRESET) return "connection reset";
    if (os_errno == EPIPE) return "connection closed";
    return "connection broke";
  };
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY: f.kind = FailureKind::ConnectFailed; f.reason = "proxy name not resolved"; break;
    case CURLE_COULDNT_RESOLVE_HOST: f.kind = FailureKind::ConnectFailed; f.reason = "name not resolved"; break;
    case CURLE_COULDNT_CONNECT: f.kind = FailureKind::ConnectFailed; f.reason = connect_reason(); break;
    case CURLE_OPERATION_TIMEDOUT:
      if (message.rfind("Resolving timed out", 0) == 0) {
        f.kind = FailureKind::ConnectTimedOut;
        f.reason = "name resolution timed out";
      } else if (message.rfind("Connection timed out", 0) == 0) {
        f.kind = FailureKind::ConnectTimedOut;
        f.reason = "connection timed out";
      } else {
        // This also takes the silent_timeout_s case, which libcurl reports with the same code but
        // with a text of its own.
        f.kind = FailureKind::TimedOut;
        f.reason = "timed out";
      }
      break;
    case CURLE_GOT_NOTHING: f.kind = FailureKind::NoResponse; f.reason = "connection closed without an answer"; break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      // The same break means two things: with a status already received the answer was cut short,
      // without one nothing usable came back.
      f.kind = head_arrived ? FailureKind::BodyCut : FailureKind::NoResponse;
      f.reason = broke_reason();
      break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING: f.kind = FailureKind::BadResponse; f.reason = c.easy_strerror(rc); break;
    default: f.kind = FailureKind::Other; f.reason = c.easy_strerror(rc); break;
  }
  return f;
}

}  // namespace

Client::Client() = default;

Client::~Client() {
  // A handle exists only if the library was loaded, so the pointer called here is bound.
  if (handle_) curl().easy_cleanup(static_cast<CURL*>(handle_));
}

Outcome Client::perform(const Request& req) {
  const Curl& c = curl();
  if (!c.ok) return Failure{FailureKind::CouldNotLoad, c.error, 0, c.error};
  // The handle is made on first use and kept for later requests. If this fails it stays null, and
  // the next call tries again.
  if (!handle_) handle_ = c.easy_init();
  if (!handle_) return Failure{FailureKind::Other, "curl_easy_init failed", 0, "curl_easy_init failed"};
  CURL* h = static_cast<CURL*>(handle_);
  c.easy_reset(h);  // options are per request; the connection cache stays

  Response resp;
  // Starts empty, so that after a failure an empty buffer shows the library wrote no text and the
  // general one for the code is used instead.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* hdrs = nullptr;
  // libcurl copies the string into the list, so the temporary may die at the end of the statement.
  for (const auto& [k, v] : req.headers) hdrs = c.slist_append(hdrs, (k + ": " + v).c_str());
  // A body is sent at once, without waiting for an interim "100 Continue".
  hdrs = c.slist_append(hdrs, "Expect:");

  c.easy_setopt(h, CURLOPT_URL, req.url.c_str());
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the host asked for; the peer check alone would
  // accept a valid certificate issued to another host.
  c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, req.connect_timeout_ms);
  c.easy_setopt(h, CURLOPT_TIMEOUT_MS, req.total_timeout_ms);
  // Fewer than 1 byte per second over this many seconds ends the transfer. At 0 the options stay
  // unset, and only the limits above apply.
  if (req.silent_timeout_s > 0) {
    c.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    c.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, req.silent_timeout_s);
  }
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  c.easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &resp.body);
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  c.easy_setopt(h, CURLOPT_HEADERDATA, &resp.headers);
  if (req.path_as_is) c.easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  switch (req.method) {
    case Method::Get: c.easy_setopt(h, CURLOPT_HTTPGET, 1L); break;
    case Method::Head: c.easy_setopt(h, CURLOPT_NOBODY, 1L); break;
    case Method::Post:
      c.easy_setopt(h, CURLOPT_POST, 1L);
      break;
    case Method::Put: break;  // an upload, below
    // Only the verb is replaced, so a body set below, which makes libcurl prepare a POST, still
    // goes out as DELETE.
    case Method::Delete: c.easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
  }
  // A PUT is an upload of the body as it is: no form content type is added.
  Upload upload{&req.body};
  if (req.method == Method::Put) {
    c.easy_setopt(h, CURLOPT_UPLOAD, 1L);
    c.easy_setopt(h, CURLOPT_READFUNCTION, &on_read);
    c.easy_setopt(h, CURLOPT_READDATA, &upload);
    c.easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else if (req.method == Method::Post || (req.method == Method::Delete && !req.body.empty())) {
    // The explicit size lets the body hold zero bytes and makes an empty POST send a length of 0.
    // The data is not copied, so req.body must stay unchanged until the transfer ends.
    c.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    c.easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
  }

  CURLcode rc = c.easy_perform(h);
  c.slist_free_all(hdrs);
  // The handle outlives this call, but errbuf is on the stack and the header list was just freed,
  // so both pointers are taken out of it.
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  c.easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  // Read before the result is checked, since a failure reports it too; it stays 0 when no status
  // was received, which is how classify learns whether a head arrived.
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
  if (rc != CURLE_OK) {
    long os_errno = 0;
    c.easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    Failure f = classify(c, rc, errbuf[0] ? errbuf : c.easy_strerror(rc), os_errno, resp.status != 0);
    f.status = resp.status;
    return f;
  }
  return resp;
}

}  // namespace vorn::http
