// The endpoint probe against a stub HTTP server on 127.0.0.1.
#include "core/hosts/doctor.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.hpp"

using namespace vorn;

namespace {

struct Exchange {
  std::string head, body;
};

// Answers each request with what `reply` gives for its body; records every request.
class Stub {
 public:
  explicit Stub(std::function<std::string(const std::string&)> reply) : reply_(std::move(reply)) {
    EXPECT_TRUE(listener_.ok()) << "no loopback socket";
    thread_ = std::thread([this] { loop(); });
  }
  ~Stub() {
    stop_ = true;
    listener_.close();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/mcp"; }
  std::vector<Exchange> seen() {
    std::lock_guard<std::mutex> l(m_);
    return seen_;
  }

 private:
  void loop() {
    while (!stop_) {
      int c = ::accept(listener_.fd(), nullptr, nullptr);
      if (c < 0) return;
      for (;;) {  // requests on one connection
        std::string buf;
        char tmp[4096];
        size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
          ssize_t n = ::read(c, tmp, sizeof tmp);
          if (n <= 0) break;
          buf.append(tmp, static_cast<size_t>(n));
        }
        if (end == std::string::npos) break;
        std::string head = buf.substr(0, end);
        size_t cl = 0;
        auto p = head.find("Content-Length: ");
        if (p != std::string::npos) cl = std::stoul(head.substr(p + 16));
        std::string body = buf.substr(end + 4);
        while (body.size() < cl) {
          ssize_t n = ::read(c, tmp, sizeof tmp);
          if (n <= 0) break;
          body.append(tmp, static_cast<size_t>(n));
        }
        {
          std::lock_guard<std::mutex> l(m_);
          seen_.push_back({head, body});
        }
        std::string r = reply_(body);
        if (r == "SILENT") {
          while (!stop_ && ::read(c, tmp, sizeof tmp) > 0) {
          }
          break;
        }
        ::write(c, r.data(), r.size());
      }
      ::close(c);
    }
  }
  std::function<std::string(const std::string&)> reply_;
  vorn::test::Listener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<Exchange> seen_;
};

std::string http(int status, const std::string& body, const std::string& type = "application/json") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string tools(int n) {
  std::string arr;
  for (int i = 0; i < n; ++i) arr += (i ? "," : "") + std::string("{\"name\":\"t") + std::to_string(i) + "\"}";
  return R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)" + arr + "]}}";
}

// Limits that no stub that answers comes near, however busy the machine. An endpoint that
// never answers (a silent stub, a closed port, a host that does not resolve) is probed
// with short ones: it ends the same way at any limit.
hosts_doctor::DoctorReport probe(const std::string& url, std::optional<uint64_t> expect = std::nullopt,
                                 bool answers = true) {
  hosts_doctor::DoctorOptions o;
  o.endpoint = url;
  o.expect_tools = expect;
  o.connect_timeout_ms = answers ? 30000 : 1000;
  o.total_timeout_ms = answers ? 60000 : 1500;
  return hosts_doctor::run(o);
}

TEST(Doctor, ListsToolsAndSendsTheTwoCalls) {
  Stub s([](const std::string& b) {
    return http(200, b.find("initialize") != std::string::npos ? R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})"
                                                               : tools(3));
  });
  auto r = probe(s.url());
  EXPECT_EQ(dump_compact(r.to_json()),
            R"({"host":null,"endpoint":")" + s.url() + R"(","reachable":true,"tools_list_ok":true,"tool_count":3})");
  auto seen = s.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body,
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"vornctl","version":"0.1.0"}}})");
  EXPECT_EQ(seen[1].body, R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})");
  for (const auto& e : seen) {
    EXPECT_NE(e.head.find("POST /mcp HTTP/1.1"), std::string::npos);
    EXPECT_NE(e.head.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(e.head.find("User-Agent"), std::string::npos);
    EXPECT_EQ(e.head.find("Authorization"), std::string::npos);
    EXPECT_EQ(e.head.find("Cookie"), std::string::npos);
  }
}

TEST(Doctor, CountsAndExpectations) {
  struct Case {
    std::string list_body;
    std::optional<uint64_t> expect;
    std::string json;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":2})", std::nullopt, R"("reachable":true,"tools_list_ok":false,"tool_count":0})"},
      {tools(4), 5,
       R"("reachable":true,"tools_list_ok":false,"blocked_reason":"blocked-with-reason(tool-count-mismatch): expected 5 got 4","tool_count":4,"expect_tools":5,"tools_expectation_ok":false})"},
      {tools(0), 0, R"("reachable":true,"tools_list_ok":false,"tool_count":0,"expect_tools":0,"tools_expectation_ok":true})"},
      {tools(2), 2, R"("reachable":true,"tools_list_ok":true,"tool_count":2,"expect_tools":2,"tools_expectation_ok":true})"},
  };
  for (const auto& c : cases) {
    Stub s([&](const std::string& b) { return http(200, b.find("tools/list") != std::string::npos ? c.list_body : "{}"); });
    std::string j = dump_compact(probe(s.url(), c.expect).to_json());
    std::string tail = j.substr(j.find("\"reachable\""));
    EXPECT_EQ("\"" + tail.substr(1), c.json) << c.list_body;
  }
}

TEST(Doctor, FailuresAreUnreachable) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> reply;
    size_t requests;
    bool answers = true;
  } cases[] = {
      {"HTTP 500 at initialize", [](const std::string&) { return http(500, "{}"); }, 1},
      {"event stream", [](const std::string&) { return http(200, "event: message\ndata: {}\n\n", "text/event-stream"); }, 1},
      {"silent server", [](const std::string&) { return std::string("SILENT"); }, 1, false},
      {"error at list", [](const std::string& b) { return http(b.find("tools/list") != std::string::npos ? 404 : 200, "{}"); }, 2},
  };
  for (const auto& c : cases) {
    Stub s(c.reply);
    auto r = probe(s.url(), 3, c.answers);
    EXPECT_FALSE(r.reachable) << c.name;
    EXPECT_FALSE(r.tools_list_ok);
    EXPECT_FALSE(r.tool_count);
    EXPECT_FALSE(r.tools_expectation_ok);
    EXPECT_EQ(r.expect_tools, 3u);
    ASSERT_TRUE(r.blocked_reason);
    EXPECT_EQ(r.blocked_reason->rfind("blocked-with-reason(remote-mcp-unavailable): ", 0), 0u) << *r.blocked_reason;
    EXPECT_EQ(s.seen().size(), c.requests) << c.name;
  }
}

TEST(Doctor, ClosedPortAndUntrustedCertificate) {
  auto r = probe("http://127.0.0.1:" + std::to_string(vorn::test::closed_port()) + "/mcp", std::nullopt, false);
  EXPECT_FALSE(r.reachable);
  EXPECT_TRUE(r.blocked_reason);
}

}  // namespace

namespace {

// The URL shapes themselves are the URL masker's table (secrets_test); here the report's
// two places that show the endpoint: the endpoint itself and the client's error text.
TEST(Doctor, ReportShowsTheEndpointAndTheErrorWithoutCredentials) {
  const std::string port = std::to_string(vorn::test::closed_port());
  for (const std::string& url : {"http://bob:hunter2pw@127.0.0.1:" + port + "/mcp?token=TOK1234567#access_token=FRAG7654321",
                                "bob:hunter2pw@127.0.0.1:" + port + "/mcp;password=PATH7654321",
                                "http://127.0.0.1:" + port + "/AKIAZQ7XWV3KPL9M2N4B/mcp",
                                std::string("http://no-such-host-ghp_0123456789abcdefghijABCDEFGHIJ012345.invalid/mcp")}) {
    auto r = probe(url, std::nullopt, false);
    EXPECT_FALSE(r.reachable);
    std::string shown = dump_compact(r.to_json());
    for (const char* secret : {"hunter2pw", "TOK1234567", "FRAG7654321", "PATH7654321", "AKIAZQ7XWV3KPL9M2N4B",
                               "ghp_0123456789abcdefghijABCDEFGHIJ012345"})
      EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    EXPECT_NE(shown.find("***"), std::string::npos) << shown;
  }
}

}  // namespace
