/*
 * Finds Feature and Step documents by the id in their file names and reads single metadata fields
 * from their Markdown. One lookup lists the two document folders on each call; the other works on
 * a listing that index_documents made once. Both rest on id_from_file_name and must keep the same
 * filters and sort order, or they would answer differently for the same project.
 */
#include "core/doc_lookup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>

#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace vorn::doc_lookup {

namespace fs = std::filesystem;

std::optional<std::string> id_from_file_name(std::string_view name) {
  // The look-ahead makes a sub-Step number count only when it is complete: "S-VORN-0003-2-x.md"
  // gives "S-VORN-0003-2", while in "S-VORN-0003-2x.md" the optional part is dropped and the id is
  // "S-VORN-0003".
  static const auto step = regex::Regex::must(R"(^(S-VORN-[0-9]{4}(?:-[0-9]+)?)(?=[-.]))");
  if (!text::starts_with(name, "F-VORN-") && !text::starts_with(name, "S-VORN-")) return std::nullopt;
  if (!text::is_valid_utf8(name)) return std::nullopt;
  if (auto m = step.find(name)) return std::string(m->str(1));
  // Both prefixes are 7 characters long, so the search starts behind the prefix's own dashes. In
  // "F-VORN-0007-x.json" it stops at index 11, which leaves "F-VORN-0007".
  size_t end = name.find_first_of("-.", 7);
  return std::string(name.substr(0, end == std::string_view::npos ? name.size() : end));
}

Result<std::optional<fs::path>> find_document_path(const fs::path& root, std::string_view id) {
  if (!text::starts_with(id, "F-VORN-") && !text::starts_with(id, "S-VORN-")) return std::optional<fs::path>();
  const std::string dash = std::string(id) + "-";
  const std::string dot = std::string(id) + ".";
  const workspace::LocalFs fs_reader(root);

  struct Candidate {
    bool markdown;
    fs::path path;
  };
  std::vector<Candidate> found;
  for (const char* dir : {"docs/.vorn/draft", "docs/.vorn/steps"}) {
    auto listed = fs_reader.list_dir(root / dir);
    if (!listed) return listed.failure();
    for (const auto& entry : *listed) {
      std::string name = entry.filename().string();
      // A folder that lists such a name is never read as if the file were not there.
      if (!text::is_valid_utf8(name)) return name_not_utf8(dir, name);
      if (!text::starts_with(name, dash) && !text::starts_with(name, dot)) continue;
      bool json = text::ends_with(name, ".json");
      if (!json && !text::ends_with(name, ".md")) continue;
      auto own = id_from_file_name(name);
      // The prefix test alone would let "S-VORN-0003-2-x.md" through for the id "S-VORN-0003";
      // comparing the name's own id rejects it.
      if (!own || *own != id) continue;
      // A candidate that cannot be looked at is that error: never "no such document".
      auto regular = fs_reader.regular_file(entry);
      if (!regular) return regular.failure();
      if (!*regular) continue;
      found.push_back({!json, entry});
    }
  }
  if (found.empty()) return std::optional<fs::path>();
  // fs::path compares component by component, each by its bytes.
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    // The kind outranks the folder: a ".json" file in steps wins over a ".md" file in draft.
    // Further matches are dropped without an error.
    if (a.markdown != b.markdown) return !a.markdown;
    return a.path < b.path;
  });
  return std::optional<fs::path>(found.front().path);
}

std::string escaped_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    size_t next = i;
    const char32_t cp = text::decode_at(name, next);
    // An undecodable byte shows as U+FFFD with one byte consumed. A genuine U+FFFD in the name
    // takes three bytes and is therefore kept as it stands.
    if ((cp == 0xFFFD && next == i + 1) || cp < 0x20 || cp == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      // Unsigned, so that the shift gives a valid index: 0xe9 splits into 14 and 9 and is written
      // "\xe9".
      const auto b = static_cast<unsigned char>(name[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else if (name[i] == '\\') {
      // Doubled, so that a name that really contains "\x41" cannot be confused with an escaped
      // byte.
      out += "\\\\";
    } else {
      out.append(name.substr(i, next - i));
    }
    i = next;
  }
  return out;
}

Error name_not_utf8(const fs::path& shown, std::string_view name) {
  return err(shown.string() + ": file name is not UTF-8: " + escaped_name(name));
}

Result<DocumentIndex> index_documents(const fs::path& root) {
  DocumentIndex index;
  index.reader = workspace::LocalFs(root);
  for (const char* dir : {"docs/.vorn/draft", "docs/.vorn/steps"}) {
    auto listed = index.reader.list_dir(root / dir);
    if (!listed) return listed.failure();
    for (auto& entry : *listed) {
      std::string name = entry.filename().string();
      if (!text::is_valid_utf8(name)) return name_not_utf8(dir, name);
      bool json = text::ends_with(name, ".json");
      if (!json && !text::ends_with(name, ".md")) continue;
      auto own = id_from_file_name(name);
      if (!own) continue;
      // The regular-file test is left to the lookup, so an entry that cannot be looked at is an
      // error only for callers asking for its id.
      index.by_id[*own].push_back({!json, std::move(entry)});
    }
  }
  return index;
}

Result<std::optional<fs::path>> find_document_path(const DocumentIndex& index, std::string_view id) {
  using Found = std::optional<fs::path>;
  if (!text::starts_with(id, "F-VORN-") && !text::starts_with(id, "S-VORN-")) return Found{};
  auto it = index.by_id.find(std::string(id));
  // Answered from the listing alone: a file added after index_documents ran is not found.
  if (it == index.by_id.end()) return Found{};
  const std::string dash = std::string(id) + "-";
  const std::string dot = std::string(id) + ".";
  std::vector<DocumentIndex::Candidate> found;
  for (const auto& c : it->second) {
    std::string name = c.path.filename().string();
    if (!text::starts_with(name, dash) && !text::starts_with(name, dot)) continue;
    auto regular = index.reader.regular_file(c.path);
    if (!regular) return regular.failure();
    if (!*regular) continue;
    found.push_back(c);
  }
  if (found.empty()) return Found{};
  // The same order as in the lookup by root; a change to one belongs in both.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.markdown != b.markdown) return !a.markdown;
    return a.path < b.path;
  });
  return Found{found.front().path};
}


namespace {

// Makes a field name match literally inside the pattern: "a.b" becomes "a\.b", whose dot no longer
// matches other characters.
std::string escape_field_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (std::string_view(".*+?^${}()|[]\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_field(std::string_view markdown, std::string_view field) {
  // One pattern per field name, compiled on its first use and kept: a walk over many
  // documents asks for the same few fields in each. Each is matched against one document,
  // where interpreting costs less than compiling it to machine code.
  static std::map<std::string, std::optional<regex::Regex>, std::less<>> patterns;
  auto at = patterns.find(field);
  if (at == patterns.end()) {
    auto re = regex::Regex::compile("^- `" + escape_field_name(field) + "`:\\s*(.*)$", regex::kMultiline | regex::kNoJit);
    // A pattern that does not compile is kept as an empty entry, so it is not tried again and the
    // field reads as absent.
    std::optional<regex::Regex> kept;
    if (re) kept = std::move(*re);
    at = patterns.emplace(std::string(field), std::move(kept)).first;
  }
  if (!at->second) return std::nullopt;
  auto m = at->second->find(markdown);
  if (!m) return std::nullopt;
  std::string_view v = text::trim(m->str(1));
  static const auto quoted = regex::Regex::must("^`([^`]+)`");
  static const auto empty_quotes = regex::Regex::must("^`([^`]*)`$");
  // Must come before the empty-quotes test, whose pattern also matches "`draft`" and would turn it
  // into "". Here "`draft` (note)" yields "draft"; two bare backquotes fail this pattern, which
  // needs a character between them, and fall through.
  if (auto q = quoted.find(v)) return std::string(text::trim(q->str(1)));
  if (empty_quotes.is_match(v)) return std::string();
  return std::string(v);
}

}  // namespace vorn::doc_lookup
