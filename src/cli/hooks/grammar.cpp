// Grammar of `friction`, `hook` and `env`.
#include "cli/grammar.hpp"

namespace vorn::cli::grammar {

Cmd friction_grammar() {
  return Cmd{"friction", nullptr, {}, {},
             {
                 Cmd{"report", nullptr, {root_dot()}},
                 Cmd{"merge", nullptr, {root_dot(), flag("consume"), flag("apply"), text("confirm", "CONFIRM")}},
                 Cmd{"append", nullptr,
                     {root_dot(), path("packet", "PACKET").req().help("Path to a friction outbox packet JSON"),
                      flag("apply"), text("confirm", "CONFIRM")}},
             }};
}

// The hook's roots are plain paths: its answers fail open, so a plugin root that is no
// directory takes no friction line (the hooks' own rule) instead of refusing the event.
Cmd hook_grammar() {
  return Cmd{"hook",
             nullptr,
             {path("plugin-root", "PLUGIN_ROOT"), path("project-root", "PROJECT_ROOT")},
             {Positional{"event", "EVENT", true, "Cursor hook event name"}},
             {}};
}

Cmd env_grammar() { return Cmd{"env", nullptr, {}, {}, {Cmd{"preflight", nullptr, {root_dot()}}}}; }

}  // namespace vorn::cli::grammar
