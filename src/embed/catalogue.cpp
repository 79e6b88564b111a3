/*
 * Answers lookups of embedded documents from the tables compiled into the program. skill_get
 * checks the name, builds a URI and goes through read_uri, which checks the URI and then asks
 * embedded_text; that searches a map built once from kCatalogue. Reference pages come from a
 * separate table sorted by skill, and to_json shapes the combined result.
 */
#include "embed/catalogue.hpp"

#include <algorithm>

namespace vorn::assets {

namespace {

// "blocked-with-reason(invalid-uri): {message}".
Error invalid_uri(std::string message) { return err("blocked-with-reason(invalid-uri): " + std::move(message)); }

}  // namespace

Json to_json(const SkillGetResult& r) {
  Json j = Json::object();
  j["skill_name"] = r.skill_name;
  j["markdown"] = r.markdown;
  // An engaged but empty list still writes "references": [], so a skill without pages differs from
  // a call that did not ask for them.
  if (r.references) {
    Json refs = Json::array();
    for (const auto& ref : *r.references) {
      Json one = Json::object();
      one["path"] = ref.path;
      one["uri"] = ref.uri;
      refs.push_back(std::move(one));
    }
    j["references"] = std::move(refs);
  }
  return j;
}

namespace generated {

const std::unordered_map<std::string_view, std::string_view>& embedded_content() {
  // The static local is initialised once, even under concurrent first calls. Keys and values are
  // views into the generated tables, so no document is copied.
  static const auto map = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    m.reserve(kCatalogueSize);
    for (std::size_t i = 0; i < kCatalogueSize; ++i) m.emplace(kCatalogue[i].uri, kCatalogue[i].text);
    return m;
  }();
  return map;
}

std::vector<std::pair<std::string, std::string>> skill_references(std::string_view skill) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto* begin = kSkillReferences;
  const auto* end = kSkillReferences + kSkillReferencesSize;
  // Binary search relies on the rows being sorted by skill; it gives the first row not less than
  // the name, hence the equality check below.
  auto it = std::lower_bound(begin, end, skill,
                             [](const SkillReferenceRow& row, std::string_view s) { return row.skill < s; });
  if (it != end && it->skill == skill) {
    out.reserve(it->count);
    for (std::size_t i = 0; i < it->count; ++i)
      out.emplace_back(std::string(it->refs[i].path), std::string(it->refs[i].uri));
  }
  return out;
}

std::span<const CatalogueEntry> entries() { return {kCatalogue, kCatalogueSize}; }

// The size leaves out the closing null pointer of kMissing.
std::span<const char* const> missing() { return {kMissing, kMissingSize}; }

}  // namespace generated

std::optional<std::string_view> embedded_text(std::string_view uri) {
  const auto& m = generated::embedded_content();
  auto it = m.find(uri);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

Result<std::string> read_uri(std::string_view uri) {
  if (uri.find("..") != std::string_view::npos)
    return invalid_uri("path traversal not allowed");
  // substr clamps to the length, so a URI shorter than seven characters simply fails the
  // comparison.
  if (uri.substr(0, 7) != "vorn://")
    return invalid_uri("uri must use vorn:// scheme");
  if (auto text = embedded_text(uri)) return std::string(*text);
  return err(ErrorKind::not_found, "blocked-with-reason(not-in-allowlist): " + std::string(uri));
}

Result<SkillGetResult> skill_get(std::string_view name, bool include_references) {
  if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos)
    return invalid_uri("invalid skill name: " + std::string(name));
  auto doc = read_uri("vorn://skills/" + std::string(name));
  if (!doc) return doc.failure();
  SkillGetResult r{std::string(name), std::move(doc).value(), std::nullopt};
  if (include_references) {
    std::vector<ReferenceMeta> refs;
    for (auto& [path, uri] : generated::skill_references(name)) refs.push_back({std::move(path), std::move(uri)});
    r.references = std::move(refs);
  }
  return r;
}

}  // namespace vorn::assets
