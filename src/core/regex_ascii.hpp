#pragma once
// The patterns of JSON Schemas whose every atom is an ASCII byte or a class of them (the
// identifiers, dates, hashes and path prefixes schemas check), matched by a byte
// automaton built from the pattern instead of by PCRE2: literals, escaped punctuation,
// `\d`, classes of ASCII bytes and ranges, groups with alternatives, the greedy
// quantifiers, `^` first and `$` last. Any other pattern is none of these and stays
// PCRE2's. A search gives the answer of regex::Regex with kEcma262 on a UTF-8 subject:
// no atom matches a byte from 0x80 up, as no ASCII class matches a character beyond it,
// and a subject that is no UTF-8 differs from its sanitized form only in such bytes.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn::regex_ascii {

class Pattern {
 public:
  // The automaton of `source`; nothing when the pattern holds anything but the above,
  // or more than 127 atoms once its counted repeats are spelt out.
  static std::optional<Pattern> compile(std::string_view source);

  // Whether the pattern matches somewhere in `subject`. The states of the automaton met
  // are kept for the next search, up to a bound; past it they are worked out each time.
  bool search(std::string_view subject);

 private:
  using Set = unsigned __int128;  // one bit per atom; bit 127 stands for the start
  static constexpr int kStart = 127;
  static constexpr size_t kMaxStates = 512;

  Set step(Set s, unsigned char byte) const;
  bool accepts(Set s) const { return (s & last_) != 0 || (nullable_ && (s & (Set{1} << kStart)) != 0); }
  // The number of the state of `s`, made now when it is new; -1 past the bound.
  int state_of(Set s);
  // The state after `state` on `byte`, worked out and kept; -1 past the bound.
  int32_t fill(int state, unsigned char byte);
  // The search on from the set `cur`, before the bytes `rest`, without kept states.
  bool search_sets(Set cur, std::string_view rest) const;

  std::vector<Set> follow_;       // per atom, the atoms that may come next; kStart: the first
  std::vector<Set> bytes_;        // per ASCII byte, the atoms that match it
  Set last_ = 0;                  // the atoms a match may end with
  bool nullable_ = false;         // the pattern matches the empty text
  bool from_start_ = false;       // `^`
  bool to_end_ = false;           // `$`
  // The states met: their sets, what each is (kAccept, kDead), and per state and byte the
  // next state, kUnknown when not yet worked out.
  static constexpr uint8_t kAccept = 1, kDead = 2;
  static constexpr int32_t kUnknown = -2;
  std::vector<Set> sets_;
  std::vector<uint8_t> kind_;
  std::vector<int32_t> next_;  // 256 per state
  std::unordered_map<uint64_t, std::vector<int32_t>> by_hash_;
  int start_ = -1;
};

}  // namespace vorn::regex_ascii
