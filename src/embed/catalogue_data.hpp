#pragma once
// The tables that the build generates from assets/ (see gen_catalogue.cpp). Read them
// through catalogue.hpp; only the generated source defines them.
#include <cstddef>
#include <string_view>

namespace vorn::assets::generated {

struct CatalogueEntry {
  std::string_view uri;   // full URI, scheme included
  std::string_view path;  // the file under the plugin root it was built from
  std::string_view text;  // the document, byte for byte
};

struct ReferencePair {
  std::string_view path;  // file name of the reference page
  std::string_view uri;
};

struct SkillReferenceRow {
  std::string_view skill;
  const ReferencePair* refs;
  std::size_t count;
};

// Sorted by URI.
extern const CatalogueEntry kCatalogue[];
extern const std::size_t kCatalogueSize;
// URIs of catalogue.list whose file did not exist at build time (null-terminated).
extern const char* const kMissing[];
extern const std::size_t kMissingSize;
// Sorted by skill name; only skills that have reference pages.
extern const SkillReferenceRow kSkillReferences[];
extern const std::size_t kSkillReferencesSize;

}  // namespace vorn::assets::generated
