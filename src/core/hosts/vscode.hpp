#pragma once
// The Vscode host: its MCP servers live in a JSON file.
#include "core/hosts/adapters.hpp"

namespace vorn::hosts_vscode {

namespace fs = std::filesystem;
using hosts_adapters::JsonFileAdapter;
using hosts_types::Host;
using hosts_types::SetupOptions;

class VscodeAdapter : public JsonFileAdapter {
 public:
  Host host() const override { return Host::Vscode; }
  bool supports_project_scope() const override;
  const char* servers_key() const override;
  Result<fs::path> resolve_path(const SetupOptions& o) const override;
  Result<Json> build_vorn_entry(const SetupOptions& o) const override;
};

// The directory of the user profile's files: $XDG_CONFIG_HOME/Code/User (default
// ~/.config) on Linux, ~/Library/Application Support/Code/User on macOS.
Result<fs::path> user_profile_dir();

}  // namespace vorn::hosts_vscode
