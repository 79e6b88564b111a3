#pragma once
// PCRE2 wrapper. Patterns are compiled in UTF mode with Unicode properties (so \d, \w,
// \s and \b are Unicode-aware unless kEcma262 or kNoUcp says otherwise) and `$` matches
// only at the very end unless the pattern is multi-line. Offsets are byte offsets into the
// subject.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vorn::regex {

enum Flags : uint32_t {
  kNone = 0,
  kCaseless = 1u << 0,   // (?i)
  kMultiline = 1u << 1,  // (?m): ^ and $ at every line
  kDotAll = 1u << 2,     // (?s)
  kExtended = 1u << 3,   // (?x)
  kNoUcp = 1u << 4,      // ASCII-only \d \w \s \b
  kNoJit = 1u << 5,      // interpret only: for a pattern used once, JIT set-up costs more than it saves
  // \d \w \s \b and their negations, inside and outside classes, as ECMA-262 defines them
  // (the patterns of JSON Schemas): ASCII digits and word characters, ECMA-262's white
  // space and line terminators. Everything else, Unicode property escapes included, keeps
  // its Unicode meaning; an error offset counts in the pattern as given.
  kEcma262 = 1u << 6,
};

// Whether a subject still needs its UTF-8 checked. `Valid` skips the check and may only be
// passed for text already known to be valid UTF-8 (the search is undefined otherwise).
enum class Utf8 { Check, Valid };

// Resource limits of one search; 0 keeps PCRE2's default. The depth limit applies only to
// interpreted patterns, so a pattern with a depth limit is never JIT-compiled. A JIT search
// that runs out of its machine stack is run again interpreted; one that still hits a limit
// is reported by test() as Verdict::Limit, and counts as finding nothing for the other
// searches: a caller that must not pass on a limit asks test().
struct Limits {
  uint32_t match = 0;  // PCRE2 match limit (backtracking steps)
  uint32_t depth = 0;  // PCRE2 depth limit (nested backtracking frames)
};

// How a yes-or-no search ended: a match, none, or a limit met before it could tell.
enum class Verdict { Match, NoMatch, Limit };

struct Match {
  std::string_view subject;
  // (start, end) byte offsets per group; group 0 is the whole match. Unset groups hold npos.
  std::vector<std::pair<size_t, size_t>> groups;

  bool has(size_t g) const { return g < groups.size() && groups[g].first != std::string_view::npos; }
  std::string_view str(size_t g = 0) const {
    return has(g) ? subject.substr(groups[g].first, groups[g].second - groups[g].first) : std::string_view{};
  }
  size_t start(size_t g = 0) const { return groups[g].first; }
  size_t end(size_t g = 0) const { return groups[g].second; }
};

class Regex {
 public:
  // Compiles a pattern; the error text names the offset and PCRE2's message.
  static Result<Regex> compile(std::string_view pattern, uint32_t flags = kNone, Limits limits = {});
  // Compiles a pattern that is part of the program; aborts when it does not compile.
  static Regex must(std::string_view pattern, uint32_t flags = kNone);

  bool is_match(std::string_view subject, size_t start = 0, Utf8 utf8 = Utf8::Check) const;
  // Whether the pattern matches, does not, or could not tell within its limits.
  Verdict test(std::string_view subject, size_t start = 0, Utf8 utf8 = Utf8::Check) const;
  std::optional<Match> find(std::string_view subject, size_t start = 0, Utf8 utf8 = Utf8::Check) const;
  // Non-overlapping matches left to right; an empty match advances one character.
  std::vector<Match> find_all(std::string_view subject, Utf8 utf8 = Utf8::Check) const;
  // Replaces every match; in `replacement`, $0..$99 and ${name} or ${n} insert groups, $$ is "$".
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  std::string replace_first(std::string_view subject, std::string_view replacement) const;
  // Pieces between matches.
  std::vector<std::string_view> split(std::string_view subject) const;

  uint32_t capture_count() const;
  int group_index(std::string_view name) const;  // -1 when absent

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
  std::string expand(const Match& m, std::string_view replacement) const;
  std::string replace_impl(std::string_view subject, std::string_view replacement, bool all) const;
};

// Escapes every regex metacharacter of `s` so it matches literally.
std::string escape(std::string_view s);

}  // namespace vorn::regex
