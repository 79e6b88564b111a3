/*
 * Works on path text alone, under two sets of rules. names() splits a path and resolves "." and
 * ".."; lexically_normal() joins its result again unless the text is already normal, and
 * relative_slash() compares two such lists. under() and rel() resolve nothing and compare
 * components as written, both trying rel_fast() before the component walk. rel() also falls back
 * to the whole path and mends the text for display.
 */
#include "core/paths.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace vorn::paths {

namespace fs = std::filesystem;

std::vector<std::string> names(std::string_view path, LeadingParent leading) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string> kept;
  for (auto part : text::split(path, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A kept ".." must not be cancelled by the next one: "../../a" keeps both, where popping
      // would leave "a".
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute && leading == LeadingParent::keep)
        kept.emplace_back("..");
      continue;
    }
    kept.emplace_back(part);
  }
  return kept;
}

namespace {

// Whether `s` is its own normal form: no empty, "." or ".." name and no "/" at its end
// (the root "/" alone aside), as the paths the program joins from plain names are.
bool already_normal(std::string_view s) {
  if (s.empty() || s == "/") return true;
  size_t i = s.front() == '/' ? 1 : 0;
  for (;;) {
    const size_t j = s.find('/', i);
    const std::string_view part = s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    // A final "/" leaves an empty last part, so "a/" is rejected here and loses its slash in the
    // rebuild.
    if (part.empty() || part == "." || part == "..") return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}

}  // namespace

fs::path lexically_normal(const fs::path& path, LeadingParent leading) {
  const std::string& s = path.native();
  if (already_normal(s)) return path;
  std::string out = !s.empty() && s.front() == '/' ? "/" : "";
  out += text::join(names(s, leading), "/");
  return fs::path(std::move(out));
}

namespace {

// The common case, a path made by joining plain names to the root, answered from the
// text alone; the answer is the one the component walk below gives (and one that rel
// need not mend: valid UTF-8, no backslash).
bool rel_fast(const std::string& r, const std::string& p, RelForm form, std::string& out) {
  // False means undecided, not outside the root: the caller then walks the components. Requiring
  // "/" right after the root's text keeps /pq/a.json from passing as a path under /p.
  if (r.empty() || r.back() == '/' || p.size() <= r.size() + 1 || p.compare(0, r.size(), r) != 0 ||
      p[r.size()] != '/' || p.find("//", r.size()) != std::string::npos || p.find('\\') != std::string::npos ||
      !text::is_valid_utf8(p))
    return false;
  std::string_view rest = std::string_view(p).substr(r.size() + 1);
  if (rest.find("/./") != std::string_view::npos || rest.find("/../") != std::string_view::npos ||
      text::starts_with(rest, "./") || text::starts_with(rest, "../") || rest == "." || rest == "..")
    return false;
  if (form == RelForm::names && rest.back() == '/') return false;
  out.assign(rest);
  return true;
}

}  // namespace

std::optional<std::string> under(const fs::path& root, const fs::path& path, RelForm form) {
  std::string out;
  if (rel_fast(root.native(), path.native(), form, out)) return out;
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r) {
    // A root of "/p/" ends in an empty component, which the path /p/a.json has no match for.
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return std::nullopt;
    ++p;
  }
  if (form == RelForm::as_joined) {
    fs::path rest;
    // Appending the empty last component of "a/" puts the final "/" back.
    for (; p != path.end(); ++p) rest /= *p;
    return rest.string();
  }
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!out.empty()) out += '/';
    out += p->string();
  }
  return out;
}

std::string rel(const fs::path& root, const fs::path& path, RelForm form) {
  std::string out;
  if (rel_fast(root.native(), path.native(), form, out)) return out;
  out = under(root, path, form).value_or(path.string());
  out = text::sanitize_utf8(out);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string dirname_slash(std::string_view path) {
  auto at = path.rfind('/');
  if (at == std::string_view::npos) return ".";
  // A final "/" counts as the last one: "a/b/" gives "a/b".
  return std::string(path.substr(0, at));
}

std::string relative_slash(std::string_view dir, std::string_view path) {
  auto d = paths::names(dir, paths::LeadingParent::drop);
  auto p = paths::names(path, paths::LeadingParent::drop);
  size_t common = 0;
  while (common < d.size() && common < p.size() && d[common] == p[common]) ++common;
  std::vector<std::string> out;
  // With dir "a/b" and path "a/c/d" one name is shared, so one ".." climbs out of "b" and "c/d"
  // follows: "../c/d".
  for (size_t i = common; i < d.size(); ++i) out.emplace_back("..");
  for (size_t i = common; i < p.size(); ++i) out.push_back(p[i]);
  return text::join(out, "/");
}

}  // namespace vorn::paths
