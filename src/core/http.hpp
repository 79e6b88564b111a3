#pragma once
// The one HTTP client of the program, over libcurl loaded with dlopen on first use (no
// link-time dependency, so commands that never speak HTTP do not pay for loading it).
// Certificate checks are always on; no redirect is followed; only http and https.
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::http {

enum class Method { Get, Put, Post, Head, Delete };

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  Method method = Method::Get;
  std::string url;
  Headers headers;  // sent as given
  std::string body;
  long connect_timeout_ms = 5000;
  long total_timeout_ms = 15000;  // 0: no limit on the whole exchange
  // When set, the exchange fails as timed out once nothing has arrived (or left) for this
  // many seconds.
  long silent_timeout_s = 0;
  bool path_as_is = false;  // send the path without resolving "." and ".." segments
};

struct Response {
  long status = 0;
  Headers headers;  // of the final response, names as received
  std::string body;
};

// ConnectFailed: no connection; ConnectTimedOut: no connection within the connect time
// limit; TimedOut: connected, but the exchange ran out of time; NoResponse: the
// connection broke (or closed) before any answer arrived; BadResponse: what arrived was
// not an HTTP answer; BodyCut: the answer's head arrived (`status` is set) but its body
// broke off.
enum class FailureKind { CouldNotLoad, ConnectFailed, ConnectTimedOut, TimedOut, NoResponse, BadResponse, BodyCut, Other };

struct Failure {
  FailureKind kind = FailureKind::Other;
  std::string message;  // the library's message
  long status = 0;      // the answer's status when its head had arrived
  // What the transport met, in a few words and without the address: "connection
  // refused", "name not resolved", "connection timed out", "connection reset"…
  std::string reason;
};

using Outcome = std::variant<Response, Failure>;

// One client handle, kept alive across the requests of a command (connections are
// reused). Not thread-safe: one client per thread.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Outcome perform(const Request& req);

 private:
  void* handle_ = nullptr;
};

}  // namespace vorn::http
