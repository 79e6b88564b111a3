#include "core/hooks/project_files.hpp"

#include <system_error>

#include "core/atomic_write.hpp"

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

}  // namespace vorn::hooks_project_files
