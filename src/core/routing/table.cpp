#include "core/routing/table.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/file_read.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"

namespace vorn::routing_table {

namespace {

// ---- scanner helpers -------------------------------------------------------------

// Lines split at "\n", a "\r" directly before the "\n" dropped; a last line without
// "\n" counts (and keeps any "\r" of its own).
std::vector<std::string_view> scan_lines(std::string_view s) {
  std::vector<std::string_view> out = text::split_inclusive(s);
  for (auto& line : out) {
    if (line.back() != '\n') continue;
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return out;
}

bool starts_with_space(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  return text::is_unicode_space(text::decode_at(s, i));
}

bool has_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size())
    if (text::is_unicode_space(text::decode_at(s, i))) return true;
  return false;
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_route_id(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The id of a route opener ("- id: x" after optional indentation), or nullopt.
std::optional<std::string_view> opener_id(std::string_view line) {
  std::string_view rest = text::trim_start(line);
  if (rest.empty() || rest[0] != '-') return std::nullopt;
  rest.remove_prefix(1);
  std::string_view after = text::trim_start(rest);
  if (after.size() == rest.size()) return std::nullopt;  // at least one white-space character
  if (!text::starts_with(after, "id:")) return std::nullopt;
  std::string_view id = text::trim(after.substr(3));
  if (!valid_route_id(id)) return std::nullopt;
  return id;
}

// text::trim of a list item. Only the lead bytes 0xC2 and 0xE1..0xE3 start white space
// above U+0080, so an item whose ends are no such characters is trimmed of ASCII white
// space alone, without decoding.
[[gnu::always_inline]] inline std::string_view trim_item(std::string_view s) {
  const char* b = s.data();
  const char* e = b + s.size();
  while (b < e && text::is_ascii_space(static_cast<unsigned char>(*b))) ++b;
  while (e > b && text::is_ascii_space(static_cast<unsigned char>(e[-1]))) --e;
  const size_t n = static_cast<size_t>(e - b);
  if (n == 0) return {b, 0};
  auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  auto space_lead = [](unsigned char c) { return c == 0xC2 || (c >= 0xE1 && c <= 0xE3); };
  const bool front = space_lead(at(0));
  const bool back = at(n - 1) >= 0x80 && ((n >= 2 && at(n - 2) == 0xC2) || (n >= 3 && space_lead(at(n - 3))));
  return front || back ? text::trim(std::string_view(b, n)) : std::string_view(b, n);
}

// An inline list "[a, 'b', \"c\"]" after a key, or nullopt when the value is no list. The
// items are views of `value`.
std::optional<std::vector<std::string_view>> inline_list(std::string_view value) {
  std::string_view v = text::trim_start(value);
  if (v.empty() || v[0] != '[') return std::nullopt;
  size_t close = v.rfind(']');
  if (close == std::string_view::npos) return std::nullopt;
  if (!text::trim(v.substr(close + 1)).empty()) return std::nullopt;
  const char* at = v.data() + 1;
  const char* const stop = v.data() + close;
  std::vector<std::string_view> out;
  out.reserve(static_cast<size_t>(stop - at) / 8 + 1);
  for (;;) {
    const auto* comma = static_cast<const char*>(std::memchr(at, ',', static_cast<size_t>(stop - at)));
    const char* piece_end = comma ? comma : stop;
    std::string_view piece = trim_item(std::string_view(at, static_cast<size_t>(piece_end - at)));
    // Two quote bytes at the ends are two characters.
    if (piece.size() >= 2 && ((piece.front() == '"' && piece.back() == '"') || (piece.front() == '\'' && piece.back() == '\'')))
      piece = trim_item(std::string_view(piece.data() + 1, piece.size() - 2));
    if (!piece.empty()) out.push_back(piece);
    if (!comma) break;
    at = comma + 1;
  }
  return out;
}

// The parent directory skill paths resolve against: "." when the path has none.
fs::path base_dir(const fs::path& p) {
  if (p.empty() || !p.has_relative_path()) return ".";
  return p.parent_path();
}

}  // namespace

// ---- table -----------------------------------------------------------------------

namespace {

// The scanner over a text the routes keep, which their keywords are views of.
RoutesFile parse_owned(std::shared_ptr<const std::string> owned, const fs::path& path) {
  RoutesFile out;
  out.path = path;
  auto lines = scan_lines(*owned);

  for (std::string_view line : lines) {
    if (!text::starts_with(line, "version:")) continue;
    std::string_view value = text::trim(line.substr(8));
    if (!all_ascii_digits(value)) continue;
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec == std::errc() && ptr == value.data() + value.size()) out.version = v;
    break;  // a value that does not fit ends the search all the same
  }

  RouteDef* open = nullptr;
  for (std::string_view line : lines) {
    if (auto id = opener_id(line)) {
      RouteDef r;
      r.id = std::string(*id);
      r.text = owned;
      out.routes.push_back(std::move(r));
      open = &out.routes.back();
      continue;
    }
    if (!open || !starts_with_space(line)) continue;
    std::string_view body = text::trim_start(line);
    if (text::starts_with(body, "summary:")) {
      std::string_view v = text::trim(body.substr(8));
      if (!v.empty()) open->summary = std::string(v);
    } else if (text::starts_with(body, "keywords:")) {
      if (auto list = inline_list(body.substr(9))) open->keywords = std::move(*list);
    } else if (text::starts_with(body, "weakKeywords:")) {
      if (auto list = inline_list(body.substr(13))) open->weak_keywords.assign(list->begin(), list->end());
    } else if (text::starts_with(body, "skill_path:")) {
      std::string_view v = text::trim(body.substr(11));
      if (!v.empty() && !has_space(v)) open->skill_path = std::string(v);
    }
  }

  fs::path base = base_dir(path);
  for (size_t i = 0; i < out.routes.size(); ++i) {
    out.routes[i].resolved_skill_path = base / out.routes[i].skill_path;
    out.routes[i].index = i;
  }
  return out;
}

}  // namespace

RoutesFile parse_routes_yaml(std::string_view text, const fs::path& path) {
  // One copy of the whole text, which the routes' keywords are views of.
  return parse_owned(std::make_shared<const std::string>(text), path);
}

Result<RoutesFile> load_routes(const fs::path& plugin_root) {
  fs::path p = plugin_root / "skills" / "router" / "routes.yaml";
  auto read = file_read::read_file_or_error(p);
  if (!read) return read.failure();
  if (!text::is_valid_utf8(*read)) return err("stream did not contain valid UTF-8");
  return parse_owned(std::make_shared<const std::string>(std::move(*read)), p);
}

// ---- weak sets and checks --------------------------------------------------------

namespace {

// Keywords that alone do not make their route a candidate: a route the prompt does not
// name explicitly, and whose matched keywords are all in its weak set, is left out.
struct WeakSet {
  const char* id;
  std::vector<std::string> words;
};

const std::vector<WeakSet>& weak_sets() {
  static const std::vector<WeakSet> sets = {
      {"sdk", {"公开 API", "版本兼容"}},
      {"backend", {"API 服务"}},
      {"rust-gates", {"passed", "skipped", "blocked", "测试报告"}},
      {"draft", {"archive", "staging"}},
  };
  return sets;
}

}  // namespace

const std::vector<std::string>& expected_weak_keywords_for_route(std::string_view route_id) {
  static const std::vector<std::string> none;
  for (const auto& s : weak_sets())
    if (route_id == s.id) return s.words;
  return none;
}

namespace {

// A list as ["a", "b"], with quotes, backslashes and control characters escaped.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quote::debug(items[i]);
  }
  return out + "]";
}

}  // namespace

std::vector<std::string> weak_keyword_audit(const std::vector<RouteDef>& routes) {
  std::vector<std::string> out;
  for (const auto& r : routes) {
    const auto& expected = expected_weak_keywords_for_route(r.id);
    auto as_set = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      v.erase(std::unique(v.begin(), v.end()), v.end());
      return v;
    };
    if (as_set(r.weak_keywords) != as_set(expected))
      out.push_back("routes.yaml: " + r.id + " weakKeywords mismatch (declared " + quoted_list(r.weak_keywords) +
                    ", expected " + quoted_list(expected) + ")");
  }
  return out;
}

bool skill_path_confined(const RouteDef& route, const fs::path& plugin_root) {
  if (text::starts_with(route.skill_path, "/")) return false;
  fs::path target = route.resolved_skill_path.lexically_normal();
  fs::path root = plugin_root.lexically_normal();
  if (target.is_absolute() != root.is_absolute()) return false;
  fs::path rel = target.lexically_relative(root);
  if (rel.empty()) return false;
  auto first = rel.begin();
  return first == rel.end() || *first != "..";
}

std::vector<std::string> validate_routes(const RoutesFile& file, const workspace::WorkspaceReader& reader,
                                         const fs::path& plugin_root) {
  std::vector<std::string> out;
  if (file.version != 1)
    out.push_back("routes.yaml: expected version 1, got " + (file.version ? std::to_string(*file.version) : "missing"));
  if (file.routes.empty()) {
    out.emplace_back("routes.yaml: expected at least one route");
  } else {
    std::vector<std::string> seen;
    for (const auto& r : file.routes) {
      if (!valid_route_id(r.id)) out.push_back("routes.yaml: invalid route id " + r.id);
      if (std::find(seen.begin(), seen.end(), r.id) != seen.end()) out.push_back("routes.yaml: duplicate route id " + r.id);
      seen.push_back(r.id);
      if (r.summary.empty()) out.push_back("routes.yaml: " + r.id + " missing summary");
      if (r.keywords.empty()) out.push_back("routes.yaml: " + r.id + " missing trigger keywords");
      if (r.skill_path.empty()) out.push_back("routes.yaml: " + r.id + " missing skill_path");
      if (text::starts_with(r.skill_path, "/")) out.push_back("routes.yaml: " + r.id + " skill_path must be relative");
      // A path outside the plugin root is never looked up: it counts as not found.
      // A look that failed is that failure, never "not found".
      Result<bool> found = skill_path_confined(r, plugin_root) ? reader.regular_file(r.resolved_skill_path) : false;
      if (!found)
        out.push_back("routes.yaml: " + r.id + " " + found.error());
      else if (!*found)
        out.push_back("routes.yaml: " + r.id + " skill_path not found: " + r.skill_path);
    }
  }
  auto audit = weak_keyword_audit(file.routes);
  out.insert(out.end(), audit.begin(), audit.end());
  return out;
}

}  // namespace vorn::routing_table
