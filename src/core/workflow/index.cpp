/*
 * Forwards each workflow read command to the ledger or registry module that does the work, passing
 * results back unchanged and keeping no state of its own.
 */
#include "core/workflow/index.hpp"

#include "core/workflow/ledger.hpp"
#include "core/workflow/registry.hpp"

namespace vorn::workflow_index {

Json list_nodes(const workspace::WorkspaceReader& fs, const fs::path& root, const std::optional<std::string>& status) {
  return workflow_ledger::list_nodes(fs, root, status);
}

Json graph(const workspace::WorkspaceReader& fs, const fs::path& root) { return workflow_ledger::graph(fs, root); }

Json get_meta(const fs::path& root, const std::string& id) { return workflow_ledger::get_meta(root, id); }

Json get_section(const fs::path& root, const std::string& id, const std::string& section_id) {
  return workflow_ledger::get_section(root, id, section_id);
}

Json emit_registry_dry_run(const workspace::WorkspaceReader&, const fs::path& root) {
  // The `false` is what keeps this a dry run; passing true here would break the promise that
  // nothing is written.
  return workflow_registry::emit_registry(root, false);
}

}  // namespace vorn::workflow_index
