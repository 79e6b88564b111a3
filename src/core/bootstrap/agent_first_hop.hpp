#pragma once
// The agents' first-hop index: the Markdown body that tells an agent host what to read
// before MCP discovery, and its three outputs (a marked block in AGENTS.md, a Codex
// skill bridge, a Cursor rule) with the predicates that judge existing files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/routing/table.hpp"
#include "core/workspace.hpp"

namespace vorn::bootstrap_agent_first_hop {

namespace fs = std::filesystem;

inline constexpr std::string_view kIndexBegin = "<!-- VORN:agent-first-hop-index:begin -->";
inline constexpr std::string_view kIndexEnd = "<!-- VORN:agent-first-hop-index:end -->";
inline constexpr std::string_view kBridgeBegin = "<!-- VORN:agent-first-hop-bridge:begin -->";
inline constexpr std::string_view kBridgeEnd = "<!-- VORN:agent-first-hop-bridge:end -->";

inline constexpr std::string_view kAgentsRel = "AGENTS.md";
inline constexpr std::string_view kCodexSkillRel = ".agents/skills/vorn/SKILL.md";
inline constexpr std::string_view kCursorRuleRel = ".cursor/rules/vorn-agent-first-hop.mdc";

enum class EmitHost { AgentsMd, CodexSkill, CursorRule };
std::string_view host_name(EmitHost h);

struct ProjectHints {
  std::optional<std::string> project_skill_entry;
  std::optional<std::string> default_companion;
  std::optional<std::string> validation_handoff;
};

struct PackageResolution {
  std::string package_root_rel;
  std::string package_mode;  // "env", "npm", "workspace-package" or "missing"
};

struct EmitReport {
  std::string schema = "agent-first-hop-index/v1";
  std::string generated_at;
  std::string plugin_root;
  std::string package_mode;
  std::string package_root_rel;
  uint64_t route_count = 0;
  uint64_t tool_count = 0;
  uint64_t prompt_count = 0;
  std::vector<std::string> hosts;
  std::string markdown;
  bool applied = false;
  std::vector<std::string> applied_paths;
  std::optional<std::string> agents_md;
  std::optional<std::string> codex_skill;
  std::optional<std::string> cursor_rule;
  // Where the AGENTS.md output goes, relative to the project; a repair that follows a
  // manifest's agent entry points it at that file.
  std::string agents_rel = std::string(kAgentsRel);

  // The printed report of `bootstrap emit-agents-index`.
  Json to_json() const;
};

// ---- index body ----
//
// Every read here decides what is written: a file that is there and cannot be read (a
// look or read that failed other than for absence) is the error "read-failed: {path}:
// {system text}" (kind read_failed), never taken for a missing file.

// The text of the file `p` for a bootstrap command: nothing when present() says nothing is
// there (a loop of links too, which the write then refuses by name) or it is no UTF-8
// text; a look or read that failed otherwise is read_text_or_failure's error, naming
// `shown`.
Result<std::optional<std::string>> read_if_present(const workspace::WorkspaceReader& reader, const fs::path& p,
                                                   const std::string& shown);

Result<routing_table::RoutesFile> load_routes(const workspace::WorkspaceReader& reader, const fs::path& plugin_root);
Result<Json> load_capability_manifest(const workspace::WorkspaceReader& reader, const fs::path& plugin_root);
Result<bool> is_package_tree(const workspace::WorkspaceReader& reader, const fs::path& dir);
Result<PackageResolution> resolve_installed_package(const workspace::WorkspaceReader& reader, const fs::path& project_root);
// `path` with `base` cut off when it begins there at a component boundary, leading "/"
// removed; otherwise `path` unchanged. Both as text with forward slashes.
std::string relativize_slash(const fs::path& base, const fs::path& path);
Result<std::string> generate_markdown(const workspace::WorkspaceReader& reader, const fs::path& project_root,
                                      const fs::path& plugin_root, const ProjectHints& hints,
                                      std::string_view generated_at);

// ---- outputs ----

Result<std::vector<EmitHost>> parse_emit_hosts(std::string_view selector);
Result<ProjectHints> detect_project_hints(const workspace::WorkspaceReader& reader, const fs::path& project_root);
ProjectHints merge_project_hints(const ProjectHints& detected, const ProjectHints& given);
// The plugin root of routing_coverage::resolve_plugin_root, with its error.
Result<fs::path> resolve_plugin_root_for_emit(const workspace::WorkspaceReader& reader, const fs::path& dir);

std::string merge_into_agents(std::string_view current, std::string_view body);
std::string generate_codex_bridge(std::string_view package_root_rel, std::string_view companion);
std::string merge_bridge_into_skill(std::string_view current, std::string_view bridge);
std::string cursor_rule_text(std::string_view package_root_rel);
std::optional<std::string> extract_markdown_link_target(std::string_view line);
std::string normalize_cursor_skill_path(std::string_view target);

bool has_agent_first_hop_markers(std::string_view text);
bool has_complete_first_hop_index(std::string_view text);
bool has_complete_codex_bridge(std::string_view text);
bool has_complete_cursor_rule(std::string_view text);

// Computes the outputs of the selected hosts; writes nothing.
Result<EmitReport> emit_first_hop(const workspace::WorkspaceReader& reader, const fs::path& project_root,
                                  const fs::path& plugin_root, const ProjectHints& hints,
                                  const std::vector<EmitHost>& hosts, const std::optional<std::string>& agents_md,
                                  const std::optional<std::string>& codex_skill, bool apply,
                                  std::string_view generated_at);

// Writes the outputs the report carries through the shared atomic writer, inside the
// project. Every target is checked before the first write: one that resolves outside
// the project through a symbolic link, or an existing AGENTS.md or Codex skill that is
// not UTF-8 text, refuses the whole write; so does one whose look or read failed. A link that stays inside is written at the
// file it names. The project directory itself is never created. Returns the relative
// paths written.
Result<std::vector<std::string>> persist_emit_report(const fs::path& project_root, const EmitReport& report);

}  // namespace vorn::bootstrap_agent_first_hop
