// The pass's assignments: a name that holds a credential word and the value given to it.
#include <algorithm>

#include "core/secrets_pass.hpp"
#include "core/secrets_words.hpp"
#include "core/text.hpp"

namespace vorn::secrets_pass {

using namespace secrets_table;
using namespace secrets_words;

// A value, taken whole: a quoted one through its closing quote (a "\"" inside does not
// close it); one quoted with "\"" inside a JSON string (a document's text quoting JSON)
// through the next "\"" of that string's own level, its blanks included; any other one to
// white space or a quote.
Value Pass::value_at(size_t p) {
  auto unquoted = [&](size_t from) -> Value {
    size_t q = from;
    for (;;) {
      q = plain_(t_, q, [](char ch) { return !is_space(ch) && ch != '"' && ch != '\'' && ch != '\\'; });
      // An escaped quote is part of the value; an escaped line break or tab ends it, as
      // the character it stands for would.
      if (q + 1 < t_.size() && t_[q] == '\\' && t_[q + 1] != '\n' && t_[q + 1] != 'n' && t_[q + 1] != 't' &&
          t_[q + 1] != 'r') {
        q += 2;
        continue;
      }
      break;
    }
    if (q == from) return {};
    return {from, q, false};
  };
  if (p >= t_.size()) return {};
  const char ch = t_[p];
  if (ch == '"') {
    if (dq_fail_from_ != npos && p > dq_fail_from_ && p < dq_fail_to_) return {};
    size_t q = p + 1;
    while (q < t_.size() && t_[q] != '"' && t_[q] != '\n') q += (t_[q] == '\\' && q + 1 < t_.size() && t_[q + 1] != '\n') ? 2 : 1;
    if (q < t_.size() && t_[q] == '"' && q > p + 1) return {p, q + 1, true};
    if (q >= t_.size() || t_[q] == '\n') {
      dq_fail_from_ = p;
      dq_fail_to_ = q;
    }
    return {};
  }
  if (ch == '\'' || ch == '`') {  // '...', and Go's raw `...`
    size_t q = t_.find_first_of(ch == '`' ? std::string_view("`\n") : std::string_view("'\n"), p + 1);
    if (q != npos && t_[q] == ch && q > p + 1) return {p, q + 1, true};
    return {};
  }
  if (ch == '\\' && c(p + 1) == '"') {
    size_t q = p + 2;
    bool body = false;
    for (;;) {
      if (q >= t_.size() || t_[q] == '"' || t_[q] == '\n') break;
      if (t_[q] != '\\') {
        ++q;
        body = true;
        continue;
      }
      if (c(q + 1) == '"') {
        if (body) return {p, q + 2, true};
        break;
      }
      if (c(q + 1) != '\\') break;
      if ((c(q + 2) == '\\' && (c(q + 3) == '"' || c(q + 3) == '\\'))) q += 4;
      else if (q + 2 < t_.size() && t_[q + 2] != '"' && t_[q + 2] != '\\' && t_[q + 2] != '\n') q += 3;
      else break;
      body = true;
    }
    return unquoted(p);
  }
  return unquoted(p);
}

// The length of an assignment operator other than "=" and "=>" at `b`, or 0.
size_t Pass::assign_op(size_t b) const {
  for (std::string_view op : {":::=", "::=", ":=", "?=", ".=", "||=", "?\?="})
    if (at(t_, b, op) && c(b + op.size()) != '=') return op.size();
  return 0;
}

// Whether the value `v` of the name [ns, ne) is a secret: not one already masked (nothing
// but "*"), not a reference, a literal, a placeholder, a structure (its members are judged
// on their own), a call, the name itself or a member of that name ("self.token = token",
// "token = self.token"). After ":" a type is no value ("password: str"; a default after it
// is judged instead), nor a word of prose followed by more ("Key: the name of the route").
bool Pass::judged_secret(size_t ns, size_t ne, const Value& v, bool quoted_name, bool colon) {
  std::string_view in = v.inner(t_);
  // An escaped quote in an unquoted value closes the string it stands in (a document's
  // text as a diff shows it: "-H \"Authorization: Bearer $KEY\""): what follows is no
  // part of the value judged.
  if (!v.quoted)
    for (size_t k = 1; k < std::min<size_t>(in.size(), 256); ++k)
      if (in[k - 1] == '\\' && (in[k] == '"' || in[k] == '\'')) {
        in = in.substr(0, k - 1);
        break;
      }
  if (in.empty()) return false;
  // A command between backticks ("`cat ~/.pw`") is none; a raw string is a value.
  if (v.quoted && t_[v.start] == '`' && in.find(' ') != npos) return false;
  for (std::string_view scheme : {"Bearer ", "Basic ", "bearer ", "basic "})
    if (text::starts_with(in, scheme)) in.remove_prefix(scheme.size());
  if (in.empty() || in.find_first_not_of('*') == npos || references(in)) return false;
  if (quoted_name && !v.quoted && json_literal(in)) return false;
  std::string_view bare = trim_punct(in);
  if (bare.empty() || literal(bare) || placeholder(bare) || chat_ids(bare)) return false;
  if (!v.quoted && bare.size() < 3) return false;  // "PuttyPassword=0"
  // A value of punctuation alone is none, the signs of Latin-1 ("¿", "¨") counted with it.
  if (punctuation_only(bare)) return false;
  // The head of an assignment quoted, a name and its operator ("token:", "api_token = "),
  // is code that prints or matches one, not a value.
  if (v.quoted && assignment_head(in)) return false;
  // A structure's members are judged on their own; a connection string's "{V}" is a value.
  if (!v.quoted && (in.front() == '{' || in.front() == '[')) {
    std::string_view inner = in.substr(1);
    while (!inner.empty() && (inner.back() == ';' || inner.back() == ',')) inner.remove_suffix(1);
    const bool braced = in.front() == '{' && inner.size() <= 256 && !inner.empty() && inner.back() == '}' &&
                        inner.find_first_of("{:\"', ") == npos;
    if (!braced) return false;
  }
  if (!v.quoted && (call(in) || code(bare) || path_value(bare))) return false;
  std::string_view name = t_.substr(ns, ne - ns);
  // A plain word is a name's value under a map's key and under a credential's name with
  // words after it ("secret_sauce = ketchup").
  if ((identifier_word(bare) || worded(bare)) &&
      (plain_key_name(name) || (!name_any(name) && !name_before_colon(name) && !qualified_head(name).empty())))
    return false;
  if (ieq(bare, name) || (bare.size() > name.size() && iends(bare, name) && bare[bare.size() - name.size() - 1] == '.'))
    return false;
  if (colon && !v.quoted) {
    if (type_name(bare)) {
      size_t p = skip_blanks(v.end);
      if (c(p) != '=' || c(p + 1) == '=') return false;
      size_t q = skip_blanks(p + 1);
      Value d = value_at(q);
      if (!d || !judged_secret(ns, ne, d, quoted_name, false)) return false;
      add(d.start, d.end, "password-assignment", name_word(name), d.start);
      return false;
    }
    const bool letters = std::all_of(bare.begin(), bare.end(), is_alpha);
    size_t p = skip_blanks(v.end);
    if (letters && bare.size() == in.size() && p > v.end && is_alpha(c(p))) return false;
  }
  return true;
}

// An Authorization header (or member) and its value, with its scheme; a Digest one to the
// end of its line.
bool Pass::authorization(size_t s, size_t e, size_t name_start, size_t sep_end) {
  Value v = value_at(sep_end);
  if (!v) return true;
  if (!v.quoted) {
    std::string_view word = v.in(t_);
    // A scheme is a word before the credential: "Bearer", "Token", "Api-Token", "SSWS".
    bool scheme_word = word.size() <= 24 && is_alpha(word.front());
    for (size_t k = 0; scheme_word && k < word.size(); ++k)
      scheme_word = is_alnum(word[k]) || word[k] == '-' || word[k] == '_';
    const size_t after = skip_blanks(v.end);
    if (scheme_word && after > v.end && after < t_.size() && !is_space(t_[after])) {
      std::string_view scheme = ieq(word, "digest") ? "digest" : "any";
      size_t p = after;
      if (scheme == "digest") {
        size_t end = t_.find('\n', p);
        if (end == npos) end = t_.size();
        while (end > p && (t_[end - 1] == '\r' || is_blank(t_[end - 1]))) --end;
        add(name_start, end, "authorization", name_word(t_.substr(s, e - s)), sep_end);
        return true;
      }
      Value cred = value_at(p);
      bool known = false;
      for (std::string_view w : {"bearer", "basic", "token", "negotiate"}) known = known || ieq(word, w);
      // Another word before a value is a scheme only when what follows reads like a key
      // ("Authorization: see section 3" is prose).
      if (cred && (known || random_looking(cred.inner(t_)))) {
        if (!judged_secret(s, e, cred, false, false)) return true;
        add(name_start, cred.end, "authorization", name_word(t_.substr(s, e - s)), sep_end);
        return true;
      }
    }
  }
  // A word of small letters is a setting's value ("authorization: enabled").
  std::string_view word = trim_punct(v.inner(t_));
  if (!word.empty() && word.size() <= 64 && word.find_first_not_of("abcdefghijklmnopqrstuvwxyz_-") == npos) return true;
  if (judged_secret(s, e, v, false, true)) add(name_start, v.end, "authorization", name_word(t_.substr(s, e - s)), sep_end);
  return true;
}

// `name == "V"`, `name !== "V"` and `"V" == name`: the literal is masked.
bool Pass::compared(size_t s, size_t e, std::string_view n) {
  auto op_len = [&](size_t at_) -> size_t {
    if ((c(at_) == '=' || c(at_) == '!') && c(at_ + 1) == '=') return c(at_ + 2) == '=' ? 3 : 2;
    return 0;
  };
  const size_t b = skip_blanks(e);
  if (const size_t op = op_len(b)) {
    Value val = value_at(skip_blanks(b + op));
    if (val && val.quoted && judged_secret(s, e, val, false, false))
      add(val.start, val.end, "password-assignment", name_word(n), val.start);
    return true;
  }
  // Backwards over blanks and the operator to a literal closed just before, on one line.
  size_t k = s;
  while (k > 0 && is_blank(t_[k - 1])) --k;
  size_t op = 0;
  if (k >= 3 && op_len(k - 3) == 3) op = 3;
  else if (k >= 2 && op_len(k - 2) == 2) op = 2;
  if (op == 0) return false;
  k -= op;
  while (k > 0 && is_blank(t_[k - 1])) --k;
  if (k < 3 || (t_[k - 1] != '"' && t_[k - 1] != '\'')) return false;
  const char q = t_[k - 1];
  const size_t from = k >= 258 ? k - 258 : 0;
  size_t open = npos;
  for (size_t j = k - 1; j-- > from;) {
    if (t_[j] == '\n') break;
    if (t_[j] == q) {
      open = j;
      break;
    }
  }
  if (open == npos || open + 2 > k - 1) return false;
  Value val{open, k, true};
  if (judged_secret(s, e, val, false, false)) add(val.start, val.end, "password-assignment", name_word(n), val.start);
  return true;
}

// Assignments: password=..., DB_PASSWD="...", client_secret = '...', "api_key" => "...",
// "password": "...", ENV["DB_PASSWORD"] = "...", define('DB_PASSWORD', '...'), and names
// before ":" where they read as a credential's (see name_before_colon), or any credential
// name where a name starts: first on a line, in a flow mapping, a table cell, after a
// quote, a backtick or another ": ".
bool Pass::assignment(size_t s, size_t e) {
  std::string_view n = t_.substr(s, e - s);
  std::string folded;
  if (n.find('\xC5') != npos || n.find('\xE2') != npos) {
    folded = folded_name(n);
    n = folded;
  }
  // What a finding may name of the name: its credential word as written.
  auto word_of = [&](std::string_view name) { return folded.empty() ? name_word(name) : t_.substr(s, e - s); };
  const bool auth = ieq(n, "authorization") || ieq(n, "proxy-authorization");
  // A container registry's "auth" member: a quoted name only.
  const bool registry_auth = ieq(n, "auth") && s > 0 && (t_[s - 1] == '"' || t_[s - 1] == '\'');
  // A shell expansion's default ("${DB_SECRET:=fallback}") is a reference's.
  if (s >= 2 && t_[s - 1] == '{' && t_[s - 2] == '$') return false;
  // A name numbered after its word: "access_token1", "api_token_123".
  if (!auth && !registry_auth && !name_any(n) && !name_before_colon(n)) {
    size_t cut = n.size();
    while (cut > 0 && is_digit(n[cut - 1])) --cut;
    if (cut < n.size() && cut > 1 && (n[cut - 1] == '_' || n[cut - 1] == '-')) --cut;
    if (cut < n.size() && cut > 0 && name_any(n.substr(0, cut))) {
      n = n.substr(0, cut);
    } else {
      // A credential's name and words that qualify it: "password_super_secure".
      const std::string_view head = qualified_head(n);
      if (head.empty()) return false;
      n = head;
    }
  }
  // A public key or token is none ("public_key", "publicToken", "pubkey"); nor is a
  // form's anti-forgery token.
  for (std::string_view w : {"public_key", "publickey", "public-key", "public_token", "publictoken", "public-token",
                             "pubkey", "csrf_token", "csrftoken", "csrf-token"})
    if (iends(n, w)) return false;
  // A comparison with a literal: `if (api_key == "V")`, `if ("V" == password)`.
  if (compared(s, e, n)) return true;
  // The quote around the name: a quote and the backslashes before it.
  size_t qs = s;
  if (s > 0 && (t_[s - 1] == '"' || t_[s - 1] == '\'')) {
    qs = s - 1;
    while (qs > 0 && t_[qs - 1] == '\\') --qs;
  }
  std::string_view q = t_.substr(qs, s - qs);
  if (!q.empty() && !at(t_, e, q)) {
    q = {};
    qs = s;
  }
  size_t p = e + q.size();
  const size_t start = qs;
  const bool quoted = !q.empty();
  // ENV["NAME"] = and os.environ["NAME"] =.
  if (quoted && qs > 0 && t_[qs - 1] == '[' && c(p) == ']') ++p;
  // define('NAME', 'V').
  if (quoted && c(skip_blanks(p)) == ',') {
    size_t b = qs;
    while (b > 0 && is_blank(t_[b - 1])) --b;
    if (b == 0 || t_[b - 1] != '(') return false;
    --b;
    while (b > 0 && is_blank(t_[b - 1])) --b;
    // The call's name: define(), setProperty(), setenv(), putenv(), put(), set(), add().
    size_t h = b;
    while (h > 0 && (is_alnum(t_[h - 1]) || t_[h - 1] == '_')) --h;
    const std::string head = text::ascii_lower(t_.substr(h, b - h));
    // Another call's second argument (a default: `getenv("API_TOKEN", "V")`) only when it
    // reads like a key.
    const bool setter = head == "define" || text::starts_with(head, "set") || text::starts_with(head, "put") ||
                        head == "add" || head == "addparameter";
    if (head.empty()) return false;
    size_t v = skip_blanks(skip_blanks(p) + 1);
    Value val = value_at(v);
    if (val && val.quoted && (setter || random_looking(val.inner(t_))) && judged_secret(s, e, val, true, false))
      add(start, val.end, "password-assignment", word_of(n), v);
    return true;
  }
  // The separator.
  size_t b = skip_blanks(p);
  // A declaration's type between the name and its "=" ("var apiToken string = ...",
  // "let token: String = ..." is a colon's): its value must be quoted.
  bool typed = false;
  if (b > p && is_alpha(c(b)) && !quoted) {
    size_t w = b;
    while (w < t_.size() && (is_alnum(t_[w]) || t_[w] == '_' || t_[w] == '.' || t_[w] == '*' || t_[w] == '[' || t_[w] == ']'))
      ++w;
    size_t after = skip_blanks(w);
    if (w > b && after > w && (c(after) == '=' || at(t_, after, ":=")) && c(after + 1) != '=') {
      b = after;
      typed = true;
    }
  }
  bool colon = false, arrow = false;
  size_t v = npos;
  if (const size_t op = assign_op(b); op != 0) {
    // Make's and Go's ":=", "::=", ":::=", "?=", PHP's ".=", "||=" and the null-coalescing one.
    v = skip_blanks(b + op);
  } else if (at(t_, b, "=>")) {
    arrow = true;
    v = skip_blanks(b + 2);
  } else if (c(b) == '=' && c(b + 1) != '=') {
    if (b == p) {
      v = b + 1;  // "password=" before white space is a name with an empty value, unless a
      // key-like value follows on the line ("_authToken= V")
      if (is_space(c(v))) {
        if (c(v) == '\n' || c(v) == '\r') return false;
        size_t q = skip_blanks(v);
        Value next = value_at(q);
        if (!next || !random_looking(next.inner(t_))) return false;
        v = q;
      }
    } else {
      v = skip_blanks(b + 1);
    }
  } else if (c(b) == ':' && c(b + 1) != ':') {
    colon = true;
    v = skip_blanks(b + 1);
  } else if (b > p && !quoted && (c(b) == '"' || c(b) == '\'') && name_any(n)) {
    // A configuration's directive, the name and its quoted value closed by ";"
    // ('secret "V";', 'password "V";').
    Value val = value_at(b);
    if (!val || !val.quoted || c(val.end) != ';') return false;
    if (judged_secret(s, e, val, false, false)) add(val.start, val.end, "password-assignment", word_of(n), val.start);
    return true;
  } else {
    return false;
  }
  if (auth && (colon || c(b) == '=')) return authorization(s, e, start, v);
  // Objective-C's @"..." and C#'s @"...".
  if (c(v) == '@' && (c(v + 1) == '"' || c(v + 1) == '\'' || (c(v + 1) == '\\' && c(v + 2) == '"'))) ++v;
  if (colon && !quoted) {
    bool starts = false;
    if (name_any(n)) {
      // Where a name starts: after blanks, a list's "- ", and then the line's start, a
      // quote, an escaped line break, another ": ", "{", ",", "|", "`" or "> ".
      size_t k = s;
      while (k > 0 && is_blank(t_[k - 1])) --k;
      if (k >= 1 && k < s && t_[k - 1] == '-') {
        --k;
        while (k > 0 && is_blank(t_[k - 1])) --k;
      }
      const char before = k == 0 ? '\n' : t_[k - 1];
      starts = k == 0 || before == '\n' || before == '"' || before == '{' || before == ',' || before == '|' ||
               before == '`' || (before == 'n' && k >= 2 && t_[k - 2] == '\\') ||
               (k < s && (before == ':' || before == '>'));
    }
    if (!starts) {
      if (!name_before_colon(n)) return false;
      if (s > 0 && (t_[s - 1] == '/' || t_[s - 1] == '\\' || t_[s - 1] == '.')) return false;
    }
  } else if (!(name_any(n) || (quoted && (registry_auth || name_before_colon(n))))) {
    return false;
  }
  Value val = value_at(v);
  if (!val) return false;
  if (typed && !val.quoted) return false;
  // A hash's "=>" is code's (Perl, PHP, Ruby), whose strings are quoted: a value without
  // quotes is an expression, unless it reads like a key.
  if (arrow && !val.quoted && !random_looking(trim_punct(val.in(t_)))) return false;
  // The quote that closes the string the name stands in ("summary":"password=", "next")
  // is no value's opening one: the value is empty.
  if (!quoted && val.quoted && s > 0 && t_[s - 1] == t_[val.start]) return false;
  // So does a string escaped inside another (a document's text in a diff): its "\"".
  if (!quoted && val.quoted && s > 1 && t_[val.start] == '\\' && t_[s - 2] == '\\' && t_[s - 1] == t_[val.start + 1])
    return false;
  if (!judged_secret(s, e, val, quoted, colon)) return true;
  add(start, val.end, "password-assignment", word_of(n), val.start);
  return true;
}

}  // namespace vorn::secrets_pass
