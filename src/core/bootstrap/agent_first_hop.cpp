/*
 * Builds the texts that tell coding agents what to read before they use the MCP server: an index
 * block for AGENTS.md, a bridge block for the Codex skill and a whole Cursor rule. Routes and the
 * capability manifest come from the plugin root, while the package location and the project hints
 * are looked up from the project root. emit_first_hop puts these together in memory and returns a
 * report; persist_emit_report is the separate step that writes the report's texts to disk. Blocks
 * sit between begin and end markers, so a later run takes out the old block before it puts in the
 * new one. The has_complete_* checks look for phrases that the generators here write, so the
 * wording of the two belongs together.
 */
#include "core/bootstrap/agent_first_hop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/beneath.hpp"
#include "core/file_read.hpp"
#include "core/routing/coverage.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"

namespace vorn::bootstrap_agent_first_hop {

namespace {

// The two catalog paths are joined to the plugin root. kSkillRel is joined to a package root and
// also serves as one of the markers by which is_package_tree knows a package.
constexpr const char* kRoutesRel = "skills/router/routes.yaml";
constexpr const char* kCapabilityRel = "reference/fixtures/mcp-capability-manifest.v1.json";
constexpr const char* kSkillRel = "skills/vorn/SKILL.md";
// These stand in for hints the project does not give. They go into the Markdown as they are, so
// each one carries its own backticks or placeholder text.
constexpr const char* kDefaultEntry = "`.cursor/skills/README.md` or project-declared equivalent";
constexpr const char* kDefaultCompanion = "<project companion path or blocked-with-reason(...)>";
constexpr const char* kDefaultHandoff = "`vorn bootstrap audit --project .` + project companion validation table";
// The last resort for the Codex skill's text. Its front matter opens with "---" and is closed by a
// "---" line of its own, the form merge_bridge_into_skill needs to place the bridge below it.
constexpr const char* kDefaultCodexSkill =
    "---\nname: vorn\ndescription: Use the VORN remote MCP service.\n---\n\n# VORN MCP Skill\n";

struct PackageFile {
  const char* path;
  const char* purpose;
};
// The order here is the order of the P0 rows in the index. Paths are relative to the package root
// and get its prefix when a row is written; purposes pass through esc, so a pipe in one would not
// split its cell.
constexpr PackageFile kPackageFiles[] = {
    {"skills/vorn/SKILL.md", "MCP endpoint, P0 tools, resource namespaces \u2014 **Read before any MCP discovery**"},
    {"README.md", "Install, `vorn configure` per host (cursor / codex / tessil), diagnostics"},
    {"resources/tessil/remote-mcp.json", "Tessil-style remote MCP descriptor template"},
    {"resources/codex/config.toml", "Codex `[mcp_servers.vorn]` slot template"},
    {"resources/cursor/mcp.json", "Cursor MCP slot template"},
    {"resources/generic/mcp.config.http.json", "Generic HTTP MCP client template"},
    {"bin/vorn-mcp.js", "npm launcher (`list-assets`, `print-skill`, native `vorn` exec)"},
};

// Makes a text fit into one Markdown table cell: a bare pipe would open another cell and a line
// feed would end the row. "a|b" becomes "a\|b", and a line feed becomes a space.
std::string esc(std::string_view s) { return text::replace_all(text::replace_all(s, "|", "\\|"), "\n", " "); }

// A package root of "." is left out of the path, so the result is "skills/vorn/SKILL.md" and not
// "./skills/vorn/SKILL.md".
std::string skill_path(const std::string& rel) { return rel == "." ? std::string(kSkillRel) : rel + "/" + kSkillRel; }

// Gives a path as valid UTF-8 with forward slashes, so that relativize_slash can compare two paths
// byte by byte. A backslash is turned on every platform, also where it may be part of a file name.
std::string slash_text(const fs::path& p) {
  std::string s = text::sanitize_utf8(p.string());
  for (auto& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Tolerates a manifest of another shape: anything but an array gives "", and elements that are no
// strings are passed over, so ["a", 3, "b"] gives "a, b".
std::string joined_strings(const Json& v) {
  if (!v.is_array()) return "";
  std::vector<std::string> parts;
  for (const auto& e : v)
    if (e.is_string()) parts.push_back(e.get<std::string>());
  return text::join(parts, ", ");
}

// The pointer leads into `obj` and holds only as long as `obj` lives unchanged. Null means that
// there is no such key or that `obj` is no object; a key whose value is JSON null still gives a
// pointer, so callers check the type as well.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A missing key or a value that is no array counts as 0, so an incomplete manifest lowers the
// counts in the report and does not fail the run.
size_t array_len(const Json& manifest, const char* key) {
  const Json* v = member(manifest, key);
  return v && v->is_array() ? v->size() : 0;
}

// Removes the first begin..end block (through the line feed after the end marker) and
// folds the blank lines it leaves; nullopt when there is no well-ordered block.
std::optional<std::string> remove_block(std::string_view text_in, std::string_view begin, std::string_view end) {
  // Both markers are searched from the start of the text, each for its first place. An end marker
  // that stands before the begin marker therefore makes the block count as absent, and the callers
  // go on with the text unchanged.
  auto b = text_in.find(begin);
  auto e = text_in.find(end);
  if (b == std::string_view::npos || e == std::string_view::npos || b > e) return std::nullopt;
  // The cut runs through the next line feed after the end marker, so the rest of that line goes
  // too. Without a line feed it stops right behind the marker.
  size_t cut_end = e + end.size();
  auto lf = text_in.find('\n', cut_end);
  if (lf != std::string_view::npos) cut_end = lf + 1;
  // The folding works on the whole text, not just around the cut. One pass may leave a run of
  // three, as four line feeds become three, so it repeats until no run is longer than two.
  std::string s = std::string(text_in.substr(0, b)) + std::string(text_in.substr(cut_end));
  while (s.find("\n\n\n") != std::string::npos) s = text::replace_all(s, "\n\n\n", "\n\n");
  // The result ends with exactly one line feed. A text that held nothing but the block becomes
  // "\n", which merge_into_agents then treats as empty.
  s = std::string(text::trim_end(s));
  s += "\n";
  return s;
}

// Compares whole components, so /w/proj-pkg does not count as lying in /w/proj. The check is
// purely lexical and knows nothing of links or "..", so both paths must be resolved beforehand.
// Equal paths count as within, which is why persist_emit_report tests for the root itself
// separately.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin(), o = outer.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The file that `path` names, started at `real_root` (the root's real path) when `path`
// is relative: every symbolic link on the way, a directory or the file itself, is
// followed by hand, a dangling one too (a library canonical form stops at a dangling
// link and takes it for a missing file). A relative link target is taken against the
// link's own directory, an absolute one from "/"; ".." steps up from the real directory
// reached so far. What does not exist is taken as it stands, so the result is the real
// path of the nearest existing directory joined with the missing rest. Errors: the
// system's text (ELOOP after 40 links; ENOENT for ".." below a missing directory, which
// the system would not resolve either).
Result<fs::path> resolve_through_links(const fs::path& real_root, const fs::path& path) {
  // The limit counts the links of the whole walk, not those of one component, so a loop of links
  // ends here too: the 41st link answers ELOOP.
  constexpr int kMaxLinks = 40;
  std::vector<std::string> todo;  // the components still to walk, the next one last
  // Puts a path's components in front of those still to walk. They are pushed in reverse because
  // the next one is taken from the back: for "a/b" the stack is [b, a], and when a is a link to
  // "x/y" it becomes [b, y, x].
  auto push_front = [&](const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& c : p) parts.push_back(c.string());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
  };
  push_front(path);
  fs::path cur = path.is_absolute() ? fs::path("/") : real_root;
  bool missing = false;  // a component did not exist: the rest cannot hold a link
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.back());
    todo.pop_back();
    // The "/" that an absolute path yields as its first component is skipped, because `cur` has
    // been set to "/" already.
    if (c.empty() || c == "." || c == "/") continue;
    if (c == "..") {
      if (missing) return err(file_read::os_error(ENOENT));
      // Dropping the last component is right only because `cur` holds no link any more. With a as
      // a link to /x/y, "a/../f" leads to /x/f, as the system would resolve it, and not to the f
      // beside a.
      cur = cur.parent_path();
      continue;
    }
    fs::path next = cur / c;
    if (!missing) {
      struct stat st;
      if (::lstat(next.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return err(file_read::os_error(errno));
        // ENOTDIR lands here as well, when a file stands where a folder is needed. The walk still
        // answers a path then, and persist_emit_report has check_target look at it before anything
        // is written.
        missing = true;
      } else if (S_ISLNK(st.st_mode)) {
        if (++links > kMaxLinks) return err(file_read::os_error(ELOOP));
        // readlink neither ends its text with a null nor says that it cut it short. The buffer is
        // one byte larger than the size lstat gave, so a result that leaves room is known to be
        // whole. Some file systems report a size of 0 for a link, and 255 is the first guess then.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        for (;;) {
          ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
          if (n < 0) return err(file_read::os_error(errno));
          if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            break;
          }
          target.resize(target.size() * 2);  // the link grew since the lstat
        }
        fs::path t(target);
        if (t.is_absolute()) cur = "/";  // else `cur` stays the link's directory
        push_front(t);
        // The link's own name is not added to `cur`; the walk goes on with the components of its
        // target in its place.
        continue;
      }
    }
    cur = std::move(next);
  }
  return cur;
}

}  // namespace

// The same names are accepted by parse_emit_hosts, so a new host needs its entry in both. The
// empty text after the switch is reached only by a value outside the enumeration.
std::string_view host_name(EmitHost h) {
  switch (h) {
    case EmitHost::AgentsMd: return "agents-md";
    case EmitHost::CodexSkill: return "codex-skill";
    case EmitHost::CursorRule: return "cursor-rule";
  }
  return "";
}

// The JSON carries the bare index body as "markdown", but not the merged texts for AGENTS.md, the
// Codex skill and the Cursor rule. Those stay in the report object, from which persist_emit_report
// takes them.
Json EmitReport::to_json() const {
  Json j = Json::object();
  j["schema"] = schema;
  j["generated_at"] = generated_at;
  j["plugin_root"] = plugin_root;
  j["package_mode"] = package_mode;
  j["package_root_rel"] = package_root_rel;
  j["route_count"] = route_count;
  j["tool_count"] = tool_count;
  j["prompt_count"] = prompt_count;
  j["hosts"] = hosts;
  j["markdown"] = markdown;
  j["applied"] = applied;
  j["applied_paths"] = applied_paths;
  return j;
}

// ---- index body ----

Result<std::optional<std::string>> read_if_present(const workspace::WorkspaceReader& reader, const fs::path& p,
                                                   const std::string& shown) {
  // Presence is asked first so that a missing file comes back as an empty optional, which the
  // caller may fall back from, while a failed look or read stays an error and is never taken for a
  // missing file.
  auto there = reader.present(p);
  if (!there) return there.failure();
  if (!*there) return std::optional<std::string>{};
  return workspace::read_text_or_failure(reader, p, shown);
}

// The index cannot be made without the routes, so a missing file is an error here and not an empty
// table.
Result<routing_table::RoutesFile> load_routes(const workspace::WorkspaceReader& reader, const fs::path& plugin_root) {
  fs::path p = plugin_root / kRoutesRel;
  auto read = read_if_present(reader, p, text::sanitize_utf8(p.string()));
  if (!read) return read.failure();
  const auto& t = *read;
  if (!t) return err("blocked-with-reason(routes-yaml-unreadable): " + quote::debug(text::sanitize_utf8(p.string())));
  return routing_table::parse_routes_yaml(*t, p);
}

// A missing file and broken JSON get different reasons. Only the syntax is checked: a manifest
// that parses but lacks keys is accepted, and the generator leaves out the tables it cannot fill.
Result<Json> load_capability_manifest(const workspace::WorkspaceReader& reader, const fs::path& plugin_root) {
  fs::path p = plugin_root / kCapabilityRel;
  auto read = read_if_present(reader, p, text::sanitize_utf8(p.string()));
  if (!read) return read.failure();
  const auto& t = *read;
  if (!t) return err("blocked-with-reason(manifest-missing): " + quote::debug(text::sanitize_utf8(p.string())));
  Json v;
  std::string error;
  if (!parse_json(*t, v, error)) return err("blocked-with-reason(manifest-parse): " + error);
  return v;
}

// All three markers must be there, so a folder that holds just a package.json does not pass. The
// first one missing ends the search, and the return hands on either that "no" or the failure of
// the look.
Result<bool> is_package_tree(const workspace::WorkspaceReader& reader, const fs::path& dir) {
  for (const fs::path& marker : {dir / "package.json", dir / kSkillRel, dir / "bin/vorn-mcp.js"}) {
    auto there = reader.present(marker);
    if (!there || !*there) return there;
  }
  return true;
}

// The first place that holds a package tree wins: the environment variable, then node_modules from
// the project upwards, then the project itself. Finding none is no error: the mode "missing" comes
// with the path where an install would put the package, and the index then shows how to get it.
Result<PackageResolution> resolve_installed_package(const workspace::WorkspaceReader& reader,
                                                    const fs::path& project_root) {
  // A value that is no valid UTF-8 or does not lead to a package tree is passed over without an
  // error, and the search goes on below.
  if (const char* env = std::getenv("VORN_PACKAGE_ROOT"); env && text::is_valid_utf8(env)) {
    fs::path p(env);
    auto tree = is_package_tree(reader, p);
    if (!tree) return tree.failure();
    if (*tree) return PackageResolution{relativize_slash(project_root, p), "env"};
  }
  fs::path cur = project_root;
  // Looks in the project root and at most seven folders above it. For /w/app the first candidates
  // are /w/app/node_modules/@vorn/mcp and /w/node_modules/@vorn/mcp; the second lies outside the
  // project, so relativize_slash gives its full path.
  for (int i = 0; i < 8; ++i) {
    fs::path cand = cur / "node_modules/@vorn/mcp";
    auto tree = is_package_tree(reader, cand);
    if (!tree) return tree.failure();
    if (*tree) return PackageResolution{relativize_slash(project_root, cand), "npm"};
    fs::path parent = cur.parent_path();
    // The parent of a one-component relative path is empty and the parent of "/" is "/" itself;
    // both mean that there is nothing further up.
    if (parent.empty() || parent == cur) break;
    cur = parent;
  }
  // The project itself comes last, so inside the package's own source tree an installed copy is
  // still preferred.
  auto tree = is_package_tree(reader, project_root);
  if (!tree) return tree.failure();
  if (*tree) return PackageResolution{".", "workspace-package"};
  return PackageResolution{"node_modules/@vorn/mcp", "missing"};
}

// Works on the text alone: neither ".." nor links are resolved. With the base /w/proj, /w/proj/a/b
// gives "a/b", equal paths give "", and a path outside the base comes back whole.
std::string relativize_slash(const fs::path& base, const fs::path& path) {
  std::string b = slash_text(base);
  std::string p = slash_text(path);
  // Cut only at a component boundary: /w/proj is not a prefix of /w/proj-pkg/x.
  bool under = text::starts_with(p, b) &&
               (p.size() == b.size() || p[b.size()] == '/' || (!b.empty() && b.back() == '/'));
  if (!under) return p;
  // A base without a trailing slash leaves the separator at the front of the rest, as in "/a/b".
  // It is dropped, or the result would read as an absolute path.
  std::string rest = p.substr(b.size());
  size_t i = 0;
  while (i < rest.size() && rest[i] == '/') ++i;
  return rest.substr(i);
}

Result<std::string> generate_markdown(const workspace::WorkspaceReader& reader, const fs::path& project_root,
                                      const fs::path& plugin_root, const ProjectHints& hints,
                                      std::string_view generated_at) {
  // Everything that can stop the index for lack of a catalog comes before the first line of text.
  // A missing package does not stop it and only selects another section below.
  auto routes = load_routes(reader, plugin_root);
  if (!routes) return routes.failure();
  auto manifest = load_capability_manifest(reader, plugin_root);
  if (!manifest) return manifest.failure();
  auto resolved = resolve_installed_package(reader, project_root);
  if (!resolved) return resolved.failure();
  const PackageResolution& pkg = *resolved;
  const Json& m = *manifest;

  std::string entry = hints.project_skill_entry.value_or(kDefaultEntry);
  std::string companion = hints.default_companion.value_or(kDefaultCompanion);
  std::string handoff = hints.validation_handoff.value_or(kDefaultHandoff);
  std::string skill = skill_path(pkg.package_root_rel);

  std::string o;
  // Ends a line and nothing more. Table rows and list items go through this, because a blank line
  // between rows would end a Markdown table.
  auto line = [&](std::string_view s) {
    o += s;
    o += '\n';
  };
  // Ends a line and adds a blank one. It also closes a list or table when its last line is written
  // with it, as the P1 row for the skill index does.
  auto para = [&](std::string_view s) {
    line(s);
    o += '\n';
  };
  para("## VORN Agent First Hop Index");
  para("Installed VORN plugin capability index for **Cursor / Codex / Agent hosts**. Read this block **before** MCP "
       "discovery (`list_resources` / `service_manifest`). Regenerate: `vorn bootstrap emit-agents-index --project . "
       "--apply --host all`.");
  para("`generatedAt`: `" + std::string(generated_at) + "`");
  para("### Installed `@vorn/mcp` package (**MUST READ** \u2014 before MCP discovery)");
  para("> **Tessil / Codex / AGENTS.md single-channel rule**: This host keeps one root agent file. **Do not** call "
       "`service_manifest`, `list_resources`, or guess VORN tools/skills until you have **Read** the npm-installed "
       "files below. MCP `vorn://*` URIs mirror the same content when the server is reachable.");
  if (pkg.package_mode != "missing") {
    para("**Package root** (`packageMode=" + pkg.package_mode + "`): `" + pkg.package_root_rel + "`");
    line("| Priority | Read this file | Purpose |");
    line("|----------|----------------|----------|");
    for (const auto& f : kPackageFiles) {
      // In the project's own package tree the root is ".", and the paths are shown without a
      // prefix.
      std::string path = pkg.package_root_rel == "." ? std::string(f.path) : pkg.package_root_rel + "/" + f.path;
      line("| P0 | `" + path + "` | " + esc(f.purpose) + " |");
    }
    fs::path routes_path = plugin_root / kRoutesRel;
    auto routes_there = reader.present(routes_path);
    if (!routes_there) return routes_there.failure();
    // This row is optional, while the MCP row after it is always written and closes the table. The
    // path is shown relative to the project when the plugin root lies in it, otherwise in full.
    if (*routes_there)
      line("| P1 | `" + relativize_slash(project_root, routes_path) +
           "` | Full L1 routing table (plugin-source / MCP `vorn://routes` mirror) |");
    para("| P1 | MCP `vorn://skills/index` | Full skill index when MCP server is up (not duplicated in npm tarball) |");
    para("**Resolve / refresh package root**: `npm ls @vorn/mcp` \u00b7 `npx @vorn/mcp list-assets` \u00b7 env "
         "`VORN_PACKAGE_ROOT` (set by npm launcher).");
    para("**Anti-pattern**: Broad MCP resource listing or inventing tool names **before** Read `" + skill + "`.");
  } else {
    para("**Package status**: `blocked-with-reason(missing-npm-package)` \u2014 run `npm install @vorn/mcp`, then "
         "`vorn bootstrap emit-agents-index --project . --apply`.");
    line("| Priority | Expected path | Purpose |");
    line("|----------|---------------|----------|");
    // In this branch the root is the expected install path and never ".", so the prefix is always
    // put in front.
    for (const auto& f : kPackageFiles)
      line("| P0 | `" + pkg.package_root_rel + "/" + f.path + "` | " + esc(f.purpose) + " |");
    o += '\n';
  }
  para("### Host Read Order");
  line("1. **npm `@vorn/mcp`** \u2014 Read `" + skill + "` (**MUST**; see table above).");
  line("2. **This index** \u2014 embedded routing catalog + MCP mirror (below); npm + MCP are SSOT.");
  line("3. **Project companion** \u2014 " + companion + " (paths, commands, gates).");
  line("4. **Routed plugin `SKILL.md`** \u2014 after L2 Primary (`vorn://skills/<name>` or plugin-source path).");
  para("5. **`vorn.route.resolve`** \u2014 machine hint only (L1 cross-check; **not** final Primary).");
  para("### Embedded catalog (mirror; SSOT = npm files + MCP)");
  para("Counts: **" + std::to_string(routes->routes.size()) + "** routes \u00b7 **" +
       std::to_string(array_len(m, "tools")) + "** MCP tools \u00b7 **" + std::to_string(array_len(m, "prompts")) +
       "** prompts. Prefer Read `" + skill +
       "` and MCP `vorn://routes` over treating this block as authoritative when drift is possible.");
  para("### Required Routing (summary)");
  line("1. L2: pick Primary + Companions from **Routing Catalog** below (decision source).");
  line("2. L1: `vorn route resolve --prompt \"...\"` or MCP `vorn.route.resolve` (cross-check).");
  line("3. Read `vorn://routes` + selected `SKILL.md`; if `primary===null` or `ambiguous`, read `vorn://skills/router` "
       "\u00a7MCP Hybrid Routing.");
  line("4. Emit `VORN routing receipt` per `vorn://reference/routing-receipt.md`.");
  para("5. Project facts: project skill entry / `projectCompanionAnchor` only \u2014 not plugin layer.");
  para("### Routing Catalog");
  line("| Route ID | Summary | Skill URI |");
  line("|----------|---------|----------|");
  // The route's id serves as the skill's name in the URI too. The rows keep the order in which the
  // routes were loaded.
  for (const auto& r : routes->routes)
    line("| `" + esc(r.id) + "` | " + esc(r.summary) + " | `vorn://skills/" + esc(r.id) + "` |");
  o += '\n';
  para("### MCP Task Shortcuts");
  // The heading above is written in any case; only the table is left out when the manifest has no
  // such object. The tools and prompts below are handled the same way.
  if (const Json* tasks = member(m, "taskToResourceMap"); tasks && tasks->is_object()) {
    line("| Task | Summary | Read first | Tools |");
    line("|------|---------|------------|-------|");
    for (auto it = tasks->begin(); it != tasks->end(); ++it) {
      const Json& v = it.value();
      std::string s = string_member_or(v, "summary");
      const Json* rf = member(v, "readFirst");
      const Json* tl = member(v, "tools");
      // A task without "readFirst" or "tools" gets empty cells, so that each row keeps its four
      // columns.
      line("| `" + esc(it.key()) + "` | " + esc(s) + " | " + esc(rf ? joined_strings(*rf) : "") + " | " +
           esc(tl ? joined_strings(*tl) : "") + " |");
    }
    o += '\n';
  }
  para("**MCP first read resource**: `" + string_member_or(m, "firstReadResource", "vorn://reference/mcp-runbook.md") +
       "`");
  para("### MCP Tools");
  if (const Json* tools = member(m, "tools"); tools && tools->is_array()) {
    line("| Tool | Domain |");
    line("|------|--------|");
    for (const auto& t : *tools) {
      std::string name = t.is_string() ? t.get<std::string>() : "";
      // The domain is the part before the first dot, "vorn" for "vorn.route.resolve". A name
      // without a dot is its own domain, as find then answers npos and substr takes the whole
      // name.
      std::string domain = name.substr(0, name.find('.'));
      line("| `" + name + "` | " + domain + " |");
    }
    o += '\n';
  }
  para("### MCP Prompts");
  if (const Json* prompts = member(m, "prompts"); prompts && prompts->is_array()) {
    for (const auto& p : *prompts)
      if (p.is_string()) line("- `" + p.get<std::string>() + "`");
    o += '\n';
  }
  para("### MCP Resource Namespaces");
  line("| Namespace | Purpose |");
  line("|-----------|----------|");
  line("| `vorn://routes` | L1 routing table (routes.yaml) |");
  line("| `vorn://skills/index` | Skill index JSON |");
  line("| `vorn://skills/<name>` | Skill markdown |");
  line("| `vorn://reference/*` | Cross-skill contracts (runbook, routing-receipt, bootstrap-template, \u2026) |");
  line("| `vorn://schemas/*` | JSON Schema (intake, workflow, hir-qap) |");
  line("| `vorn://commands/*` | Command specs |");
  para("| `vorn://hooks/*` | Hook event descriptions |");
  para("### Project Layer Pointers");
  line("- Project skill entry: " + entry);
  line("- Default companion: " + companion);
  para("- Validation handoff: " + handoff);
  para("### Layer Boundary");
  line("Plugin-layer skills = Primary methodology. Project companion = paths, commands, MCP config, validation. Do not "
       "write project Feature/Step state into `assets/skills/`.");
  return o;
}

// ---- outputs ----

Result<std::vector<EmitHost>> parse_emit_hosts(std::string_view selector) {
  // The selector is one name, in any case and with spaces around it allowed; a list of names is
  // refused as an unknown host. A blank selector means all hosts.
  std::string s = text::ascii_lower(text::trim(selector));
  if (s.empty() || s == "all") return std::vector<EmitHost>{EmitHost::AgentsMd, EmitHost::CodexSkill, EmitHost::CursorRule};
  if (s == "agents-md") return std::vector<EmitHost>{EmitHost::AgentsMd};
  if (s == "codex-skill") return std::vector<EmitHost>{EmitHost::CodexSkill};
  if (s == "cursor-rule") return std::vector<EmitHost>{EmitHost::CursorRule};
  return err("unsupported host " + quote::debug(s) + "; use agents-md|codex-skill|cursor-rule|all");
}

// Takes the first "](" of the line and the first ")" after it, so later links are not seen and a
// target that holds a ")" is cut there. In "[a](b.md)" the two stand at 2 and 8, which gives the 4
// characters "b.md".
std::optional<std::string> extract_markdown_link_target(std::string_view line) {
  auto open = line.find("](");
  if (open == std::string_view::npos) return std::nullopt;
  auto close = line.find(')', open + 2);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(open + 2, close - open - 2));
}

// Brings a link target from the README in .cursor/skills into the form of a project path.
// "my/SKILL.md" becomes ".cursor/skills/my/SKILL.md", "/docs/SKILL.md" becomes "docs/SKILL.md",
// and a target under .cursor/ stays as it is. A ".." in the target is kept and not folded.
std::string normalize_cursor_skill_path(std::string_view target) {
  if (text::starts_with(target, ".cursor/") || text::starts_with(target, "/")) {
    size_t i = 0;
    while (i < target.size() && target[i] == '/') ++i;
    return std::string(target.substr(i));
  }
  return ".cursor/skills/" + std::string(target);
}

// Finds hints in the project's own files. The Cursor README can give all three; the Codex skill is
// looked at only when there is no README, and it gives just the entry, leaving the other two to
// the defaults.
Result<ProjectHints> detect_project_hints(const workspace::WorkspaceReader& reader, const fs::path& project_root) {
  ProjectHints h;
  constexpr const char* kEntryRel = ".cursor/skills/README.md";
  fs::path entry = project_root / kEntryRel;
  auto entry_there = reader.present(entry);
  if (!entry_there) return entry_there.failure();
  if (*entry_there) {
    h.project_skill_entry = kEntryRel;
    auto read = read_if_present(reader, entry, kEntryRel);
    if (!read) return read.failure();
    if (const auto& t = *read) {
      auto ls = text::lines(*t);
      // A line with the anchor word takes precedence wherever it stands in the file. One that
      // holds no link is passed over, and the search goes on to the next.
      for (auto l : ls) {
        if (!text::contains(l, "projectCompanionAnchor")) continue;
        if (auto target = extract_markdown_link_target(l)) {
          h.default_companion = normalize_cursor_skill_path(*target);
          break;
        }
      }
      if (!h.default_companion) {
        // The second pass runs only when no anchor line gave a link. The target itself must end in
        // SKILL.md, since a line may name that file in its text and link to something else.
        for (auto l : ls) {
          if (!text::contains(l, "SKILL.md")) continue;
          auto target = extract_markdown_link_target(l);
          if (target && text::ends_with(*target, "SKILL.md")) {
            h.default_companion = normalize_cursor_skill_path(*target);
            break;
          }
        }
      }
      h.validation_handoff = ".cursor/skills/README.md \u2014 Validation handoff table";
    }
  } else {
    auto skill_there = reader.present(project_root / kCodexSkillRel);
    if (!skill_there) return skill_there.failure();
    if (*skill_there) h.project_skill_entry = std::string(kCodexSkillRel);
  }
  return h;
}

// A given hint wins field by field over a detected one, and one given as an empty text wins too,
// because only its presence is tested.
ProjectHints merge_project_hints(const ProjectHints& detected, const ProjectHints& given) {
  ProjectHints h = detected;
  if (given.project_skill_entry) h.project_skill_entry = given.project_skill_entry;
  if (given.default_companion) h.default_companion = given.default_companion;
  if (given.validation_handoff) h.validation_handoff = given.validation_handoff;
  return h;
}

Result<fs::path> resolve_plugin_root_for_emit(const workspace::WorkspaceReader& reader, const fs::path& dir) {
  return routing_coverage::resolve_plugin_root(reader, dir);
}

std::string merge_into_agents(std::string_view current, std::string_view body) {
  std::string block = std::string(kIndexBegin) + "\n" + std::string(body) + "\n" + std::string(kIndexEnd) + "\n";
  // The old block has to go before the place for the new one is searched: the index body has a "##
  // " heading of its own, which would be found inside the old block. remove_block also folds the
  // blank lines added below, so repeated runs do not pile them up.
  std::string t = remove_block(current, kIndexBegin, kIndexEnd).value_or(std::string(current));
  if (text::trim(t).empty()) return "# AGENTS\n\n" + block;
  // The block goes before the first second-level heading, below the title and its introduction.
  // The rest starts with the line feed that was found, which leaves a blank line between the block
  // and that heading. A heading on the very first line has no line feed before it and is not
  // found.
  auto at = t.find("\n## ");
  if (at != std::string::npos) return t.substr(0, at) + "\n\n" + block + t.substr(at);
  return t + "\n\n" + block;
}

// Names the index markers so that an agent can find the block in AGENTS.md.
// has_complete_codex_bridge looks for "AGENTS.md" in the result, so that name must stay in the
// wording.
std::string generate_codex_bridge(std::string_view package_root_rel, std::string_view companion) {
  std::string skill = skill_path(std::string(package_root_rel));
  std::string o;
  o += "## Project Agent Entry (Codex bridge)\n\n";
  o += "**Read order (Codex / Tessil with `.agents/skills/vorn`):**\n\n";
  o += "1. Project `AGENTS.md` \u2014 block between `" + std::string(kIndexBegin) + "` / `" + std::string(kIndexEnd) +
       "` (full routing + MCP catalog)\n";
  o += "2. npm `" + skill + "` \u2014 MCP endpoint, P0 tools, resources (this skill's npm source)\n";
  o += "3. Project companion \u2014 " + std::string(companion) + "\n\n";
  o += "Regenerate: `vorn bootstrap emit-agents-index --project . --apply --host all`\n";
  return o;
}

std::string merge_bridge_into_skill(std::string_view current, std::string_view bridge) {
  std::string block = std::string(kBridgeBegin) + "\n" + std::string(bridge) + "\n" + std::string(kBridgeEnd) + "\n";
  std::string t = remove_block(current, kBridgeBegin, kBridgeEnd).value_or(std::string(current));
  // Front matter counts only at the very start of a file, so the bridge must go below it. The
  // search for its end starts at 4, behind the opening line: in "---\nname: vorn\n---\n" the
  // closing piece is found at 14, and the front matter ends at 19.
  if (text::starts_with(t, "---\n")) {
    auto close = t.find("\n---\n", 4);
    if (close != std::string::npos) {
      // The front matter runs through the closing "---" line and its line feed.
      size_t fm_end = close + 5;
      // Leading white space of the rest is dropped because fixed blank lines are added around the
      // block; otherwise each run would push the text further down.
      std::string rest(text::trim_start(std::string_view(t).substr(fm_end)));
      return t.substr(0, fm_end) + "\n\n" + block + "\n" + rest;
    }
  }
  // Without front matter, or with one that is never closed, the bridge goes to the end and the
  // existing text stays first.
  return t + "\n\n" + block;
}

// The rule is a whole file and is not merged into an existing one, so what stands at its path is
// replaced. has_complete_cursor_rule looks for the "alwaysApply: true" line and the skill path
// written here.
std::string cursor_rule_text(std::string_view package_root_rel) {
  std::string o;
  o += "---\n";
  o += "description: VORN Agent First Hop \u2014 read AGENTS.md index before MCP discovery\n";
  o += "alwaysApply: true\n";
  o += "---\n\n";
  o += "# VORN First Hop (project)\n\n";
  o += "Before VORN MCP discovery (`list_tools`, `service_manifest`, `list_resources`), **MUST Read**:\n\n";
  o += "1. Project `AGENTS.md` between `" + std::string(kIndexBegin) + "` / `" + std::string(kIndexEnd) +
       "` \u2014 routing catalog + MCP mirror\n";
  o += "2. npm `" + std::string(package_root_rel) + "/skills/vorn/SKILL.md` \u2014 MCP endpoint, P0 tools, resources\n\n";
  o += "Regenerate: `vorn bootstrap emit-agents-index --project . --apply --host all`\n\n";
  o += "Plugin methodology remains in installed VORN plugin rules; this rule enforces first-hop read order only.\n";
  return o;
}

// Tests only that both markers occur, not their order, so a text can pass here in which
// remove_block finds no block.
bool has_agent_first_hop_markers(std::string_view t) {
  return text::contains(t, kIndexBegin) && text::contains(t, kIndexEnd);
}

bool has_complete_first_hop_index(std::string_view t) {
  if (!has_agent_first_hop_markers(t)) return false;
  // These are headings and phrases that generate_markdown writes; rewording one there without
  // changing it here makes a fresh index count as incomplete. The whole text is searched, not just
  // the part between the markers.
  for (std::string_view n : {"@vorn/mcp", "MUST READ", "skills/vorn/SKILL.md", "Routing Catalog", "MCP Tools",
                             "Host Read Order"})
    if (!text::contains(t, n)) return false;
  // Either form of the route command will do, the MCP tool's name or the command line, in upper or
  // lower case.
  std::string lower = text::to_lower(t);
  if (!text::contains(lower, "vorn.route.resolve") && !text::contains(lower, "vorn route resolve")) return false;
  return text::contains(t, "vorn://skills/");
}

bool has_complete_codex_bridge(std::string_view t) {
  return text::contains(t, kBridgeBegin) && text::contains(t, kBridgeEnd) && text::contains(t, "AGENTS.md") &&
         text::contains(t, "agent-first-hop-index");
}

bool has_complete_cursor_rule(std::string_view t) {
  return text::contains(t, "alwaysApply: true") && text::contains(t, kIndexBegin) &&
         text::contains(t, "agent-first-hop-index") && text::contains(t, "skills/vorn/SKILL.md");
}

Result<EmitReport> emit_first_hop(const workspace::WorkspaceReader& reader, const fs::path& project_root,
                                  const fs::path& plugin_root, const ProjectHints& hints,
                                  const std::vector<EmitHost>& hosts, const std::optional<std::string>& agents_md,
                                  const std::optional<std::string>& codex_skill, bool apply,
                                  std::string_view generated_at) {
  // Nothing is written in this function, also with `apply` set: that flag only marks the report
  // and fills in its list of paths. The texts reach the disk when the report is given to
  // persist_emit_report.
  auto resolved = resolve_installed_package(reader, project_root);
  if (!resolved) return resolved.failure();
  const PackageResolution& pkg = *resolved;
  auto body = generate_markdown(reader, project_root, plugin_root, hints, generated_at);
  if (!body) return body.failure();
  // Routes and manifest are loaded again for the counts, since generate_markdown hands back only
  // its text.
  auto routes = load_routes(reader, plugin_root);
  if (!routes) return routes.failure();
  auto manifest = load_capability_manifest(reader, plugin_root);
  if (!manifest) return manifest.failure();

  EmitReport r;
  r.generated_at = std::string(generated_at);
  r.plugin_root = text::sanitize_utf8(plugin_root.string());
  r.package_mode = pkg.package_mode;
  r.package_root_rel = pkg.package_root_rel;
  r.route_count = routes->routes.size();
  r.tool_count = array_len(*manifest, "tools");
  r.prompt_count = array_len(*manifest, "prompts");
  r.markdown = std::move(*body);
  r.applied = apply;
  auto selected = [&](EmitHost h) {
    for (auto x : hosts)
      if (x == h) return true;
    return false;
  };
  for (auto h : hosts) r.hosts.emplace_back(host_name(h));

  // Without a given text the merge starts from a bare title, and the disk is not looked at. A
  // caller whose project has an AGENTS.md must pass its content, or the merged text will not hold
  // it.
  if (selected(EmitHost::AgentsMd)) r.agents_md = merge_into_agents(agents_md.value_or("# AGENTS\n"), r.markdown);
  std::string companion = hints.default_companion.value_or(kDefaultCompanion);
  if (selected(EmitHost::CodexSkill)) {
    // The base is the first that exists of the given text, the project's own skill file, the
    // package's skill and the built-in default. A missing file leads on to the next one, but a
    // failed read ends the run, so an unreadable skill is not replaced by a default.
    std::optional<std::string> base = codex_skill;
    if (!base) {
      auto read = read_if_present(reader, project_root / kCodexSkillRel, std::string(kCodexSkillRel));
      if (!read) return read.failure();
      base = std::move(*read);
    }
    if (!base && pkg.package_mode != "missing") {
      // The package root may be an absolute path when the package lies outside the project;
      // joining with "/" then yields that path alone, so the same expression serves both cases.
      fs::path dir = pkg.package_root_rel == "." ? project_root : project_root / pkg.package_root_rel;
      fs::path from = dir / kSkillRel;
      auto read = read_if_present(reader, from, text::sanitize_utf8(from.string()));
      if (!read) return read.failure();
      base = std::move(*read);
    }
    r.codex_skill = merge_bridge_into_skill(base.value_or(kDefaultCodexSkill),
                                            generate_codex_bridge(pkg.package_root_rel, companion));
  }
  if (selected(EmitHost::CursorRule)) r.cursor_rule = cursor_rule_text(pkg.package_root_rel);
  if (apply) {
    if (r.agents_md) r.applied_paths.emplace_back(kAgentsRel);
    if (r.codex_skill) r.applied_paths.emplace_back(kCodexSkillRel);
    if (r.cursor_rule) r.applied_paths.emplace_back(kCursorRuleRel);
  }
  return r;
}

// Works in two passes: every target is resolved and checked first, and only then are they written
// in order. A write that fails in the second pass ends the run with its error, and the targets
// before it stay written. The list of paths comes back only when all writes succeeded.
Result<std::vector<std::string>> persist_emit_report(const fs::path& project_root, const EmitReport& report) {
  struct Target {
    std::string rel;
    // Points into `report`, which must stay unchanged until the last write.
    const std::string* content;
    bool must_be_text;  // merged into what is there, so the old file must be text
    fs::path write_at;
  };
  std::vector<Target> targets;
  if (report.agents_md) targets.push_back({report.agents_rel, &*report.agents_md, true, {}});
  if (report.codex_skill) targets.push_back({std::string(kCodexSkillRel), &*report.codex_skill, true, {}});
  if (report.cursor_rule) targets.push_back({std::string(kCursorRuleRel), &*report.cursor_rule, false, {}});
  // Has to come before the checks of the root, whose messages name the first target.
  if (targets.empty()) return std::vector<std::string>{};

  std::error_code ec;
  struct stat st;
  // The project root must be there already and be a directory; it is not made here. stat follows
  // links, so a root that is a link to a directory is accepted.
  if (::stat(project_root.c_str(), &st) != 0) return err("write " + targets.front().rel + ": " + file_read::os_error(errno));
  if (!S_ISDIR(st.st_mode)) return err("write " + targets.front().rel + ": " + file_read::os_error(ENOTDIR));
  // The real path is needed because resolve_through_links answers real paths and is_within
  // compares text: a root reached through a link would otherwise seem not to contain its own
  // files.
  fs::path real_root = fs::canonical(project_root, ec);
  if (ec) return err("write " + targets.front().rel + ": " + ec.message());

  // Every target is checked before anything is written.
  workspace::LocalFs local;
  for (auto& t : targets) {
    // Where the write lands: a link (or a chain of them, or a linked directory on the
    // way) is followed to the file it names, so that the link stays and is never
    // replaced; that file must lie inside the project.
    auto resolved_at = resolve_through_links(real_root, fs::path(t.rel));
    if (!resolved_at) return err("write " + t.rel + ": " + resolved_at.error());
    const fs::path& resolved = *resolved_at;
    if (!is_within(resolved, real_root) || resolved == real_root)
      return beneath::outside_refusal(t.rel);
    // A directory, FIFO or device there (or a file where a folder on the way should be)
    // would stop the write after the targets before it were written.
    if (auto c = atomic_write::check_target(real_root, resolved, atomic_write::WriteUse::replace, t.rel); !c)
      return c.failure();
    if (t.must_be_text) {
      // What is there is merged, never replaced unread: a file that cannot be read stops
      // the write as one that is no text does.
      file_read::FileRead old = local.read_file(resolved);
      // A missing file passes both tests, since it will simply be made.
      if (old.failure == file_read::Failure::io) return beneath::read_failure(t.rel, old.error);
      if (old.failure != file_read::Failure::missing && (!old.ok() || !text::is_valid_utf8(old.bytes)))
        return err("blocked-with-reason(target-not-text): " + t.rel);
    }
    // The write goes to the resolved file, while messages and the returned list keep the name
    // relative to the project.
    t.write_at = resolved;
  }
  std::vector<std::string> written;
  for (const auto& t : targets) {
    if (auto w = atomic_write::write_file(real_root, t.write_at, *t.content); !w) return w.failure();
    written.push_back(t.rel);
  }
  return written;
}

}  // namespace vorn::bootstrap_agent_first_hop
