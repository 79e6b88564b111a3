#pragma once
// The Claude Code host: no file; the `claude mcp` command lines are shown, and with
// apply only the program that VORNCTL_CLAUDE_MOCK names is run in the tool's place.
#include <string>

#include "core/hosts/adapters.hpp"

namespace vorn::hosts_claude_code {

namespace fs = std::filesystem;
using hosts_adapters::HostAdapter;
using hosts_adapters::RawDocument;
using hosts_preview::Preview;
using hosts_types::ConfigScope;
using hosts_types::Host;
using hosts_types::RemoveOptions;
using hosts_types::SetupOptions;

class ClaudeCodeAdapter : public HostAdapter {
 public:
  Host host() const override { return Host::ClaudeCode; }
  bool supports_project_scope() const override { return true; }
  Result<fs::path> resolve_path(const SetupOptions& o) const override;
  Result<Json> build_vorn_entry(const SetupOptions&) const override { return Json::object(); }
  Result<RawDocument> read_document(const fs::path& path) const override;
  Result<std::string> write_document(const fs::path&, const Json&) const override { return std::string(); }
  Status merge_setup(Json&, const Json&) const override { return {}; }
  Result<bool> merge_remove(Json&) const override { return false; }
  std::string manual_snippet(const SetupOptions& o) const override;
  Json initial_document() const override { return Json::object(); }
};

std::string build_claude_add_command(const SetupOptions& o);
std::string build_claude_remove_command(ConfigScope scope);
const char* scope_label(ConfigScope scope);

Result<Preview> setup_cli(const SetupOptions& o);
Result<Preview> remove_cli(const RemoveOptions& o);

// Runs `program` with the argument vector {program, arg} (no shell) and waits. Answers
// the exit status (128 + signal when killed), or the system's error text when the
// program cannot be started.
Result<int> run_mock(const std::string& program, const char* arg);

}  // namespace vorn::hosts_claude_code
