#pragma once
// A run of the host commands in a home and a working folder of their own: none of the
// variables that choose a host's files, the server, its token, the package or a proxy is
// taken from the test's own environment.
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace vorn::e2e {

inline const std::vector<std::string>& host_variables() {
  static const std::vector<std::string> names = {
      "VORN_MCP_URL", "VORN_MCP_TOKEN", "VORNCTL_CLAUDE_MOCK", "VORN_PACKAGE_ROOT", "VORNCTL_CONFIG_ROOT",
      "CODEX_HOME",   "XDG_CONFIG_HOME", "http_proxy",         "https_proxy",       "HTTP_PROXY",
      "HTTPS_PROXY",  "ALL_PROXY",       "all_proxy"};
  return names;
}

struct HostEnv {
  TempDir home, cwd;
  // Run in `cwd` with HOME at `home`; what a test sets in `env` afterwards stands.
  RunOptions opts() const {
    RunOptions o;
    o.cwd = cwd.path();
    o.env = {{"HOME", home.path().string()}};
    o.unset_env = host_variables();
    return o;
  }
};

}  // namespace vorn::e2e
