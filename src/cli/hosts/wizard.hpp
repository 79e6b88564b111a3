#pragma once
// The terminal dialogue of `setup` without a host flag. It writes its questions
// straight to standard output (flushed before each read) and only asks: the answers
// go back to the caller.
#include <functional>
#include <string>
#include <string_view>

#include "core/hosts/types.hpp"
#include "core/result.hpp"

namespace vorn::cli {

struct WizardChoices {
  std::string scope;
  std::string url;
  bool apply = true;
  bool run_doctor = true;
  hosts_types::Host host = hosts_types::Host::Codex;
};

// `target_of` names the file that a host and scope ("global" or "project") would write;
// the dialogue shows it before it asks whether to apply.
Result<WizardChoices> run_setup_wizard(
    const std::function<std::string(hosts_types::Host, const std::string&)>& target_of);

// Pure parts of the dialogue, also used by the tests.
Result<bool> parse_yes_no(std::string_view answer, bool default_yes);
Result<hosts_types::Host> parse_host_choice(std::string_view answer);
Result<std::string> parse_scope_choice(std::string_view answer);

}  // namespace vorn::cli
