// `doctor` and `configure`.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/cli.hpp"
#include "core/hosts/adapters.hpp"
#include "core/hosts/configure.hpp"
#include "core/hosts/doctor.hpp"
#include "core/hosts/types.hpp"
#include "core/secrets.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;
using namespace hosts_types;

// Looks for the client's configuration file where `setup` and `configure` write it for
// the same host and scope: the project's file relative to the working directory, the
// global one under VORNCTL_CONFIG_ROOT when set, else the user's (CODEX_HOME for Codex).
// A global file whose place is unknown (no home directory) is refused before anything
// is printed.
Status config_file_check(const std::string& client, const std::string& scope, Io& io) {
  fs::path file;
  if (scope == "project") {
    file = client == "cursor" ? fs::path(".cursor/mcp.json") : fs::path(".codex/config.toml");
  } else {
    SetupOptions o;
    o.host = client == "cursor" ? Host::Cursor : Host::Codex;
    o.scope = ConfigScope::Global;
    auto root = config_root_env();
    if (!root) return root.failure();
    o.config_root = *root;
    auto place = hosts_adapters::adapter_for(o.host)->resolve_path(o);
    if (!place) return place.failure();
    file = *place;
  }
  io.print("doctor: " + client + " scope=" + scope + "\n");
  if (!hosts_adapters::host_file_present(file)) {
    io.print("missing: config: " + file.string() + "\n");
    return {};
  }
  // Present is what setup reads: a file it could not read (a loop of links, no rights)
  // is refused here with setup's own text.
  if (auto r = hosts_adapters::read_host_text(file); !r.ok()) return hosts_adapters::read_failed(file, r);
  io.print("ok: config present: " + file.string() + "\n");
  return {};
}

Status doctor_cmd(const Args& args, Io& io) {
  std::optional<std::string> client = args.get("client");
  std::string scope = args.get_or("scope", "global");
  if (client && (*client == "cursor" || *client == "codex")) {
    return config_file_check(*client, scope, io);
  }
  if (client && (*client == "cline" || *client == "gemini" || *client == "tessil" || *client == "generic" ||
                 *client == "continue")) {
    io.print("doctor: " + *client + " scope=" + scope + "\n");
    io.print("doctor: basic path check for " + *client + " (full handshake via vorn doctor --client <vornctl-host>)\n");
    return {};
  }
  hosts_doctor::DoctorOptions o;
  o.expect_tools = args.u64("expect-tools");
  o.endpoint = args.get("endpoint");
  o.json = args.json;
  if (client && (*client == "windsurf" || *client == "claude-code" || *client == "vscode"))
    o.host = host_from_name(*client);
  auto r = hosts_doctor::run(o);
  if (args.json) io.print_json(r.to_json());
  else if (r.reachable)
    io.print("doctor: ok endpoint=" + secrets::mask_text(r.endpoint) + " tools=" + std::to_string(r.tool_count.value_or(0)) + "\n");
  else io.print(r.blocked_reason.value_or("doctor failed") + "\n");
  return {};
}

Status configure_cmd(const Args& args, Io& io) {
  hosts_configure::ConfigureOptions o;
  o.client = args.get_or("client", "");
  o.url = args.get_or("url", kDefaultMcpUrl);
  o.scope = args.get_or("scope", "global");
  if (auto d = args.get("dir")) o.dir = fs::path(*d);
  if (auto d = args.get("skill-dir")) o.skill_dir = fs::path(*d);
  o.force = args.flag("force");
  auto out = hosts_configure::configure(o);
  for (const auto& l : out.lines) io.print(l);
  if (out.failure) return *out.failure;
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("doctor", doctor_cmd);
VORN_REGISTER_HANDLER("configure", configure_cmd);

}  // namespace vorn::cli
