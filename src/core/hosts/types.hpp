#pragma once
// Vocabulary of the agent host integration: hosts, actions, scopes, transports,
// authentication modes and the option records of a set-up and a removal.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vorn::hosts_types {

namespace fs = std::filesystem;

// The MCP endpoint used by `setup`, the endpoint probe, the wizard and `configure --url`
// when neither an option nor VORN_MCP_URL names one. A build setting.
#ifndef VORN_DEFAULT_MCP_URL
#define VORN_DEFAULT_MCP_URL "http://127.0.0.1:8787/mcp"
#endif
inline constexpr const char* kDefaultMcpUrl = VORN_DEFAULT_MCP_URL;

enum class Host { Cursor, ClaudeCode, Codex, Windsurf, Vscode };
enum class Action { Setup, Remove };
enum class ConfigScope { Global, Project };
enum class Transport { Http, Stdio };
enum class AuthMode { OAuth, TokenEnv, None };

const char* host_name(Host h);  // "cursor", "claude-code", ...
const char* host_flag(Host h);  // "--cursor", ...
std::optional<Host> host_from_name(std::string_view name);
const char* action_name(Action a);   // "setup" / "remove"
const char* action_label(Action a);  // "Setup" / "Remove"
const char* scope_name(ConfigScope s);
const char* transport_name(Transport t);
const char* auth_name(AuthMode a);

struct SetupOptions {
  std::string token_env = "VORN_MCP_TOKEN";
  std::string url = kDefaultMcpUrl;
  std::optional<fs::path> project_root;
  std::optional<fs::path> config_root;
  ConfigScope scope = ConfigScope::Global;
  Transport transport = Transport::Http;
  bool apply = false;
  AuthMode auth = AuthMode::None;
  Host host = Host::Cursor;
};

struct RemoveOptions {
  std::optional<fs::path> project_root;
  std::optional<fs::path> config_root;
  ConfigScope scope = ConfigScope::Global;
  bool apply = false;
  Host host = Host::Cursor;
};

// A variable of the environment when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// The directory a variable of the environment names: nothing when it is unset, empty or
// not valid UTF-8; the refusal "path-not-absolute" with the detail "{name} is not an
// absolute path: {value}" for a relative one, since a global file never lies under the
// current directory.
Result<std::optional<fs::path>> env_dir(const char* name);

// VORNCTL_CONFIG_ROOT, as env_dir reads it: the folder the global host files move under.
Result<std::optional<fs::path>> config_root_env();

// The user's home directory: HOME when it is set, not empty and valid UTF-8 (refused
// when relative, see env_dir); else the home directory of the user's account record.
// Without either the refusal "home-unknown" with the detail "home directory unknown: set
// HOME": the global files are the user's, so the current directory never stands in for
// the home.
Result<fs::path> home_dir();

// Where the adapters place a configuration file of the global scope: the configuration
// root when one is set, else the home directory.
Result<fs::path> global_base(const SetupOptions& o);

// The directory of a project-scope file: the project root, else the global base.
Result<fs::path> project_base(const SetupOptions& o);

// Whether `name` can name an environment variable in every place the hosts write it (a
// shell line, "${env:NAME}", a TOML or JSON key): [A-Za-z_][A-Za-z0-9_]*.
bool is_env_name(std::string_view name);

}  // namespace vorn::hosts_types
