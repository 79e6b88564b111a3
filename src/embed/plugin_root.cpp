// The plugin root: the method's tree on disk (skills, reference pages, routes table).
#include <cstdlib>
#include <system_error>

#include "embed/catalogue.hpp"

#ifndef VORN_BUILD_ASSETS_DIR
#define VORN_BUILD_ASSETS_DIR "assets"
#endif
#ifndef VORN_INSTALLED_ASSETS_REL
#define VORN_INSTALLED_ASSETS_REL "../share/vorn"
#endif

namespace vorn::assets {
namespace {

namespace fs = std::filesystem;

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

// A non-empty env_value wins without a check that it exists, and an empty one counts as unset.
// Next comes the installed folder, if it is a directory: /opt/bin/x gives /opt/bin/../share/vorn
// by default. The last fallback, build_assets, is returned unchecked.
fs::path choose_plugin_root(const char* env_value, const fs::path& exe, const fs::path& build_assets) {
  if (env_value && *env_value) return fs::path(env_value);
  if (!exe.empty()) {
    fs::path installed = exe.parent_path() / VORN_INSTALLED_ASSETS_REL;
    if (is_dir(installed)) return installed;
  }
  return build_assets;
}

namespace {

fs::path configured_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // An empty path makes choose_plugin_root skip the installed folder.
  if (ec) exe.clear();
  return choose_plugin_root(std::getenv("VORN_PLUGIN_ROOT"), exe, fs::path(VORN_BUILD_ASSETS_DIR));
}

fs::path resolve(const fs::path& dir) {
  std::error_code ec;
  fs::path canon = fs::canonical(dir, ec);
  // canonical() fails on a missing path, so the steps below still give a normalized one.
  if (!ec) return canon;
  fs::path abs = fs::absolute(dir, ec);
  if (ec) return dir.lexically_normal();
  return abs.lexically_normal();
}

}  // namespace

fs::path assets_plugin_root() {
  // Resolved once, on first call; later changes to VORN_PLUGIN_ROOT have no effect.
  static const fs::path root = resolve(configured_dir());
  return root;
}

}  // namespace vorn::assets
