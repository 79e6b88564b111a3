/*
 * Turns the enumerators of the host integration into fixed words and works out base directories
 * from the options and the environment. Variables are read through env_text, and env_dir adds the
 * absolute-path check that home_dir and config_root_env rely on. The lookups form a chain:
 * project_base falls back to global_base, which falls back to home_dir, and a refusal on the way
 * goes up to the caller.
 */
#include "core/hosts/types.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/hosts/blocked.hpp"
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
  // Reached only for a value outside the enumerators; with no default case the compiler can warn
  // when a new host lacks its name.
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
  // A new host must be added to this list by hand: unlike the switches, it draws no warning, and
  // the host's name would give nullopt.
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

Result<std::optional<fs::path>> env_dir(const char* name) {
  auto v = env_text(name);
  if (!v || v->empty()) return std::optional<fs::path>();
  fs::path p(*v);
  if (!p.is_absolute())
    return hosts_blocked::blocked("path-not-absolute", std::string(name) + " is not an absolute path: " + *v);
  return std::optional<fs::path>(std::move(p));
}

Result<std::optional<fs::path>> config_root_env() { return env_dir("VORNCTL_CONFIG_ROOT"); }

Result<fs::path> home_dir() {
  auto h = env_dir("HOME");
  if (!h) return h.failure();
  if (*h) return **h;
  // The account record lives in static storage that a later call may overwrite, so the path is
  // copied out at once.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir && text::is_valid_utf8(pw->pw_dir))
    return fs::path(pw->pw_dir);
  return hosts_blocked::blocked("home-unknown", "home directory unknown: set HOME");
}

// Only the option is looked at, so VORNCTL_CONFIG_ROOT has no effect here unless the caller has
// put it into config_root.
Result<fs::path> global_base(const SetupOptions& o) {
  if (o.config_root) return *o.config_root;
  return home_dir();
}

Result<fs::path> project_base(const SetupOptions& o) {
  if (o.project_root) return *o.project_root;
  return global_base(o);
}

bool is_env_name(std::string_view name) {
  // "_A9" passes and "9A" fails on its leading digit; plain ASCII comparisons keep the locale out
  // of the answer.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace vorn::hosts_types
