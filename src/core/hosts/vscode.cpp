/*
 * Finds the mcp.json that holds the servers of VS Code and supplies the key and entry shape for
 * it. The path is chosen by scope first, then by the configuration root, and last by the
 * platform's user profile directory.
 */
#include "core/hosts/vscode.hpp"

namespace vorn::hosts_vscode {

using namespace hosts_adapters;
using namespace hosts_types;

bool VscodeAdapter::supports_project_scope() const { return true; }
const char* VscodeAdapter::servers_key() const { return "servers"; }

Result<fs::path> user_profile_dir() {
#ifdef __APPLE__
  auto home = home_dir();
  if (!home) return home.failure();
  return *home / "Library" / "Application Support" / "Code" / "User";
#else
  // XDG_CONFIG_HOME counts only when it is an absolute path, as the base-directory rules say.
  if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg) / "Code" / "User";
  auto home = home_dir();
  if (!home) return home.failure();
  return *home / ".config" / "Code" / "User";
#endif
}

Result<fs::path> VscodeAdapter::resolve_path(const SetupOptions& o) const {
  // With config_root /r and no project root, project scope gives /r/.vscode/mcp.json, while global
  // scope gives /r/mcp.json.
  if (o.scope == ConfigScope::Project) {
    auto base = project_base(o);
    if (!base) return base.failure();
    return *base / ".vscode" / "mcp.json";
  }
  // The root stands in for the whole profile directory, so no Code/User part is added and the home
  // directory is not looked up.
  if (o.config_root) return *o.config_root / "mcp.json";
  auto profile = user_profile_dir();
  if (!profile) return profile.failure();
  return *profile / "mcp.json";
}

Result<Json> VscodeAdapter::build_vorn_entry(const SetupOptions& o) const {
  return build_json_entry(o, JsonEntryShape{"http", "url", true, false});
}

}  // namespace vorn::hosts_vscode
