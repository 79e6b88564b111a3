#include "core/secrets_pass.hpp"

#include <algorithm>

#include "core/secrets_url.hpp"
#include "core/secrets_words.hpp"
#include "core/text.hpp"

namespace vorn::secrets_pass {

using namespace secrets_table;
using namespace secrets_words;
using secrets::Finding;
using secrets::kMask;
using secrets_url::credential_name;
using secrets_url::mask_url_into;

namespace {

// The bytes the passes of this thread have read.
thread_local size_t g_scanned = 0;

}  // namespace

std::vector<Finding> joined(std::vector<Finding> all) {
  std::stable_sort(all.begin(), all.end(), [](const Finding& a, const Finding& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<Finding> out;
  for (auto& f : all) {
    if (out.empty() || f.start >= out.back().end) {
      out.push_back(std::move(f));
      continue;
    }
    Finding& last = out.back();
    if (f.end <= last.end) continue;
    last.end = f.end;
    last.open = f.open;
    if (last.kind == "url") {
      last.kind = f.kind;
      last.shown = f.shown;
    }
    if (last.kind == "url") last.shown = std::string(kMask);
  }
  return out;
}

size_t scanned_bytes() { return g_scanned; }

// The trigger entries that start at `i`: tokens are checked on the spot, words are noted
// for the name they stand in.
void Pass::tokens_at(size_t i, Mask& words) {
  Mask m = kByFirst[static_cast<unsigned char>(t_[i])];
  std::string_view owned;  // the prefix of a family's own entry that failed its shape here
  while (m) {
    const size_t k = lowest(m);
    m &= m - 1;
    const Trigger& e = kTriggers[k];
    if (!e.fold && e.prefix.size() > 1 && c(i + 1) != e.prefix[1]) continue;
    const size_t len = e.fold ? folded_at(t_, i, e.prefix) : (at(t_, i, e.prefix) ? e.prefix.size() : npos);
    if (len == npos) continue;
    if (e.kind.empty()) {
      words |= kOne << k;
      continue;
    }
    if (!owned.empty() && istarts(owned, e.prefix)) continue;
    if (i >= token_until_ && token(i, k, len)) {
      // An entry later in the table with the same prefix is not tried once one matched.
      m = 0;
    } else if (e.owns) {
      owned = e.prefix;
    }
  }
}

bool Pass::token(size_t i, size_t k, size_t prefix_len) {
  const Trigger& e = kTriggers[k];
  size_t start = i;
  switch (e.left) {
    case Left::Any: break;
    case Left::NotAlnum:
      if (i > 0 && is_alnum(t_[i - 1])) return false;
      break;
    case Left::BotId: {
      size_t d = i;
      while (d > 0 && is_digit(t_[d - 1]) && i - d <= 16) --d;
      if (i - d < 5 || i - d > 16 || (d > 0 && is_alnum(t_[d - 1]))) return false;
      start = d;
      break;
    }
    case Left::AzureHead:
      if (i < 4 || !is_digit(t_[i - 1]) || !in_cs(e.cs, t_[i - 2]) || !in_cs(e.cs, t_[i - 3]) ||
          !in_cs(e.cs, t_[i - 4]) || (i > 4 && in_cs(e.cs, t_[i - 5])))
        return false;
      start = i - 4;
      break;
  }
  const size_t body = i + prefix_len;
  bool unsigned_payload = false;
  size_t end = token_runs_[k](t_, body, [&](char ch) { return in_cs(e.cs, ch); });
  if (e.cs == Cs::Azure && end > body && t_[end - 1] == '.') --end;  // a sentence's full stop
  size_t len = end - body;
  if (len < e.min) return false;
  if (e.max && len > e.max) {
    if (e.right == Right::NotCs) return false;
    end = body + e.max;
    len = e.max;
  }
  if (!e.tail.empty() && !at(t_, end - e.tail.size(), e.tail)) return false;
  if (!e.holds.empty() && t_.substr(body, end - body).find(e.holds) == npos) return false;
  switch (e.right) {
    case Right::Any:
    case Right::NotCs: break;
    case Right::NotWord:
      if (end < t_.size() && (is_alnum(t_[end]) || t_[end] == '_')) return false;
      break;
    case Right::NotAlnum:
      if (end < t_.size() && is_alnum(t_[end])) return false;
      break;
  }
  if (e.shape == Shape::Jwt) {
    const size_t header_end = end;
    // Two more parts of four or more, each after a "."; an unsigned token's payload, also
    // a JSON object ("eyJ"), may end it, with its "." or without.
    for (int part = 0; part < 2; ++part) {
      if (c(end) != '.') {
        if (part == 1 && unsigned_payload) break;
        return false;
      }
      size_t p = end + 1, q = p;
      while (q < t_.size() && name_char(t_[q])) ++q;
      if (q - p < 4) {
        if (part == 1 && unsigned_payload) {
          end = p;
          break;
        }
        return false;
      }
      if (part == 0) unsigned_payload = at(t_, p, "eyJ") && q - p >= 16;
      end = q;
    }
    // The header is a JSON object: a text that opens with "eyJ" but does not decode to the
    // braces of one ('{"alg":"HS256"' cut short) is no token. What stands between them is
    // not judged (a header garbled inside is masked all the same), and a header too long
    // to read is taken for one.
    if (header_end - i <= 1024) {
      std::string header;
      if (!text::base64_decode(t_.substr(i, header_end - i), header)) return false;
      const std::string_view h = text::trim_ascii(header);
      if (h.size() < 2 || h.front() != '{' || h.back() != '}') return false;
    }
  } else if (e.shape == Shape::ChatBot) {
    for (size_t want : {size_t(6), size_t(27)}) {
      if (c(end) != '.') return false;
      size_t p = end + 1, q = p;
      while (q < t_.size() && name_char(t_[q])) ++q;
      if (want == 6 ? q - p != 6 : q - p < want) return false;
      end = q;
    }
  } else if (e.shape == Shape::ChatTeam || e.shape == Shape::ChatNumbered) {
    // A chat-service token opens with a number: a bot's or a user's with its workspace's,
    // eight digits or more; a word after the prefix ("xoxb-my-bot") is none.
    size_t d = body;
    while (d < end && is_digit(t_[d])) ++d;
    if (d - body < (e.shape == Shape::ChatTeam ? 8u : 1u)) return false;
    if (chat_ids(t_.substr(i, end - i))) return false;
  } else if (e.shape == Shape::SendGrid) {
    if (c(end) != '.') return false;
    size_t p = end + 1, q = p;
    while (q < t_.size() && name_char(t_[q])) ++q;
    if (q - p != 43) return false;
    end = q;
  }
  // The stand-ins of the docs ("ghp_xxxx...", "...TokenHere").
  if (stand_in_token(t_.substr(body, end - body))) return false;
  const size_t shown = e.fold ? folded_at(t_, i, e.shown) : e.shown.size();
  add(start, end, e.kind, t_.substr(i, shown == npos ? e.shown.size() : shown), start);
  token_until_ = end;
  return true;
}

// The name [s, e) (a run of name characters) holds a trigger word: the forms a name
// starts, each judged whole.
void Pass::name(size_t s, size_t e) {
  if (key_block(s, e) || putty(s, e) || scheme(s, e) || netrc(s, e) || mysql(s, e) || user_option(s, e) ||
      xml_tag(s, e) || add_element(s, e) || option(s, e))
    return;
  assignment(s, e);
}

// The words of a private-key marker after "BEGIN " or "END ": upper-case words (any case
// counts) one blank apart, "PRIVATE KEY" last; the end of "KEY", or npos.
size_t marker_words(std::string_view t, size_t p) {
  while (p < t.size() && is_alnum(t[p])) {
    size_t w = p;
    while (p < t.size() && is_alnum(t[p])) ++p;
    if (ieq(t.substr(w, p - w), "private") && iat(t, p, " key") && !is_alnum(p + 4 < t.size() ? t[p + 4] : ' '))
      return p + 4;
    if (p >= t.size() || t[p] != ' ') return npos;
    ++p;
  }
  return npos;
}

size_t Pass::key_end(size_t from) {
  if (end_from_ != npos && from >= end_from_ && (end_at_ == npos || from <= end_at_)) return end_at_;
  size_t found = npos, i = from;
  while (found == npos) {
    size_t hit = npos;
    for (size_t j = i; j + 4 <= t_.size(); ++j)
      if (lower(t_[j]) == 'e' && iat(t_, j, "end ")) {
        hit = j;
        break;
      }
    if (hit == npos) break;
    size_t w = marker_words(t_, hit + 4);
    if (w != npos) {
      found = at(t_, w, "-----") ? w + 5 : w;
      break;
    }
    i = hit + 1;
  }
  end_from_ = from;
  end_at_ = found;
  return found;
}

// PEM private-key blocks of every algorithm, with or without the dashes around the marker,
// through the END marker. A dashed marker without its END marker runs to the end of the
// text; a bare "BEGIN ... PRIVATE KEY" is a block only when a body or an END marker follows
// (prose that names the marker is none).
bool Pass::key_block(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  size_t dashes = 0;
  while (dashes < run.size() && run[dashes] == '-') ++dashes;
  if (!ieq(run.substr(dashes), "begin") || c(e) != ' ') return false;
  const size_t begin = dashes >= 5 ? e - 5 - 5 : e - 5;
  const bool dashed = dashes >= 5;
  size_t words;
  if (begin_fail_from_ != npos && e + 1 > begin_fail_from_ && e + 1 < begin_fail_to_) {
    words = npos;
  } else {
    words = marker_words(t_, e + 1);
    if (words == npos) {
      begin_fail_from_ = e + 1;
      begin_fail_to_ = chain_(t_, e + 1, [](char ch) { return is_alnum(ch) || ch == ' '; });
    }
  }
  if (words == npos) return false;
  size_t mark_end = words;
  const bool dashes_after = at(t_, mark_end, "-----");
  if (dashes_after) mark_end += 5;
  size_t end = key_end(mark_end);
  if (end == npos) {
    bool body = false;
    if (!dashed && !dashes_after) {
      size_t p = mark_end;
      if (at(t_, p, "\r\n")) p += 2;
      else if (at(t_, p, "\n")) p += 1;
      else if (at(t_, p, "\\n")) p += 2;
      else p = npos;
      if (p != npos) {
        size_t q = p;
        while (q < t_.size() && in_cs(Cs::Base64, t_[q])) ++q;
        body = q - p >= 16;
      }
    }
    if (!dashed && !dashes_after && !body) return false;
    add(begin, t_.size(), "private-key", t_.substr(begin + (dashed ? 5 : 0), 5), begin, true);
    return true;
  }
  // A block holds a key when a capital, a digit, "+" or "/" stands between its markers,
  // as in any base64 body: one with nothing but blanks, dashes, punctuation and small
  // letters between them ("anything", "..."), holds none.
  const size_t body = key_prose_(t_, mark_end, [](char ch) { return !((ch >= 'A' && ch <= 'Z') || is_digit(ch) || ch == '+' || ch == '/'); });
  if (body >= end || (t_[body] == 'E' && at(t_, body, "END ") && marker_words(t_, body + 4) != npos)) return false;
  add(begin, end, "private-key", t_.substr(begin + (dashed ? 5 : 0), 5), begin);
  return true;
}

// PuTTY private-key files, through their MAC line.
bool Pass::putty(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  constexpr std::string_view head = "PuTTY-User-Key-File-";
  if (!text::starts_with(run, head) || run.size() == head.size() || c(e) != ':') return false;
  for (char ch : run.substr(head.size()))
    if (!is_digit(ch)) return false;
  size_t from = e + 1, end = npos;
  if (putty_from_ != npos && from >= putty_from_ && (putty_at_ == npos || from <= putty_at_)) {
    end = putty_at_;
  } else {
    for (size_t j = t_.find("Private-MAC:", from); j != npos; j = t_.find("Private-MAC:", j + 1)) {
      size_t p = skip_blanks(j + 12), q = p;
      while (q < t_.size() && is_hex(t_[q])) ++q;
      if (q > p) {
        end = q;
        break;
      }
    }
    putty_from_ = from;
    putty_at_ = end;
  }
  add(s, end == npos ? t_.size() : end, "private-key", t_.substr(s, 5), s, end == npos);
  return true;
}

// "Bearer ..." and "Basic ..." credentials: eight characters or more, with a digit, a
// capital after a small letter, "+" or "/" in them, so that prose ("Bearer tokens", "Basic
// authentication") is not one.
bool Pass::scheme(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  if (!ieq(run, "bearer") && !ieq(run, "basic")) return false;
  size_t p = skip_blanks(e);
  if (p == e) return false;
  constexpr auto cred = [](char ch) { return is_alnum(ch) || ch == '.' || ch == '_' || ch == '~' || ch == '+' || ch == '/' || ch == '-'; };
  size_t q = p;
  bool mixed = false;
  while (q < t_.size() && cred(t_[q])) {
    const char ch = t_[q];
    mixed = mixed || is_digit(ch) || ch == '+' || ch == '/' || (q > p && t_[q - 1] >= 'a' && t_[q - 1] <= 'z' && ch >= 'A' && ch <= 'Z');
    ++q;
  }
  if (q - p < 8 || !mixed) return false;
  while (c(q) == '=') ++q;
  add(s, q, "authorization", run, p);
  return true;
}

// A netrc entry's password: "machine h login u password p", on one line or several.
bool Pass::netrc(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  if (!ieq(run, "machine") && !ieq(run, "login")) return false;
  if (s < netrc_until_) return true;
  auto field = [&](size_t p) {  // `[ \t]+\S+\s+` from p: where the next word starts, or npos
    size_t q = skip_blanks(p);
    if (q == p) return npos;
    size_t r = q;
    while (r < t_.size() && !is_space(t_[r])) ++r;
    if (r == q) return npos;
    size_t w = r;
    while (w < t_.size() && is_space(t_[w])) ++w;
    return w == r ? npos : w;
  };
  size_t p = field(e);
  while (p != npos) {
    size_t w = p;
    while (w < t_.size() && is_alnum(t_[w])) ++w;
    std::string_view kw = t_.substr(p, w - p);
    netrc_until_ = w;
    if (ieq(kw, "password") && (p == 0 || !name_char(t_[p - 1]))) {
      size_t v = skip_blanks(w);
      if (v == w) return true;
      Value val = value_at(v);
      if (val && judged_secret(p, w, val, false, false)) add(p, val.end, "password-assignment", t_.substr(p, 8), v);
      return true;
    }
    if (!ieq(kw, "login") && !ieq(kw, "account") && !ieq(kw, "port")) return true;
    p = field(w);
  }
  return true;
}

// "mysql ... -pV": the password glued to "-p" on the client's command line.
bool Pass::mysql(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  if (!ieq(run, "mysql") && !ieq(run, "mysqldump") && !ieq(run, "mysqladmin") && !ieq(run, "mariadb")) return false;
  size_t p = std::max(e, mysql_until_);
  for (; p + 2 < t_.size() && t_[p] != '\n'; ++p) {
    if (!(is_blank(t_[p]) && t_[p + 1] == '-' && t_[p + 2] == 'p')) continue;
    size_t v = p + 3;
    if (v >= t_.size() || is_space(t_[v])) continue;
    Value val = value_at(v);
    if (val && judged_secret(p + 1, p + 3, val, false, false)) add(v, val.end, "password-assignment", "p", v);
  }
  mysql_until_ = p;
  return true;
}

// "curl -u user:V" and "--user user:V": all after the ":" to the next blank ("@"
// included: no URL is read in it), or a quoted password ("--user kevin:'V'"); with no
// user (":V"), the same; with no password ("KEY:"), the user when it reads like a key.
bool Pass::user_option(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  if (run != "-u" && run != "--user") return false;
  if (s > 0 && !is_space(t_[s - 1])) return true;
  size_t p = skip_blanks(e);
  if (p == e) return true;
  Value v = value_at(p);
  if (!v) return true;
  std::string_view in = v.inner(t_);
  size_t colon = in.find(':');
  if (colon == npos) return true;
  const size_t in_at = size_t(in.data() - t_.data());
  size_t to = in_at + in.size();
  // "-u KEY:": a service's key given as the user, no password after it.
  if (colon + 1 == in.size() && (v.quoted || (c(to) != '"' && c(to) != '\''))) {
    const std::string_view user = in.substr(0, colon);
    if (random_looking(user) && !placeholder(user) && !references(user))
      add(in_at, in_at + colon, "password-assignment", "user", in_at);
    return true;
  }
  const size_t from = in_at + colon + 1;
  if (!v.quoted && (c(from) == '"' || c(from) == '\'')) {
    Value pw = value_at(from);
    if (!pw) return true;
    to = pw.end;
  }
  if (from >= to) return true;
  std::string_view pw = t_.substr(from, to - from);
  if (pw.find_first_not_of("*\"'") == npos || references(pw)) return true;
  // The docs' stand-ins: "<user:password>", "user:[PASSWORD]", "{{ .password }}", "xxx:yyy",
  // "username:token", "test:test".
  std::string_view bare = pw;
  if (bare.size() >= 2 && (bare.front() == '"' || bare.front() == '\'')) bare = bare.substr(1, bare.size() - 2);
  const std::string_view user = in.substr(0, colon);
  if (bare.empty() || in.front() == '<' || bare.front() == '[' || bare.front() == '{' || placeholder(bare) ||
      literal(bare) || ieq(bare, user) || bare.find_first_not_of(bare.front()) == npos)
    return true;
  for (std::string_view w : {"password", "passwd", "pass", "pwd", "token", "secret", "apikey", "api_key"})
    if (ieq(bare, w)) return true;
  add(from, to, "password-assignment", "user", from);
  url_until_ = std::max(url_until_, to);
  return true;
}


// <password>...</password> and the like.
bool Pass::xml_tag(size_t s, size_t e) {
  if (s == 0 || t_[s - 1] != '<' || c(e) != '>' || !xml_name(t_.substr(s, e - s))) return false;
  // The value may stand on a line of its own between the tags.
  size_t v = e + 1;
  while (v < t_.size() && is_space(t_[v])) ++v;
  if (v >= t_.size() || t_[v] == '<') return false;
  size_t ve = xml_body_(t_, v, [](char ch) { return ch != '<'; });
  if (!at(t_, ve, "</")) return false;
  size_t close = t_.find('>', ve + 2);
  if (close == npos) return false;
  size_t vend = ve;
  while (vend > v && is_space(t_[vend - 1])) --vend;
  Value val{v, vend, false};
  if (judged_secret(s, e, val, false, false)) add(s - 1, close + 1, "password-assignment", t_.substr(s, e - s), v);
  return true;
}

// <add key="ApiKey" value="V"/>: the value of a setting whose key names a credential.
bool Pass::add_element(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  if ((!ieq(run, "key") && !ieq(run, "name")) || c(e) != '=') return false;
  if (c(e + 1) != '"' && c(e + 1) != '\'' && !(c(e + 1) == '\\' && c(e + 2) == '"')) return false;
  Value k = value_at(e + 1);
  if (!k || !k.quoted) return false;
  size_t p = skip_blanks(k.end);
  if (p == k.end || !iat(t_, p, "value=")) return false;
  Value v = value_at(p + 6);
  if (!v || !v.quoted) return true;
  if (credential_name(k.inner(t_)) && judged_secret(s, e, v, true, false))
    add(v.start, v.end, "password-assignment", k.inner(t_), v.start);
  return true;
}

// A command line's "--password V".
bool Pass::option(size_t s, size_t e) {
  std::string_view run = t_.substr(s, e - s);
  if (!text::starts_with(run, "--") || run.size() < 5) return false;
  std::string_view n = run.substr(2);
  bool named = false;
  for (std::string_view w : {"password", "passwd", "passphrase", "pwd", "secret", "token"})
    named = named || ieq(n, w) || (iends(n, w) && n[n.size() - w.size() - 1] == '-');
  if (!named) return false;
  size_t p = skip_blanks(e);
  if (p == e || p >= t_.size() || t_[p] == '-') return false;  // "--password=V" is an assignment
  Value v = value_at(p);
  if (v && judged_secret(s, e, v, false, false)) add(s, v.end, "password-assignment", name_word(run), p);
  return true;
}

// A .pgpass entry: "host:port:database:user:password", the port a number or "*", the
// password to white space or a quote.
void Pass::pgpass(size_t from) {
  size_t p = from;
  size_t colons[4];
  for (int f = 0; f < 4; ++f) {
    size_t q = p;
    while (q < t_.size() && t_[q] != ':' && !is_space(t_[q]) && t_[q] != '"' && t_[q] != '\'' && t_[q] != '`') ++q;
    if (q == p || c(q) != ':') return;
    colons[f] = q;
    p = q + 1;
  }
  std::string_view port = t_.substr(colons[0] + 1, colons[1] - colons[0] - 1);
  if (port != "*" && port.find_first_not_of("0123456789") != npos) return;
  // The host is "*", a host's name or address, or a socket's directory.
  std::string_view host = t_.substr(from, colons[0] - from);
  if (host != "*" && (!(is_alnum(host[0]) || host[0] == '/') ||
                      !std::all_of(host.begin(), host.end(), [](char ch) { return name_char(ch) || ch == '.' || ch == '/'; })))
    return;
  size_t end = p;
  while (end < t_.size() && !is_space(t_[end]) && t_[end] != '"' && t_[end] != '\'' && t_[end] != '`') ++end;
  std::string_view pw = t_.substr(p, end - p);
  if (pw.empty() || pw.find_first_not_of('*') == npos || references(pw)) return;
  add(p, end, "password-assignment", "pgpass", p);
}

// The URLs of a text: "scheme://..." and the scheme-less "user:password@host...", each
// without the punctuation that closes a sentence or a bracket around it.
// The classes of a byte for the URL scan, looked up once per byte.
enum : uint8_t { kScheme = 1, kUrl = 2, kBoundary = 4, kUser = 8 };
constexpr std::array<uint8_t, 256> kUrlClass = [] {
  std::array<uint8_t, 256> a{};
  for (int b = 0; b < 256; ++b) {
    const char x = char(b);
    uint8_t k = 0;
    if (is_alnum(x) || x == '+' || x == '.' || x == '-') k |= kScheme;
    if (!is_space(x) && x != '"' && x != '\'' && x != '<' && x != '>' && x != '`') k |= kUrl;
    if (is_space(x) || std::string_view("\"'(<=[{`").find(x) != npos) k |= kBoundary;
    if (is_alnum(x) || std::string_view("._%+-").find(x) != npos) k |= kUser;
    a[size_t(b)] = k;
  }
  return a;
}();
constexpr bool url_class(char x, uint8_t k) { return (kUrlClass[static_cast<unsigned char>(x)] & k) != 0; }

void Pass::url_at(size_t i) {
  const char ch = t_[i];
  const char prev = i == 0 ? '\n' : t_[i - 1];
  constexpr auto url_char = [](char x) { return url_class(x, kUrl); };
  size_t end = npos;
  if (is_alpha(ch) && (i == 0 || !url_class(prev, kScheme))) {
    size_t j = i;
    while (j < t_.size() && url_class(t_[j], kScheme)) ++j;
    if (at(t_, j, "://")) end = url_body_(t_, j + 3, url_char);
    if (end == j + 3) end = npos;
  }
  // A webhook's address written without its scheme.
  if (end == npos && (i == 0 || url_class(prev, kBoundary)) &&
      (at(t_, i, "hooks.slack.com/") || at(t_, i, "discord.com/api/webhooks/") ||
       at(t_, i, "discordapp.com/api/webhooks/")))
    end = url_body_(t_, i, url_char);
  if (end == npos && (i == 0 || url_class(prev, kBoundary))) {
    size_t j = i;
    while (j < t_.size() && url_class(t_[j], kUser)) ++j;
    if (j > i && c(j) == ':') {
      size_t k = url_user_(t_, j + 1, [&](char x) { return url_char(x) && x != '@'; });
      // An escaped line break or tab between them parts them, as the character it stands
      // for would (a document's text in a diff).
      if (k > j + 1 && c(k) == '@' && (is_alnum(c(k + 1)) || c(k + 1) == '[')) {
        size_t b = j + 1;
        while ((b = backslash_(t_, b, [](char x) { return x != '\\'; })) < k &&
               std::string_view("ntr").find(c(b + 1)) == npos)
          ++b;
        if (b >= k) end = url_body_(t_, k + 1, url_char);
      }
    }
  }
  if (end == npos) return;
  // An escaped line break or tab ends it, as the character it stands for would (a
  // document's text in a diff): the text after it is no part of the URL.
  const std::string_view upto = t_.substr(0, end);
  for (size_t b = upto.find('\\', i); b != npos && b + 1 < end; b = upto.find('\\', b + 2))
    if (t_[b + 1] == 'n' || t_[b + 1] == 'r' || t_[b + 1] == 't') {
      end = b;
      break;
    }
  if (end <= i) return;
  url_until_ = end;
  // An escaped quote closes the string the URL stands in (a document's text in a diff).
  if (end > i && t_[end - 1] == '\\' && (c(end) == '"' || c(end) == '\'')) --end;
  while (end > i && std::string_view(".,;:)]}!?").find(t_[end - 1]) != npos) --end;
  if (istarts(t_.substr(i, end - i), "mailto:")) return;
  urls_.push_back({i, end});
}

std::vector<Finding> Pass::run() {
  g_scanned += t_.size();
  size_t run_start = npos;
  Mask words = 0;
  for (size_t i = 0; i <= t_.size(); ++i) {
    const char ch = i < t_.size() ? t_[i] : '\0';
    const size_t folding = i < t_.size() ? folding_letter(t_, i) : 0;
    if (i < t_.size() && (name_char(ch) || folding)) {
      if (run_start == npos) run_start = i;
    } else if (run_start != npos) {
      if (words) name(run_start, i);
      run_start = npos;
      words = 0;
    }
    if (i == t_.size()) break;
    if (i >= url_until_) url_at(i);
    if (i == 0 || is_space(t_[i - 1]) || t_[i - 1] == '"' || t_[i - 1] == '\'' || t_[i - 1] == '`') pgpass(i);
    tokens_at(i, words);
    if (folding) i += folding - 1;
  }
  return merged();
}

// The spans merged once. A URL is judged by the URL masker: a span of the rules that lies
// within it is dropped, and a URL whose masked form differs shows as that form. A span of
// the rules that starts inside a URL and runs on past its end (a private-key block quoted
// as a parameter's value, its marker's words cut at the first blank) ends the URL where it
// starts, so that it is masked whole. Of overlapping spans the earlier (then longer) one
// is kept; one that runs on past its end makes it longer, the whole masked.
std::vector<Finding> Pass::merged() {
  std::vector<Finding> rules = std::move(found_);
  std::stable_sort(rules.begin(), rules.end(), [](const Finding& a, const Finding& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<Finding> all;
  all.reserve(rules.size() + urls_.size());
  size_t r = 0;
  for (const Url& u : urls_) {
    for (; r < rules.size() && rules[r].start < u.start; ++r) all.push_back(std::move(rules[r]));
    size_t to = u.end;
    for (size_t k = r; k < rules.size() && rules[k].start < to; ++k)
      if (rules[k].start > u.start && rules[k].end > to) to = rules[k].start;
    while (r < rules.size() && rules[r].start < to) ++r;
    std::string_view url = t_.substr(u.start, to - u.start);
    std::string shown = mask_url_into(url, nullptr);
    if (shown == url) continue;
    Finding f;
    f.start = f.value = u.start;
    f.end = to;
    f.kind = "url";
    f.prefix = url.substr(0, url.find(':'));
    f.shown = std::move(shown);
    all.push_back(std::move(f));
  }
  for (; r < rules.size(); ++r) all.push_back(std::move(rules[r]));
  return joined(std::move(all));
}

}  // namespace vorn::secrets_pass
