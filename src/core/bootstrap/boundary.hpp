#pragma once
// Layer-boundary check: keeps the plugin layer (the method's assets under the plugin
// root) free of project and personal facts: unregistered credentials in the MCP server
// files, concrete home or project paths, the Cursor workspace variable, project skill
// paths, token-like secrets, and mentions of context7 on the active surfaces.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/workspace.hpp"

namespace vorn::bootstrap_boundary {

namespace fs = std::filesystem;

struct AllowedCredential {
  std::string file;
  std::string server_id;
  std::string json_path;
  std::string field;
};

struct CheckResult {
  std::vector<std::string> violations;
  std::optional<Error> failure;  // why the check stopped early, text and kind
};

// `home` is HOME without trailing slashes ("" when unset); `root_text` the canonical
// plugin root with forward slashes.
CheckResult check_layer_boundaries(const workspace::WorkspaceReader& reader, const fs::path& root,
                                   std::string_view home, std::string_view root_text);

// The credential rows of the boundary specification's tables.
std::vector<AllowedCredential> parse_credential_registry(std::string_view boundary_doc_text);

// Every file below `dir`, depth first in byte order of the names, without node_modules,
// .git and a target/ beside a Cargo.toml. A symbolic link to a directory is never
// entered (a link loop would otherwise recurse without end); a link to a file is listed.
// A directory that cannot be listed stops the walk with its error.
Status walk(const workspace::WorkspaceReader& reader, const fs::path& dir, std::vector<fs::path>& out);

bool is_text(const fs::path& path);

// The JSON reader's message without the excerpt of the input it quotes.
std::string redact_parse_error(std::string_view message);

}  // namespace vorn::bootstrap_boundary
