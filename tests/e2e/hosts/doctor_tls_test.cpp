// `doctor` against an HTTPS endpoint on 127.0.0.1 whose certificate nothing vouches for:
// the probe must refuse it. The certificate is made for this run, and the server is
// `openssl s_server`, whose log shows why the handshake ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/slurp.hpp"
#include "support/timing.hpp"

using vorn::test::slurp;
namespace fs = std::filesystem;
using vorn::e2e::RunOptions;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;

namespace {

// Starts `argv` with standard input from /dev/null and both outputs into `log`.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
  vorn::e2e::SpawnOptions o;
  o.program = argv.front();
  o.out = o.err = log;
  return vorn::e2e::spawn(std::vector<std::string>(argv.begin() + 1, argv.end()), o);
}

// Stops the process it holds when the test ends, however it ends.
struct Stopper {
  pid_t pid;
  ~Stopper() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

int run_to_end(const std::vector<std::string>& argv, const fs::path& log) {
  pid_t pid = spawn(argv, log);
  if (pid < 0) return -1;
  std::string what;
  for (const auto& a : argv) what += (what.empty() ? "" : " ") + a;
  int st = vorn::e2e::wait_with_deadline(pid, what);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(DoctorProbe, SelfSignedHttpsServerIsRefused) {
  TempDir d;
  const fs::path key = d.path() / "key.pem", cert = d.path() / "cert.pem", log = d.path() / "server.log";
  // A throw-away certificate that names 127.0.0.1, so only its issuer is wrong.
  int made = run_to_end({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1",
                         "-keyout", key.string(), "-out", cert.string()},
                        d.path() / "req.log");
  if (made < 0 || !fs::exists(cert)) GTEST_SKIP() << "openssl not available: " << slurp(d.path() / "req.log");

  pid_t server = spawn({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert.string(), "-key",
                        key.string(), "-www"},
                       log);
  ASSERT_GT(server, 0);
  Stopper stop{server};
  std::string port;
  vorn::test::eventually(
      [&] {
        std::string text = slurp(log);
        const std::string mark = "ACCEPT 127.0.0.1:";
        auto at = text.find(mark);
        auto eol = at == std::string::npos ? at : text.find('\n', at);
        if (eol != std::string::npos) port = text.substr(at + mark.size(), eol - at - mark.size());
        return !port.empty();
      },
      std::chrono::seconds(30));
  ASSERT_FALSE(port.empty()) << slurp(log);

  TempDir home, cwd;
  RunOptions o;
  o.cwd = cwd.path();
  o.env = {{"HOME", home.path().string()}};
  o.unset_env = {"VORN_MCP_URL", "VORN_MCP_TOKEN", "VORNCTL_CONFIG_ROOT", "http_proxy", "https_proxy",
                 "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "CURL_CA_BUNDLE", "SSL_CERT_FILE",
                 "SSL_CERT_DIR"};
  const std::string url = "https://127.0.0.1:" + port + "/mcp";
  auto r = run_vorn({"doctor", "--endpoint", url, "--json"}, o);

  ASSERT_EQ(r.status, 0) << r.err;
  auto j = vorn::parse_json(r.out);
  ASSERT_TRUE(j.has_value()) << r.out;
  EXPECT_EQ((*j)["endpoint"], url);
  EXPECT_EQ((*j)["reachable"], false);
  EXPECT_EQ((*j)["tools_list_ok"], false);
  EXPECT_FALSE(j->contains("tool_count"));
  const std::string reason = (*j)["blocked_reason"].get<std::string>();
  EXPECT_EQ(reason.rfind("blocked-with-reason(remote-mcp-unavailable): ", 0), 0u) << reason;
  EXPECT_NE(reason.find("certificate"), std::string::npos) << reason;
  // The client got as far as the certificate and turned it down: the server saw the
  // "unknown CA" alert, not a closed connection or a finished handshake.
  // The server may log it a moment after the client has gone.
  bool alerted = vorn::test::eventually(
      [&] { return slurp(log).find("alert unknown ca") != std::string::npos; }, std::chrono::seconds(30));
  EXPECT_TRUE(alerted) << slurp(log);
}

}  // namespace
