// `hook <event>` and `env preflight`.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/cli.hpp"
#include "cli/paths.hpp"
#include "core/hooks/env.hpp"
#include "core/hooks/hooks.hpp"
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

std::string read_all_stdin() {
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // end of input, or a read error: keep what was read
  }
  if (!text::is_valid_utf8(text)) text.clear();
  return text;
}

Status hook(const Args& args, Io& io) {
  const std::string name = args.get_or("event", "");
  auto event = hooks::HookEvent::parse(name);
  if (!event)
    return err("unknown hook event: " + name + "; expected one of " + text::join(hooks::HookEvent::all(), ", "));

  hooks::HookContext ctx;
  ctx.env = environment_map();

  if (auto p = args.get("plugin-root")) ctx.plugin_root = *p;
  else if (auto it = ctx.env.find("VORN_PLUGIN_ROOT"); it != ctx.env.end()) ctx.plugin_root = it->second;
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

  std::string input = read_all_stdin();
  ctx.friction_append = hooks::append_enabled_from_env(ctx.env);
  static const workspace::LocalFs local_fs;
  ctx.workspace = &local_fs;

  // The host may close its end before reading the answer: a lost answer must not turn
  // into a signal death, and the entry ignores the failed write for this command.
  std::signal(SIGPIPE, SIG_IGN);
  io.print(hooks::dispatch(*event, input, ctx));
  return {};
}

Status env_preflight(const Args& args, Io& io) {
  fs::path root = to_abs_lexical(args.get_or("root", "."));
  workspace::LocalFs local_fs;
  io.print_json(hooks_env::preflight(local_fs, root, environment_map()));
  return {};
}

}  // namespace

VORN_REGISTER_HANDLER("hook", hook);
VORN_REGISTER_HANDLER("env preflight", env_preflight);

}  // namespace vorn::cli
