// `setup` and `remove`: one host's MCP-server entry, previewed or applied.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "cli/cli.hpp"
#include "cli/hosts/wizard.hpp"
#include "core/hosts/adapters.hpp"
#include "core/hosts/blocked.hpp"
#include "core/hosts/diff.hpp"
#include "core/hosts/doctor.hpp"
#include "core/secrets.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;
using namespace hosts_types;
using hosts_blocked::blocked;
using hosts_preview::Preview;

// Counts every set flag instead of stopping at the first, so that none and several get different
// refusals. With codex and vscode set, `found` keeps Codex but n is 2, and the answer is
// multiple-host-flags.
Result<Host> parse_host_flags(bool cursor, bool codex, bool windsurf, bool vscode, bool claude_code) {
  std::optional<Host> found;
  int n = 0;
  for (auto [set, h] : {std::pair{cursor, Host::Cursor}, std::pair{codex, Host::Codex},
                        std::pair{windsurf, Host::Windsurf}, std::pair{vscode, Host::Vscode},
                        std::pair{claude_code, Host::ClaudeCode}}) {
    if (set) {
      ++n;
      if (!found) found = h;
    }
  }
  if (n == 0) return blocked("host-flag-required");
  if (n > 1) return blocked("multiple-host-flags");
  return *found;
}

Result<Host> host_from_args(const Args& a) {
  return parse_host_flags(a.flag("cursor"), a.flag("codex"), a.flag("windsurf"), a.flag("vscode"),
                          a.flag("claude-code"));
}

// The match is exact: "Global" is refused as invalid-scope, with the text as given.
Result<ConfigScope> parse_scope(const std::string& s) {
  if (s == "global") return ConfigScope::Global;
  if (s == "project") return ConfigScope::Project;
  return blocked("invalid-scope", s);
}

// The error code overload keeps an unreadable working directory from throwing; the adapters then
// get no project root.
std::optional<fs::path> project_root() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  if (ec) return std::nullopt;
  return p;
}


// The preview as printed: secret-looking values and URLs of the diff and of the text to
// add by hand are masked in both forms. A preview that carries its failure (a file the
// user changes by hand) is printed only in JSON, the refusal as its blockedReason, and
// the command fails with the refusal; in text the text to add follows the refusal.
Status emit_preview(Preview p, bool json, Io& io) {
  // Masking comes before the branches because the text refusal below carries the snippet as well.
  p.diff = hosts_diff::mask_secrets(p.diff);
  if (p.manual_snippet) p.manual_snippet = hosts_diff::mask_secrets(*p.manual_snippet);
  // A copy, not a reference: the JSON branch overwrites the message in `p` with its masked form,
  // while the returned failure keeps the message it came with.
  if (const std::optional<Error> failure = p.failure) {
    if (!json) return err(failure->kind, failure->message + "\n" + p.manual_snippet.value_or(""));
    p.failure->message = secrets::mask_text(failure->message);
    io.print(p.to_json_pretty() + "\n");
    return *failure;
  }
  if (json) {
    io.print(p.to_json_pretty() + "\n");
    return {};
  }
  io.print(std::string("vorn preview: ") + action_label(p.action) + " " + host_name(p.host) + "\n");
  io.print("target: " + p.target_file + "\n");
  // The note needs a value that is present and false; an unset `format_preserved` prints nothing.
  if (p.format_preserved && !*p.format_preserved) io.print("note: file re-serialised; comments are not kept\n");
  if (!p.diff.empty()) io.print(p.diff);
  io.print(p.writes_performed ? "writes performed: true\n" : "writes performed: false (dry-run)\n");
  return {};
}

// Host flags and the dialogue are two ways to the same settings. The dialogue's answers are folded
// back into the flag variables, the scope text and the environment, so that one set of checks and
// one call to the adapters serve both.
Status setup_cmd(const Args& args, Io& io) {
  bool cursor = args.flag("cursor"), codex = args.flag("codex"), windsurf = args.flag("windsurf"),
       vscode = args.flag("vscode"), claude = args.flag("claude-code");
  std::string scope_text = args.get_or("scope", "global");
  bool apply = args.flag("apply");
  std::optional<WizardChoices> wizard;
  if (!cursor && !codex && !windsurf && !vscode && !claude) {
    // The dialogue writes its questions to standard output, where they would mix with the JSON.
    if (args.json)
      return err(
          "host-flag-required: pass --cursor, --codex, --windsurf, --vscode, or --claude-code (or omit --json for "
          "interactive setup)");
    // The callback has only a string to return, so a failure comes back as its text and is shown
    // in place of the target file. The dialogue goes on; an unusable configuration root then stops
    // the command further down.
    auto w = run_setup_wizard([](Host h, const std::string& scope) {
      SetupOptions t;
      t.host = h;
      t.scope = scope == "project" ? ConfigScope::Project : ConfigScope::Global;
      t.project_root = project_root();
      auto root = config_root_env();
      if (!root) return root.error();
      t.config_root = *root;
      auto path = hosts_adapters::adapter_for(h)->resolve_path(t);
      return path ? path->string() : path.error();
    });
    if (!w) return w.failure();
    wizard = *w;
    scope_text = wizard->scope;
    // Sets exactly one flag, since this branch is entered with none set, so `parse_host_flags`
    // below cannot refuse a dialogue's choice.
    switch (wizard->host) {
      case Host::Cursor: cursor = true; break;
      case Host::Codex: codex = true; break;
      case Host::Windsurf: windsurf = true; break;
      case Host::Vscode: vscode = true; break;
      case Host::ClaudeCode: claude = true; break;
    }
    // The answer to "Apply configuration now?" decides, also over a given --apply.
    apply = wizard->apply;
    ::setenv("VORN_MCP_URL", wizard->url.c_str(), 1);
  }
  auto host = parse_host_flags(cursor, codex, windsurf, vscode, claude);
  if (!host) return host.failure();
  // Read only after the dialogue, which passes its URL on through this variable. Reading it
  // earlier would lose the answer.
  std::string url = env_text("VORN_MCP_URL").value_or(kDefaultMcpUrl);
  // The dialogue yields only "global" or "project", so a refusal here comes from `--scope`.
  auto scope = parse_scope(scope_text);
  if (!scope) return scope.failure();

  auto root = config_root_env();
  if (!root) return root.failure();
  SetupOptions o;
  o.token_env = args.get_or("token-env", "VORN_MCP_TOKEN");
  o.url = url;
  o.project_root = project_root();
  o.config_root = *root;
  o.scope = *scope;
  // HTTP is the transport unless `--stdio` is given.
  o.transport = args.flag("stdio") ? Transport::Stdio : Transport::Http;
  o.apply = apply;
  // `--oauth` wins when `--auth` is given too; with neither, no authentication is set up.
  o.auth = args.flag("oauth") ? AuthMode::OAuth : args.flag("auth") ? AuthMode::TokenEnv : AuthMode::None;
  o.host = *host;
  auto preview = hosts_adapters::setup(std::move(o));
  if (!preview) return preview.failure();
  // A preview that carries a refusal ends the command here, before the doctor runs.
  if (auto shown = emit_preview(*preview, args.json, io); !shown) return shown;

  // Only the dialogue can ask for this check, and it runs whatever the answer about applying was.
  // An unreachable endpoint is printed but leaves the result of `setup` a success.
  if (wizard && wizard->run_doctor) {
    hosts_doctor::DoctorOptions d;
    d.endpoint = wizard->url;
    d.host = *host;
    auto r = hosts_doctor::run(d);
    if (r.reachable)
      io.print("doctor: ok endpoint=" + secrets::mask_text(r.endpoint) + " tools=" + std::to_string(r.tool_count.value_or(0)) + "\n");
    else
      io.print("doctor: " + r.blocked_reason.value_or("endpoint unreachable") + "\n");
  }
  return {};
}

// Host and scope are checked before the environment is read, and nothing is handed to the adapter
// until all three are good. Without `--apply` the options ask for a preview only.
Status remove_cmd(const Args& args, Io& io) {
  auto host = host_from_args(args);
  if (!host) return host.failure();
  auto scope = parse_scope(args.get_or("scope", "global"));
  if (!scope) return scope.failure();
  auto root = config_root_env();
  if (!root) return root.failure();
  RemoveOptions r;
  r.project_root = project_root();
  r.config_root = *root;
  r.scope = *scope;
  r.apply = args.flag("apply");
  r.host = *host;
  auto preview = hosts_adapters::remove(std::move(r));
  // This catches a removal that gave no preview at all; a refusal held inside the preview is left
  // to `emit_preview`.
  if (!preview) return preview.failure();
  return emit_preview(*preview, args.json, io);
}

}  // namespace

VORN_REGISTER_HANDLER("setup", setup_cmd);
VORN_REGISTER_HANDLER("remove", remove_cmd);

}  // namespace vorn::cli
