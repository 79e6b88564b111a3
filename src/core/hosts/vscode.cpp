#include "core/hosts/vscode.hpp"

namespace vorn::hosts_vscode {

using namespace hosts_adapters;
using namespace hosts_types;

bool VscodeAdapter::supports_project_scope() const { return true; }
const char* VscodeAdapter::servers_key() const { return "servers"; }

fs::path user_profile_dir() {
#ifdef __APPLE__
  return home_dir() / "Library" / "Application Support" / "Code" / "User";
#else
  // XDG_CONFIG_HOME counts only when it is an absolute path, as the base-directory rules say.
  auto xdg = env_text("XDG_CONFIG_HOME");
  fs::path config = xdg && fs::path(*xdg).is_absolute() ? fs::path(*xdg) : home_dir() / ".config";
  return config / "Code" / "User";
#endif
}

Or<fs::path> VscodeAdapter::resolve_path(const SetupOptions& o) const {
  if (o.scope == ConfigScope::Project) return project_base(o) / ".vscode" / "mcp.json";
  if (o.config_root) return *o.config_root / "mcp.json";
  return user_profile_dir() / "mcp.json";
}

Or<Json> VscodeAdapter::build_vorn_entry(const SetupOptions& o) const {
  return build_json_entry(o, JsonEntryShape{"http", "url", true, false});
}

}  // namespace vorn::hosts_vscode
