#pragma once
// The Windsurf host: its MCP servers live in a JSON file.
#include "core/hosts/adapters.hpp"

namespace vorn::hosts_windsurf {

namespace fs = std::filesystem;
using hosts_adapters::JsonFileAdapter;
using hosts_types::Host;
using hosts_types::SetupOptions;

class WindsurfAdapter : public JsonFileAdapter {
 public:
  Host host() const override { return Host::Windsurf; }
  bool supports_project_scope() const override;
  const char* servers_key() const override;
  Result<fs::path> resolve_path(const SetupOptions& o) const override;
  Result<Json> build_vorn_entry(const SetupOptions& o) const override;
};

}  // namespace vorn::hosts_windsurf
