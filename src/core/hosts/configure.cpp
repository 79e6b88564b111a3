/*
 * Installs the MCP settings of a named client by filling a packaged template with the server URL.
 * configure finds the client's template and picks one of three routes: JSON clients have the
 * template's servers merged into their file, Codex gets one section of its TOML replaced plus
 * skill files, and the others get a whole file written. Both merging routes build the complete new
 * text in memory and refuse bad input before they write. Errors travel back as values and end up
 * in the outcome's failure, next to the progress lines gathered until then.
 */
#include "core/hosts/configure.hpp"

#include <unistd.h>

#include <climits>
#include <system_error>
#include <vector>

#include "core/beneath.hpp"
#include "core/hosts/adapters.hpp"
#include "core/hosts/blocked.hpp"
#include "core/hosts/codex_edit.hpp"
#include "core/hosts/codex_toml.hpp"
#include "core/hosts/json_file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

#ifndef VORN_PACKAGE_FALLBACK_DIR
#define VORN_PACKAGE_FALLBACK_DIR ""
#endif

namespace vorn::hosts_configure {

namespace {

using hosts_types::home_dir;
using hosts_types::Host;

// A client name as matched against ConfigureOptions::client, with its template's path relative to
// package_root().
struct ClientDef {
  const char* name;
  const char* tmpl;
};
// A new row needs its own branch in configure: a listed client that no branch there names falls
// through to the last else and is handled as tessil.
constexpr ClientDef kClients[] = {
    {"cursor", "resources/cursor/mcp.json"},
    {"codex", "resources/codex/config.toml"},
    {"cline", "resources/cline/mcp.json"},
    {"gemini", "resources/gemini/settings.mcp.json"},
    {"continue", "resources/continue/vorn-mcp.yaml"},
    {"tessil", "resources/tessil/remote-mcp.json"},
    {"generic", "resources/generic/mcp.config.http.json"},
};

// The global file of a host where `setup` writes it: under VORNCTL_CONFIG_ROOT when set,
// else the user's own (for Codex, CODEX_HOME when set).
Result<fs::path> global_file(hosts_types::Host host) {
  // Only host, scope and root are set here; the other options keep their defaults, and the host's
  // adapter derives the path from them.
  hosts_types::SetupOptions o;
  o.host = host;
  o.scope = hosts_types::ConfigScope::Global;
  auto root = hosts_types::config_root_env();
  if (!root) return root.failure();
  o.config_root = *root;
  return hosts_adapters::adapter_for(host)->resolve_path(o);
}

// `rel` under the home directory.
Result<fs::path> under_home(const char* rel) {
  auto home = home_dir();
  if (!home) return home.failure();
  return *home / rel;
}

// The link itself is looked at, not what it points to, so a dangling symlink counts as existing. A
// path whose status cannot be read counts as absent.
bool target_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The error text of a host file that cannot be written, from the writer or its check.
Status write_failure(const fs::path& path, const Error& error) {
  if (error.kind == ErrorKind::target_not_regular) return beneath::not_regular_refusal(path.string());
  return err(ErrorKind::write_failed, "cannot write " + path.string() + ": " + error.message);
}

Status write_text(const fs::path& path, const std::string& content) {
  if (auto w = hosts_adapters::write_host_file(path, content); !w) return write_failure(path, w.failure());
  return {};
}

// Servers in the target that the template does not name stay, as do the other members; one with
// the same name is replaced whole, not merged field by field. With servers a and b in the target
// and b in the template, a is kept and b becomes the template's.
Status merge_json(const std::string& client, const fs::path& tmpl_path, const fs::path& target,
                  const std::string& url) {
  auto rendered = render_template(tmpl_path, url);
  if (!rendered) return rendered.failure();
  Json tmpl;
  std::string perr;
  if (!parse_json(*rendered, tmpl, perr)) return err("template invalid " + tmpl_path.string() + ": " + perr);
  // The template decides the key for the target as well. A template holding both spellings uses
  // mcpServers.
  std::string key = "mcpServers";
  if (tmpl.is_object() && !tmpl.contains("mcpServers") && tmpl.contains("mcp_servers")) key = "mcp_servers";
  if (!tmpl.is_object() || !tmpl.contains(key) || !tmpl[key].is_object())
    return err("template invalid " + tmpl_path.string() + ": no object under " + key);

  Json doc = Json::object();
  // The target is looked at and read as setup looks at and reads a host file.
  if (hosts_adapters::host_file_present(target)) {
    auto raw = hosts_adapters::read_host_text(target);
    if (raw.not_regular) return beneath::not_regular_refusal(target.string());
    if (!raw.ok()) return err(raw.kind(), raw.names_path ? raw.error : "cannot read " + target.string() + ": " + raw.error);
    if (!parse_json(raw.text, doc, perr)) return err("invalid JSON in " + target.string() + ": " + perr);
    // The target is written back from its parsed form: refuse what that would change.
    if (auto fault = hosts_json_file::round_trip_fault(raw.text))
      return hosts_blocked::config_parse_failed(target, *fault);
    if (!doc.is_object()) return err("invalid JSON in " + target.string() + ": the top level is not an object");
    // A null under the key is refused too, so the loop below can rely on an object when it inserts
    // by name.
    if (doc.contains(key) && !doc[key].is_object())
      return err("invalid JSON in " + target.string() + ": " + key + " is not an object");
  }
  if (!doc.contains(key)) doc[key] = Json::object();
  Json& servers = doc[key];
  for (auto it = tmpl[key].begin(); it != tmpl[key].end(); ++it) {
    Json copy = it.value();
    // The mark goes on the copy written to the target, not into the template; an entry that is no
    // object is copied unmarked.
    if (copy.is_object()) copy["x-vorn-managed"] = true;
    servers[it.key()] = std::move(copy);
  }
  return write_text(target, dump_pretty(doc) + "\n");
}

}  // namespace

// Tries the environment variable, then the place of the running executable, then the built-in
// directory, and last the working directory. The variable's value is taken as it is, without a
// check that it exists.
fs::path package_root() {
  if (auto v = hosts_types::env_text("VORN_PACKAGE_ROOT")) return fs::path(*v);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Three levels up from the executable's directory: /opt/p/build/core/bin/tool gives /opt/p.
    // The result counts only if it holds a resources directory, otherwise the search goes on.
    fs::path up = fs::canonical(exe.parent_path() / "../../..", ec);
    if (!ec && fs::is_directory(up / "resources", ec)) return up;
  }
  // An empty value has to stop here, since joining it with ../.. would give a path relative to the
  // working directory.
  if (std::string_view(VORN_PACKAGE_FALLBACK_DIR).empty()) return fs::path(".");
  fs::path fb = fs::canonical(fs::path(VORN_PACKAGE_FALLBACK_DIR) / "../..", ec);
  if (!ec) return fb;
  return fs::path(".");
}

// The URL goes in as given, without quoting for the file's format. merge_json and
// replace_codex_section parse the result afterwards, so a URL that breaks the JSON or TOML syntax
// is refused before their targets are written.
Result<std::string> render_template(const fs::path& path, const std::string& url) {
  auto raw = hosts_adapters::read_host_text(path);
  if (!raw.ok())
    return err(raw.kind(), raw.names_path ? raw.error : "template unreadable " + path.string() + ": " + raw.error);
  return text::replace_all(raw.text, "{{VORN_MCP_URL}}", url);
}

// The new section lands at the end of the text, wherever the old one stood. For lines "a = 1",
// "[mcp_servers.vorn]", "url = 1", "[b]" the result is "a = 1", "[b]", a blank line, then the new
// section. Line ends come out as plain line feeds, because the carriage returns are cut off when
// the text is split.
Result<std::string> replace_codex_section(const std::string& existing, const std::string& body_in,
                                          const fs::path& target) {
  // The template's own header line is dropped; the section gets exactly one.
  std::string body(text::trim(body_in));
  {
    size_t nl = body.find('\n');
    auto first = hosts_codex_toml::parse_toml_header(std::string_view(body).substr(0, nl));
    // The match is exact: a body that opens with a sub-table such as [mcp_servers.vorn.env] keeps
    // that header. A body that is nothing but the header becomes empty.
    if (first && !first->array && first->keys == std::vector<std::string>{"mcp_servers", "vorn"})
      body = nl == std::string::npos ? std::string() : std::string(text::trim(std::string_view(body).substr(nl + 1)));
  }
  std::vector<std::string_view> lines;
  size_t start = 0;
  // Text ending in a line feed yields one more, empty line: "a\n" gives "a" and "". The trim of
  // the joined text removes it again. Empty text yields no lines.
  while (start <= existing.size() && !existing.empty()) {
    size_t nl = existing.find('\n', start);
    std::string_view line = std::string_view(existing).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // The old section and every table below it are dropped; any other header ends it. A
  // header-like line inside a multi-line string or array is no header.
  const std::vector<hosts_codex_toml::TomlLine> scan = hosts_codex_toml::scan_toml_lines(lines);
  std::vector<std::string> kept;
  // Carries over from line to line until the next header. Comments and blank lines between the old
  // section and that header are therefore dropped with it, unlike in edit_vorn_tables, which keeps
  // them.
  bool inside = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (const auto& h = scan[i].header) {
      inside = hosts_codex_edit::is_vorn_header(*h);
      if (!inside) kept.emplace_back(lines[i]);
    } else if (!inside) {
      kept.emplace_back(lines[i]);
    }
  }
  std::string rest(text::trim_end(text::join(kept, "\n")));
  std::string out = rest.empty() ? "" : rest + "\n\n";
  out += "[mcp_servers.vorn]\n" + body + "\n";
  // The whole result is parsed, not just the new section, so a fault already present in the kept
  // lines also stops the command before the file is touched.
  if (auto parsed = hosts_codex_toml::toml_to_json(out); !parsed)
    return err("configure would write invalid TOML to " + target.string() + ": " + parsed.error());
  return out;
}

ConfigureOutcome configure(const ConfigureOptions& o) {
  ConfigureOutcome out;
  const ClientDef* def = nullptr;
  for (const auto& c : kClients)
    if (o.client == c.name) def = &c;
  if (!def) {
    out.failure = err("unsupported client: " + o.client);
    return out;
  }
  fs::path tmpl = package_root() / def->tmpl;
  // Returns a copy of the outcome with the lines added so far, so a late failure still reports the
  // files already written.
  auto fail = [&](Error e) {
    out.failure = std::move(e);
    return out;
  };
  // The home directory is looked up only for a target under it.
  using Place = Result<fs::path>;

  if (o.client == "cursor" || o.client == "cline" || o.client == "gemini" || o.client == "generic") {
    // generic has no default place; without this check it would fall through place_of to the
    // Gemini settings file.
    if (!o.dir && o.client == "generic") return fail(err("generic configure requires --dir <path>"));
    auto place_of = [&]() -> Place {
      // Here, and for codex and tessil, dir is the path of the file itself; for continue it is the
      // directory that holds the file. Scope matters in this branch for cursor alone, as cline and
      // gemini go under the home directory whatever it says.
      if (o.dir) return *o.dir;
      if (o.client == "cursor")
        return o.scope == "project" ? Place(fs::path(".cursor/mcp.json")) : global_file(Host::Cursor);
      return under_home(o.client == "cline" ? ".cline/mcp.json" : ".gemini/settings.json");
    };
    Place place = place_of();
    if (!place) return fail(place.failure());
    const fs::path target = *place;
    if (auto s = merge_json(o.client, tmpl, target, o.url); !s) return fail(s.failure());
    std::string label = o.client == "generic" ? "generic MCP file" : o.client;
    out.lines.push_back("configured " + label + ": " + target.string() + "\n");
    return out;
  }

  if (o.client == "codex") {
    Place place = o.dir                  ? Place(*o.dir)
                  : o.scope == "project" ? Place(fs::path(".codex/config.toml"))
                                         : global_file(Host::Codex);
    if (!place) return fail(place.failure());
    const fs::path target = *place;
    // The skill directory is known before anything is written.
    Place skill_place = o.skill_dir            ? Place(*o.skill_dir)
                        : o.scope == "project" ? Place(fs::path(".agents/skills"))
                                               : under_home(".agents/skills");
    if (!skill_place) return fail(skill_place.failure());
    const fs::path skills = *skill_place;
    auto body = render_template(tmpl, o.url);
    if (!body) return fail(body.failure());
    // Stays empty when there is no file yet, and the result is then just the new section.
    std::string existing;
    if (hosts_adapters::host_file_present(target)) {
      auto raw = hosts_adapters::read_host_text(target);
      if (raw.not_regular) return fail(beneath::not_regular_refusal(target.string()));
      if (!raw.ok()) {
        if (raw.names_path) return fail(err(raw.kind(), raw.error));
        const std::string cause = raw.not_utf8 ? std::string("not UTF-8 text") : raw.error;
        return fail(err(raw.kind(), "cannot read " + target.string() + ": " + cause));
      }
      existing = std::move(raw.text);
    }
    auto text = replace_codex_section(existing, *body, target);
    if (!text) return fail(text.failure());

    fs::path root = package_root();
    fs::path agents = root / "skills/vorn/agents/openai.yaml";
    // The agents file is optional in the package. This one answer decides both the check and the
    // write, so targets[2] is used only when it was added.
    const bool with_agents = target_exists(agents);
    // Every file the command writes is looked at before the first of them, so that a
    // skill file that cannot be replaced (a directory there, a file on its way) leaves
    // the configuration as it was.
    std::vector<fs::path> targets = {target, skills / "vorn" / "SKILL.md"};
    if (with_agents) targets.push_back(skills / "vorn" / "agents" / "openai.yaml");
    for (const auto& t : targets)
      if (auto c = hosts_adapters::check_host_file(t); !c) return fail(write_failure(t, c.failure()).failure());

    // From here on files change one after another, and nothing is rolled back: if a skill file
    // fails, the configuration stays written.
    if (auto s = write_text(target, *text); !s) return fail(s.failure());
    out.lines.push_back("configured codex MCP: " + target.string() + "\n");
    auto skill = render_template(root / "skills/vorn/SKILL.md", o.url);
    if (!skill) return fail(skill.failure());
    if (auto s = write_text(targets[1], *skill); !s) return fail(s.failure());
    if (with_agents) {
      auto yaml = render_template(agents, o.url);
      if (!yaml) return fail(yaml.failure());
      if (auto s = write_text(targets[2], *yaml); !s) return fail(s.failure());
    }
    out.lines.push_back("installed codex skill: " + (skills / "vorn").string() + "\n");
    return out;
  }

  // Whole-file clients.
  fs::path target;
  std::string label;
  if (o.client == "continue") {
    // Any scope other than "global" means the project here, whereas cursor and codex treat any
    // scope other than "project" as global.
    Place dir = o.dir                 ? Place(*o.dir)
                : o.scope == "global" ? under_home(".continue/mcpServers")
                                      : Place(fs::path(".continue/mcpServers"));
    if (!dir) return fail(dir.failure());
    target = *dir / "vorn-mcp.yaml";
    label = "continue";
  } else {
    target = o.dir ? *o.dir : fs::path("vorn-tessil-mcp.json");
    label = "tessil descriptor";
  }
  // These files are replaced whole, with no merge, so existing content is given up only on
  // request. A dangling symlink at the target needs force as well.
  if (target_exists(target) && !o.force)
    return fail(err("target exists: " + target.string() + ". use --force to overwrite"));
  auto rendered = render_template(tmpl, o.url);
  if (!rendered) return fail(rendered.failure());
  if (auto s = write_text(target, *rendered); !s) return fail(s.failure());
  out.lines.push_back("configured " + label + ": " + target.string() + "\n");
  return out;
}

}  // namespace vorn::hosts_configure
