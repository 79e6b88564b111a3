#pragma once
// The Codex host: its MCP servers live in the TOML file `config.toml`, read through its
// JSON form (core/hosts/codex_toml). A change edits the lines of the `vorn` tables only
// (core/hosts/codex_edit), so comments, layout and the other tables stay as they were.
#include <string>

#include "core/hosts/adapters.hpp"

namespace vorn::hosts_codex {

namespace fs = std::filesystem;
using hosts_adapters::HostAdapter;
using hosts_adapters::RawDocument;
using hosts_adapters::Rendered;
using hosts_types::Host;
using hosts_types::SetupOptions;

class CodexAdapter : public HostAdapter {
 public:
  Host host() const override { return Host::Codex; }
  bool supports_project_scope() const override { return true; }
  Result<fs::path> resolve_path(const SetupOptions& o) const override;
  Result<Json> build_vorn_entry(const SetupOptions& o) const override;
  Result<RawDocument> read_document(const fs::path& path) const override;
  Result<std::string> write_document(const fs::path& path, const Json& doc) const override;
  // Edits the `vorn` tables in the text and keeps every other line; renders the whole
  // document anew (format_preserved false) when the entry is no table of its own or the
  // edited text would not read back as the document.
  Result<Rendered> render_change(const fs::path& path, const std::string& raw, const Json& doc) const override;
  Status merge_setup(Json& doc, const Json& entry) const override;
  Result<bool> merge_remove(Json& doc) const override;
  std::string manual_snippet(const SetupOptions& o) const override;
  Json initial_document() const override;
};

}  // namespace vorn::hosts_codex
