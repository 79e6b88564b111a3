#pragma once
// The Vscode host: its MCP servers live in a JSON file.
#include "core/hosts/adapters.hpp"

namespace vorn::hosts_vscode {

using namespace hosts_adapters;

class VscodeAdapter : public JsonFileAdapter {
 public:
  Host host() const override { return Host::Vscode; }
  bool supports_project_scope() const override;
  const char* servers_key() const override;
  Or<fs::path> resolve_path(const SetupOptions& o) const override;
  Or<Json> build_vorn_entry(const SetupOptions& o) const override;
};

}  // namespace vorn::hosts_vscode
