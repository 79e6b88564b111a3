// Grammar of `bootstrap` and `boundary`.
#include "cli/grammar.hpp"

namespace vorn::cli::grammar {

// The option names are the keys that the handlers look up in Args, so a rename must be made in
// both places. The grammar takes format and host as free text; which values are valid is decided
// in the handlers' code, where audit takes only json. A manifest is a path and not a root_dir, so
// it is not among the roots that must exist. plugin-root has no default, which lets the handler
// see that it was left out and search for one.
Cmd bootstrap_grammar() {
  return Cmd{
      "bootstrap", nullptr, {}, {},
      {
          Cmd{"audit", nullptr,
              {root_dir("project", "PROJECT").req(), path("manifest", "MANIFEST"), text("format", "FORMAT").def("json")}},
          Cmd{"repair", nullptr,
              {
                  root_dir("project", "PROJECT").req(),
                  path("manifest", "MANIFEST"),
                  flag("dry-run").help("Preview repairs without writing"),
                  text("host", "HOST").def("all").help(
                      "Host surfaces for auto-repair emit: agents-md | codex-skill | cursor-rule | all"),
                  root_dir("plugin-root", "PLUGIN_ROOT").help("Plugin assets root (default: resolve from project)"),
                  text("format", "FORMAT").def("json"),
              }},
          Cmd{"emit-agents-index", nullptr,
              {
                  root_dir("project", "PROJECT").req(),
                  root_dir("plugin-root", "PLUGIN_ROOT")
                      .help("Plugin assets root (default: resolve from project or installed plugin)"),
                  flag("apply").help("Write merged outputs to project (AGENTS.md / Codex skill / Cursor rule)"),
                  text("host", "HOST").def("all").help("Host surfaces: agents-md | codex-skill | cursor-rule | all"),
                  text("format", "FORMAT").def("json"),
                  text("project-skill-entry", "PROJECT_SKILL_ENTRY").help("Project skill entry path for index body"),
                  text("default-companion", "DEFAULT_COMPANION").help("Default companion SKILL path for index body"),
                  text("validation-handoff", "VALIDATION_HANDOFF").help("Validation handoff line for index body"),
              }},
      }};
}

// root is neither required nor defaulted: when it is left out, boundary_check takes the installed
// plugin root.
Cmd boundary_grammar() {
  return Cmd{"boundary", nullptr, {}, {}, {Cmd{"check", nullptr, {root_dir("root", "ROOT")}}}};
}

}  // namespace vorn::cli::grammar
