#include "core/hosts/cursor.hpp"

namespace vorn::hosts_cursor {

bool CursorAdapter::supports_project_scope() const { return true; }
const char* CursorAdapter::servers_key() const { return "mcpServers"; }

Or<fs::path> CursorAdapter::resolve_path(const SetupOptions& o) const {
  fs::path base = config_base(o);
  if (o.scope == ConfigScope::Project && o.project_root) base = *o.project_root;
  return base / ".cursor" / "mcp.json";
}

Or<Json> CursorAdapter::build_vorn_entry(const SetupOptions& o) const {
  Json e = Json::object();
  if (o.transport == Transport::Http) {
    e["url"] = o.url;
    e["x-vorn-managed"] = true;
    if (o.auth == AuthMode::OAuth) {
      e["auth"] = Json::object();
      e["auth"]["CLIENT_ID"] = "${env:VORN_MCP_OAUTH_CLIENT_ID}";
      e["auth"]["scopes"] = Json::array({"mcp:tools"});
    } else if (o.auth == AuthMode::TokenEnv) {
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

}  // namespace vorn::hosts_cursor
