/*
 * Builds the record that answers one set-up or removal and renders it as JSON. Each factory fills
 * in what its action knows and derives the opposite command as the rollback. The factories leave
 * failure, manual_snippet and format_preserved empty, so a caller that has them must assign them
 * before to_json reads the record.
 */
#include "core/hosts/preview.hpp"

namespace vorn::hosts_preview {

using namespace hosts_types;

namespace {
// The command that undoes the action, runnable as printed.
std::string rollback(const char* verb, Host host, ConfigScope scope) {
  // For the verb remove, Cursor and the global scope this gives: vorn remove --cursor --scope
  // global --apply
  return std::string("vorn ") + verb + " " + host_flag(host) + " --scope " + scope_name(scope) + " --apply";
}
}  // namespace

Preview Preview::new_setup(Host host, bool apply, std::string target, ConfigScope scope, Transport transport,
                           AuthMode auth, std::optional<std::string> token_env, std::string diff) {
  Preview p;
  p.host = host;
  p.action = Action::Setup;
  p.apply = apply;
  p.target_file = std::move(target);
  p.scope = scope;
  p.transport = transport;
  p.auth = auth;
  p.token_env_var = std::move(token_env);
  p.diff = std::move(diff);
  p.rollback_command = rollback("remove", host, scope);
  p.writes_performed = apply;
  return p;
}

// A removal takes no transport or authentication, so those fields keep their defaults and the JSON
// shows "http" and "none" whatever the removed entry used.
Preview Preview::new_remove(Host host, bool apply, std::string target, ConfigScope scope, std::string diff) {
  Preview p;
  p.host = host;
  p.action = Action::Remove;
  p.apply = apply;
  p.target_file = std::move(target);
  p.scope = scope;
  p.diff = std::move(diff);
  p.rollback_command = rollback("setup", host, scope);
  p.writes_performed = apply;
  return p;
}

Json Preview::to_json() const {
  Json j = Json::object();
  j["schema"] = "vornctl-preview/v1";
  j["host"] = host_name(host);
  j["action"] = action_name(action);
  j["mode"] = apply ? "apply" : "dry-run";
  j["targetFile"] = target_file;
  j["scope"] = scope_name(scope);
  j["serverId"] = "vorn";
  j["transport"] = transport_name(transport);
  j["authMode"] = auth_name(auth);
  // An empty optional leaves its member out altogether instead of writing null.
  if (token_env_var) j["tokenEnvVar"] = *token_env_var;
  j["diff"] = diff;
  j["rollbackCommand"] = rollback_command;
  j["writesPerformed"] = writes_performed;
  if (failure) j["blockedReason"] = failure->message;
  if (manual_snippet) j["manualSnippet"] = *manual_snippet;
  if (format_preserved) j["formatPreserved"] = *format_preserved;
  return j;
}

std::string Preview::to_json_pretty() const { return dump_pretty(to_json()); }

}  // namespace vorn::hosts_preview
