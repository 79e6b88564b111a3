/*
 * Turns a set-up or a removal into new text for a TOML host file, working on the file's JSON form
 * in between. The text is parsed by read_document, changed in memory by one of the merge methods,
 * then handed with its original to render_change; nothing here writes to disk. The marker that
 * build_vorn_entry puts in an entry is what merge_remove later asks for before it erases one.
 */
#include "core/hosts/codex.hpp"

#include <utility>

#include "core/hosts/blocked.hpp"
#include "core/hosts/codex_edit.hpp"
#include "core/hosts/codex_toml.hpp"

namespace vorn::hosts_codex {

using namespace hosts_adapters;
using namespace hosts_types;

using hosts_blocked::blocked;
using hosts_blocked::config_parse_failed;
using hosts_codex_edit::edit_vorn_tables;
using hosts_codex_edit::same_data;
using hosts_codex_edit::vorn_entry;
using hosts_codex_toml::is_table;
using hosts_codex_toml::json_to_toml;
using hosts_codex_toml::toml_to_json;

Result<fs::path> CodexAdapter::resolve_path(const SetupOptions& o) const {
  if (o.scope == ConfigScope::Project) {
    auto base = project_base(o);
    if (!base) return base.failure();
    return *base / ".codex" / "config.toml";
  }
  if (o.config_root) return *o.config_root / ".codex" / "config.toml";
  // Codex keeps its own home, ~/.codex unless CODEX_HOME names another.
  auto codex_home = env_dir("CODEX_HOME");
  if (!codex_home) return codex_home.failure();
  // CODEX_HOME is the Codex folder itself, so "/x" gives /x/config.toml, while a config_root of
  // "/x" gives /x/.codex/config.toml.
  if (*codex_home) return **codex_home / "config.toml";
  auto home = home_dir();
  if (!home) return home.failure();
  return *home / ".codex" / "config.toml";
}

Result<Json> CodexAdapter::build_vorn_entry(const SetupOptions& o) const {
  Json e = Json::object();
  if (o.transport == Transport::Http) {
    e["url"] = o.url;
    e["x-vorn-managed"] = true;
    if (o.auth == AuthMode::TokenEnv) e["bearer_token_env_var"] = o.token_env;
  } else {
    e["command"] = "vorn-mcp";
    e["args"] = Json::array({"--stdio"});
    e["x-vorn-managed"] = true;
    // Codex passes the listed variables through to the server by name; it expands no
    // references in a value.
    if (o.auth == AuthMode::TokenEnv) e["env_vars"] = Json::array({o.token_env});
  }
  return e;
}

Result<RawDocument> CodexAdapter::read_document(const fs::path& path) const {
  HostText raw = read_host_text(path);
  if (!raw.ok()) return read_failed(path, raw);
  auto doc = toml_to_json(raw.text);
  if (!doc) return config_parse_failed(path, doc.error());
  return RawDocument{std::move(raw.text), std::move(*doc), std::nullopt};
}

Result<std::string> CodexAdapter::write_document(const fs::path& path, const Json& doc) const {
  auto t = json_to_toml(doc);
  if (!t) return config_parse_failed(path, t.error());
  return std::move(*t);
}

Result<Rendered> CodexAdapter::render_change(const fs::path& path, const std::string& raw, const Json& doc) const {
  std::string block;
  // After a removal the document has no entry and the block stays empty. Otherwise the entry is
  // wrapped in its parents, so that the rendered TOML carries the full mcp_servers.vorn path.
  if (const Json* entry = vorn_entry(doc)) {
    Json wrapper = Json::object();
    wrapper["mcp_servers"] = Json::object();
    wrapper["mcp_servers"]["vorn"] = *entry;
    auto t = json_to_toml(wrapper);
    if (!t) return config_parse_failed(path, t.error());
    block = std::move(*t);
  }
  if (auto edited = edit_vorn_tables(raw, block)) {
    // Kept only when the edited text holds exactly the data of the changed document.
    auto reread = toml_to_json(*edited);
    // An edit that does not parse or whose data differs is no error: it is dropped and the full
    // rendering below takes over.
    if (reread && same_data(*reread, doc)) return Rendered{std::move(*edited), true};
  }
  auto t = write_document(path, doc);
  if (!t) return t.failure();
  return Rendered{std::move(*t), false};
}

Status CodexAdapter::merge_setup(Json& doc, const Json& entry) const {
  if (!doc.is_object()) return blocked("invalid-root");
  if (!doc.contains("mcp_servers")) doc["mcp_servers"] = Json::object();
  Json& servers = doc["mcp_servers"];
  // A value of another kind, such as mcp_servers = 3, is refused, not overwritten.
  if (!is_table(servers)) return blocked("invalid-mcp-servers");
  // Replaces the entry whole, so a bearer_token_env_var from an earlier set-up does not linger
  // when the new one has no token.
  servers["vorn"] = entry;
  return {};
}

Result<bool> CodexAdapter::merge_remove(Json& doc) const {
  if (!doc.is_object()) return false;
  auto it = doc.find("mcp_servers");
  if (it == doc.end() || !is_table(*it)) return false;
  auto v = it->find("vorn");
  // An entry without the marker stays, and false tells the caller that nothing changed.
  if (v == it->end() || !is_managed(*v)) return false;
  it->erase("vorn");
  return true;
}

std::string CodexAdapter::manual_snippet(const SetupOptions& o) const {
  auto e = build_vorn_entry(o);
  return "[mcp_servers.vorn]\n" + (e ? dump_pretty(*e) : std::string());
}

Json CodexAdapter::initial_document() const {
  Json doc = Json::object();
  doc["mcp_servers"] = Json::object();
  return doc;
}

}  // namespace vorn::hosts_codex
