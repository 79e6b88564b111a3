#include "core/bootstrap/boundary.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace vorn::bootstrap_boundary {

namespace {

constexpr const char* kSpecRel = "reference/plugin-vs-project-boundary.md";
constexpr const char* kMcpFiles[] = {"mcp.json", ".mcp.json"};
constexpr const char* kSurfaces[] = {"skills",
                                     "rules",
                                     "reference",
                                     "docs/ref",
                                     "docs/team-cursor-plugin.md",
                                     "CODEX-VORN-PROJECT-ONBOARDING.md",
                                     "mcp.json",
                                     ".mcp.json"};
// Key prefixes of token-like secrets: the two-letter secret-key prefix of AI-service
// API keys and the documentation service's key prefix.
constexpr const char* kTokenPattern = R"(\b(sk|ctx7sk)-[A-Za-z0-9_-]{8,}\b)";

bool names_credential(std::string_view header) {
  std::string up = text::ascii_lower(header);
  for (std::string_view w : {"key", "token", "secret", "auth", "password"})
    if (text::contains(up, w)) return true;
  return false;
}

bool is_placeholder_or_env(std::string_view v) {
  static const auto placeholder = regex::Regex::must(R"(^<[^>]+>$)", regex::kNoUcp);
  static const auto env_ref = regex::Regex::must(R"(^\$\{[A-Z0-9_]+\}$)", regex::kNoUcp);
  return placeholder.is_match(v) || env_ref.is_match(v);
}

bool is_symlink_to_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec)) && fs::is_directory(p, ec);
}

void scan_mcp_file(const workspace::WorkspaceReader& reader, const fs::path& root, const char* name,
                   const std::vector<AllowedCredential>& registry, CheckResult& out) {
  std::string t = reader.read_text(root / name).value_or("");
  Json doc;
  std::string error;
  if (!parse_json(t, doc, error)) {
    out.error = std::string("invalid JSON in ") + name + ": " + redact_parse_error(error);
    return;
  }
  if (!doc.is_object()) return;
  const char* servers_key = doc.contains("mcpServers") ? "mcpServers" : "mcp_servers";
  auto servers = doc.find(servers_key);
  if (servers == doc.end() || !servers->is_object()) return;
  for (auto s = servers->begin(); s != servers->end(); ++s) {
    if (!s->is_object()) continue;
    auto headers = s->find("headers");
    if (headers == s->end() || !headers->is_object()) continue;
    for (auto h = headers->begin(); h != headers->end(); ++h) {
      if (!names_credential(h.key()) || !h->is_string()) continue;
      std::string value = h->get<std::string>();
      if (is_placeholder_or_env(value)) continue;
      std::string path = std::string(servers_key) + "." + s.key() + ".headers." + h.key();
      bool registered = std::any_of(registry.begin(), registry.end(), [&](const AllowedCredential& c) {
        return c.file == name && c.server_id == s.key() && c.field == h.key() && c.json_path == path;
      });
      if (!registered) {
        out.violations.push_back(std::string(name) + ": concrete credential " + path +
                                 " is not registered as a team-shared MCP asset");
        continue;
      }
      const Json* cur = &doc;
      bool readable = true;
      for (auto seg : text::split(path, ".")) {
        if (!cur->is_object()) {
          readable = false;
          break;
        }
        auto it = cur->find(std::string(seg));
        if (it == cur->end()) {
          readable = false;
          break;
        }
        cur = &*it;
      }
      if (!readable || !cur->is_string() || cur->get<std::string>() != value)
        out.violations.push_back(std::string(name) + ": registered credential path not readable: " + path);
    }
  }
}

// `t` is valid UTF-8 (read_text refuses other bytes), so the searches skip that check.
void scan_text(const std::string& name, std::string_view t, std::string_view home, std::string_view root_text,
               CheckResult& out) {
  static const auto home_re = regex::Regex::must(R"(/home/[A-Za-z0-9._-]+/[A-Za-z0-9._-]+(?:/[A-Za-z0-9._/-]+)?)");
  static const auto skill_re = regex::Regex::must(R"(\.cursor/skills/([A-Za-z0-9_-]+))");
  static const auto token_re = regex::Regex::must(kTokenPattern);
  bool is_spec = name == kSpecRel;
  bool is_top_mcp = name == "mcp.json" || name == ".mcp.json";
  if (!is_spec) {
    if (!home.empty()) {
      for (const auto& m : home_re.find_all(t, regex::Utf8::Valid)) {
        std::string norm = "/" + text::join(paths::names(m.str(), paths::LeadingParent::drop), "/");
        if (norm == home || text::starts_with(norm, root_text)) continue;
        out.violations.push_back(name + ": contains concrete home/project path " + std::string(m.str()));
      }
    }
    if (text::contains(t, "${workspaceFolder}"))
      out.violations.push_back(name +
                               ": contains Cursor workspace-specific path variable; keep concrete project MCP config "
                               "in project layer");
  }
  for (const auto& m : skill_re.find_all(t, regex::Utf8::Valid)) {
    if (m.str(1) == "README") continue;
    out.violations.push_back(name + ": contains concrete project skill path .cursor/skills/" + std::string(m.str(1)));
  }
  if (!is_spec && !is_top_mcp) {
    // Only the key prefix is shown: the rest of a real key is a secret.
    for (const auto& m : token_re.find_all(t, regex::Utf8::Valid))
      out.violations.push_back(name + ": contains undeclared token-like secret " + std::string(m.str(1)) + "-...");
  }
}

}  // namespace

std::string redact_parse_error(std::string_view message) {
  static constexpr std::string_view kLastRead = "; last read: '";
  auto at = message.find(kLastRead);
  if (at == std::string_view::npos) return std::string(message);
  std::string out(message.substr(0, at));
  // The excerpt ends at the quote before "; expected ..." or at the end of the message.
  auto expected = message.rfind("'; expected ");
  if (expected != std::string_view::npos && expected >= at + kLastRead.size())
    out += message.substr(expected + 1);
  return out;
}

std::vector<AllowedCredential> parse_credential_registry(std::string_view spec_text) {
  static const auto row = regex::Regex::must(
      R"(^\|\s*`([^`]+)`\s*\|\s*`([^`]+)`\s*\|\s*`([^`]+)`\s*\|\s*`([^`]+)`\s*\|)");
  std::vector<AllowedCredential> out;
  for (auto line : text::lines(spec_text)) {
    auto m = row.find(line);
    if (!m) continue;
    AllowedCredential c{std::string(m->str(1)), std::string(m->str(2)), std::string(m->str(3)),
                        std::string(m->str(4))};
    if ((c.file == "mcp.json" || c.file == ".mcp.json") && text::contains(c.json_path, ".headers."))
      out.push_back(std::move(c));
  }
  return out;
}

void walk(const workspace::WorkspaceReader& reader, const fs::path& dir, std::vector<fs::path>& out) {
  auto entries = reader.list_dir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  bool has_cargo = std::any_of(entries.begin(), entries.end(),
                               [](const fs::path& e) { return e.filename() == "Cargo.toml"; });
  for (const auto& e : entries) {
    std::string name = e.filename().string();
    if (name == "node_modules" || name == ".git") continue;
    if (!reader.is_dir(e)) {
      out.push_back(e);
      continue;
    }
    if (is_symlink_to_dir(e)) continue;
    if (name == "target" && has_cargo) continue;
    walk(reader, e, out);
  }
}

bool is_text(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.empty() || !text::is_valid_utf8(ext)) return false;
  for (std::string_view e : {".md", ".js", ".mdc", ".yml", ".mjs", ".txt", ".json", ".yaml"})
    if (ext == e) return true;
  return false;
}

CheckResult check_layer_boundaries(const workspace::WorkspaceReader& reader, const fs::path& root,
                                   std::string_view home, std::string_view root_text) {
  CheckResult out;
  if (!reader.exists(root / kSpecRel)) {
    out.error = "missing boundary spec: reference/plugin-vs-project-boundary.md";
    return out;
  }
  for (const char* f : kMcpFiles) {
    if (!reader.exists(root / f)) {
      out.error = std::string("missing plugin MCP config: ") + f;
      return out;
    }
  }
  auto registry = parse_credential_registry(reader.read_text(root / kSpecRel).value_or(""));
  for (const char* f : kMcpFiles) {
    scan_mcp_file(reader, root, f, registry, out);
    if (out.error) return out;
  }

  std::vector<fs::path> files;
  walk(reader, root, files);
  for (const auto& f : files) {
    if (!is_text(f)) continue;
    std::string name = paths::rel(root, f);
    auto t = reader.read_text(f);
    if (!t) continue;
    scan_text(name, *t, home, root_text, out);
  }

  static const auto context7 = regex::Regex::must(R"((?i)\bcontext-?7\b)");
  for (const char* s : kSurfaces) {
    fs::path p = root / s;
    if (!reader.exists(p)) continue;
    std::vector<fs::path> surface_files;
    if (reader.is_dir(p))
      walk(reader, p, surface_files);
    else
      surface_files.push_back(p);
    for (const auto& f : surface_files) {
      if (!is_text(f)) continue;
      std::string name = paths::rel(root, f);
      auto segs = text::split(name, "/");
      if (std::find(segs.begin(), segs.end(), std::string_view("Archive")) != segs.end()) continue;
      auto t = reader.read_text(f);
      if (!t) continue;
      if (context7.is_match(*t, 0, regex::Utf8::Valid)) out.violations.push_back(name + ": active plugin surface must not mention context7");
    }
  }
  return out;
}

}  // namespace vorn::bootstrap_boundary
