/*
 * Puts the host's entry in .cursor/mcp.json under the project or global base directory, whichever
 * the scope asks for, and leaves its shape to the shared JSON builder; a failed base lookup is
 * returned unchanged.
 */
#include "core/hosts/cursor.hpp"

namespace vorn::hosts_cursor {

using namespace hosts_adapters;
using namespace hosts_types;

bool CursorAdapter::supports_project_scope() const { return true; }
const char* CursorAdapter::servers_key() const { return "mcpServers"; }

Result<fs::path> CursorAdapter::resolve_path(const SetupOptions& o) const {
  auto base = o.scope == ConfigScope::Project ? project_base(o) : global_base(o);
  if (!base) return base.failure();
  return *base / ".cursor" / "mcp.json";
}

Result<Json> CursorAdapter::build_vorn_entry(const SetupOptions& o) const {
  return build_json_entry(o, JsonEntryShape{nullptr, "url", true, true});
}

}  // namespace vorn::hosts_cursor
