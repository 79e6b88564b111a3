// `bootstrap audit`, `bootstrap repair` and `bootstrap emit-agents-index`.
#include <filesystem>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "cli/paths.hpp"
#include "core/bootstrap/agent_first_hop.hpp"
#include "core/bootstrap/bootstrap.hpp"
#include "core/bootstrap/repair.hpp"
#include "core/json.hpp"
#include "core/routing/coverage.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "embed/catalogue.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;

// The files of the project read confined to it (one linked out of the project is
// absent); what a command reads outside the project (the plugin tree, a manifest named
// there) is read as it stands.
class ProjectReader final : public workspace::WorkspaceReader {
 public:
  explicit ProjectReader(const fs::path& project) : project_(project) {}
  bool exists(const fs::path& p) const override { return pick(p).exists(p); }
  bool is_file(const fs::path& p) const override { return pick(p).is_file(p); }
  Result<bool> regular_file(const fs::path& p) const override { return pick(p).regular_file(p); }
  Result<bool> present(const fs::path& p) const override { return pick(p).present(p); }
  std::optional<std::string> read_text(const fs::path& p) const override { return pick(p).read_text(p); }
  Result<std::vector<fs::path>> list_dir(const fs::path& p) const override { return pick(p).list_dir(p); }
  bool is_dir(const fs::path& p) const override { return pick(p).is_dir(p); }
  file_read::FileRead read_file(const fs::path& p) const override { return pick(p).read_file(p); }
  // The reader is picked once, from the start folder, and serves the whole walk; the paths met on
  // the way are not picked again.
  Status walk(const fs::path& start, const workspace::WalkVisit& visit) const override {
    return pick(start).walk(start, visit);
  }

 private:
  // Every override goes through this choice, made anew for each call from the path alone. A new
  // method of the interface must do the same, or reads of project files would lose their
  // confinement.
  const workspace::LocalFs& pick(const fs::path& p) const { return project_.holds(p) ? project_ : open_; }
  workspace::LocalFs project_;
  workspace::LocalFs open_;
};

// The given root, else the project or its assets/; when that holds no routes table,
// the installed plugin root. A skills folder there that cannot be looked into is the
// reader's error: the project may hold a plugin of its own, and the installed one would
// be taken in its place.
Result<fs::path> plugin_root_for(const workspace::WorkspaceReader& reader, const fs::path& project,
                                 const std::optional<std::string>& given) {
  fs::path candidate;
  // A given root skips the search in the project but not the test for a routes table below, so a
  // --plugin-root without a table ends in the installed plugin root and not in an error.
  if (given) {
    candidate = to_abs_lexical(*given);
  } else {
    auto resolved = bootstrap_agent_first_hop::resolve_plugin_root_for_emit(reader, project);
    if (!resolved) return resolved.failure();
    candidate = *resolved;
  }
  auto held = routing_coverage::holds_routes_table(reader, candidate);
  if (!held) return held.failure();
  if (*held) return candidate;
  return assets::assets_plugin_root();
}

// The format (and, for the index, the host) is checked before the project is looked at.
Status audit_options(const Args& args) {
  // Serves as the precheck and is called again by bootstrap_audit, so the handler keeps the rule
  // by itself too. The fallback equals the grammar's default.
  if (args.get_or("format", "json") != "json") return err("only --format json is supported");
  return {};
}

Status repair_options(const Args& args) {
  std::string format = args.get_or("format", "json");
  if (format != "json" && format != "markdown") return err("supported formats: json, markdown");
  return {};
}

// Takes the same two formats as repair. The hosts are parsed here only for their error; the
// handler parses them again to use them.
Status emit_options(const Args& args) {
  if (auto st = repair_options(args); !st) return st;
  if (auto hosts = bootstrap_agent_first_hop::parse_emit_hosts(args.get_or("host", "all")); !hosts)
    return hosts.failure();
  return {};
}

Status bootstrap_audit(const Args& args, Io& io) {
  if (auto st = audit_options(args); !st) return st;
  // The grammar declares project with req(), which is why it is dereferenced without a test here
  // and in the other two handlers.
  fs::path project = to_abs_lexical(*args.get("project"));
  const ProjectReader reader(project);
  std::optional<std::string> manifest;
  // The manifest is passed on as it was written, with only its text made valid UTF-8; a relative
  // name stays relative, unlike in the repair command, which joins it to the project first.
  if (auto m = args.get("manifest")) manifest = text::sanitize_utf8(*m);
  io.print_json(bootstrap::audit_project(reader, project, manifest));
  return {};
}

Status bootstrap_repair_cmd(const Args& args, Io& io) {
  if (auto st = repair_options(args); !st) return st;
  std::string format = args.get_or("format", "json");
  fs::path project = to_abs_lexical(*args.get("project"));
  const ProjectReader reader(project);
  bootstrap_repair::RepairOptions opts;
  auto plugin_root = plugin_root_for(reader, project, args.get("plugin-root"));
  if (!plugin_root) return plugin_root.failure();
  opts.plugin_root = *plugin_root;
  // The host list goes on as plain text. Neither this handler nor its precheck parses it, so a
  // wrong name is not reported before repair_project is called.
  opts.hosts = args.get_or("host", "all");
  opts.dry_run = args.flag("dry-run");
  // A relative manifest names a file of the project, as for `bootstrap audit`.
  std::optional<std::string> manifest;
  // With the project /p, a manifest given as docs/m.json becomes /p/docs/m.json, whatever the
  // current directory is.
  if (auto m = args.get("manifest")) manifest = text::sanitize_utf8(to_abs_lexical(*m, project).string());
  auto report = bootstrap_repair::repair_project(reader, project, manifest, opts);
  if (!report) return report.failure();
  if (format == "json") {
    io.print_json(*report);
    return {};
  }
  // Stands when the summary or its statusAfter is absent or of another type, so the Markdown form
  // always has a status line.
  std::string status = "partial";
  if (auto s = report->find("summary"); s != report->end() && s->is_object())
    if (auto a = s->find("statusAfter"); a != s->end() && a->is_string()) status = a->get<std::string>();
  std::string out = "# Bootstrap Repair\n\nstatusAfter: " + status + "\n\n";
  if (auto r = report->find("repairsApplied"); r != report->end() && r->is_array()) {
    for (const auto& e : *r) {
      // Gives the value as compact JSON, so strings keep their quotes: an entry with kind "x" and
      // applied true prints as - "x" applied=true. A missing key, or an entry that is not an
      // object, prints null.
      auto field = [&](const char* k) {
        if (!e.is_object()) return std::string("null");
        auto it = e.find(k);
        return it == e.end() ? std::string("null") : dump_compact(*it);
      };
      out += "- " + field("kind") + " applied=" + field("applied") + "\n";
    }
  }
  io.print(out);
  return {};
}

// Gathers all its input first (hosts, plugin root, the present files, the hints), then builds the
// report, and calls persist_emit_report only under --apply. Each failure before that returns
// without reaching the write.
Status bootstrap_emit_agents_index(const Args& args, Io& io) {
  if (auto st = repair_options(args); !st) return st;
  std::string format = args.get_or("format", "json");
  auto hosts = bootstrap_agent_first_hop::parse_emit_hosts(args.get_or("host", "all"));
  if (!hosts) return hosts.failure();
  fs::path project = to_abs_lexical(*args.get("project"));
  const ProjectReader reader(project);
  auto plugin_root = plugin_root_for(reader, project, args.get("plugin-root"));
  if (!plugin_root) return plugin_root.failure();
  // What is there is merged into the outputs: a read that failed stops the command.
  const std::string agents_rel(bootstrap_agent_first_hop::kAgentsRel);
  const std::string skill_rel(bootstrap_agent_first_hop::kCodexSkillRel);
  auto agents = bootstrap_agent_first_hop::read_if_present(reader, project / agents_rel, agents_rel);
  if (!agents) return agents.failure();
  auto skill = bootstrap_agent_first_hop::read_if_present(reader, project / skill_rel, skill_rel);
  if (!skill) return skill.failure();
  bootstrap_agent_first_hop::ProjectHints given;
  // An option left out stays nullopt, so the merge below can tell it from one that was given.
  given.project_skill_entry = args.get("project-skill-entry");
  given.default_companion = args.get("default-companion");
  given.validation_handoff = args.get("validation-handoff");
  auto detected = bootstrap_agent_first_hop::detect_project_hints(reader, project);
  if (!detected) return detected.failure();
  auto hints = bootstrap_agent_first_hop::merge_project_hints(*detected, given);
  bool apply = args.flag("apply");
  auto report = bootstrap_agent_first_hop::emit_first_hop(reader, project, *plugin_root, hints, *hosts, *agents, *skill,
                                                          apply, bootstrap_repair::iso_now());
  if (!report) return report.failure();
  // The write comes before the printing: when it fails, the command returns the error and prints
  // no report of outputs that were not stored.
  if (apply) {
    auto w = bootstrap_agent_first_hop::persist_emit_report(project, *report);
    if (!w) return w.failure();
  }
  if (format == "markdown") {
    io.print(report->markdown + "\n");
    return {};
  }
  io.print_json(report->to_json());
  return {};
}

}  // namespace

// Each path must match the command and subcommand names in bootstrap_grammar, since the handler is
// looked up by that text.
VORN_REGISTER_HANDLER("bootstrap audit", bootstrap_audit);
VORN_REGISTER_HANDLER("bootstrap repair", bootstrap_repair_cmd);
VORN_REGISTER_HANDLER("bootstrap emit-agents-index", bootstrap_emit_agents_index);
// These run before the roots are checked, so a wrong format is reported even when the project
// folder is missing; for emit-agents-index the same holds for a wrong host.
VORN_REGISTER_PRECHECK("bootstrap audit", audit_options);
VORN_REGISTER_PRECHECK("bootstrap repair", repair_options);
VORN_REGISTER_PRECHECK("bootstrap emit-agents-index", emit_options);

}  // namespace vorn::cli
