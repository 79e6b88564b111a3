// Grammar of the agent host commands `setup`, `remove`, `doctor` and `configure`.
#include "cli/grammar.hpp"
#include "cli/settings.hpp"
#include "core/hosts/types.hpp"

namespace vorn::cli::grammar {

namespace {
// The names passed in are the ones `setup_cmd` and `host_from_args` read back with `args.flag`, so
// a renamed flag has to change there too.
constexpr Opt host_flag(const char* name) { return flag(name).in_group("host"); }
}  // namespace

// No host flag is required here, because `setup` without one starts the terminal dialogue. The
// scope is taken as free text and refused later by `parse_scope`.
Cmd setup_grammar() {
  return Cmd{"setup",
             nullptr,
             {
                 flag("apply").help("Apply changes (default is dry-run)"),
                 text("scope", "SCOPE").def("global"),
                 flag("remote").in_group("transport"),
                 flag("stdio").in_group("transport"),
                 flag("oauth"),
                 flag("auth").help("Require bearer token from VORN_MCP_TOKEN env var"),
                 // The name goes into a shell line and into the hosts' ${env:NAME} references.
                 text("token-env", "TOKEN_ENV")
                     .def("VORN_MCP_TOKEN")
                     .only(hosts_types::is_env_name, "a variable name matching [A-Za-z_][A-Za-z0-9_]*")
                     .not_token("a variable name"),
                 host_flag("cursor"),
                 host_flag("codex"),
                 host_flag("windsurf"),
                 host_flag("vscode"),
                 host_flag("claude-code"),
             }};
}

// Unlike `setup`, there is no dialogue to fall back on: without a host flag `parse_host_flags`
// refuses with host-flag-required.
Cmd remove_grammar() {
  return Cmd{"remove",
             nullptr,
             {
                 flag("apply").help("Apply removal"),
                 text("scope", "SCOPE").def("global"),
                 host_flag("cursor"),
                 host_flag("codex"),
                 host_flag("windsurf"),
                 host_flag("vscode"),
                 host_flag("claude-code"),
             }};
}

// With `cursor` or `codex` as client, the handler only checks the configuration file and never
// reads the endpoint or the expected tool count.
Cmd doctor_grammar() {
  return Cmd{"doctor",
             nullptr,
             {text("client", "CLIENT"), text("endpoint", "ENDPOINT"), text("scope", "SCOPE").def("global"),
              u64("expect-tools", "EXPECT_TOOLS")}};
}

// The two directories have no default, so that the handler sets them only when they were given.
Cmd configure_grammar() {
  return Cmd{"configure",
             nullptr,
             {text("client", "CLIENT").req(), text("url", "URL").def(kDefaultMcpUrl), text("scope", "SCOPE").def("global"),
              path("dir", "DIR"), path("skill-dir", "SKILL_DIR"), flag("force")}};
}

}  // namespace vorn::cli::grammar
