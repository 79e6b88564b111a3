#pragma once
// The Cursor host: its MCP servers live in a JSON file.
#include "core/hosts/adapters.hpp"

namespace vorn::hosts_cursor {

namespace fs = std::filesystem;
using hosts_adapters::JsonFileAdapter;
using hosts_types::Host;
using hosts_types::SetupOptions;

class CursorAdapter : public JsonFileAdapter {
 public:
  Host host() const override { return Host::Cursor; }
  bool supports_project_scope() const override;
  const char* servers_key() const override;
  Result<fs::path> resolve_path(const SetupOptions& o) const override;
  Result<Json> build_vorn_entry(const SetupOptions& o) const override;
};

}  // namespace vorn::hosts_cursor
