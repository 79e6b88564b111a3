#include "core/hosts/windsurf.hpp"

namespace vorn::hosts_windsurf {

bool WindsurfAdapter::supports_project_scope() const { return false; }
const char* WindsurfAdapter::servers_key() const { return "mcpServers"; }

// Windsurf reads one global file under the home directory, whatever the roots say.
Or<fs::path> WindsurfAdapter::resolve_path(const SetupOptions&) const {
  return home_dir() / ".codeium" / "windsurf" / "mcp_config.json";
}

Or<Json> WindsurfAdapter::build_vorn_entry(const SetupOptions& o) const {
  Json e = Json::object();
  if (o.transport == Transport::Http) {
    e["serverUrl"] = o.url;
    e["x-vorn-managed"] = true;
    if (o.auth == AuthMode::TokenEnv) {
      e["headers"] = Json::object();
      e["headers"]["Authorization"] = "Bearer ${env:" + o.token_env + "}";
    }
  } else {
    e["command"] = "vorn-mcp";
    e["args"] = Json::array({"--stdio"});
    e["x-vorn-managed"] = true;
    if (o.auth == AuthMode::TokenEnv) {
      e["env"] = Json::object();
      e["env"][o.token_env] = "${env:" + o.token_env + "}";
    }
  }
  return e;
}

}  // namespace vorn::hosts_windsurf
