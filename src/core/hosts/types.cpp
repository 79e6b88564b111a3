#include "core/hosts/types.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace vorn::hosts_types {

const char* host_name(Host h) {
  switch (h) {
    case Host::Cursor: return "cursor";
    case Host::ClaudeCode: return "claude-code";
    case Host::Codex: return "codex";
    case Host::Windsurf: return "windsurf";
    case Host::Vscode: return "vscode";
  }
  return "";
}

const char* host_flag(Host h) {
  switch (h) {
    case Host::Cursor: return "--cursor";
    case Host::ClaudeCode: return "--claude-code";
    case Host::Codex: return "--codex";
    case Host::Windsurf: return "--windsurf";
    case Host::Vscode: return "--vscode";
  }
  return "";
}

std::optional<Host> host_from_name(std::string_view name) {
  for (Host h : {Host::Cursor, Host::ClaudeCode, Host::Codex, Host::Windsurf, Host::Vscode})
    if (name == host_name(h)) return h;
  return std::nullopt;
}

const char* action_name(Action a) { return a == Action::Setup ? "setup" : "remove"; }
const char* action_label(Action a) { return a == Action::Setup ? "Setup" : "Remove"; }
const char* scope_name(ConfigScope s) { return s == ConfigScope::Global ? "global" : "project"; }
const char* transport_name(Transport t) { return t == Transport::Http ? "http" : "stdio"; }
const char* auth_name(AuthMode a) {
  switch (a) {
    case AuthMode::OAuth: return "oauth";
    case AuthMode::TokenEnv: return "token-env";
    case AuthMode::None: return "none";
  }
  return "";
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

fs::path home_dir() {
  auto h = env_text("HOME");
  return h ? fs::path(*h) : fs::path(".");
}

fs::path global_base(const SetupOptions& o) { return o.config_root ? *o.config_root : home_dir(); }

fs::path project_base(const SetupOptions& o) { return o.project_root ? *o.project_root : global_base(o); }

bool is_env_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace vorn::hosts_types
