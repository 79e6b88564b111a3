#pragma once
// Answers of the agent host hook events. Hooks are fail-open: no answer denies, no input
// makes the dispatcher fail, and a failed observation write changes nothing.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hooks/env.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"

namespace vorn::hooks {

namespace fs = std::filesystem;

struct HookEvent {
  enum Value {
    BeforeMCPExecution,
    AfterMCPExecution,
    BeforeReadFile,
    PostToolUse,
    SessionStart,
    BeforeShellExecution,
  };
  Value value;

  // The event of exactly this name (case-sensitive); nullopt otherwise.
  static std::optional<HookEvent> parse(std::string_view name);
  // The six event names in enumeration order.
  static std::vector<std::string> all();
};

struct HookContext {
  fs::path plugin_root;   // the observation inbox lives under it
  fs::path project_root;  // root of the environment preflight
  const workspace::WorkspaceReader* workspace = nullptr;
  hooks_env::EnvMap env;
  bool friction_append = true;
};

// Standard input as a JSON value: an empty object when blank or not JSON.
Json parse_stdin(std::string_view text);
// The first non-empty string of `tool_name`, `toolName`, `name`; else "unknown".
std::string tool_name(const Json& payload);

// The answer text for one event, exactly as it is to be printed.
std::string dispatch(HookEvent event, std::string_view stdin_text, const HookContext& ctx);

bool is_tier1_workflow_json(std::string_view path);
bool is_workflow_json_mv_command(std::string_view command);

// --- friction observations --------------------------------------------------------

enum class McpPhase { Before, After };

// False exactly when VORN_HOOK_FRICTION_APPEND is "0".
bool append_enabled_from_env(const hooks_env::EnvMap& env);
// The slug of a tool name or outcome word: lower case, runs outside [a-z0-9-_|] become
// one hyphen, hyphens stripped at both ends, cut to `max_chars`; "unknown" when empty.
std::string sanitize_part(std::string_view text, size_t max_chars);
// "ended-with-error-flag" when the payload carries an error sign, else "ended".
std::string mcp_call_outcome(const Json& payload);
void observe_mcp_call(const fs::path& plugin_root, bool enabled, McpPhase phase, std::string_view tool,
                      const Json& payload);
void observe_skill_read(const fs::path& plugin_root, bool enabled, const Json& payload);
// Appends one compact line to docs/research/Friction/inbox.jsonl under `root`: one open in
// append mode and one write per line, so concurrent hooks never interleave inside a line.
// The line goes only into a regular file reached beneath `root`: a link, FIFO or other
// special file at the inbox, or a directory on the way that leads out of `root`, gets
// nothing, and so does a root that is not an existing directory (the folders below it
// are made when missing). Every failure is silent.
void append_friction_inbox_line(const fs::path& root, const Json& record, bool enabled);

}  // namespace vorn::hooks
