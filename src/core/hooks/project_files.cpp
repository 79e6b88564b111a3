#include "core/hooks/project_files.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/atomic_write.hpp"
#include "core/paths.hpp"
#include "core/file_read.hpp"
#include "core/text.hpp"

namespace vorn::hooks_project_files {

namespace {

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The path relative to the root, or nothing when it is not beneath it (lexically).
std::optional<fs::path> relative_to(const fs::path& root, const fs::path& p) {
  fs::path rel = paths::lexically_normal(p, paths::LeadingParent::keep).lexically_relative(paths::lexically_normal(root, paths::LeadingParent::keep));
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  return rel;
}

}  // namespace

bool leads_outside(const fs::path& root, const fs::path& rel) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return false;
  // The links at the path itself are followed by hand, so that a dangling one still
  // shows where a write would go; the directories on the way are resolved by the system.
  const fs::path target = atomic_write::resolve_links(root / rel);
  const fs::path real = fs::weakly_canonical(target, ec);
  if (ec) return false;
  return !is_within(real, real_root);
}

std::optional<std::string> ProjectReader::read_text(const fs::path& p) const {
  auto rel = relative_to(root_, p);
  if (!rel) return std::nullopt;
  std::error_code ec;
  const fs::path real_root = fs::canonical(root_, ec);
  if (ec) return std::nullopt;
  // The real path, when it is inside, is opened beneath the root: a link that stays
  // inside is honoured (whether it is written relative or absolute) and nothing that
  // changes under the command can lead the read out.
  const fs::path real = fs::canonical(root_ / *rel, ec);
  if (ec || !is_within(real, real_root)) return std::nullopt;
  auto real_rel = relative_to(real_root, real);
  if (!real_rel) return std::nullopt;
  struct stat st;
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<unsigned long long>(st.st_size) > file_read::kInputCap)
    return std::nullopt;
  auto bytes = atomic_write::read_beneath(real_root, *real_rel);
  if (!bytes || bytes->size() > file_read::kInputCap || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace vorn::hooks_project_files
