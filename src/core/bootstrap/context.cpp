/*
 * Resolves a semantic key to a project-relative path, joins that to the root, and looks at or
 * reads the result through the shared reader. The default map built here is the starting point for
 * those lookups. Both read methods go through one helper, so a failed read stays an error while
 * absence becomes an ordinary answer.
 */
#include "core/bootstrap/context.hpp"

#include <utility>

#include "core/bootstrap/agent_first_hop.hpp"

namespace vorn::bootstrap_context {

std::unordered_map<std::string, std::string> default_paths() {
  static const std::pair<const char*, const char*> kDefaults[] = {
      {"rootReadme", "README.md"},
      {"docsRoot", "docs/README.md"},
      {"draftIndex", "docs/.vorn/draft/README.md"},
      {"stepsIndex", "docs/.vorn/steps/README.md"},
      {"researchIndex", "docs/research/README.md"},
      {"workflowLedger", "docs/.vorn/workflow-ledger.json"},
      {"refRoot", "docs/ref/README.md"},
      {"deliverRoot", "deliver/README.md"},
      {"projectSkillEntry", ".cursor/skills/README.md"},
      {"agentsEntry", "AGENTS.md"},
      {"codexManifest", ".codex-plugin/plugin.json"},
      {"cursorManifest", ".cursor-plugin/plugin.json"},
      {"repoMarketplace", ".agents/plugins/marketplace.json"},
      {"pluginMcp", ".mcp.json"},
  };
  std::unordered_map<std::string, std::string> m;
  for (auto [k, v] : kDefaults) m.emplace(k, v);
  m.emplace("codexProjectMcp", ".codex/config.toml");
  return m;
}

// A key that is not in the map gives the empty string, not an error; join then yields the root
// directory itself, so callers need a mapped key.
std::string Ctx::rel(const std::string& key) const {
  auto it = paths.find(key);
  return it == paths.end() ? std::string() : it->second;
}

fs::path Ctx::join(const std::string& rel_path) const { return root / rel_path; }

Result<bool> Ctx::path_exists(const std::string& key) const { return reader.present(join(rel(key))); }

Result<std::string> Ctx::read_text(const std::string& key) const {
  auto t = bootstrap_agent_first_hop::read_if_present(reader, join(rel(key)), rel(key));
  if (!t) return t.failure();
  // Absent and empty files both come back as "" here; path_exists tells them apart.
  return t->value_or("");
}

Result<JsonRead> Ctx::read_json(const std::string& key) const {
  JsonRead r;
  auto t = bootstrap_agent_first_hop::read_if_present(reader, join(rel(key)), rel(key));
  if (!t) return t.failure();
  // The file is absent: `kind` still holds its default, Missing.
  if (!*t) return r;
  std::string error;
  if (parse_json(**t, r.value, error)) {
    r.kind = JsonRead::Kind::Parsed;
  } else {
    // Malformed JSON is still a successful Result, so callers must check `kind` as well as the
    // failure.
    r.kind = JsonRead::Kind::Invalid;
    r.error = std::move(error);
  }
  return r;
}

}  // namespace vorn::bootstrap_context
