#include "core/hosts/vscode.hpp"

namespace vorn::hosts_vscode {

bool VscodeAdapter::supports_project_scope() const { return true; }
const char* VscodeAdapter::servers_key() const { return "servers"; }

Or<fs::path> VscodeAdapter::resolve_path(const SetupOptions& o) const {
  if (o.scope == ConfigScope::Project) return (o.project_root ? *o.project_root : config_base(o)) / ".vscode" / "mcp.json";
  return config_base(o) / "mcp.json";
}

Or<Json> VscodeAdapter::build_vorn_entry(const SetupOptions& o) const {
  Json e = Json::object();
  if (o.transport == Transport::Http) {
    e["type"] = "http";
    e["url"] = o.url;
    e["x-vorn-managed"] = true;
    if (o.auth == AuthMode::TokenEnv) {
      e["headers"] = Json::object();
      e["headers"]["Authorization"] = "Bearer ${env:" + o.token_env + "}";
    }
  } else {
    e["type"] = "stdio";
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

}  // namespace vorn::hosts_vscode
