#pragma once
// The embedded vorn:// catalogue and the plugin root.
//
// The documents are compiled into the program (generated from assets/ at build time);
// serving a vorn:// URI never reads a file. The plugin root is the same tree on disk,
// which routing, route coverage, the boundary check and bootstrap read themselves.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "embed/catalogue_data.hpp"

namespace vorn::assets {

struct ReferenceMeta {
  std::string path;  // file name, e.g. "structured-user-choice.md"
  std::string uri;
};

struct SkillGetResult {
  std::string skill_name;  // the name as asked
  std::string markdown;
  std::optional<std::vector<ReferenceMeta>> references;  // set only when asked for
};

// {"skill_name", "markdown"[, "references": [{"path", "uri"}...]]}
Json to_json(const SkillGetResult& r);

// The document of a URI (a copy). Two consecutive dots anywhere, then a scheme other than
// "vorn://", are refused ("blocked-with-reason(invalid-uri): {message}"), then an exact,
// case-sensitive lookup with no normalisation ("blocked-with-reason(not-in-allowlist):
// {uri}", kind not_found, for a URI the catalogue has not).
Result<std::string> read_uri(std::string_view uri);

// The skill document "vorn://skills/{name}" and, when asked, its reference pages; a name
// with "/" or ".." is refused ("blocked-with-reason(invalid-uri): invalid skill name:
// {name}"), else the errors of read_uri.
Result<SkillGetResult> skill_get(std::string_view name, bool include_references);

// The embedded text of a URI without a copy, or nullopt when the catalogue has no such key.
// This is how the schema validators get the very bytes the catalogue serves.
std::optional<std::string_view> embedded_text(std::string_view uri);

// The plugin root: computed on the first call and kept. In order of preference: the
// environment variable VORN_PLUGIN_ROOT when set and not empty; the installed tree
// (share/vorn beside the executable's bin/) when it exists; the build's assets/
// directory. The result is canonical when the directory exists, else made absolute.
std::filesystem::path assets_plugin_root();

// The choice behind assets_plugin_root, before canonicalisation: the override when set
// and not empty, else the installed tree relative to the executable `exe` when that
// directory exists, else `build_assets`.
std::filesystem::path choose_plugin_root(const char* env_value, const std::filesystem::path& exe,
                                         const std::filesystem::path& build_assets);

namespace generated {

// The catalogue map, built on the first call and read-only afterwards.
const std::unordered_map<std::string_view, std::string_view>& embedded_content();

// The reference pages of a skill, in table order, as (file name, URI) pairs; empty for a
// skill without any.
std::vector<std::pair<std::string, std::string>> skill_references(std::string_view skill);

// Every embedded document with the file it came from, sorted by URI.
std::span<const CatalogueEntry> entries();

// URIs of the catalogue list whose file was missing when the program was built.
std::span<const char* const> missing();

}  // namespace generated

}  // namespace vorn::assets
