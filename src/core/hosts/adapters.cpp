#include "core/hosts/adapters.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/atomic_write.hpp"
#include "core/hosts/claude_code.hpp"
#include "core/hosts/codex.hpp"
#include "core/hosts/cursor.hpp"
#include "core/hosts/diff.hpp"
#include "core/hosts/vscode.hpp"
#include "core/hosts/windsurf.hpp"
#include "core/text.hpp"

namespace vorn::hosts_adapters {

using hosts_blocked::blocked;
using hosts_blocked::config_parse_failed;

std::unique_ptr<HostAdapter> adapter_for(Host host) {
  switch (host) {
    case Host::Cursor: return std::make_unique<hosts_cursor::CursorAdapter>();
    case Host::ClaudeCode: return std::make_unique<hosts_claude_code::ClaudeCodeAdapter>();
    case Host::Codex: return std::make_unique<hosts_codex::CodexAdapter>();
    case Host::Windsurf: return std::make_unique<hosts_windsurf::WindsurfAdapter>();
    case Host::Vscode: return std::make_unique<hosts_vscode::VscodeAdapter>();
  }
  return nullptr;
}

bool is_managed(const Json& entry) {
  if (!entry.is_object()) return false;
  auto it = entry.find("x-vorn-managed");
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

Or<std::string> read_utf8(const fs::path& path) {
  auto fail = [](int e) { return BlockedError{"", std::string(std::strerror(e))}; };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::string s;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(e);
    }
    if (n == 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!text::is_valid_utf8(s)) return BlockedError{"", std::string("stream did not contain valid UTF-8")};
  return s;
}

Or<RawDocument> read_json_file(const fs::path& path) {
  auto raw = read_utf8(path);
  if (!raw) return config_parse_failed(path, *raw.error().detail);
  Json doc;
  std::string error;
  if (!parse_json(*raw, doc, error)) return config_parse_failed(path, error);
  return RawDocument{std::move(*raw), std::move(doc)};
}

Or<Json*> servers_map(Json& doc, const std::string& key) {
  if (!doc.is_object()) return blocked("invalid-root");
  auto it = doc.find(key);
  if (it == doc.end()) {
    doc[key] = Json::object();
    it = doc.find(key);
  }
  if (!it->is_object()) return blocked("invalid-servers-map");
  return &*it;
}

Result<void> write_host_file(const fs::path& path, std::string_view content) {
  // A link at the target stays and the file it names is replaced, with its old mode.
  atomic_write::WriteOptions opts;
  opts.system_error_only = true;
  opts.keep_mode = true;
  opts.follow_link = true;
  if (auto w = atomic_write::write_unconfined(path, content, opts); !w) return err(w.error());
  return {};
}

// ---- JSON-file hosts --------------------------------------------------------------

Or<RawDocument> JsonFileAdapter::read_document(const fs::path& path) const { return read_json_file(path); }

Or<std::string> JsonFileAdapter::write_document(const fs::path&, const Json& doc) const { return dump_pretty(doc); }

Check JsonFileAdapter::merge_setup(Json& doc, const Json& entry) const {
  auto servers = servers_map(doc, servers_key());
  if (!servers) return servers.error();
  (**servers)["vorn"] = entry;  // replaces in place, or appends
  return std::nullopt;
}

Or<bool> JsonFileAdapter::merge_remove(Json& doc) const {
  if (!doc.is_object()) return false;
  auto it = doc.find(servers_key());
  if (it == doc.end() || !it->is_object()) return false;
  auto v = it->find("vorn");
  if (v == it->end() || !is_managed(*v)) return false;
  swap_remove(*it, "vorn");
  return true;
}

std::string JsonFileAdapter::manual_snippet(const SetupOptions& o) const {
  auto e = build_vorn_entry(o);
  return e ? dump_pretty(*e) : std::string();
}

Json JsonFileAdapter::initial_document() const {
  Json doc = Json::object();
  doc[servers_key()] = Json::object();
  return doc;
}

// ---- drivers ----------------------------------------------------------------------

namespace {

std::string label_of(const fs::path& p) {
  std::string name = p.filename().string();
  return text::is_valid_utf8(name) && !name.empty() ? name : std::string("config");
}

bool path_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

Check scope_check(const HostAdapter& a, ConfigScope scope) {
  if (scope == ConfigScope::Project && !a.supports_project_scope())
    return BlockedError::with_detail("host-no-project-scope",
                                     std::string(host_name(a.host())) + " does not support --project scope");
  return std::nullopt;
}

}  // namespace

Or<Preview> setup(SetupOptions o) {
  auto a = adapter_for(o.host);
  if (auto c = scope_check(*a, o.scope)) return *c;
  if (o.host == Host::ClaudeCode) return hosts_claude_code::setup_cli(o);

  auto path = a->resolve_path(o);
  if (!path) return path.error();
  std::string old_text;
  Json doc;
  if (path_exists(*path)) {
    auto rd = a->read_document(*path);
    if (!rd) return rd.error();
    old_text = std::move(rd->raw);
    doc = std::move(rd->doc);
  } else {
    doc = a->initial_document();
    auto rendered = a->write_document(*path, doc);
    if (!rendered) return rendered.error();
    old_text = std::move(*rendered);
  }
  auto entry = a->build_vorn_entry(o);
  if (!entry) return entry.error();
  if (auto c = a->merge_setup(doc, *entry)) return *c;
  auto new_text = a->write_document(*path, doc);
  if (!new_text) return new_text.error();

  std::string diff = hosts_diff::unified_diff(old_text, *new_text, label_of(*path));
  if (auto msg = hosts_diff::assert_no_plaintext_token(diff, o.token_env)) return hosts_blocked::blocked(*msg);

  Preview p = Preview::new_setup(o.host, o.apply, path->string(), o.scope, o.transport, o.auth, o.token_env, diff);
  p.manual_snippet = a->manual_snippet(o);
  p.writes_performed = false;
  if (!o.apply) return p;
  if (auto w = write_host_file(*path, *new_text); !w) {
    if (w.error() == atomic_write::kNotRegular) return BlockedError::with_detail("target-not-regular", path->string());
    return BlockedError::with_detail("write-failed", w.error());
  }
  p.writes_performed = true;
  return p;
}

Or<Preview> remove(RemoveOptions r) {
  auto a = adapter_for(r.host);
  if (auto c = scope_check(*a, r.scope)) return *c;
  if (r.host == Host::ClaudeCode) return hosts_claude_code::remove_cli(r);

  SetupOptions o;
  o.project_root = r.project_root;
  o.config_root = r.config_root;
  o.scope = r.scope;
  o.apply = r.apply;
  o.host = r.host;
  auto path = a->resolve_path(o);
  if (!path) return path.error();
  if (!path_exists(*path)) {
    Preview p = Preview::new_remove(r.host, r.apply, path->string(), r.scope, "");
    p.writes_performed = false;
    return p;
  }
  auto rd = a->read_document(*path);
  if (!rd) return rd.error();
  auto removed = a->merge_remove(rd->doc);
  if (!removed) return removed.error();
  std::string new_text = rd->raw;
  if (*removed) {
    auto t = a->write_document(*path, rd->doc);
    if (!t) return t.error();
    new_text = std::move(*t);
  }
  std::string diff = hosts_diff::unified_diff(rd->raw, new_text, label_of(*path));
  Preview p = Preview::new_remove(r.host, r.apply, path->string(), r.scope, diff);
  p.writes_performed = false;
  if (r.apply && *removed) {
    if (auto w = write_host_file(*path, new_text); !w) {
      if (w.error() == atomic_write::kNotRegular) return BlockedError::with_detail("target-not-regular", path->string());
      return BlockedError::with_detail("write-failed", w.error());
    }
    p.writes_performed = true;
  }
  return p;
}

}  // namespace vorn::hosts_adapters
