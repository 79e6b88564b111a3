#pragma once
// The Codex host: its MCP servers live in the TOML file `.codex/config.toml`, edited
// through its JSON form and rendered anew on every write (keys sorted, dotted headers).
#include <string>
#include <string_view>

#include "core/hosts/adapters.hpp"

namespace vorn::hosts_codex {

using namespace hosts_adapters;

class CodexAdapter : public HostAdapter {
 public:
  Host host() const override { return Host::Codex; }
  bool supports_project_scope() const override { return true; }
  Or<fs::path> resolve_path(const SetupOptions& o) const override;
  Or<Json> build_vorn_entry(const SetupOptions& o) const override;
  Or<RawDocument> read_document(const fs::path& path) const override;
  Or<std::string> write_document(const fs::path& path, const Json& doc) const override;
  Check merge_setup(Json& doc, const Json& entry) const override;
  Or<bool> merge_remove(Json& doc) const override;
  std::string manual_snippet(const SetupOptions& o) const override;
  Json initial_document() const override;
};

// TOML text to its JSON form. Date-times and non-finite floats, which JSON cannot hold,
// become a one-member object carrying their TOML text, so they are written back as read.
// The error is the reader's message with its position.
Result<Json> toml_to_json(std::string_view text);

// The JSON form rendered as a TOML document; a null or an integer out of range fails.
Result<std::string> json_to_toml(const Json& doc);

}  // namespace vorn::hosts_codex
