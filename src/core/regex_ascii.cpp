/*
 * Matches a small regular-expression language with a position automaton (Glushkov's construction),
 * at one table look-up per byte once the states are known. Pattern::compile has Reader parse the
 * source by recursive descent into a tree of Parts, has Builder number and link the atoms, and
 * turns the result into per-byte masks. Reader and Builder refuse through a sticky `ok`; what they
 * return means nothing once it is false. search() makes deterministic states on demand in tables
 * that later searches reuse, and falls back to search_sets() when a new state no longer fits.
 */
#include "core/regex_ascii.hpp"

#include <string>

namespace vorn::regex_ascii {

namespace {

using Set = unsigned __int128;
constexpr uint32_t kUnbounded = UINT32_MAX;
constexpr uint32_t kMaxCount = 1000;

Set bit(unsigned i) { return Set{1} << i; }

// A pattern read as a tree: an atom (the ASCII bytes it matches), a sequence, a choice
// between alternatives, or a repeat of one part.
struct Part {
  enum class Kind { atom, seq, alt, repeat } kind = Kind::seq;
  Set bytes = 0;
  std::vector<Part> parts;
  uint32_t min = 1, max = 1;
};

// Reads the patterns of the header's form; `ok` falls to false at anything else.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool ok = true;
  bool to_end = false;

  // On success i_ is left at the end or on a `)`. atom() consumes that `)` for a group; at depth 0
  // it stays unread, which makes compile() refuse the pattern.
  Part alternatives(int depth) {
    Part first = sequence(depth);
    if (!ok || at_end() || s_[i_] != '|') return first;
    Part alt;
    alt.kind = Part::Kind::alt;
    alt.parts.push_back(std::move(first));
    while (ok && !at_end() && s_[i_] == '|') {
      ++i_;
      alt.parts.push_back(sequence(depth));
    }
    return alt;
  }
  bool at_end() const { return i_ >= s_.size(); }
  size_t pos() const { return i_; }
  void skip() { ++i_; }

 private:
  bool fail() { return ok = false; }

  Part sequence(int depth) {
    Part seq;
    while (ok && !at_end()) {
      const char c = s_[i_];
      if (c == '|' || c == ')') break;
      if (c == '$') {
        // Only as the pattern's last character, outside every group.
        if (depth != 0 || i_ + 1 != s_.size()) fail();
        to_end = true;
        ++i_;
        break;
      }
      Part a = atom(depth);
      if (!ok) break;
      quantify(a);
      seq.parts.push_back(std::move(a));
    }
    return seq;
  }

  Part atom(int depth) {
    Part a;
    a.kind = Part::Kind::atom;
    const char c = s_[i_];
    if (c == '(') {
      if (i_ + 1 < s_.size() && s_[i_ + 1] == '?') return fail(), a;
      ++i_;
      Part inner = alternatives(depth + 1);
      if (!ok || at_end() || s_[i_] != ')') return fail(), a;
      ++i_;
      return inner;
    }
    if (c == '[') return klass();
    if (c == '\\') {
      if (!escape(a.bytes)) fail();
      return a;
    }
    if (!literal(c)) return fail(), a;
    a.bytes = bit(static_cast<unsigned char>(c));
    ++i_;
    return a;
  }

  // A character that stands for itself outside a class.
  static bool literal(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) return false;
    return std::string_view("\\^$.|?*+()[]{}").find(c) == std::string_view::npos;
  }
  static bool punctuation(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  }
  static Set digits() {
    Set d = 0;
    for (char c = '0'; c <= '9'; ++c) d |= bit(static_cast<unsigned char>(c));
    return d;
  }

  // `\d` or an escaped punctuation character, at i_; moves past it.
  bool escape(Set& bytes) {
    if (i_ + 1 >= s_.size()) return false;
    const char e = s_[i_ + 1];
    i_ += 2;
    if (e == 'd') {
      bytes |= digits();
      return true;
    }
    if (!punctuation(e)) return false;
    bytes |= bit(static_cast<unsigned char>(e));
    return true;
  }

  Part klass() {
    Part a;
    a.kind = Part::Kind::atom;
    ++i_;
    if (at_end() || s_[i_] == '^' || s_[i_] == ']') return fail(), a;
    while (ok) {
      if (at_end()) return fail(), a;
      const char c = s_[i_];
      if (c == ']') {
        ++i_;
        return a;
      }
      // A `-` right before `]` is a plain character: in `[a-]` the `a` is no range and the `-` is
      // taken on the next turn, while `[a-f]` is read in one step of three characters.
      const bool range = i_ + 2 < s_.size() && s_[i_ + 1] == '-' && s_[i_ + 2] != ']';
      if (c == '\\') {
        if (i_ + 3 < s_.size() && s_[i_ + 2] == '-' && s_[i_ + 3] != ']') return fail(), a;  // a range from an escape
        if (!escape(a.bytes)) return fail(), a;
        continue;
      }
      if (c == '[' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return fail(), a;
      if (!range) {
        a.bytes |= bit(static_cast<unsigned char>(c));
        ++i_;
        continue;
      }
      const char hi = s_[i_ + 2];
      if (hi == '\\' || hi == '[' || static_cast<unsigned char>(hi) < 0x20 || static_cast<unsigned char>(hi) >= 0x7F ||
          hi < c)
        return fail(), a;
      for (int b = static_cast<unsigned char>(c); b <= static_cast<unsigned char>(hi); ++b) a.bytes |= bit(static_cast<unsigned>(b));
      i_ += 3;
    }
    return a;
  }

  // A quantifier after a part, when one follows.
  void quantify(Part& a) {
    if (at_end()) return;
    uint32_t min = 1, max = 1;
    const char c = s_[i_];
    if (c == '*') min = 0, max = kUnbounded, ++i_;
    else if (c == '+') min = 1, max = kUnbounded, ++i_;
    else if (c == '?') min = 0, max = 1, ++i_;
    else if (c == '{') {
      // `{3}` gives 3 and 3, `{2,5}` gives 2 and 5, and `{2,}` leaves max unbounded; `{,5}` and
      // `{x` are refused, not read as plain text.
      ++i_;
      if (!number(min)) return void(fail());
      max = min;
      if (!at_end() && s_[i_] == ',') {
        ++i_;
        if (!at_end() && s_[i_] == '}') max = kUnbounded;
        else if (!number(max) || max < min) return void(fail());
      }
      if (at_end() || s_[i_] != '}') return void(fail());
      ++i_;
    } else {
      return;
    }
    // A lazy or possessive form, or a quantifier of a quantifier, is left to PCRE2.
    if (!at_end() && std::string_view("?*+{").find(s_[i_]) != std::string_view::npos) return void(fail());
    Part r;
    r.kind = Part::Kind::repeat;
    r.min = min;
    r.max = max;
    r.parts.push_back(std::move(a));
    a = std::move(r);
  }

  bool number(uint32_t& out) {
    size_t start = i_;
    // The loop stops once v passes kMaxCount, so v stays at or below 10009 however many digits
    // follow: `99999` stops at 9999 and is refused, `1000` is accepted.
    uint64_t v = 0;
    while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9' && v <= kMaxCount) v = v * 10 + static_cast<uint64_t>(s_[i_++] - '0');
    if (i_ == start || v > kMaxCount) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// The atoms of a part where it starts and ends, and whether it matches the empty text.
struct Ends {
  // The defaults describe the empty text and are neutral for then(): joined to another Ends they
  // give it back unchanged, so a sequence or repeat can start from them.
  Set first = 0, last = 0;
  bool nullable = true;
};

// Numbers the atoms of a pattern (a repeat counts its part once per copy) and links each
// to the atoms that may follow it.
class Builder {
 public:
  std::vector<Set> follow = std::vector<Set>(128, 0);
  std::vector<Set> classes;  // per atom, its bytes
  bool ok = true;

  Ends build(const Part& p) {
    if (!ok) return {};
    switch (p.kind) {
      case Part::Kind::atom: {
        // Atoms get the numbers 0 to 126; bit 127 and follow[127] stay free for the start, which
        // compile() fills in.
        if (classes.size() >= 127) {
          ok = false;
          return {};
        }
        const auto at = static_cast<unsigned>(classes.size());
        classes.push_back(p.bytes);
        return Ends{bit(at), bit(at), false};
      }
      case Part::Kind::seq: {
        Ends e;
        for (const Part& q : p.parts) e = then(e, build(q));
        return e;
      }
      case Part::Kind::alt: {
        // Not nullable at first, unlike the default, so that the choice matches the empty text
        // only when one of its alternatives does.
        Ends e{0, 0, false};
        for (const Part& q : p.parts) {
          const Ends f = build(q);
          e.first |= f.first;
          e.last |= f.last;
          e.nullable = e.nullable || f.nullable;
        }
        return e;
      }
      case Part::Kind::repeat: {
        Ends e;
        // Every copy is built afresh, because its atoms need numbers and followers of their own.
        // Testing `ok` ends the loop once the atoms run out.
        for (uint32_t k = 0; k < p.min && ok; ++k) e = then(e, build(p.parts[0]));
        if (p.max == kUnbounded) {
          // The unbounded tail is one more copy, linked back to itself and free to be skipped:
          // `a*` takes 1 atom, `a+` takes 2 and `a{2,}` takes 3.
          Ends loop = build(p.parts[0]);
          link(loop.last, loop.first);
          loop.nullable = true;
          e = then(e, loop);
        } else {
          for (uint32_t k = p.min; k < p.max && ok; ++k) {
            // Copies above min may be skipped: `a{2,4}` makes atoms 0 to 3, and a match may end at
            // 1, 2 or 3.
            Ends maybe = build(p.parts[0]);
            maybe.nullable = true;
            e = then(e, maybe);
          }
        }
        return e;
      }
    }
    return {};
  }

 private:
  void link(Set from, Set to) {
    for (unsigned i = 0; i < 127; ++i)
      if (from & bit(i)) follow[i] |= to;
  }
  Ends then(const Ends& a, const Ends& b) {
    // A nullable `b` keeps the ends of `a` as ends of the whole, which is how atom 1 of `a{2,4}`
    // gets linked to atom 3 as well as to atom 2.
    link(a.last, b.first);
    return Ends{a.nullable ? (a.first | b.first) : a.first, b.nullable ? (a.last | b.last) : b.last,
                a.nullable && b.nullable};
  }
};

uint64_t hash_of(Set s) {
  // Different sets can share a hash, so state_of() compares the sets themselves before it takes a
  // state as known.
  const auto lo = static_cast<uint64_t>(s), hi = static_cast<uint64_t>(s >> 64);
  return (lo ^ (hi * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
}

}  // namespace

std::optional<Pattern> Pattern::compile(std::string_view source) {
  Pattern p;
  size_t start = 0;
  if (!source.empty() && source[0] == '^') {
    p.from_start_ = true;
    start = 1;
  }
  Reader r(source.substr(start));
  Part root = r.alternatives(0);
  if (!r.ok || !r.at_end()) return std::nullopt;  // a `)` without its `(`
  p.to_end_ = r.to_end;
  Builder b;
  const Ends e = b.build(root);
  if (!b.ok) return std::nullopt;
  p.follow_ = std::move(b.follow);
  // The start acts as an atom followed by those a match may begin with, so step() needs no special
  // case for the first byte. This must come after the move, which replaces the whole vector.
  p.follow_[kStart] = e.first;
  p.last_ = e.last;
  p.nullable_ = e.nullable;
  // Turns the classes round, from bytes per atom to atoms per byte, so that step() can filter a
  // set with a single AND.
  p.bytes_.assign(128, 0);
  for (unsigned a = 0; a < b.classes.size(); ++a)
    for (unsigned c = 0; c < 128; ++c)
      if (b.classes[a] & bit(c)) p.bytes_[c] |= bit(a);
  return p;
}

Pattern::Set Pattern::step(Set s, unsigned char byte) const {
  // Gathers the followers of the set's atoms, then keeps those that match the byte. For an
  // unanchored `ab`, {start} on `a` gives {0, start}, and that on `b` gives {1, start}, which
  // accepts. `lo &= lo - 1` clears the lowest set bit; the loop test keeps zero from
  // __builtin_ctzll, whose result is undefined for it.
  Set next = 0;
  if (byte < 0x80) {
    for (auto lo = static_cast<uint64_t>(s); lo != 0; lo &= lo - 1) next |= follow_[static_cast<size_t>(__builtin_ctzll(lo))];
    for (auto hi = static_cast<uint64_t>(s >> 64); hi != 0; hi &= hi - 1)
      next |= follow_[64 + static_cast<size_t>(__builtin_ctzll(hi))];
    next &= bytes_[byte];
  }
  // Unanchored, a match may start after every byte.
  if (!from_start_) next |= Set{1} << kStart;
  return next;
}

int Pattern::state_of(Set s) {
  auto& bucket = by_hash_[hash_of(s)];
  for (int32_t i : bucket)
    if (sets_[static_cast<size_t>(i)] == s) return i;
  // Tested after the look-up, so that sets already known are still found when the table is full.
  if (sets_.size() >= kMaxStates) return -1;
  const auto i = static_cast<int32_t>(sets_.size());
  sets_.push_back(s);
  // The empty set has no followers, so it is dead. It arises only with from_start_, since step()
  // otherwise puts the start back.
  kind_.push_back(static_cast<uint8_t>((accepts(s) ? kAccept : 0) | (s == 0 ? kDead : 0)));
  next_.insert(next_.end(), 256, kUnknown);
  bucket.push_back(i);
  return i;
}

int32_t Pattern::fill(int state, unsigned char byte) {
  // state_of() may reallocate next_, so the entry is addressed only after it returns. A -1 is
  // stored too, and sends later searches that reach this entry straight to search_sets().
  const int j = state_of(step(sets_[static_cast<size_t>(state)], byte));
  next_[static_cast<size_t>(state) * 256 + byte] = j;
  return j;
}

bool Pattern::search_sets(Set cur, std::string_view rest) const {
  for (const char ch : rest) {
    cur = step(cur, static_cast<unsigned char>(ch));
    if (cur == 0) return false;
    if (!to_end_ && accepts(cur)) return true;
  }
  return accepts(cur);
}

bool Pattern::search(std::string_view subject) {
  // Made while the table is still empty, so it gets number 0 and cannot be refused. Searching
  // changes the tables: calls on one Pattern must not overlap between threads.
  if (start_ < 0) start_ = state_of(Set{1} << kStart);
  int state = start_;
  if (!to_end_ && (kind_[static_cast<size_t>(state)] & kAccept)) return true;
  // The tables are read through pointers taken again only after a state is added.
  const int32_t* next_at = next_.data();
  const uint8_t* kind_at = kind_.data();
  // With `$` an accepting state midway settles nothing, so only a dead one ends the loop early;
  // without it the first accepting state is the answer.
  const uint8_t stop = to_end_ ? kDead : (kDead | kAccept);
  for (size_t k = 0; k < subject.size(); ++k) {
    const auto byte = static_cast<unsigned char>(subject[k]);
    int32_t next = next_at[static_cast<size_t>(state) * 256 + byte];
    if (next == kUnknown) [[unlikely]] {
      next = fill(state, byte);
      next_at = next_.data();
      kind_at = kind_.data();
    }
    // `state` is still the one before byte k, so the search by sets resumes with that byte
    // included.
    if (next < 0) [[unlikely]]
      return search_sets(sets_[static_cast<size_t>(state)], subject.substr(k));
    state = next;
    // Dead: anchored at the start, and nothing can match on.
    if (const uint8_t kind = kind_at[static_cast<size_t>(state)]; kind & stop) return (kind & kDead) == 0;
  }
  return (kind_[static_cast<size_t>(state)] & kAccept) != 0;
}

}  // namespace vorn::regex_ascii
