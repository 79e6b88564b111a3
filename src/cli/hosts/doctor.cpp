// `doctor` and `configure`.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/cli.hpp"
#include "core/hosts/configure.hpp"
#include "core/hosts/doctor.hpp"
#include "core/hosts/types.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;
using namespace hosts_types;

bool path_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Looks for the client's configuration file: first where the client reads it, then,
// when that is another file, where `setup` writes it for the same host and scope.
void config_file_check(const std::string& client, const std::string& scope, Io& io) {
  io.print("doctor: " + client + " scope=" + scope + "\n");
  fs::path rel = client == "cursor" ? fs::path(".cursor/mcp.json") : fs::path(".codex/config.toml");
  fs::path primary = scope == "project" ? rel : home_dir() / rel;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  fs::path base = env_text("VORNCTL_CONFIG_ROOT").value_or(ec ? home_dir().string() : cwd.string());
  fs::path setup_file = scope == "project" ? (ec ? base : cwd) / rel : base / rel;
  if (path_exists(primary)) io.print("ok: config present: " + primary.string() + "\n");
  else if (path_exists(setup_file)) io.print("ok: config present: " + setup_file.string() + "\n");
  else io.print("missing: config: " + primary.string() + "\n");
}

Status doctor_cmd(const Args& args, Io& io) {
  std::optional<std::string> client = args.get("client");
  std::string scope = args.get_or("scope", "global");
  if (client && (*client == "cursor" || *client == "codex")) {
    config_file_check(*client, scope, io);
    return {};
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
    io.print("doctor: ok endpoint=" + r.endpoint + " tools=" + std::to_string(r.tool_count.value_or(0)) + "\n");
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
  if (out.error) return err(*out.error);
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("doctor", doctor_cmd);
VORN_REGISTER_HANDLER("configure", configure_cmd);

}  // namespace vorn::cli
