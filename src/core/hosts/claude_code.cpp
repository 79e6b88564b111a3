#include "core/hosts/claude_code.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "core/child_process.hpp"
#include "core/hosts/blocked.hpp"

namespace vorn::hosts_claude_code {

using namespace hosts_adapters;
using namespace hosts_types;

using hosts_blocked::blocked;

namespace {
const char* scope_word(ConfigScope s) { return s == ConfigScope::Project ? "project" : "user"; }

// One word of a shell command line: as it is when the shell reads it unchanged, else in
// single quotes (a quote inside as '\'').
std::string shell_word(std::string_view w) {
  bool plain = !w.empty();
  for (char c : w)
    plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("_-./:@%+=,").find(c) != std::string_view::npos);
  if (plain) return std::string(w);
  std::string out = "'";
  for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
}  // namespace

const char* scope_label(ConfigScope s) {
  return s == ConfigScope::Project ? "claude-mcp-project-scope" : "claude-mcp-user-scope";
}

Result<fs::path> ClaudeCodeAdapter::resolve_path(const SetupOptions& o) const { return fs::path(scope_label(o.scope)); }

Result<RawDocument> ClaudeCodeAdapter::read_document(const fs::path& path) const {
  Json doc = Json::object();
  doc["path"] = path.string();
  return RawDocument{"", doc, std::nullopt};
}

std::string ClaudeCodeAdapter::manual_snippet(const SetupOptions& o) const { return build_claude_add_command(o); }

std::string build_claude_add_command(const SetupOptions& o) {
  std::string scope = scope_word(o.scope);
  if (o.transport == Transport::Stdio) return "claude mcp add --scope " + scope + " vorn -- vorn-mcp --stdio";
  std::string cmd = "claude mcp add --scope " + scope + " --transport http vorn " + shell_word(o.url);
  // The tool expands ${NAME} when it loads the entry; the quotes keep the shell that
  // runs this line from expanding it first.
  if (o.auth == AuthMode::TokenEnv) cmd += " --header " + shell_word("Authorization: Bearer ${" + o.token_env + "}");
  return cmd;
}

std::string build_claude_remove_command(ConfigScope scope) {
  return std::string("claude mcp remove --scope ") + scope_word(scope) + " vorn";
}

Result<int> run_mock(const std::string& program, const char* arg) {
  std::string prog = program, a = arg;
  char* argv[] = {prog.data(), a.data(), nullptr};
  pid_t pid;
  int rc = child_process::spawnp(&pid, prog.c_str(), nullptr, argv);
  if (rc != 0) return err(std::strerror(rc));
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return err(std::strerror(errno));
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

namespace {

// With `apply`, runs the program VORNCTL_CLAUDE_MOCK names with the one argument `arg`.
// Answers whether it ran (and ended well); a program that cannot be started or ends with
// a failure is refused ("binary-not-found" with "{program}: {system's text}", else
// `failed`), the same for adding and removing.
Result<bool> run_for(bool apply, const char* arg, const char* failed) {
  if (!apply) return false;
  auto mock = env_text("VORNCTL_CLAUDE_MOCK");
  if (!mock) return false;
  auto st = run_mock(*mock, arg);
  if (!st) return blocked("binary-not-found", *mock + ": " + st.error());
  if (*st != 0) return blocked(failed);
  return true;
}

}  // namespace

Result<Preview> setup_cli(const SetupOptions& o) {
  std::string cmd = build_claude_add_command(o);
  std::string diff = "+ " + cmd + "\n";
  auto ran = run_for(o.apply, "add", "claude-mcp-add-failed");
  if (!ran) return ran.failure();
  Preview p = Preview::new_setup(Host::ClaudeCode, o.apply, scope_label(o.scope), o.scope, o.transport, o.auth,
                                 o.token_env, diff);
  p.manual_snippet = cmd;
  // Only a mock run that ended well has changed anything.
  p.writes_performed = *ran;
  return p;
}

Result<Preview> remove_cli(const RemoveOptions& o) {
  std::string diff = "- " + build_claude_remove_command(o.scope) + "\n";
  auto ran = run_for(o.apply, "remove", "claude-mcp-remove-failed");
  if (!ran) return ran.failure();
  Preview p = Preview::new_remove(Host::ClaudeCode, o.apply, scope_label(o.scope), o.scope, diff);
  p.writes_performed = *ran;
  return p;
}

}  // namespace vorn::hosts_claude_code
