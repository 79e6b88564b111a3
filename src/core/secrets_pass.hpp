#pragma once
// The recogniser's pass, internal to the masker: one pass over a text that checks each
// candidate where it starts (a token's prefix, a name holding a credential word, a URL, a
// key block or another form keyed by its word) and merges the spans once. The pass is one
// class written in two files by job: secrets_pass.cpp holds the pass itself, the tokens,
// the key blocks, the command lines and the URLs; secrets_pass_assign.cpp the assignments
// (a name and its value, the value's judgement, Authorization values, comparisons).
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/secrets.hpp"
#include "core/secrets_table.hpp"

namespace vorn::secrets_pass {

// Where a run of characters of one class that starts at `p` ends. A later run that starts
// inside the last one ends where it ended, so that runs looked at again and again (a value
// after each of many names in one long word) cost their length once.
struct RunEnd {
  size_t from = secrets_table::npos, to = 0;
  template <class In>
  size_t operator()(std::string_view t, size_t p, In in) {
    if (from != secrets_table::npos && p >= from && p <= to) return to;
    size_t e = p;
    while (e < t.size() && in(t[e])) ++e;
    from = p;
    to = e;
    return e;
  }
};

// A value as the recogniser takes it whole.
struct Value {
  size_t start = secrets_table::npos, end = secrets_table::npos;
  bool quoted = false;  // between quotes of its own, which are part of the span
  explicit operator bool() const { return start != secrets_table::npos; }
  std::string_view in(std::string_view t) const { return t.substr(start, end - start); }
  // The text between its quotes.
  std::string_view inner(std::string_view t) const {
    std::string_view v = in(t);
    if (!quoted) return v;
    size_t q = v.front() == '\\' ? 2 : 1;
    return v.substr(q, v.size() - 2 * q);
  }
};

class Pass {
 public:
  explicit Pass(std::string_view t) : t_(t) {}
  std::vector<secrets::Finding> run();
  size_t key_end(size_t from);

 private:
  std::string_view t_;
  std::vector<secrets::Finding> found_;
  struct Url {
    size_t start, end;
  };
  std::vector<Url> urls_;
  RunEnd plain_, url_body_, url_user_, xml_body_, chain_, key_prose_, backslash_;
  size_t dq_fail_from_ = secrets_table::npos, dq_fail_to_ = 0;  // a "..." opened in here closes on no line
  size_t end_from_ = secrets_table::npos, end_at_ = secrets_table::npos;       // the END marker found from end_from_ on
  size_t begin_fail_from_ = secrets_table::npos, begin_fail_to_ = 0;
  size_t putty_from_ = secrets_table::npos, putty_at_ = secrets_table::npos;
  size_t mysql_until_ = 0, netrc_until_ = 0, token_until_ = 0, url_until_ = 0;
  std::array<RunEnd, secrets_table::kTriggers.size()> token_runs_{};

  void add(size_t start, size_t end, std::string_view kind, std::string_view prefix, size_t value, bool open = false) {
    // A span inside the last one adds nothing ("password=password=...": every later name's
    // value ends where the first one's does).
    if (!found_.empty() && start >= found_.back().start && end <= found_.back().end) return;
    secrets::Finding f;
    f.start = start;
    f.end = end;
    f.kind = kind;
    f.prefix = prefix;
    f.value = value;
    f.open = open;
    found_.push_back(std::move(f));
  }
  char c(size_t i) const { return i < t_.size() ? t_[i] : '\0'; }
  size_t skip_blanks(size_t i) const {
    while (i < t_.size() && secrets_table::is_blank(t_[i])) ++i;
    return i;
  }

  void tokens_at(size_t i, secrets_table::Mask& words);
  bool token(size_t i, size_t k, size_t prefix_len);
  void name(size_t s, size_t e);
  bool key_block(size_t s, size_t e);
  bool putty(size_t s, size_t e);
  bool assignment(size_t s, size_t e);
  bool option(size_t s, size_t e);
  bool netrc(size_t s, size_t e);
  bool mysql(size_t s, size_t e);
  bool user_option(size_t s, size_t e);
  bool xml_tag(size_t s, size_t e);
  bool add_element(size_t s, size_t e);
  bool scheme(size_t s, size_t e);
  bool authorization(size_t s, size_t e, size_t name_start, size_t sep_end);
  void pgpass(size_t line);
  void url_at(size_t i);
  Value value_at(size_t p);
  size_t assign_op(size_t b) const;
  bool compared(size_t s, size_t e, std::string_view n);
  bool judged_secret(size_t name_s, size_t name_e, const Value& v, bool quoted_name, bool colon);
  std::vector<secrets::Finding> merged();
};

// Spans sorted and joined once: of overlapping spans the earlier (then longer) one is
// kept; one that runs on past its end makes it longer, the whole masked.
std::vector<secrets::Finding> joined(std::vector<secrets::Finding> all);
// The bytes the passes of this thread have read.
size_t scanned_bytes();

}  // namespace vorn::secrets_pass
