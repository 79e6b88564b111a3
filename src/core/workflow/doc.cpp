#include "core/workflow/doc.hpp"

#include <algorithm>
#include <system_error>

#include "core/doc_lookup.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace vorn::workflow_doc {

using regex::Regex;

std::optional<DocKind> classify_basename(std::string_view name) {
  // A name of printable ASCII alone is judged by its ends: every character of it is one
  // the patterns' `.` takes. Any other name is left to the patterns.
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    constexpr size_t kPrefix = 7;  // "F-VORN-", "S-VORN-"
    const bool md = name.size() >= kPrefix + 4 && text::ends_with(name, ".md");
    const bool json = name.size() >= kPrefix + 6 && text::ends_with(name, ".json");
    if (!md && !json) return std::nullopt;
    if (text::starts_with(name, "F-VORN-")) return DocKind::Feature;
    if (text::starts_with(name, "S-VORN-")) return DocKind::Step;
    return std::nullopt;
  }
  static const auto feature = Regex::must(R"(^F-VORN-.+\.(md|json)$)");
  static const auto step = Regex::must(R"(^S-VORN-.+\.(md|json)$)");
  if (feature.is_match(name)) return DocKind::Feature;
  if (step.is_match(name)) return DocKind::Step;
  return std::nullopt;
}

std::optional<std::string> extract_status(std::string_view text) {
  // Cheap pre-check: most texts either have the bullet or not at all.
  if (text.find("- `status`:") == std::string_view::npos) return std::nullopt;
  static const auto re = Regex::must(R"(- `status`:\s*`([^`]+)`)");
  auto m = re.find(text);
  if (!m) return std::nullopt;
  return std::string(text::trim(m->str(1)));
}

Result<std::vector<WorkflowDoc>> list_dir_doc_names(const workspace::WorkspaceReader& fs, const fs::path& root,
                                                    const fs::path& dir, DocKind kind) {
  std::vector<WorkflowDoc> out;
  auto listed = fs.list_dir(dir);
  if (!listed) return listed.failure();
  for (const auto& entry : *listed) {
    std::string name = entry.filename().string();
    if (!text::is_valid_utf8(name)) return doc_lookup::name_not_utf8(paths::rel(root, dir), name);
    if (name.empty()) continue;
    auto k = classify_basename(name);
    if (!k || *k != kind) continue;
    // A document that cannot be looked at is that error, never left out of the listing.
    auto regular = fs.regular_file(entry);
    if (!regular) return regular.failure();
    if (!*regular) continue;
    if (text::ends_with(name, ".md")) {
      fs::path json = entry;
      json.replace_extension(".json");
      if (fs.is_file(json)) continue;
    }
    WorkflowDoc doc;
    doc.basename = name;
    doc.rel_path = paths::rel(root, entry);
    doc.kind = kind;
    out.push_back(std::move(doc));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const WorkflowDoc& a, const WorkflowDoc& b) { return a.basename < b.basename; });
  return out;
}

Result<std::vector<fs::path>> list_document_files(const fs::path& root,
                                                  const std::function<bool(const fs::path&)>& keep, bool regular_only,
                                                  std::vector<fs::path>* undecodable) {
  std::vector<fs::path> out;
  // A folder or a file linked out of the project is none of its documents.
  const workspace::LocalFs project(root);
  for (const char* dir : {"docs/.vorn/draft", "docs/.vorn/steps"}) {
    std::error_code ec;
    const fs::path d = root / dir;
    if (!project.is_dir(d)) {
      // Nothing there lists nothing; a folder whose metadata is closed to us fails here.
      if (auto listed = project.list_names(d); !listed) return listed.failure();
      continue;
    }
    fs::directory_iterator it(d, ec), end;
    if (ec) {
      if (workspace::nothing_to_list(ec.value())) continue;
      return project.unlistable(d, ec.value());
    }
    for (; it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      // The entry's cached type answers without a stat; a symbolic link is followed
      // through the project's reader.
      std::error_code sec;
      const bool link = it->is_symlink(sec);
      if (link && !project.exists(p) && fs::exists(p, sec)) continue;  // leads out
      sec.clear();
      // An entry's path is its folder joined with its name, which holds no "/".
      const std::string& full = p.native();
      if (const std::string_view name = std::string_view(full).substr(full.rfind('/') + 1); !text::is_valid_utf8(name)) {
        if (!undecodable) return doc_lookup::name_not_utf8(dir, name);
        undecodable->push_back(p);
        continue;
      }
      if (regular_only && !(link ? project.is_file(p) : it->is_regular_file(sec))) continue;
      if (keep(p)) out.push_back(p);
    }
    if (ec) return project.unlistable(d, ec.value());  // a read of the listing that failed
  }
  return out;
}

}  // namespace vorn::workflow_doc
