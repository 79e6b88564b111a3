#include "core/bootstrap/boundary.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/beneath.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::bootstrap_boundary {

namespace {

constexpr const char* kBoundaryDocRel = "reference/plugin-vs-project-boundary.md";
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

// The reader with its directory listings and directory tests kept: the whole walk and
// the surface walks go over the same directories, which are listed once.
class ListedOnce final : public workspace::WorkspaceReader {
 public:
  explicit ListedOnce(const workspace::WorkspaceReader& r) : r_(r) {}
  bool exists(const fs::path& p) const override { return r_.exists(p); }
  bool is_file(const fs::path& p) const override { return r_.is_file(p); }
  Result<bool> regular_file(const fs::path& p) const override { return r_.regular_file(p); }
  Result<bool> present(const fs::path& p) const override { return r_.present(p); }
  std::optional<std::string> read_text(const fs::path& p) const override { return r_.read_text(p); }
  file_read::FileRead read_file(const fs::path& p) const override { return r_.read_file(p); }
  Result<std::vector<fs::path>> list_dir(const fs::path& p) const override {
    auto it = lists_.find(p.string());
    if (it != lists_.end()) return it->second;
    auto listed = r_.list_dir(p);
    if (!listed) return listed;  // not kept: the walk stops at it
    return lists_.emplace(p.string(), std::move(*listed)).first->second;
  }
  bool is_dir(const fs::path& p) const override {
    auto [it, added] = dirs_.try_emplace(p.string(), false);
    if (added) it->second = r_.is_dir(p);
    return it->second;
  }

 private:
  const workspace::WorkspaceReader& r_;
  mutable std::unordered_map<std::string, std::vector<fs::path>> lists_;
  mutable std::unordered_map<std::string, bool> dirs_;
};

bool is_symlink_to_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec)) && fs::is_directory(p, ec);
}

void scan_mcp_file(const workspace::WorkspaceReader& reader, const fs::path& root, const char* name,
                   const std::vector<AllowedCredential>& registry, CheckResult& out) {
  auto read = workspace::read_text_or_failure(reader, root / name, name);
  if (!read) {
    out.failure = read.failure();
    return;
  }
  std::string t = read->value_or("");
  Json doc;
  std::string error;
  if (!parse_json(t, doc, error)) {
    out.failure = err(std::string("invalid JSON in ") + name + ": " + redact_parse_error(error));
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
  bool is_boundary_doc = name == kBoundaryDocRel;
  bool is_top_mcp = name == "mcp.json" || name == ".mcp.json";
  if (!is_boundary_doc) {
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
  if (!is_boundary_doc && !is_top_mcp) {
    // Two recognisers: the key prefixes above, and the program's secret recogniser (cloud
    // key ids, source-host and chat tokens, private-key blocks, password assignments).
    // A span both find is reported once, under the prefix above. Findings are reported
    // left to right, and only the key prefix is shown: the rest of a real key is a secret.
    struct Hit {
      size_t start, end;
      std::string_view prefix;
    };
    std::vector<Hit> hits;
    for (const auto& m : token_re.find_all(t, regex::Utf8::Valid)) hits.push_back({m.start(), m.end(), m.str(1)});
    const size_t own = hits.size();
    for (const auto& f : secrets::find_all(t)) {
      bool seen = false;
      for (size_t i = 0; i < own && !seen; ++i) seen = f.start < hits[i].end && hits[i].start < f.end;
      if (!seen) hits.push_back({f.start, f.end, f.prefix});
    }
    if (hits.size() > own)
      std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.start < b.start; });
    for (const auto& h : hits)
      out.violations.push_back(name + ": contains undeclared token-like secret " + std::string(h.prefix) + "-...");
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

std::vector<AllowedCredential> parse_credential_registry(std::string_view boundary_doc_text) {
  static const auto row = regex::Regex::must(
      R"(^\|\s*`([^`]+)`\s*\|\s*`([^`]+)`\s*\|\s*`([^`]+)`\s*\|\s*`([^`]+)`\s*\|)");
  std::vector<AllowedCredential> out;
  for (auto line : text::lines(boundary_doc_text)) {
    auto m = row.find(line);
    if (!m) continue;
    AllowedCredential c{std::string(m->str(1)), std::string(m->str(2)), std::string(m->str(3)),
                        std::string(m->str(4))};
    if ((c.file == "mcp.json" || c.file == ".mcp.json") && text::contains(c.json_path, ".headers."))
      out.push_back(std::move(c));
  }
  return out;
}

Status walk(const workspace::WorkspaceReader& reader, const fs::path& dir, std::vector<fs::path>& out) {
  auto listing = reader.list_dir(dir);
  if (!listing) return listing.failure();
  const std::vector<fs::path>& listed = *listing;
  // Each name is taken once; the entries go in byte order of their names.
  std::vector<std::pair<std::string, size_t>> names;
  names.reserve(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) names.emplace_back(listed[i].filename().string(), i);
  std::sort(names.begin(), names.end());
  bool has_cargo = std::any_of(names.begin(), names.end(), [](const auto& n) { return n.first == "Cargo.toml"; });
  for (const auto& [name, index] : names) {
    const fs::path& e = listed[index];
    if (name == "node_modules" || name == ".git") continue;
    if (!reader.is_dir(e)) {
      // A text file is read next, and a failed read is reported there; any other entry is
      // looked at here, so that a folder that could not be looked at is that error, never
      // a file passed over with its subtree.
      if (!is_text(e)) {
        auto there = reader.present(e);
        if (!there) return there.failure();
      }
      out.push_back(e);
      continue;
    }
    if (is_symlink_to_dir(e)) continue;
    if (name == "target" && has_cargo) continue;
    if (Status st = walk(reader, e, out); !st) return st;
  }
  return {};
}

bool is_text(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.empty() || !text::is_valid_utf8(ext)) return false;
  for (std::string_view e : {".md", ".js", ".mdc", ".yml", ".mjs", ".txt", ".json", ".yaml"})
    if (ext == e) return true;
  return false;
}

CheckResult check_layer_boundaries(const workspace::WorkspaceReader& given_reader, const fs::path& root,
                                   std::string_view home, std::string_view root_text) {
  const ListedOnce reader(given_reader);
  CheckResult out;
  // Every look and read below judges the tree: one that failed stops the check with its
  // error, never passes the file as absent or clean.
  auto there = reader.present(root / kBoundaryDocRel);
  if (!there || !*there) {
    out.failure = !there ? there.failure() : err("missing boundary spec: reference/plugin-vs-project-boundary.md");
    return out;
  }
  for (const char* f : kMcpFiles) {
    auto mcp = reader.present(root / f);
    if (!mcp || !*mcp) {
      out.failure = !mcp ? mcp.failure() : err(std::string("missing plugin MCP config: ") + f);
      return out;
    }
  }
  auto boundary_doc = workspace::read_text_or_failure(reader, root / kBoundaryDocRel, kBoundaryDocRel);
  if (!boundary_doc) {
    out.failure = boundary_doc.failure();
    return out;
  }
  auto registry = parse_credential_registry(boundary_doc->value_or(""));
  for (const char* f : kMcpFiles) {
    scan_mcp_file(reader, root, f, registry, out);
    if (out.failure) return out;
  }

  // The active surfaces' files, in surface order. Most of them are also files of the
  // whole walk below: their context7 search runs on the text that walk reads, so each
  // file is read once.
  struct SurfaceFile {
    std::string name;
    fs::path path;
  };
  std::vector<SurfaceFile> surface_files;
  std::unordered_set<std::string> on_surface;
  for (const char* s : kSurfaces) {
    fs::path p = root / s;
    auto surface = reader.present(p);
    if (!surface) {
      out.failure = surface.failure();
      return out;
    }
    if (!*surface) continue;
    std::vector<fs::path> found;
    if (reader.is_dir(p)) {
      if (Status st = walk(reader, p, found); !st) {
        out.failure = st.failure();
        return out;
      }
    } else {
      found.push_back(p);
    }
    for (auto& f : found) {
      if (!is_text(f)) continue;
      std::string name = paths::rel(root, f);
      auto segs = text::split(name, "/");
      if (std::find(segs.begin(), segs.end(), std::string_view("Archive")) != segs.end()) continue;
      on_surface.insert(f.string());
      surface_files.push_back({std::move(name), std::move(f)});
    }
  }
  std::unordered_map<std::string, bool> searched;  // surface file -> context7 found
  static const auto context7 = regex::Regex::must(R"((?i)\bcontext-?7\b)");

  std::vector<fs::path> files;
  if (Status st = walk(reader, root, files); !st) {
    out.failure = st.failure();
    return out;
  }
  for (const auto& f : files) {
    if (!is_text(f)) continue;
    std::string name = paths::rel(root, f);
    file_read::FileRead read = reader.read_file(f);
    // A file over the read limit cannot be checked: it is named, never passed as clean.
    if (read.failure == file_read::Failure::too_large) {
      out.violations.push_back("input too large: " + name);
      continue;
    }
    if (read.failure == file_read::Failure::io) {
      out.failure = beneath::read_failure(name, read.error);
      return out;
    }
    std::optional<std::string> t;
    if (read.ok() && text::is_valid_utf8(read.bytes)) t = std::move(read.bytes);
    if (!t) continue;
    scan_text(name, *t, home, root_text, out);
    if (auto key = f.string(); on_surface.count(key))
      searched.emplace(std::move(key), context7.is_match(*t, 0, regex::Utf8::Valid));
  }

  for (const auto& sf : surface_files) {
    bool found;
    if (auto it = searched.find(sf.path.string()); it != searched.end()) {
      found = it->second;
    } else {
      auto read = workspace::read_text_or_failure(reader, sf.path, sf.name);
      if (!read) {
        out.failure = read.failure();
        return out;
      }
      const auto& t = *read;
      if (!t) continue;
      found = context7.is_match(*t, 0, regex::Utf8::Valid);
    }
    if (found) out.violations.push_back(sf.name + ": active plugin surface must not mention context7");
  }
  return out;
}

}  // namespace vorn::bootstrap_boundary
