/*
 * Recognises Feature and Step documents by file name and lists them from disk in two ways.
 * list_dir_doc_names goes through the caller's reader, filters with classify_basename and sorts by
 * name; list_document_paths covers the two fixed folders through its own LocalFs, keeps listing
 * order and leaves the choice of names to the caller's predicate, with list_document_files turning
 * its texts into path objects. None of these reads a document: extract_status works on text the
 * caller already holds. A reader's error ends a listing instead of shortening it.
 */
#include "core/workflow/doc.hpp"

#include <algorithm>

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
    // The extra 4 is ".md" plus the one character that the pattern's `.+` demands: "F-VORN-.md"
    // has 10 bytes and is refused, "F-VORN-1.md" has 11 and passes. The 6 for ".json" follows the
    // same sum, so both branches must change together with the patterns below.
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
  // The value needs at least one character between the backticks, so an empty pair gives no match,
  // while a value of blanks matches and is trimmed to an empty string, which is not nullopt.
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
    // Checked before the name is classified, so an undecodable name fails the listing even when it
    // belongs to no document of this kind.
    if (!text::is_valid_utf8(name)) return doc_lookup::name_not_utf8(paths::rel(root, dir), name);
    if (name.empty()) continue;
    auto k = classify_basename(name);
    if (!k || *k != kind) continue;
    // A document that cannot be looked at is that error, never left out of the listing.
    auto regular = fs.regular_file(entry);
    if (!regular) return regular.failure();
    if (!*regular) continue;
    // "F-VORN-1.md" is dropped when "F-VORN-1.json" is a regular file beside it; anything else
    // under that name does not hide the Markdown.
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
  // Names compare byte by byte, not by number: "S-VORN-10.md" comes before "S-VORN-2.md".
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
    Status listed = workspace::list_entries(project, root / dir, [&](const workspace::ListedEntry& e) -> Status {
      std::optional<workspace::ListedType> type;
      // Links are looked at even when `regular_only` is off, since only that look tells whether
      // they lead out of the project. The type found is kept so that the check further down need
      // not look again.
      if (e.link) {
        // A link that could not be looked at is that error, never one that leads out.
        auto looked = workspace::entry_type(project, e);
        if (!looked) return looked.failure();
        if (*looked == workspace::ListedType::outside) return {};
        type = *looked;
      }
      if (!text::is_valid_utf8(e.name)) {
        if (!undecodable) return doc_lookup::name_not_utf8(dir, e.name);
        // Recorded before the type check and without asking `keep`, so a folder with such a name
        // can land here too.
        undecodable->emplace_back(e.path());
        return {};
      }
      if (regular_only) {
        if (!type) {
          auto looked = workspace::entry_type(project, e);
          if (!looked) return looked.failure();
          type = *looked;
        }
        if (*type != workspace::ListedType::regular) return {};
      }
      // `keep` gets the whole path text rather than the bare name, and is asked last, after the
      // type check.
      if (const std::string& p = e.path(); keep(p)) out.push_back(p);
      return {};
    });
    if (!listed) return listed.failure();
  }
  return out;
}

Result<std::vector<fs::path>> list_document_files(const fs::path& root,
                                                  const std::function<bool(const fs::path&)>& keep, bool regular_only,
                                                  std::vector<fs::path>* undecodable) {
  // Capturing `keep` by reference is sound because the listing is finished before this call
  // returns.
  auto listed = list_document_paths(
      root, [&keep](std::string_view p) { return keep(fs::path(p)); }, regular_only, undecodable);
  if (!listed) return listed.failure();
  std::vector<fs::path> out;
  out.reserve(listed->size());
  for (auto& p : *listed) out.emplace_back(std::move(p));
  return out;
}

}  // namespace vorn::workflow_doc
