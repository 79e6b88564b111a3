#include "core/hosts/windsurf.hpp"

namespace vorn::hosts_windsurf {

using namespace hosts_adapters;
using namespace hosts_types;

bool WindsurfAdapter::supports_project_scope() const { return false; }
const char* WindsurfAdapter::servers_key() const { return "mcpServers"; }

// Windsurf reads one global file under the home directory, whatever the roots say.
Result<fs::path> WindsurfAdapter::resolve_path(const SetupOptions&) const {
  auto home = home_dir();
  if (!home) return home.failure();
  return *home / ".codeium" / "windsurf" / "mcp_config.json";
}

Result<Json> WindsurfAdapter::build_vorn_entry(const SetupOptions& o) const {
  return build_json_entry(o, JsonEntryShape{nullptr, "serverUrl", false, false});
}

}  // namespace vorn::hosts_windsurf
