// `hook <event>` and `env preflight`.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/cli.hpp"
#include "cli/paths.hpp"
#include "core/file_read.hpp"
#include "core/hooks/env.hpp"
#include "core/hooks/hooks.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

extern char** environ;

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;

// The process environment; entries whose name or value is not valid UTF-8 are left out.
hooks_env::EnvMap environment_map() {
  hooks_env::EnvMap env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    if (!text::is_valid_utf8(entry)) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

fs::path cwd_or_dot() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? fs::path(".") : p;
}

// The event as the host wrote it: read to its end, but no further than the cap of a hook
// event. Input past the cap, input that cannot be read and input that is not UTF-8 all
// count as an empty event, so that the hook still answers at once.
std::string read_event() {
  file_read::FileRead r = file_read::read_fd(STDIN_FILENO, file_read::kStdinCap);
  if (!r.ok() || !text::is_valid_utf8(r.bytes)) return {};
  return std::move(r.bytes);
}

Status hook(const Args& args, Io& io) {
  const std::string name = args.get_or("event", "");
  auto event = hooks::HookEvent::parse(name);
  if (!event)
    return err("unknown hook event: " + secrets::mask_text(name) + "; expected one of " +
               text::join(hooks::HookEvent::all(), ", "));

  hooks::HookContext ctx;
  ctx.env = environment_map();

  // An empty VORN_PLUGIN_ROOT counts as unset: the current directory, as an empty
  // VORN_INTAKE_DATA_DIR is.
  if (auto p = args.get("plugin-root")) ctx.plugin_root = *p;
  else if (auto it = ctx.env.find("VORN_PLUGIN_ROOT"); it != ctx.env.end() && !it->second.empty())
    ctx.plugin_root = it->second;
  else ctx.plugin_root = cwd_or_dot();

  if (auto p = args.get("project-root")) {
    ctx.project_root = *p;
  } else {
    const std::string* chosen = nullptr;
    if (auto it = ctx.env.find("CURSOR_PROJECT_DIR"); it != ctx.env.end()) chosen = &it->second;
    else if (auto it2 = ctx.env.find("CLAUDE_PROJECT_DIR"); it2 != ctx.env.end()) chosen = &it2->second;
    std::error_code ec;
    if (chosen && !chosen->empty() && fs::exists(*chosen, ec)) ctx.project_root = *chosen;
    else ctx.project_root = cwd_or_dot();
  }

  std::string input = read_event();
  ctx.friction_append = hooks::append_enabled_from_env(ctx.env);
  // The environment preflight reads only the project's own files: a `.env` or
  // configuration linked out of the project reads as absent.
  const workspace::LocalFs reader(ctx.project_root);
  ctx.workspace = &reader;

  // The host may close its end before reading the answer: a lost answer must not turn
  // into a signal death, and the entry ignores the failed write for this command.
  std::signal(SIGPIPE, SIG_IGN);
  io.print(hooks::dispatch(*event, input, ctx));
  return {};
}

Status env_preflight(const Args& args, Io& io) {
  const fs::path root = to_abs_lexical(args.get_or("root", "."));
  const workspace::LocalFs reader(root);
  // The report quotes the project's configuration: shown masked.
  auto report = hooks_env::preflight(reader, root, environment_map());
  if (!report) return report.failure();
  io.print_json(secrets::mask_json(*report));
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("hook", hook);
VORN_REGISTER_HANDLER("env preflight", env_preflight);

}  // namespace vorn::cli
