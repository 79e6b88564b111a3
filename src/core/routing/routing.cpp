#include "core/routing/routing.hpp"

#include <algorithm>
#include <charconv>

#include "core/file_read.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"

namespace vorn::routing {

namespace {

// ---- character helpers -------------------------------------------------------------

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) out.push_back(text::decode_at(s, i));
  return out;
}

bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_word_char(char32_t c) { return is_ascii_alnum(c) || c == '_'; }
bool is_cjk(char32_t c) { return c >= 0x3400 && c <= 0x9FFF; }
char32_t ascii_fold(char32_t c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// Characters whose lowercase mapping is themselves (ASCII aside): general punctuation,
// the CJK blocks the routes table is written in and the full-width forms other than the
// full-width Latin letters. Lowering them needs no case-mapping library.
bool caseless_fast(char32_t c) {
  return c < 0x80 || (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFF20) ||
         (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFFEF);
}

// Full Unicode lowercase of a text; skips the case-mapping library for texts made only
// of ASCII and CJK characters, which is nearly every prompt and keyword.
std::string lower_text(std::string_view s) {
  size_t i = 0;
  bool fast = true;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!caseless_fast(text::decode_at(s, i))) {
      fast = false;
      break;
    }
  }
  return fast ? text::ascii_lower(s) : text::to_lower(s);
}

// The first character of a character's full lowercase mapping.
char32_t lower_char(char32_t c) {
  if (c < 0x80) return ascii_fold(c);
  if (caseless_fast(c)) return c;
  std::string one;
  text::append_utf8(one, c);
  std::string low = text::to_lower(one);
  if (low.empty()) return c;
  size_t i = 0;
  return text::decode_at(low, i);
}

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

size_t char_len(std::string_view s) { return text::char_count(s); }

// An inline list "[a, 'b', \"c\"]" after a key, or nullopt when the value is no list.
std::optional<std::vector<std::string>> inline_list(std::string_view value) {
  std::string_view v = text::trim_start(value);
  if (v.empty() || v[0] != '[') return std::nullopt;
  size_t close = v.rfind(']');
  if (close == std::string_view::npos) return std::nullopt;
  if (!text::trim(v.substr(close + 1)).empty()) return std::nullopt;
  std::string_view inner = v.substr(1, close - 1);
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = inner.find(',', start);
    std::string_view piece = text::trim(inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (char_len(piece) >= 2 && ((piece.front() == '"' && piece.back() == '"') || (piece.front() == '\'' && piece.back() == '\'')))
      piece = text::trim(piece.substr(1, piece.size() - 2));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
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

RoutesFile parse_routes_yaml(std::string_view text_in, const fs::path& path) {
  RoutesFile out;
  out.path = path;
  auto lines = scan_lines(text_in);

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
      if (auto list = inline_list(body.substr(13))) open->weak_keywords = std::move(*list);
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

Result<RoutesFile> load_routes(const fs::path& plugin_root) {
  fs::path p = plugin_root / "skills" / "router" / "routes.yaml";
  auto read = file_read::read_file_or_error(p);
  if (!read) return read.failure();
  const std::string& bytes = *read;
  if (!text::is_valid_utf8(bytes)) return err("stream did not contain valid UTF-8");
  return parse_routes_yaml(bytes, p);
}

// ---- scoring ---------------------------------------------------------------------

namespace {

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

// The prompt in the three forms scoring compares against.
struct Prompt {
  std::u32string chars;  // unchanged
  std::u32string lower;  // each character lowered on its own (same length)
  std::string lower_text;  // whole text, full lowercase mapping
  std::string lower_utf8;  // `lower` encoded as UTF-8, for a byte search before the character one
  bool has_mark = false;   // holds '/', '@' or '`', without which no route is named explicitly
  std::vector<uint64_t> text_pairs;  // the byte pairs of lower_text (see pair_set)
  std::vector<uint64_t> utf8_pairs;  // the byte pairs of lower_utf8
};

// The set of adjacent byte pairs of a text, one bit per pair, with the single bytes
// marked as pairs with a trailing zero. A needle whose first pair (or only byte) is
// missing cannot occur in the text; a present one still needs the full search.
std::vector<uint64_t> pair_set(std::string_view s) {
  std::vector<uint64_t> bits(65536 / 64, 0);
  auto mark = [&](unsigned a, unsigned b) {
    unsigned i = (a << 8) | b;
    bits[i >> 6] |= uint64_t{1} << (i & 63);
  };
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned a = static_cast<unsigned char>(s[i]);
    mark(a, 0);
    if (i + 1 < s.size()) mark(a, static_cast<unsigned char>(s[i + 1]));
  }
  return bits;
}

// Whether the first pair (or the only byte) of a non-empty needle is in the set.
bool may_contain(const std::vector<uint64_t>& bits, std::string_view needle) {
  unsigned a = static_cast<unsigned char>(needle[0]);
  unsigned b = needle.size() > 1 ? static_cast<unsigned char>(needle[1]) : 0;
  unsigned i = (a << 8) | b;
  return (bits[i >> 6] >> (i & 63)) & 1;
}

// Each character as UTF-8. The code is prefix-free, so one encoded character sequence
// occurs as bytes in another exactly where it occurs as characters.
std::string encode(const std::u32string& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) text::append_utf8(out, c);
  return out;
}

bool explicit_mention(const Prompt& p, const std::u32string& id) {
  if (!p.has_mark) return false;
  const auto& c = p.chars;
  size_t n = c.size();
  auto spells_id = [&](size_t at) {
    if (at + id.size() > n) return false;
    for (size_t k = 0; k < id.size(); ++k)
      if (ascii_fold(c[at + k]) != ascii_fold(id[k])) return false;
    return true;
  };
  for (size_t i = 0; i < n; ++i) {
    char32_t ch = c[i];
    if (ch == '/' || ch == '@') {
      if (i > 0 && !text::is_unicode_space(c[i - 1])) continue;
      if (!spells_id(i + 1)) continue;
      size_t after = i + 1 + id.size();
      if (after == n) return true;
      char32_t t = c[after];
      if (text::is_unicode_space(t) || t == '!' || t == ',' || t == '.' || t == '?' || t == 0x3002 || t == 0xFF0C)
        return true;
    } else if (ch == '`') {
      if (!spells_id(i + 1)) continue;
      size_t after = i + 1 + id.size();
      if (after < n && c[after] == '`') return true;
    }
  }
  return false;
}

bool keyword_hit(const Prompt& p, const PreparedRoutes::Keyword& kw) {
  if (!kw.whole_word) {
    if (!kw.lower_text.empty() && !may_contain(p.text_pairs, kw.lower_text)) return false;
    return p.lower_text.find(kw.lower_text) != std::string::npos;
  }
  const auto& low = p.lower;
  const auto& k = kw.lower_chars;
  size_t n = low.size(), m = k.size();
  if (m == 0 || m > n) return false;
  // Most keywords occur nowhere in a prompt: a byte search rules them out before the
  // character-by-character search, which also checks the word boundaries.
  if (!may_contain(p.utf8_pairs, kw.lower_chars_utf8) || p.lower_utf8.find(kw.lower_chars_utf8) == std::string::npos)
    return false;
  for (size_t at = 0; at + m <= n; ++at) {
    if (low[at] != k[0]) continue;
    if (!std::equal(k.begin() + 1, k.end(), low.begin() + static_cast<std::ptrdiff_t>(at) + 1)) continue;
    if (at > 0 && is_word_char(p.chars[at - 1])) continue;
    if (at + m < n && is_word_char(p.chars[at + m])) continue;
    return true;
  }
  return false;
}

}  // namespace

PreparedRoutes prepare_routes(const std::vector<RouteDef>& routes) {
  PreparedRoutes out;
  out.routes = &routes;
  for (const RouteDef& r : routes) {
    PreparedRoutes::Route pr;
    pr.id_chars = decode(r.id);
    for (const std::string& keyword : r.keywords) {
      // Whole-word matching for keywords with an ASCII letter or digit and no CJK
      // character; plain substring matching for every other keyword.
      bool has_alnum = false, has_cjk = false;
      size_t i = 0;
      while (i < keyword.size()) {
        char32_t ch = text::decode_at(keyword, i);
        has_alnum = has_alnum || is_ascii_alnum(ch);
        has_cjk = has_cjk || is_cjk(ch);
      }
      PreparedRoutes::Keyword k;
      k.whole_word = has_alnum && !has_cjk;
      k.lower_text = lower_text(keyword);
      if (k.whole_word) {
        k.lower_chars = decode(k.lower_text);
        k.lower_chars_utf8 = encode(k.lower_chars);
      }
      pr.keywords.push_back(std::move(k));
    }
    out.prepared.push_back(std::move(pr));
  }
  return out;
}

std::vector<ScoredCandidate> sorted_candidates(std::string_view prompt, const std::vector<RouteDef>& routes) {
  return sorted_candidates(prompt, prepare_routes(routes));
}

std::vector<ScoredCandidate> sorted_candidates(std::string_view prompt, const PreparedRoutes& table) {
  std::vector<ScoredCandidate> out;
  if (text::trim(prompt).empty()) return out;
  Prompt p;
  p.chars = decode(prompt);
  p.lower.reserve(p.chars.size());
  for (char32_t c : p.chars) p.lower.push_back(lower_char(c));
  p.lower_text = lower_text(prompt);
  p.lower_utf8 = encode(p.lower);
  p.has_mark = prompt.find_first_of("/@`") != std::string_view::npos;
  p.text_pairs = pair_set(p.lower_text);
  p.utf8_pairs = p.lower_utf8 == p.lower_text ? p.text_pairs : pair_set(p.lower_utf8);

  const auto& routes = *table.routes;
  for (size_t ri = 0; ri < routes.size(); ++ri) {
    const RouteDef& r = routes[ri];
    const auto& pr = table.prepared[ri];
    std::vector<const std::string*> matched;
    bool is_explicit = explicit_mention(p, pr.id_chars);
    if (is_explicit) matched.push_back(&r.id);
    for (size_t k = 0; k < r.keywords.size(); ++k)
      if (keyword_hit(p, pr.keywords[k])) matched.push_back(&r.keywords[k]);
    if (matched.empty()) continue;

    if (!is_explicit) {
      const auto& weak = expected_weak_keywords_for_route(r.id);
      if (!weak.empty() && std::all_of(matched.begin(), matched.end(), [&](const std::string* m) {
            return std::find(weak.begin(), weak.end(), *m) != weak.end();
          }))
        continue;
    }

    ScoredCandidate c;
    c.route_id = r.id;
    for (const std::string* m : matched) {
      c.score += text::utf16_len(*m);
      if (std::find(c.matched.begin(), c.matched.end(), *m) == c.matched.end()) c.matched.push_back(*m);
    }
    c.index = r.index;
    c.is_explicit = is_explicit;
    out.push_back(std::move(c));
  }

  std::stable_sort(out.begin(), out.end(), [](const ScoredCandidate& a, const ScoredCandidate& b) {
    if (a.is_explicit != b.is_explicit) return a.is_explicit;
    if (a.score != b.score) return a.score > b.score;
    return a.index < b.index;
  });
  return out;
}

MatchResult result_from(const std::vector<ScoredCandidate>& candidates) {
  MatchResult r;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i == 0)
      r.primary = candidates[i].route_id;
    else
      r.companions.push_back(candidates[i].route_id);
    r.matched.insert(r.matched.end(), candidates[i].matched.begin(), candidates[i].matched.end());
  }
  return r;
}

std::pair<MatchResult, MatchDiagnostics> route_diagnostics(std::string_view prompt, const std::vector<RouteDef>& routes) {
  auto cands = sorted_candidates(prompt, routes);
  MatchDiagnostics d;
  if (cands.size() >= 2) {
    const auto& top = cands[0];
    const auto& second = cands[1];
    d.margin = top.score > second.score ? top.score - second.score : 0;
    if (!(top.is_explicit && !second.is_explicit) && d.margin <= 2) {
      d.ambiguous = true;
      d.runner_up = second.route_id;
    }
  }
  return {result_from(cands), std::move(d)};
}

Json MatchDiagnostics::to_json() const {
  Json j = Json::object();
  j["ambiguous"] = ambiguous;
  j["margin"] = margin;
  if (runner_up) j["runnerUp"] = *runner_up;
  return j;
}

std::string build_receipt_skeleton(const std::optional<std::string>& primary, const std::vector<std::string>& companions,
                                   const MatchDiagnostics& diag) {
  std::vector<std::string> lines;
  lines.emplace_back("### VORN routing receipt");
  lines.push_back(primary ? "Primary skill: " + *primary + " [layer=plugin, status=active]" : "Primary skill: none");
  if (companions.empty()) {
    lines.emplace_back("Companion skills: none");
  } else {
    std::vector<std::string> parts;
    for (const auto& c : companions) parts.push_back(c + " [layer=plugin]");
    lines.push_back("Companion skills: " + text::join(parts, ", "));
  }
  lines.emplace_back("Axis coordinate: not-applicable + skipped-with-reason(awaiting-axis-context)");
  if (primary) {
    if (diag.ambiguous) {
      lines.push_back("Machine hint: " + *primary + " (ambiguous, runnerUp=" + diag.runner_up.value_or("unknown") +
                      ", margin=" + std::to_string(diag.margin) + ")");
      lines.emplace_back("Routing override: none");
    }
  } else {
    lines.emplace_back("Machine hint: none");
    lines.emplace_back("Routing override: semantic");
  }
  return text::join(lines, "\n");
}

// ---- validation ------------------------------------------------------------------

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
      if (!skill_path_confined(r, plugin_root) || !reader.is_file(r.resolved_skill_path))
        out.push_back("routes.yaml: " + r.id + " skill_path not found: " + r.skill_path);
    }
  }
  auto audit = weak_keyword_audit(file.routes);
  out.insert(out.end(), audit.begin(), audit.end());
  return out;
}

}  // namespace vorn::routing
