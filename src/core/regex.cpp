#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.hpp"

#include <pcre2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vorn::regex {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* mctx = nullptr;  // set only when the pattern carries limits
  bool jit = false;
  ~Impl() {
    if (mctx) pcre2_match_context_free(mctx);
    if (code) pcre2_code_free(code);
  }
};

namespace {

struct MatchData {
  pcre2_match_data* md;
  explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(md); }
};

size_t next_char(std::string_view s, size_t i) {
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// One search: PCRE2's result. A JIT search that runs out of its machine stack (a long
// subject for a pattern that repeats a group) is run again by the interpreter, whose
// frames live on the heap.
int search(const pcre2_code* code, pcre2_match_context* mctx, pcre2_match_data* md, std::string_view subject,
           size_t start, uint32_t opts) {
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, opts, md, mctx);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
    rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, opts | PCRE2_NO_JIT,
                     md, mctx);
  return rc;
}

// A failed search (a limit hit included) counts as no match.
bool match_at(const pcre2_code* code, pcre2_match_context* mctx, pcre2_match_data* md, std::string_view subject,
              size_t start, uint32_t opts) {
  return search(code, mctx, md, subject, start, opts) >= 0;
}

Match to_match(pcre2_match_data* md, std::string_view subject, uint32_t groups) {
  uint32_t n = pcre2_get_ovector_count(md);
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  Match m;
  m.subject = subject;
  m.groups.resize(groups, {std::string_view::npos, std::string_view::npos});
  for (uint32_t g = 0; g < groups && g < n; ++g) {
    if (ov[2 * g] == PCRE2_UNSET) continue;
    m.groups[g] = {ov[2 * g], ov[2 * g + 1]};
  }
  return m;
}

// The classes of ECMA-262 as code point ranges: \d, \w, and \s (its white space and line
// terminators: tab to carriage return, the space separators, the two line and paragraph
// separators, and the byte order mark).
struct Range {
  char32_t first, last;
};
constexpr Range kEcmaDigit[] = {{'0', '9'}};
constexpr Range kEcmaWord[] = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
constexpr Range kEcmaSpace[] = {{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680},
                                {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
                                {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
constexpr char32_t kLastCodePoint = 0x10FFFF;

void append_code_point(std::string& out, char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
  out += buf;
}

void append_range(std::string& out, char32_t first, char32_t last) {
  append_code_point(out, first);
  if (last == first) return;
  out += '-';
  append_code_point(out, last);
}

// The items of a class (without brackets) that match the ranges, or every code point but them.
template <size_t N>
void append_items(std::string& out, const Range (&ranges)[N], bool negated) {
  if (!negated) {
    for (const Range& r : ranges) append_range(out, r.first, r.last);
    return;
  }
  char32_t next = 0;
  for (const Range& r : ranges) {
    if (r.first > next) append_range(out, next, r.first - 1);
    next = r.last + 1;
  }
  if (next <= kLastCodePoint) append_range(out, next, kLastCodePoint);
}

// Whether a quantifier stands at `at` ("*", "+", "?" or "{" and a digit).
bool quantified(std::string_view pattern, size_t at) {
  if (at >= pattern.size()) return false;
  const char c = pattern[at];
  if (c == '*' || c == '+' || c == '?') return true;
  return c == '{' && at + 1 < pattern.size() && pattern[at + 1] >= '0' && pattern[at + 1] <= '9';
}

// `pattern` with \d \w \s \b and their negations spelt out as ECMA-262 defines them.
// `origin` gets, for each byte of the result and one past its end, the offset in `pattern`
// it comes from. The pattern is read as PCRE2 reads it: an escape is a backslash and the
// character after it (\c and \Q..\E take more), a class runs from `[` to the first `]` that
// is neither its first character nor inside a POSIX class, a comment `(?#..)` is kept whole.
std::string ecma262_classes(std::string_view pattern, std::vector<size_t>& origin) {
  std::string out;
  out.reserve(pattern.size() + 16);
  origin.reserve(pattern.size() + 17);
  auto copy = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < pattern.size(); ++k) {
      out += pattern[k];
      origin.push_back(k);
    }
  };
  auto emit = [&](size_t at, const std::string& text) {
    out += text;
    origin.insert(origin.end(), text.size(), at);
  };
  auto bracketed = [](const auto& ranges, bool negated) {
    std::string s = negated ? "[^" : "[";
    append_items(s, ranges, false);
    return s + "]";
  };
  const std::string word = bracketed(kEcmaWord, false);
  bool in_class = false;
  size_t class_body = 0;  // where the class's first character stands: a `]` there is literal
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char e = pattern[i + 1];
      size_t end = i + 2;  // past the escape
      if (e == 'Q') {
        end = pattern.find("\\E", i + 2);
        end = end == std::string_view::npos ? pattern.size() : end + 2;
      } else if (e == 'c') {
        end = i + 3;  // \c and the character it makes a control character of, "\\" included
      } else if (e == 'd' || e == 'D' || e == 'w' || e == 'W' || e == 's' || e == 'S') {
        const bool negated = e == 'D' || e == 'W' || e == 'S';
        const char kind = static_cast<char>(e | 0x20);
        std::string items;
        if (in_class) {
          if (kind == 'd') append_items(items, kEcmaDigit, negated);
          else if (kind == 'w') append_items(items, kEcmaWord, negated);
          else append_items(items, kEcmaSpace, negated);
        } else {
          items = kind == 'd'   ? bracketed(kEcmaDigit, negated)
                  : kind == 'w' ? bracketed(kEcmaWord, negated)
                                : bracketed(kEcmaSpace, negated);
        }
        emit(i, items);
        i = end;
        continue;
      } else if ((e == 'b' || e == 'B') && !in_class && !quantified(pattern, end)) {
        // [\b] is the backspace in both; a boundary with a quantifier is left to PCRE2, which
        // refuses it as ECMA-262 does.
        const std::string before = "(?<=" + word + ")", after = "(?=" + word + ")";
        const std::string not_before = "(?<!" + word + ")", not_after = "(?!" + word + ")";
        emit(i, e == 'b' ? "(?:" + before + not_after + "|" + not_before + after + ")"
                         : "(?:" + before + after + "|" + not_before + not_after + ")");
        i = end;
        continue;
      }
      copy(i, end);
      i = end;
      continue;
    }
    if (in_class) {
      if (c == ']' && i != class_body) {
        in_class = false;
      } else if (c == '[' && i + 1 < pattern.size() &&
                 (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
        const char close[] = {pattern[i + 1], ']', '\0'};
        if (size_t end = pattern.find(close, i + 2); end != std::string_view::npos) {
          copy(i, end + 2);
          i = end + 2;
          continue;
        }
      }
      copy(i, i + 1);
      ++i;
      continue;
    }
    if (c == '[') {
      in_class = true;
      size_t body = i + 1;
      if (body < pattern.size() && pattern[body] == '^') ++body;
      copy(i, body);
      class_body = body;
      i = body;
      continue;
    }
    if (pattern.substr(i, 3) == "(?#") {
      size_t end = pattern.find(')', i + 3);
      end = end == std::string_view::npos ? pattern.size() : end + 1;
      copy(i, end);
      i = end;
      continue;
    }
    copy(i, i + 1);
    ++i;
  }
  origin.push_back(pattern.size());
  return out;
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern, uint32_t flags, Limits limits) {
  uint32_t opts = PCRE2_UTF;
  if (!(flags & kNoUcp)) opts |= PCRE2_UCP;
  if (flags & kCaseless) opts |= PCRE2_CASELESS;
  if (flags & kMultiline) opts |= PCRE2_MULTILINE;
  else opts |= PCRE2_DOLLAR_ENDONLY;
  if (flags & kDotAll) opts |= PCRE2_DOTALL;
  if (flags & kExtended) opts |= PCRE2_EXTENDED;
  std::string translated;
  std::vector<size_t> origin;
  std::string_view source = pattern;
  if ((flags & kEcma262) && pattern.find('\\') != std::string_view::npos) {
    translated = ecma262_classes(pattern, origin);
    source = translated;
  }
  int errcode = 0;
  PCRE2_SIZE erroff = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), opts, &errcode,
                                   &erroff, nullptr);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(errcode, buf, sizeof buf);
    if (!origin.empty()) erroff = origin[std::min<size_t>(erroff, origin.size() - 1)];
    return err("regex parse error at offset " + std::to_string(erroff) + ": " +
               reinterpret_cast<const char*>(buf));
  }
  auto impl = std::make_shared<Impl>();
  impl->code = code;
  if (limits.match != 0 || limits.depth != 0) {
    impl->mctx = pcre2_match_context_create(nullptr);
    if (!impl->mctx) return err("regex: out of memory");
    if (limits.match != 0) pcre2_set_match_limit(impl->mctx, limits.match);
    if (limits.depth != 0) pcre2_set_depth_limit(impl->mctx, limits.depth);
  }
  if (!(flags & kNoJit) && limits.depth == 0) impl->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  Regex r;
  r.impl_ = std::move(impl);
  return r;
}

Regex Regex::must(std::string_view pattern, uint32_t flags) {
  auto r = compile(pattern, flags);
  if (!r) {
    std::fprintf(stderr, "internal regex does not compile: %.*s: %s\n", static_cast<int>(pattern.size()),
                 pattern.data(), r.error().c_str());
    std::abort();
  }
  return std::move(r).value();
}

std::optional<Match> Regex::find(std::string_view subject, size_t start, Utf8 utf8) const {
  if (start > subject.size()) return std::nullopt;
  MatchData md(impl_->code);
  if (!match_at(impl_->code, impl_->mctx, md.md, subject, start, utf8 == Utf8::Valid ? PCRE2_NO_UTF_CHECK : 0))
    return std::nullopt;
  return to_match(md.md, subject, capture_count() + 1);
}

bool Regex::is_match(std::string_view subject, size_t start, Utf8 utf8) const {
  if (start > subject.size()) return false;
  // One match block serves every yes-or-no search of the thread: it needs no room for
  // groups (a match with more groups than it holds still counts as a match), and the
  // interpreter's backtracking frames it keeps are then made once rather than on every
  // search.
  struct Shared {
    pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
    ~Shared() { pcre2_match_data_free(md); }
  };
  thread_local Shared shared;
  if (!shared.md) {
    MatchData md(impl_->code);
    return match_at(impl_->code, impl_->mctx, md.md, subject, start, utf8 == Utf8::Valid ? PCRE2_NO_UTF_CHECK : 0);
  }
  return match_at(impl_->code, impl_->mctx, shared.md, subject, start, utf8 == Utf8::Valid ? PCRE2_NO_UTF_CHECK : 0);
}

Verdict Regex::test(std::string_view subject, size_t start, Utf8 utf8) const {
  if (start > subject.size()) return Verdict::NoMatch;
  MatchData md(impl_->code);
  int rc = search(impl_->code, impl_->mctx, md.md, subject, start, utf8 == Utf8::Valid ? PCRE2_NO_UTF_CHECK : 0);
  if (rc >= 0) return Verdict::Match;
  return rc == PCRE2_ERROR_NOMATCH ? Verdict::NoMatch : Verdict::Limit;
}

std::vector<Match> Regex::find_all(std::string_view subject, Utf8 utf8) const {
  std::vector<Match> out;
  MatchData md(impl_->code);
  const uint32_t groups = capture_count() + 1;
  // The first search validates the whole subject as UTF-8; later searches skip that
  // check, which would otherwise rescan the rest of the subject at every match.
  uint32_t opts = utf8 == Utf8::Valid ? PCRE2_NO_UTF_CHECK : 0;
  size_t pos = 0;
  while (pos <= subject.size()) {
    if (!match_at(impl_->code, impl_->mctx, md.md, subject, pos, opts)) break;
    opts = PCRE2_NO_UTF_CHECK;
    Match m = to_match(md.md, subject, groups);
    size_t s = m.start(), e = m.end();
    out.push_back(std::move(m));
    if (e == s) {
      if (e >= subject.size()) break;
      pos = next_char(subject, e);
    } else {
      pos = e;
    }
  }
  return out;
}

uint32_t Regex::capture_count() const {
  uint32_t c = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &c);
  return c;
}

int Regex::group_index(std::string_view name) const {
  std::string n(name);
  int rc = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  return rc < 0 ? -1 : rc;
}

std::string Regex::expand(const Match& m, std::string_view rep) const {
  std::string out;
  for (size_t i = 0; i < rep.size(); ++i) {
    char c = rep[i];
    if (c != '$' || i + 1 >= rep.size()) {
      out.push_back(c);
      continue;
    }
    char d = rep[i + 1];
    if (d == '$') {
      out.push_back('$');
      ++i;
    } else if (d == '{') {
      size_t close = rep.find('}', i + 2);
      if (close == std::string_view::npos) {
        out.push_back(c);
        continue;
      }
      std::string_view name = rep.substr(i + 2, close - i - 2);
      int g = -1;
      if (!name.empty() && std::all_of(name.begin(), name.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        g = std::atoi(std::string(name).c_str());
      else
        g = group_index(name);
      if (g >= 0) out.append(m.str(static_cast<size_t>(g)));
      i = close;
    } else if (d >= '0' && d <= '9') {
      size_t j = i + 1;
      int g = 0;
      while (j < rep.size() && rep[j] >= '0' && rep[j] <= '9' && j < i + 3) {
        g = g * 10 + (rep[j] - '0');
        ++j;
      }
      out.append(m.str(static_cast<size_t>(g)));
      i = j - 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Regex::replace_impl(std::string_view subject, std::string_view rep, bool all) const {
  std::string out;
  size_t last = 0;
  for (const auto& m : all ? find_all(subject) : [&] {
         std::vector<Match> v;
         if (auto f = find(subject)) v.push_back(*f);
         return v;
       }()) {
    out.append(subject.substr(last, m.start() - last));
    out.append(expand(m, rep));
    last = m.end();
  }
  out.append(subject.substr(last));
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view rep) const {
  return replace_impl(subject, rep, true);
}
std::string Regex::replace_first(std::string_view subject, std::string_view rep) const {
  return replace_impl(subject, rep, false);
}

std::vector<std::string_view> Regex::split(std::string_view subject) const {
  std::vector<std::string_view> out;
  size_t last = 0;
  for (const auto& m : find_all(subject)) {
    out.push_back(subject.substr(last, m.start() - last));
    last = m.end();
  }
  out.push_back(subject.substr(last));
  return out;
}

std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\.+*?()|[]{}^$#&-~").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace vorn::regex
