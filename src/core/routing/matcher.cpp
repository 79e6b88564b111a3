#include "core/routing/matcher.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/text.hpp"

namespace vorn::routing_matcher {

using routing_table::RouteDef;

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

// The prompt in the forms matching compares against.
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
struct Matcher::Index {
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

Matcher::Matcher() = default;
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;
Matcher::~Matcher() = default;

Matcher build_matcher(const std::vector<RouteDef>& routes) {
  Matcher out;
  out.index = std::make_unique<Matcher::Index>();
  auto& m = *out.index;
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
  Matcher::Index::Node root;
  root.end = static_cast<uint32_t>(m.order.size());
  while (root.ends < root.end && m.form[m.order[root.ends]].empty()) ++root.ends;
  m.nodes.reserve(1024);
  // Room for the keys of the widest node, the root, once.
  m.scratch.resize(m.order.size());
  m.placed.resize(m.order.size());
  m.nodes.push_back(root);
  return out;
}

PromptMatch match_prompt(const Matcher& matcher, const std::vector<RouteDef>& routes, std::string_view prompt) {
  const Prompt p = read_prompt(prompt);
  const auto& mt = *matcher.index;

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

  PromptMatch out;
  out.keywords.reserve(hits.size());
  size_t next_hit = 0;
  for (uint32_t ri = 0; ri < routes.size(); ++ri) {
    if (explicit_mention(p, mt.id_chars[ri])) out.named.push_back(ri);
    for (; next_hit < hits.size() && hits[next_hit] < mt.route_first[ri + 1]; ++next_hit)
      out.keywords.push_back({ri, hits[next_hit] - mt.route_first[ri]});
  }
  return out;
}

}  // namespace vorn::routing_matcher
