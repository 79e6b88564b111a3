#include "core/hosts/diff.hpp"

#include <cstdlib>
#include <vector>

#include "core/line_diff.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::hosts_diff {

namespace {

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Whether `value` holds nothing but "${env:NAME}" references, optionally after "Bearer ".
bool only_env_refs(std::string_view v) {
  if (text::starts_with(v, "Bearer ")) v.remove_prefix(7);
  if (v.empty()) return false;
  while (!v.empty()) {
    if (!text::starts_with(v, "${env:")) return false;
    size_t close = v.find('}');
    if (close == std::string_view::npos || close == 6) return false;
    v.remove_prefix(close + 1);
  }
  return true;
}

struct Token {
  size_t begin, end;  // the whole token, quotes included
  bool string;
};

}  // namespace

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view label) {
  auto ops = line_diff::diff_line_lists(text::split_inclusive(old_text), text::split_inclusive(new_text));
  std::string body;
  for (const auto& l : ops) {
    body += l.op == line_diff::Op::kEqual ? ' ' : l.op == line_diff::Op::kDelete ? '-' : '+';
    body.append(l.text);
    if (l.text.empty() || l.text.back() != '\n') body += '\n';
  }
  if (body.empty()) return body;
  if (text::starts_with(body, "---")) return body;
  std::string out = "--- a/" + std::string(label) + "\n+++ b/" + std::string(label) + "\n@@ changes @@\n";
  return out + body;
}

std::optional<std::string> assert_no_plaintext_token(std::string_view diff, const std::string& token_env) {
  if (text::contains(diff, "Bearer sk-") || text::contains(diff, "Bearer eyJ"))
    return std::string("diff contains plaintext bearer token");
  const char* v = std::getenv(token_env.c_str());
  if (v && *v && text::is_valid_utf8(v) && text::contains(diff, v))
    return "diff contains plaintext value from " + token_env;
  return std::nullopt;
}

bool is_secret_value(std::string_view key, std::string_view value) {
  if (value.empty() || only_env_refs(value)) return false;
  // A URL shows masked in its parts (mask_text); only a key named like a credential hides it whole.
  if (secrets::contains_secret(value) && !text::contains(value, "://") && !text::contains(value, "@")) return true;
  std::string k = text::ascii_lower(key);
  if (text::ends_with(k, "env_var")) return false;
  for (const char* word : {"token", "secret", "passw", "apikey", "api_key", "api-key", "authorization", "cookie"})
    if (text::contains(k, word)) return true;
  return text::starts_with(value, "Bearer ") || text::starts_with(value, "Basic ");
}

namespace {

// A key whose value is an address: "url", "serverUrl", "uri", "endpoint", "baseURL".
bool url_key(std::string_view key) {
  std::string k = text::ascii_lower(key);
  return text::ends_with(k, "url") || text::ends_with(k, "uri") || text::ends_with(k, "endpoint");
}

// Masks the string values of one line of JSON or TOML text: a string followed by ":"
// or "=" is a key; a string preceded by one is that key's value; any other string is
// judged by its value alone.
std::string mask_line(std::string_view line) {
  std::vector<Token> toks;
  for (size_t i = 0; i < line.size();) {
    char c = line[i];
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < line.size() && line[j] != c) j += (c == '"' && line[j] == '\\') ? 2 : 1;
      if (j >= line.size()) return std::string(line);  // unterminated: leave the line alone
      toks.push_back({i, j + 1, true});
      i = j + 1;
    } else if (is_bare_key_char(c)) {
      size_t j = i;
      while (j < line.size() && (is_bare_key_char(line[j]) || line[j] == '.')) ++j;
      toks.push_back({i, j, false});
      i = j;
    } else {
      if (c != ' ' && c != '\t') toks.push_back({i, i + 1, false});
      ++i;
    }
  }
  auto is_sep = [&](size_t t) {
    return t < toks.size() && !toks[t].string && toks[t].end - toks[t].begin == 1 &&
           (line[toks[t].begin] == ':' || line[toks[t].begin] == '=');
  };
  auto content = [&](const Token& t) {
    if (!t.string) return line.substr(t.begin, t.end - t.begin);
    return line.substr(t.begin + 1, t.end - t.begin - 2);
  };
  std::string out;
  size_t pos = 0;
  for (size_t t = 0; t < toks.size(); ++t) {
    if (!toks[t].string || is_sep(t + 1)) continue;
    std::string_view key;
    if (t >= 2 && is_sep(t - 1)) key = content(toks[t - 2]);
    std::string_view value = content(toks[t]);
    std::string shown;
    if (is_secret_value(key, value)) shown = secrets::kMask;
    else if (text::contains(value, "://") || text::contains(value, "@") || url_key(key)) shown = secrets::mask_text(value);
    else continue;
    if (shown == value) continue;
    out.append(line.substr(pos, toks[t].begin + 1 - pos));
    out += shown;
    pos = toks[t].end - 1;
  }
  out.append(line.substr(pos));
  return out;
}

// What else on a line the recogniser flags (a key in a comment, a URL outside any string
// such as the `claude mcp add` line), masked as mask_text masks it. `open` is set when the
// line starts a private-key block whose END marker is on a later line: the line's end
// stays.
std::string redact_rest(std::string_view line, bool& open) {
  open = false;
  for (const auto& f : secrets::find_all(line)) open = open || f.open;
  std::string out = secrets::mask_text(line);
  if (open) {
    size_t nl = line.find_last_not_of("\r\n");
    out.append(line.substr(nl == std::string_view::npos ? 0 : nl + 1));
  }
  return out;
}

}  // namespace

std::string mask_secrets(std::string_view diff) {
  std::string out;
  out.reserve(diff.size());
  // Quoted values by their key and value, then whatever else on the line the recogniser
  // flags (a comment that holds a key, say). The lines inside a private-key block (a
  // commented key, a multi-line string) show "***" after their diff mark, through the
  // block's END marker.
  bool in_block = false;
  for (auto l : text::split_inclusive(diff)) {
    if (in_block) {
      std::string_view mark = l.substr(0, 1), rest = l.substr(1);
      size_t end = secrets::private_key_end(rest);
      out.append(mark);
      out += secrets::kMask;
      if (end == std::string_view::npos) {
        size_t nl = rest.find_last_not_of("\r\n");
        out.append(rest.substr(nl == std::string_view::npos ? 0 : nl + 1));
        continue;
      }
      in_block = false;
      bool open = false;
      out += redact_rest(rest.substr(end), open);
      in_block = open;
      continue;
    }
    out += redact_rest(mask_line(l), in_block);
  }
  return out;
}

}  // namespace vorn::hosts_diff
