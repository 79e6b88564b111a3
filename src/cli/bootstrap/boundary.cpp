// `boundary check`.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/cli.hpp"
#include "core/bootstrap/boundary.hpp"
#include "core/outcome.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "embed/catalogue.hpp"

namespace vorn::cli {

namespace {

namespace fs = std::filesystem;

Status boundary_check(const Args& args, Io& io) {
  auto given = args.get("root");
  fs::path root = given ? fs::path(*given) : assets::assets_plugin_root();

  std::string home;
  if (const char* h = std::getenv("HOME"); h && text::is_valid_utf8(h)) {
    home = h;
    while (!home.empty() && home.back() == '/') home.pop_back();
  }

  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  std::string root_text = text::sanitize_utf8((ec ? root : canonical).string());
  for (auto& c : root_text)
    if (c == '\\') c = '/';

  // The tree checked is a plugin tree, the method's install (the shipped one, or the one
  // --root names), not project input: a link in it to a file is read as that file,
  // wherever the file lies. The walk does not go into links to directories.
  const workspace::LocalFs reader;
  auto result = bootstrap_boundary::check_layer_boundaries(reader, root, home, root_text);
  if (result.failure) return prefixed("[vorn-boundary] FAIL: ", *result.failure);
  if (result.violations.empty()) {
    io.print("[vorn-boundary] OK: plugin layer boundary checks\n");
    return {};
  }
  return err("[vorn-boundary] FAIL: layer boundary violations:\n" + text::join(result.violations, "\n"));
}

}  // namespace

VORN_REGISTER_HANDLER("boundary check", boundary_check);

}  // namespace vorn::cli
