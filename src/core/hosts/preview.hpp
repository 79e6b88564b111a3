#pragma once
// The answer of one set-up or removal: "vornctl-preview/v1".
#include <optional>
#include <string>

#include "core/hosts/types.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::hosts_preview {

using hosts_types::Action;
using hosts_types::AuthMode;
using hosts_types::ConfigScope;
using hosts_types::Host;
using hosts_types::Transport;

struct Preview {
  Host host = Host::Cursor;
  Action action = Action::Setup;
  bool apply = false;  // mode "apply" or "dry-run"
  std::string target_file;
  ConfigScope scope = ConfigScope::Global;
  Transport transport = Transport::Http;
  AuthMode auth = AuthMode::None;
  std::optional<std::string> token_env_var;
  std::string diff;
  std::string rollback_command;
  bool writes_performed = false;
  // The refusal of a set-up that answers with its preview (a file the user changes by
  // hand, see hosts_adapters::setup): shown as `blockedReason`, and the command fails
  // with it. None for a preview of a change that can be made.
  std::optional<Error> failure;
  std::optional<std::string> manual_snippet;
  // Codex files only: whether the edit kept the rest of the file as it was.
  std::optional<bool> format_preserved;

  static Preview new_setup(Host host, bool apply, std::string target, ConfigScope scope, Transport transport,
                           AuthMode auth, std::optional<std::string> token_env, std::string diff);
  static Preview new_remove(Host host, bool apply, std::string target, ConfigScope scope, std::string diff);

  // Members in their fixed order; `diff` is shown as given (callers mask it first).
  Json to_json() const;
  std::string to_json_pretty() const;
};

}  // namespace vorn::hosts_preview
