#include "core/routing/routing.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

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
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
    } else {
      out.push_back(text::decode_at(s, i));
    }
  }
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

// The prompt in the forms scoring compares against.
struct Prompt {
  std::u32string chars;    // unchanged, for explicit mentions
  std::string lower_text;  // whole text, full lowercase mapping: substring keywords
  std::string lower_utf8;  // each character lowered on its own, as UTF-8: whole-word keywords
  // Per byte of lower_utf8: whether the prompt's character that byte comes from is a word
  // character (the word boundaries are those of the unchanged prompt).
  std::vector<uint8_t> word_byte;
  bool has_mark = false;  // holds '/', '@' or '`', without which no route is named explicitly
};

Prompt read_prompt(std::string_view prompt) {
  Prompt p;
  p.chars = decode(prompt);
  p.lower_utf8.reserve(prompt.size());
  p.word_byte.reserve(prompt.size());
  for (char32_t c : p.chars) {
    if (c < 0x80) {
      p.lower_utf8.push_back(static_cast<char>(ascii_fold(c)));
      p.word_byte.push_back(is_word_char(c) ? 1 : 0);
      continue;
    }
    text::append_utf8(p.lower_utf8, lower_char(c));
    p.word_byte.resize(p.lower_utf8.size(), is_word_char(c) ? 1 : 0);
  }
  p.lower_text = lower_text(prompt);
  p.has_mark = prompt.find_first_of("/@`") != std::string_view::npos;
  return p;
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

// A keyword is looked for in one of two ways.
enum Mode : uint8_t { substring = 1, whole_word = 2 };

// Whole-word matching for keywords with an ASCII letter or digit and no CJK character;
// plain substring matching for every other keyword.
Mode mode_of(std::string_view keyword) {
  bool has_alnum = false, has_cjk = false;
  size_t i = 0;
  while (i < keyword.size()) {
    const char32_t ch = text::decode_at(keyword, i);
    has_alnum = has_alnum || is_ascii_alnum(ch);
    has_cjk = has_cjk || is_cjk(ch);
  }
  return has_alnum && !has_cjk ? whole_word : substring;
}

// Whether lower_text keeps `s` as it is but for its ASCII capitals: every character ASCII
// or caseless_fast. Runs of ASCII are passed eight bytes at a time, and a lead byte of
// U+3000..U+9FFF (0xE3..0xE9) needs no decoding.
bool folds_as_ascii(std::string_view s) {
  // Most keywords are ASCII and at most 16 bytes long: one or two (overlapping) words.
  constexpr uint64_t high = 0x8080808080808080ULL;
  if (s.size() <= 16) {
    uint64_t a = 0, b = 0;
    if (s.size() >= 8) {
      std::memcpy(&a, s.data(), 8);
      std::memcpy(&b, s.data() + s.size() - 8, 8);
    } else if (!s.empty()) {
      std::memcpy(&a, s.data(), s.size());
    }
    if (((a | b) & high) == 0) return true;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      uint64_t w;
      while (i + 8 <= n && (std::memcpy(&w, p + i, 8), (w & high) == 0)) i += 8;
      continue;
    }
    if (c >= 0xE3 && c <= 0xE9 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    if (!caseless_fast(text::decode_at(s, i))) return false;
  }
  return true;
}

}  // namespace

// Every keyword's lowercase form in one byte trie with the links of a multi-pattern
// search: each node's longest proper suffix that is also a trie node, and the nearest
// such suffix where keywords end. A scan of a prompt follows the trie and those links
// and reports, at each byte, every keyword ending there.
//
// The trie is built as the scans reach it: a node holds the keywords that start with its
// bytes (a range of `order`), those ending at it first, and on its first visit its
// children are made from the rest, sorted by their next byte. The links are found on
// first use too. A single prompt thus pays for the nodes it reaches, not for the table.
//
// UTF-8 is prefix-free, so a keyword's bytes occur in a prompt's bytes exactly where its
// characters occur in the prompt's characters.
struct PreparedRoutes::Matcher {
  struct Node {
    uint32_t begin = 0, ends = 0, end = 0;  // order[begin, ends) end here, [ends, end) go on
    uint32_t depth = 0, parent = 0;
    uint32_t first_child = 0, child_count = 0;  // contiguous, by byte; valid once expanded
    uint32_t suffix = 0;                        // node + 1, 0 while not known
    uint32_t output = 0;                        // 0 not known, 1 none, node + 2
    uint8_t byte = 0;                           // on the edge from the parent
    bool expanded = false;
  };

  // Keywords, flattened in table order: route r's are [route_first[r], route_first[r + 1]).
  std::vector<uint32_t> route_first;
  // Each keyword's lowercase form (lower_text), ASCII capitals still to fold when `fold`.
  std::vector<std::string_view> form;
  std::vector<uint8_t> fold;
  mutable std::vector<uint8_t> mode;  // a Mode once known, 0 before
  std::vector<std::string> lowered;  // the forms that are no views of the keywords
  std::vector<std::u32string> id_chars;  // per route

  mutable std::vector<uint32_t> order;  // keyword indexes, grouped by node
  mutable std::vector<Node> nodes;      // node 0 is the root
  mutable uint32_t root_next[256] = {};
  mutable std::vector<uint32_t> pending, chain, scratch, placed;  // work lists

  uint8_t byte_at(uint32_t k, uint32_t d) const {
    auto b = static_cast<uint8_t>(form[k][d]);
    return fold[k] && b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b - 'A' + 'a') : b;
  }

  // Makes the children of `u` from the keywords that go on past it.
  void expand(uint32_t u) const {
    nodes[u].expanded = true;
    const uint32_t d = nodes[u].depth, from = nodes[u].ends, to = nodes[u].end;
    if (from == to) return;
    nodes[u].first_child = static_cast<uint32_t>(nodes.size());
    auto add_child = [&](uint32_t b, uint32_t begin, uint32_t ends, uint32_t end) {
      Node c;
      c.begin = from + begin;
      c.ends = from + ends;
      c.end = from + end;
      c.depth = d + 1;
      c.parent = u;
      c.byte = static_cast<uint8_t>(b);
      if (u == 0) root_next[b] = static_cast<uint32_t>(nodes.size());
      nodes.push_back(c);
      ++nodes[u].child_count;
    };
    // Each keyword's key is its next byte, then whether it goes on past that byte: in key
    // order the children come by byte, each with the keywords ending at it first (the
    // order within a node does not matter otherwise). Sorted by insertion for a few
    // keywords, else counted into place over the keys that occur.
    const uint32_t n = to - from;
    uint32_t* const ord = order.data() + from;
    uint32_t* const keys = scratch.data();
    uint32_t lo = 511, hi = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t k = ord[i];
      const uint32_t key = static_cast<uint32_t>(byte_at(k, d)) * 2 + (form[k].size() != d + 1 ? 1 : 0);
      keys[i] = key;
      lo = std::min(lo, key);
      hi = std::max(hi, key);
    }
    if (n <= 16) {
      for (uint32_t i = 1; i < n; ++i) {
        const uint32_t k = ord[i], key = keys[i];
        uint32_t j = i;
        for (; j > 0 && keys[j - 1] > key; --j) {
          ord[j] = ord[j - 1];
          keys[j] = keys[j - 1];
        }
        ord[j] = k;
        keys[j] = key;
      }
      for (uint32_t i = 0; i < n;) {
        const uint32_t b = keys[i] >> 1;
        uint32_t j = i, ends = i;
        for (; j < n && keys[j] >> 1 == b; ++j)
          if ((keys[j] & 1) == 0) ++ends;
        add_child(b, i, ends, j);
        i = j;
      }
      return;
    }
    // Counts by key, over whole bytes (both keys of each byte), then the children from
    // the counts, then the counts turned into the places the keywords go to.
    const uint32_t first = lo & ~1u, last = hi | 1u;
    uint32_t start[513];
    std::fill(start + first, start + last + 2, 0u);
    for (uint32_t i = 0; i < n; ++i) ++start[keys[i] + 1];
    uint32_t at = 0;
    for (uint32_t key = first; key < last; key += 2) {
      const uint32_t ending = start[key + 1], going = start[key + 2];
      if (ending + going == 0) continue;
      add_child(key >> 1, at, at + ending, at + ending + going);
      at += ending + going;
    }
    for (uint32_t key = first; key <= last; ++key) start[key + 1] += start[key];
    for (uint32_t i = 0; i < n; ++i) placed[start[keys[i]]++] = ord[i];
    std::copy(placed.begin(), placed.begin() + n, ord);
  }

  uint32_t child(uint32_t u, uint8_t b) const {
    if (!nodes[u].expanded) expand(u);
    if (u == 0) return root_next[b];
    const uint32_t first = nodes[u].first_child, n = nodes[u].child_count;
    for (uint32_t c = first; c < first + n; ++c)
      if (nodes[c].byte == b) return c;
    return 0;
  }

  bool has_ends(uint32_t u) const { return nodes[u].ends != nodes[u].begin; }

  // The node of the longest proper suffix of `node`'s bytes that is a trie node.
  uint32_t suffix_of(uint32_t node) const {
    if (nodes[node].suffix != 0) return nodes[node].suffix - 1;
    // Each node's link follows from its parent's and from links of nodes nearer the root;
    // those not known yet are worked out first, on a list rather than by recursion.
    pending.assign(1, node);
    while (!pending.empty()) {
      const uint32_t t = pending.back();
      const uint32_t p = nodes[t].parent;
      if (nodes[t].suffix != 0) {
        pending.pop_back();
        continue;
      }
      if (p == 0) {
        nodes[t].suffix = 1;
        pending.pop_back();
        continue;
      }
      if (nodes[p].suffix == 0) {
        pending.push_back(p);
        continue;
      }
      uint32_t f = nodes[p].suffix - 1;
      bool waits = false;
      for (;;) {
        if (uint32_t c = child(f, nodes[t].byte); c != 0) {
          nodes[t].suffix = c + 1;
          break;
        }
        if (f == 0) {
          nodes[t].suffix = 1;
          break;
        }
        if (nodes[f].suffix == 0) {
          pending.push_back(f);
          waits = true;
          break;
        }
        f = nodes[f].suffix - 1;
      }
      if (!waits) pending.pop_back();
    }
    return nodes[node].suffix - 1;
  }

  // The nearest node on `node`'s suffix chain (itself excluded) where keywords end, or 0.
  uint32_t output_of(uint32_t node) const {
    uint32_t answer = 0, at = node;
    chain.clear();
    for (;;) {
      if (nodes[at].output != 0) {
        answer = nodes[at].output;
        break;
      }
      chain.push_back(at);
      const uint32_t f = suffix_of(at);
      if (f == 0) {
        answer = 1;
        break;
      }
      if (has_ends(f)) {
        answer = f + 2;
        break;
      }
      at = f;
    }
    for (uint32_t n : chain) nodes[n].output = answer;
    return answer == 1 ? 0 : answer - 2;
  }

  // Calls found(node, end) for every node where keywords end at an occurrence in `s`,
  // `end` being the byte after it.
  template <typename F>
  void scan(std::string_view s, F&& found) const {
    uint32_t state = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const auto b = static_cast<uint8_t>(s[i]);
      for (;;) {
        if (uint32_t c = child(state, b); c != 0) {
          state = c;
          break;
        }
        if (state == 0) break;
        state = suffix_of(state);
      }
      if (state == 0) continue;
      if (has_ends(state)) found(state, i + 1);
      for (uint32_t o = output_of(state); o != 0; o = output_of(o)) found(o, i + 1);
    }
  }
};

PreparedRoutes::PreparedRoutes() = default;
PreparedRoutes::PreparedRoutes(PreparedRoutes&&) noexcept = default;
PreparedRoutes& PreparedRoutes::operator=(PreparedRoutes&&) noexcept = default;
PreparedRoutes::~PreparedRoutes() = default;

PreparedRoutes prepare_routes(const std::vector<RouteDef>& routes) {
  PreparedRoutes out;
  out.routes = &routes;
  out.matcher = std::make_unique<PreparedRoutes::Matcher>();
  auto& m = *out.matcher;
  size_t keywords = 0;
  for (const RouteDef& r : routes) keywords += r.keywords.size();
  m.form.reserve(keywords);
  m.fold.reserve(keywords);
  m.route_first.reserve(routes.size() + 1);
  for (const RouteDef& r : routes) {
    m.route_first.push_back(static_cast<uint32_t>(m.form.size()));
    m.id_chars.push_back(decode(r.id));
    for (std::string_view keyword : r.keywords) {
      // The lowercase form (lower_text): ASCII capitals folded for the many keywords made
      // of ASCII and caseless characters, the full mapping for the others. Either is valid
      // UTF-8 (an invalid byte is not caseless, and the full mapping replaces it), so it is
      // also the form a whole-word keyword is compared in character by character.
      const bool ascii_fold = folds_as_ascii(keyword);
      m.fold.push_back(ascii_fold);
      if (ascii_fold) {
        m.form.push_back(keyword);
      } else {
        m.lowered.push_back(lower_text(keyword));
        m.form.emplace_back();
      }
    }
  }
  m.route_first.push_back(static_cast<uint32_t>(m.form.size()));
  // Views of `lowered` only now that it no longer grows.
  size_t next_lowered = 0;
  for (size_t k = 0; k < m.form.size(); ++k)
    if (!m.fold[k]) m.form[k] = m.lowered[next_lowered++];
  m.mode.assign(m.form.size(), 0);

  // The root holds every keyword, the empty ones ending at it.
  m.order.resize(m.form.size());
  for (uint32_t k = 0; k < m.order.size(); ++k) m.order[k] = k;
  std::partition(m.order.begin(), m.order.end(), [&](uint32_t k) { return m.form[k].empty(); });
  PreparedRoutes::Matcher::Node root;
  root.end = static_cast<uint32_t>(m.order.size());
  while (root.ends < root.end && m.form[m.order[root.ends]].empty()) ++root.ends;
  m.nodes.reserve(1024);
  // Room for the keys of the widest node, the root, once.
  m.scratch.resize(m.order.size());
  m.placed.resize(m.order.size());
  m.nodes.push_back(root);
  return out;
}

std::vector<ScoredCandidate> sorted_candidates(std::string_view prompt, const std::vector<RouteDef>& routes) {
  return sorted_candidates(prompt, prepare_routes(routes));
}

std::vector<ScoredCandidate> sorted_candidates(std::string_view prompt, const PreparedRoutes& table) {
  std::vector<ScoredCandidate> out;
  if (text::trim(prompt).empty()) return out;
  const Prompt p = read_prompt(prompt);
  const auto& mt = *table.matcher;
  const auto& routes = *table.routes;

  // The keywords found, by their flattened index (once per occurrence until sorted out).
  std::vector<uint32_t> hits;
  auto mode_of_keyword = [&](uint32_t k) {
    if (mt.mode[k] == 0) {
      size_t r = static_cast<size_t>(std::upper_bound(mt.route_first.begin(), mt.route_first.end(), k) - mt.route_first.begin()) - 1;
      mt.mode[k] = mode_of(routes[r].keywords[k - mt.route_first[r]]);
    }
    return mt.mode[k];
  };
  auto mark = [&](uint32_t k) { hits.push_back(k); };
  // The substring keywords in the full lowercase text, the whole-word ones in the text
  // lowered character by character, at word boundaries; one pass when the two are one.
  const bool one_text = p.lower_text == p.lower_utf8;
  auto at_word_boundaries = [&](size_t start, size_t end) {
    return !(start > 0 && p.word_byte[start - 1]) && !(end < p.word_byte.size() && p.word_byte[end]);
  };
  auto ends_at = [&](uint32_t node, size_t end, uint8_t modes) {
    const auto& n = mt.nodes[node];
    const bool boundaries = at_word_boundaries(end - n.depth, end);
    for (uint32_t i = n.begin; i < n.ends; ++i) {
      const uint32_t k = mt.order[i];
      const uint8_t km = mode_of_keyword(k);
      if ((km & modes) && (km == substring || boundaries)) mark(k);
    }
  };
  // An empty keyword (set by hand; the scanner drops them) is in every prompt.
  for (uint32_t i = mt.nodes[0].begin; i < mt.nodes[0].ends; ++i) mark(mt.order[i]);
  mt.scan(p.lower_text, [&](uint32_t node, size_t end) { ends_at(node, end, one_text ? substring | whole_word : substring); });
  if (!one_text) mt.scan(p.lower_utf8, [&](uint32_t node, size_t end) { ends_at(node, end, whole_word); });

  // Each keyword once, in table order: a keyword listed twice is found twice.
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());

  size_t next_hit = 0;
  for (size_t ri = 0; ri < routes.size(); ++ri) {
    const RouteDef& r = routes[ri];
    std::vector<std::string_view> matched;
    bool is_explicit = explicit_mention(p, mt.id_chars[ri]);
    if (is_explicit) matched.push_back(r.id);
    for (; next_hit < hits.size() && hits[next_hit] < mt.route_first[ri + 1]; ++next_hit)
      matched.push_back(r.keywords[hits[next_hit] - mt.route_first[ri]]);
    if (matched.empty()) continue;

    if (!is_explicit) {
      const auto& weak = expected_weak_keywords_for_route(r.id);
      if (!weak.empty() && std::all_of(matched.begin(), matched.end(), [&](std::string_view m) {
            return std::find(weak.begin(), weak.end(), m) != weak.end();
          }))
        continue;
    }

    ScoredCandidate c;
    c.route_id = r.id;
    for (std::string_view m : matched) {
      c.score += text::utf16_len(m);
      if (std::find(c.matched.begin(), c.matched.end(), m) == c.matched.end()) c.matched.emplace_back(m);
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
