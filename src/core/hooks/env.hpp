#pragma once
// Environment preflight: which of the variables a project declares are set, where their
// values come from and whether they have the expected shape. Reports name variables,
// statuses and sources, never values; the one exception is the session-start `env`
// object, which hands `.env` values of variables marked for export to the agent session.
// Everything here only reads, through the workspace reader once the file system shows
// that the file does not link out of the project, and never fails.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/workspace.hpp"

namespace vorn::hooks_env {

namespace fs = std::filesystem;

using EnvMap = std::map<std::string, std::string>;  // name -> value, sorted by name bytes

struct EnvVariableSpec {
  std::string name;
  std::optional<std::string> kind;  // unset reads as "string"
  bool export_to_session_env = false;
};

struct ProjectPreflightConfig {
  std::optional<std::string> session_reminder;
  std::vector<EnvVariableSpec> variables;
  std::vector<std::string> shell_patterns;
  std::optional<std::string> companion_path;
  std::optional<std::string> shell_agent_message;
};

struct Presence {
  std::string name;
  std::string status;  // "present", "missing", "malformed"
  std::string source;  // "process-env", ".env", "missing"
};

inline constexpr std::string_view kConfigRel = ".cursor/vorn-local-env-preflight.json";
inline constexpr std::string_view kDotenvRel = ".env";

// The project's configuration; nullopt when the file is missing, no UTF-8 text, not JSON,
// its `version` is not the integer 1, or it links out of the project. A read that failed
// is the error "read-failed: .cursor/vorn-local-env-preflight.json: {system text}".
Result<std::optional<ProjectPreflightConfig>> load_project_config(const workspace::WorkspaceReader& ws,
                                                                 const fs::path& root);
// Parses configuration text (the part of `load_project_config` after the read).
std::optional<ProjectPreflightConfig> parse_project_config(std::string_view text);

// The project root's `.env`; empty when missing, no UTF-8 text or linking out of the
// project; a read that failed is the error "read-failed: .env: {system text}".
Result<EnvMap> parse_dotenv_file(const workspace::WorkspaceReader& ws, const fs::path& root);
EnvMap parse_dotenv_text(std::string_view text);

// Whether a value counts as set: present, not blank, not a "<placeholder>".
bool is_configured_value(const std::optional<std::string>& value);
bool is_configured_value(const std::string* value);

Presence resolve_variable_presence(const std::string& name, const std::optional<std::string>& kind,
                                   const EnvMap& dotenv, const EnvMap& process);

std::vector<std::string> list_dotenv_only_missing_from_process(const ProjectPreflightConfig& config,
                                                               const EnvMap& dotenv, const EnvMap& process);

// The "local-env-preflight" report. A configuration or `.env` that links out of the
// project counts as missing and is listed in `missingFiles` with the reason
// "outside-project" (the key is there only then). A read that failed is that error.
Result<Json> preflight(const workspace::WorkspaceReader& ws, const fs::path& root, const EnvMap& process);

// The session-start answer object (empty without configuration; a read that failed is
// its `additional_context`).
Json build_session_start_output(const workspace::WorkspaceReader& ws, const fs::path& root, const EnvMap& process);
// The before-shell answer object: `permission` "allow", and `agent_message` when the
// command matches a shell pattern and some declared variable is set only in `.env`, or
// the read-failed text of a file it could not read.
Json build_before_shell_output(const workspace::WorkspaceReader& ws, const fs::path& root, std::string_view command,
                               const EnvMap& process);

// Patterns come from project input: each runs under a match and depth limit, and one that
// does not compile or hits a limit counts as not matching.
bool command_matches_shell_patterns(const std::vector<std::string>& patterns, std::string_view command);

}  // namespace vorn::hooks_env
