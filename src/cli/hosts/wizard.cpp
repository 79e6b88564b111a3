/*
 * Asks at the terminal for client, scope, endpoint URL, whether to apply and whether to run the
 * doctor, and returns the answers without acting on them. Each question is written by `say`,
 * flushed and read by `read_line`, and turned into a value by one of the parse functions. An empty
 * answer takes the default shown. The first failed write, failed read or unaccepted answer ends
 * the dialogue with an error; no question is repeated. Client and scope come first because the
 * target file is worked out from both.
 */
#include "cli/hosts/wizard.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::cli {

namespace {

using hosts_types::Host;

struct MenuEntry {
  const char* name;
  Host host;
};
// The order is the menu's numbering: answer 3 picks index 2, windsurf. A new entry also needs the
// 5 changed in the menu loop and in `parse_host_choice`. Names stay lower case, since answers are
// lowered before they are compared.
constexpr MenuEntry kHosts[] = {{"codex", Host::Codex},
                                {"cursor", Host::Cursor},
                                {"windsurf", Host::Windsurf},
                                {"vscode", Host::Vscode},
                                {"claude-code", Host::ClaudeCode}};

// EIO stands in when the failed call left errno at zero, so that the message never reads like a
// success. Callers clear errno first, or an older error could be reported.
std::string io_error() { return std::strerror(errno != 0 ? errno : EIO); }

Status say(std::string_view s) {
  errno = 0;
  if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size()) return err(io_error());
  return {};
}

// One line of standard input without its line feed; nullopt-like empty at end of input.
Result<std::string> read_line() {
  errno = 0;
  // Prompts end without a line feed, so they could stay in the buffer while the program already
  // waits for the answer.
  if (std::fflush(stdout) != 0) return err(io_error());
  std::string line;
  // An int, because EOF must stay distinct from every byte value.
  int c;
  while ((c = std::getc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
  if (c == EOF && std::ferror(stdin)) return err(io_error());
  return line;
}

// The default shows as given, or as `shown_def` (a URL masked) when that is set.
Result<std::string> prompt_line(std::string_view prompt, std::string_view def, std::string_view shown_def = {}) {
  std::string_view shown = shown_def.empty() ? def : shown_def;
  if (auto s = say(std::string(prompt) + " [" + std::string(shown) + "]: "); !s) return s.failure();
  auto line = read_line();
  if (!line) return line;
  std::string t(text::trim(*line));
  // The real default is returned, not the masked one on display; otherwise pressing Enter would
  // store a masked URL.
  return t.empty() ? std::string(def) : t;
}

Result<bool> prompt_yes_no(std::string_view prompt, bool def) {
  if (auto s = say(std::string(prompt) + (def ? " [Y/n]: " : " [y/N]: ")); !s) return s.failure();
  auto line = read_line();
  if (!line) return line.failure();
  return parse_yes_no(text::trim(*line), def);
}

}  // namespace

// Does not trim; `prompt_yes_no` does that first. "YES" is lowered and accepted, while "yep" is an
// error and not the default.
Result<bool> parse_yes_no(std::string_view answer, bool default_yes) {
  if (answer.empty()) return default_yes;
  std::string a = text::ascii_lower(answer);
  if (a == "y" || a == "yes") return true;
  if (a == "n" || a == "no") return false;
  return err("expected y/n, got: " + a);
}

// Takes a menu number or a client name. "+2" gives cursor, as does "Cursor"; "6" is numeric but
// out of range and goes straight to the error.
Result<Host> parse_host_choice(std::string_view answer) {
  std::string_view digits = answer;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  // Nineteen digits always fit in 64 unsigned bits, so the conversion below cannot overflow. A
  // longer run of digits is treated as a name and matches none.
  bool numeric = !digits.empty() && digits.size() <= 19;
  for (char c : digits) numeric = numeric && c >= '0' && c <= '9';
  if (numeric) {
    unsigned long long n = std::strtoull(std::string(digits).c_str(), nullptr, 10);
    if (n >= 1 && n <= 5) return kHosts[n - 1].host;
  } else {
    std::string lower = text::ascii_lower(answer);
    for (const auto& e : kHosts)
      if (lower == e.name) return e.host;
  }
  return err("invalid client choice: " + std::string(answer));
}

// Names are compared as typed, without the lowering that client names get: "Global" is refused.
Result<std::string> parse_scope_choice(std::string_view answer) {
  if (answer == "1" || answer == "global") return std::string("global");
  if (answer == "2" || answer == "project") return std::string("project");
  return err("invalid scope choice: " + std::string(answer));
}

Result<WizardChoices> run_setup_wizard(
    const std::function<std::string(hosts_types::Host, const std::string&)>& target_of) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
    return err("interactive setup requires a TTY; pass host flags instead (e.g. vorn setup --codex --apply)");
  // Held for the whole dialogue so that no other thread can read part of an answer. The lock is
  // recursive, so `getc` in this thread still works.
  flockfile(stdin);
  // Releases the lock on every return path, of which there are many below.
  struct Unlock {
    ~Unlock() { funlockfile(stdin); }
  } unlock;

  WizardChoices c;
  std::string menu = "VORN MCP setup\nConfigure your Agent / IDE to use the VORN remote MCP service.\n\nTarget client:\n";
  for (size_t i = 0; i < 5; ++i)
    menu += "  " + std::to_string(i + 1) + ") " + kHosts[i].name + (i == 0 ? " (default)" : "") + "\n";
  if (auto s = say(menu); !s) return s.failure();
  auto host_answer = prompt_line("Choice", "1");
  if (!host_answer) return host_answer.failure();
  auto host = parse_host_choice(*host_answer);
  if (!host) return host.failure();
  c.host = *host;

  if (auto s = say("\nConfiguration scope:\n  1) global (default)\n  2) project\n"); !s) return s.failure();
  auto scope_answer = prompt_line("Choice", "1");
  if (!scope_answer) return scope_answer.failure();
  auto scope = parse_scope_choice(*scope_answer);
  if (!scope) return scope.failure();
  c.scope = *scope;

  std::string def = hosts_types::env_text("VORN_MCP_URL").value_or(hosts_types::kDefaultMcpUrl);
  // The default may hold a secret in its URL, so only its masked form is printed.
  auto url = prompt_line("MCP endpoint URL", def, secrets::mask_text(def));
  if (!url) return url.failure();
  c.url = *url;

  if (auto s = say("Target file: " + target_of(c.host, c.scope) + "\n"); !s) return s.failure();
  auto apply = prompt_yes_no("Apply configuration now?", true);
  if (!apply) return apply.failure();
  c.apply = *apply;
  auto doctor = prompt_yes_no("Run doctor to verify the endpoint after setup?", true);
  if (!doctor) return doctor.failure();
  c.run_doctor = *doctor;
  return c;
}

}  // namespace vorn::cli
