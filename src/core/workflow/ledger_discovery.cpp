// The ledger module's discovery of document files and its small readers of one document
// (JSON document, Markdown metadata and title).
#include "core/workflow/ledger.hpp"

#include <algorithm>

#include "core/doc_lookup.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/workflow/doc.hpp"
#include "core/workflow/ledger_detail.hpp"

namespace vorn::workflow_ledger {

using namespace workflow_ledger_detail;
using regex::Regex;
using workflow_doc::DocKind;

// ---- discovery -----------------------------------------------------------------

std::optional<std::string> id_from_basename(std::string_view name) {
  // "F-VORN-" or "S-VORN-", four digits, then "-" and digits when a digit follows the "-".
  auto digit = [&](size_t i) { return i < name.size() && name[i] >= '0' && name[i] <= '9'; };
  if (name.size() < 11 || (name[0] != 'F' && name[0] != 'S') || name.substr(1, 6) != "-VORN-") return std::nullopt;
  for (size_t i = 7; i < 11; ++i)
    if (!digit(i)) return std::nullopt;
  size_t end = 11;
  if (end < name.size() && name[end] == '-' && digit(end + 1)) {
    end += 2;
    while (digit(end)) ++end;
  }
  return std::string(name.substr(0, end));
}

namespace {

// The document files of one directory as the listing of workflow_doc gives them (names
// of the directory's kind that are regular files, a Markdown file left out when a JSON
// file of the same name is beside it), sorted by name. Reads the directory once
// (workspace::list_entries) and looks only at a candidate that is a link or that the
// listing does not type. `project` confines the folder and the links in it: one
// that leads out of the project is no document of it. A folder that is there and cannot be
// listed is the reader's error for it, one that lists a name that is not UTF-8
// doc_lookup::name_not_utf8 (the folder shown as `shown`).
Result<std::vector<std::string>> list_doc_names(const workspace::LocalFs& project, const fs::path& dir,
                                                const char* shown, DocKind kind) {
  std::vector<std::string> names;
  Status listed = workspace::list_entries(project, dir, [&](const workspace::ListedEntry& e) -> Status {
    const std::string_view name = e.name;
    if (!text::is_valid_utf8(name)) return doc_lookup::name_not_utf8(shown, name);
    if (name.size() < 8 || name[0] != (kind == DocKind::Feature ? 'F' : 'S')) return {};
    if (workflow_doc::classify_basename(name) != kind) return {};
    // A link (or an entry the listing does not type) that could not be looked at is
    // that error, never a document left out.
    auto type = workspace::entry_type(project, e);
    if (!type) return type.failure();
    if (*type == workspace::ListedType::regular) names.emplace_back(name);
    return {};
  });
  if (!listed) return listed.failure();
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    if (text::ends_with(n, ".md")) {
      std::string json = n.substr(0, n.size() - 3) + ".json";
      if (std::binary_search(names.begin(), names.end(), json)) continue;
    }
    out.push_back(n);
  }
  return out;
}

}  // namespace

namespace {
const std::pair<const char*, DocKind> kDocDirs[] = {{"docs/.vorn/draft", DocKind::Feature},
                                                    {"docs/.vorn/steps", DocKind::Step}};
}  // namespace

Status document_folders_listable(const fs::path& root) {
  const workspace::LocalFs project(root);
  for (const auto& [sub, kind] : kDocDirs) {
    auto names = list_doc_names(project, root / sub, sub, kind);
    if (!names) return names.failure();
  }
  return {};
}

Result<std::vector<std::pair<std::string, fs::path>>> document_files(const fs::path& root) {
  // Every candidate in listing order (the draft folder first, names in byte order): for
  // one id, the first JSON file, else the first file.
  struct Candidate {
    std::string id;
    bool json;
    size_t dir;
    std::string name;
  };
  std::vector<Candidate> found;
  const workspace::LocalFs project(root);
  std::vector<fs::path> dirs;
  for (size_t d = 0; d < std::size(kDocDirs); ++d) {
    const auto& [sub, kind] = kDocDirs[d];
    dirs.push_back(root / sub);
    auto names = list_doc_names(project, dirs.back(), sub, kind);
    if (!names) return names.failure();
    for (auto& name : *names) {
      auto id = id_from_basename(name);
      if (!id) continue;
      const bool json = text::ends_with(name, ".json");
      found.push_back({std::move(*id), json, d, std::move(name)});
    }
  }
  std::vector<size_t> order(found.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return found[a].id < found[b].id; });
  std::vector<std::pair<std::string, fs::path>> out;
  out.reserve(found.size());
  for (size_t k = 0; k < order.size();) {
    size_t end = k + 1;
    while (end < order.size() && found[order[end]].id == found[order[k]].id) ++end;
    size_t pick = order[k];
    for (size_t m = k; m < end; ++m)
      if (found[order[m]].json) {
        pick = order[m];
        break;
      }
    Candidate& c = found[pick];
    // The folder's path and the name joined as `dir / name` joins them, parsed once.
    std::string path = dirs[c.dir].native();
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path += c.name;
    out.emplace_back(std::move(c.id), fs::path(std::move(path)));
    k = end;
  }
  return out;
}

Result<DocumentMap> collect_document_paths(const fs::path& root) {
  auto files = document_files(root);
  if (!files) return files.failure();
  DocumentMap out;
  out.reserve(files->size());
  for (auto& [id, path] : *files) out.emplace(std::move(id), std::move(path));
  return out;
}

// ---- small readers -------------------------------------------------------------

Result<std::optional<Json>> read_json_doc(const fs::path& root, const fs::path& path) {
  auto read = workspace::read_text_or_failure(workspace::LocalFs(root), path, paths::rel(root, path));
  if (!read) return read.failure();
  if (!*read) return std::optional<Json>{};
  return parse_json(**read);
}

namespace {

// Status of a Markdown document: the backquoted status bullet, else the bullet field as
// the Markdown parser reads it, so every reader agrees on an unquoted value.
std::optional<std::string> md_status(std::string_view text) {
  if (auto s = workflow_doc::extract_status(text)) return s;
  return doc_lookup::parse_field(text, "status");
}

}  // namespace

}  // namespace vorn::workflow_ledger

namespace vorn::workflow_ledger_detail {

using namespace workflow_ledger;
using regex::Regex;
using workflow_doc::DocKind;

std::string_view first_line(std::string_view text) {
  size_t nl = text.find('\n');
  std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::optional<std::string> md_title(std::string_view text) {
  std::string_view line = first_line(text);
  if (!text::starts_with(line, "# ")) return std::nullopt;
  std::string_view t = text::trim(line.substr(2));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace vorn::workflow_ledger_detail

namespace vorn::workflow_ledger {

std::pair<std::string, std::string> read_md_metadata(std::string_view text, std::string_view file_name, bool is_step) {
  std::string status = md_status(text).value_or("unknown");
  std::optional<std::string> id = doc_lookup::parse_field(text, is_step ? "stepId" : "featureId");
  if (!id) id = id_from_basename(file_name);
  if (!id) id = is_step ? "S-VORN-0000" : "F-VORN-0000";
  return {std::move(*id), std::move(status)};
}

std::optional<std::string> step_id_from_text(std::string_view text) {
  if (text.find("S-VORN-") == std::string_view::npos) return std::nullopt;
  static const auto re = Regex::must(R"((S-VORN-[0-9]{4}(?:-[0-9]+)?))");
  auto m = re.find(text);
  if (!m) return std::nullopt;
  return std::string(m->str(1));
}

}  // namespace vorn::workflow_ledger
