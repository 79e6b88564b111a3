#include "core/workflow/design.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/workflow/doc.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_design {

namespace {

constexpr std::string_view kExcluded = "docs/research/R-VORN-020-plan-to-design-stage-rename-risk-2026-05-12.md";

using DirId = std::pair<dev_t, ino_t>;

// `project` confines the walk: a folder linked out of the project is not entered.
Status walk(const workspace::LocalFs& project, const fs::path& folder, std::vector<DirId>& open,
            std::vector<fs::path>& files, std::vector<fs::path>& entries) {
  auto listed = project.list_names(folder);
  if (!listed) return listed.failure();
  for (const auto& raw : *listed) {
    const std::string name = text::sanitize_utf8(raw);
    if (name == ".git" || name == "node_modules") continue;
    fs::path p = folder / raw;
    entries.push_back(p);
    // An entry that could not be looked at stops the inventory, never passes as a file
    // without tokens (a folder so taken would leave its whole subtree unread).
    auto mode = project.looked_mode(p);
    if (!mode) return mode.failure();
    struct stat st;
    if (S_ISDIR(*mode) && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // A link back to a folder that is being walked would recurse without end: the
      // link itself is listed, its target is not entered a second time.
      DirId id{st.st_dev, st.st_ino};
      if (std::find(open.begin(), open.end(), id) != open.end()) continue;
      open.push_back(id);
      Status st = walk(project, p, open, files, entries);
      open.pop_back();
      if (!st) return st;
    } else {
      files.push_back(p);
    }
  }
  return {};
}

// The text after the last dot of the name; none when there is no dot or the only dot
// leads the name (".env").
std::optional<std::string_view> extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool content_extension(std::string_view ext) {
  static const std::string_view kExts[] = {"md", "mdc", "js", "mjs", "json", "jsonl", "yml", "yaml", "txt"};
  return std::find(std::begin(kExts), std::end(kExts), ext) != std::end(kExts);
}

}  // namespace

Status migrate_walk(const fs::path& folder, std::vector<fs::path>& files, std::vector<fs::path>& entries) {
  std::vector<DirId> open;
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) open.push_back({st.st_dev, st.st_ino});
  return walk(workspace::LocalFs(folder), folder, open, files, entries);
}

std::string migrate_rel(const fs::path& root, const fs::path& path) { return paths::rel(root, path); }

std::string replace_token_case(std::string_view input) {
  static const std::pair<std::string_view, std::string_view> kTokens[] = {
      {"Planning", "Designing"}, {"planning", "designing"}, {"PLANNING", "DESIGNING"},
      {"Planned", "Designed"},   {"planned", "designed"},   {"PLANNED", "DESIGNED"},
      {"Plan", "Design"},        {"plan", "design"},        {"PLAN", "DESIGN"},
  };
  std::string out(input);
  for (const auto& [from, to] : kTokens) out = text::replace_all(out, from, to);
  return out;
}

Result<Json> migrate_design_inventory(const fs::path& root) {
  std::vector<fs::path> files, entries;
  if (Status st = migrate_walk(root, files, entries); !st) return st.failure();

  const workspace::LocalFs project(root);
  std::vector<std::string> file_edits;
  for (const auto& p : files) {
    const std::string raw_name = p.filename().string();
    auto ext = extension(raw_name);
    if (!ext || !text::is_valid_utf8(*ext) || !content_extension(*ext)) continue;
    std::string rel = migrate_rel(root, p);
    if (rel == kExcluded) continue;
    // Only regular files of the project are read (the reader opens them without
    // blocking): a named pipe or device would block or never end. A file that could not
    // be read stops the inventory, never passes as one without tokens.
    auto read = workspace::read_text_or_failure(project, p, rel);
    if (!read) return read.failure();
    const std::optional<std::string>& bytes = *read;
    if (!bytes) continue;
    if (replace_token_case(*bytes) != *bytes) file_edits.push_back(std::move(rel));
  }

  std::vector<std::string> path_edits;
  for (const auto& p : entries) {
    std::string rel = migrate_rel(root, p);
    if (rel == kExcluded) continue;
    const std::string name = text::sanitize_utf8(p.filename().string());
    std::string renamed = replace_token_case(name);
    if (renamed == name) continue;
    std::string target = p.has_parent_path() ? migrate_rel(root, p.parent_path() / renamed) : renamed;
    path_edits.push_back(rel + " -> " + target);
  }

  std::sort(file_edits.begin(), file_edits.end());
  std::sort(path_edits.begin(), path_edits.end());

  Json report = Json::object();
  report["report"] = "design-stage-migration/v1";
  report["mode"] = "dry-run";
  report["note"] = "one-time historical plan->design rename; proposal-only inventory of any residual tokens";
  report["fileEdits"] = file_edits;
  report["pathEdits"] = path_edits;
  report["writes"] = "none";
  return report;
}

}  // namespace vorn::workflow_design
