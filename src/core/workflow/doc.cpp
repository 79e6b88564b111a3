#include "core/workflow/doc.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <memory>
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
      auto beside = fs.regular_file(json);
      if (!beside) return beside.failure();
      if (*beside) continue;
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

Result<std::vector<std::string>> list_document_paths(const fs::path& root,
                                                     const std::function<bool(std::string_view)>& keep,
                                                     bool regular_only, std::vector<fs::path>* undecodable) {
  std::vector<std::string> out;
  // A folder or a file linked out of the project is none of its documents.
  const workspace::LocalFs project(root);
  for (const char* dir : {"docs/.vorn/draft", "docs/.vorn/steps"}) {
    const fs::path d = root / dir;
    if (!project.is_dir(d)) {
      // Nothing there lists nothing; a folder whose metadata is closed to us fails here.
      if (auto listed = project.list_names(d); !listed) return listed.failure();
      continue;
    }
    // Closed on every way out: a refusal below may still quote an entry of the listing.
    const std::unique_ptr<DIR, int (*)(DIR*)> held(::opendir(d.c_str()), ::closedir);
    DIR* listing = held.get();
    if (!listing) {
      const int e = errno;
      if (workspace::nothing_to_list(e)) continue;
      return project.unlistable(d, e);
    }
    std::string p = d.native();
    p.push_back('/');
    const size_t folder = p.size();
    for (;;) {
      errno = 0;
      const struct dirent* entry = ::readdir(listing);
      if (!entry) {
        if (const int e = errno; e != 0) return project.unlistable(d, e);  // a read of the listing that failed
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      p.resize(folder);
      p.append(name);
      // The entry's type as listed answers without a stat (one is made when the listing
      // does not tell); a symbolic link is followed through the project's reader.
      struct stat st;
      const bool link = entry->d_type == DT_LNK || (entry->d_type == DT_UNKNOWN && ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
      std::error_code sec;
      if (link) {
        // A link that could not be looked at is that error, never one that leads out.
        auto there = project.present(fs::path(p));
        if (!there) return there.failure();
        if (!*there && fs::exists(fs::path(p), sec)) continue;  // leads out
      }
      if (!text::is_valid_utf8(name)) {
        if (!undecodable) return doc_lookup::name_not_utf8(dir, name);
        undecodable->emplace_back(p);
        continue;
      }
      if (regular_only) {
        bool regular = entry->d_type == DT_REG;
        if (link || entry->d_type == DT_UNKNOWN) {
          auto looked = project.regular_file(fs::path(p));
          if (!looked) return looked.failure();
          regular = *looked;
        }
        if (!regular) continue;
      }
      if (keep(p)) out.push_back(p);
    }
  }
  return out;
}

Result<std::vector<fs::path>> list_document_files(const fs::path& root,
                                                  const std::function<bool(const fs::path&)>& keep, bool regular_only,
                                                  std::vector<fs::path>* undecodable) {
  auto listed = list_document_paths(
      root, [&keep](std::string_view p) { return keep(fs::path(p)); }, regular_only, undecodable);
  if (!listed) return listed.failure();
  std::vector<fs::path> out;
  out.reserve(listed->size());
  for (auto& p : *listed) out.emplace_back(std::move(p));
  return out;
}

}  // namespace vorn::workflow_doc
