#include "core/hosts/codex_toml.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

#include <toml++/toml.h>

#include "core/json_scan.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace vorn::hosts_codex_toml {

std::optional<TomlHeader> parse_toml_header(std::string_view line) {
  std::string_view t = text::trim_ascii(line);
  if (t.empty() || t[0] != '[') return std::nullopt;
  TomlHeader h;
  size_t i = 1;
  if (t.size() > 1 && t[1] == '[') h.array = true, i = 2;
  std::string cur;
  bool have = false;
  for (;;) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (i >= t.size()) return std::nullopt;
    char c = t[i];
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      cur.clear();
      while (j < t.size() && t[j] != c) {
        if (c == '"' && t[j] == '\\' && j + 1 < t.size()) ++j;
        cur += t[j++];
      }
      if (j >= t.size()) return std::nullopt;
      i = j + 1;
    } else {
      size_t j = i;
      while (j < t.size() && t[j] != '.' && t[j] != ']' && t[j] != ' ' && t[j] != '\t') ++j;
      cur = std::string(t.substr(i, j - i));
      if (cur.empty()) return std::nullopt;
      i = j;
    }
    have = true;
    h.keys.push_back(cur);
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (i < t.size() && t[i] == '.') {
      ++i;
      continue;
    }
    break;
  }
  if (!have || i >= t.size() || t[i] != ']') return std::nullopt;
  ++i;
  if (h.array) {
    if (i >= t.size() || t[i] != ']') return std::nullopt;
    ++i;
  }
  std::string_view rest = text::trim_ascii(t.substr(i));
  if (!rest.empty() && rest[0] != '#') return std::nullopt;
  return h;
}

namespace {

enum class In { value, basic, literal };  // outside strings, or in a multi-line string

// What a visit of walk_toml_line answers: go on, or stop the walk.
enum class Step { next, stop };

// Walks one line of a TOML text (its line end included) from the state `in`: outside
// strings, or inside a multi-line string an earlier line opened. `visit(i)` is called for
// each byte outside strings and comments, for the quote that opens each string and for
// the "#" that opens a comment, which ends the walk of the line, as does `visit`
// answering Step::stop. `inside(i)` is called for each byte inside a multi-line basic
// string but its closing quotes. `in` is left as the state at the end of the line.
template <typename Visit, typename Inside>
void walk_toml_line(std::string_view t, In& in, Visit&& visit, Inside&& inside) {
  for (size_t i = 0; i < t.size();) {
    char c = t[i];
    if (in != In::value) {
      const char q = in == In::basic ? '"' : '\'';
      if (in == In::basic && c == '\\') {
        inside(i);
        if (i + 1 < t.size()) inside(i + 1);
        i += 2;
      } else if (c == q && t.substr(i, 3) == std::string(3, q)) {
        // A run of up to five quotes: the last three close the string.
        size_t run = 0;
        while (i + run < t.size() && t[i + run] == q && run < 5) ++run;
        i += run;
        in = In::value;
      } else {
        if (in == In::basic) inside(i);
        ++i;
      }
      continue;
    }
    const Step step = visit(i);
    if (step == Step::stop || c == '#') return;
    if (c == '"' || c == '\'') {
      if (t.substr(i, 3) == std::string(3, c)) {
        in = c == '"' ? In::basic : In::literal;
        i += 3;
        continue;
      }
      for (++i; i < t.size() && t[i] != c; ++i)
        if (c == '"' && t[i] == '\\') ++i;
      ++i;
    } else {
      ++i;
    }
  }
}

bool bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The column of byte `i` of `line`, counted in characters from 1.
size_t column_of(std::string_view line, size_t i) {
  size_t col = 1;
  for (size_t k = 0; k < i && k < line.size(); ++k)
    if ((static_cast<unsigned char>(line[k]) & 0xC0) != 0x80) ++col;
  return col;
}

}  // namespace

std::vector<TomlLine> scan_toml_lines(const std::vector<std::string_view>& lines) {
  In in = In::value;
  size_t depth = 0;  // brackets and braces open in a value
  std::vector<TomlLine> out(lines.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string_view t = lines[k];
    if (in == In::value && depth == 0) {
      std::string_view trimmed = text::trim_ascii(t);
      if (trimmed.empty() || trimmed[0] == '#') {
        out[k].loose = true;
        continue;
      }
      if (trimmed[0] == '[') {  // a header's quoted keys cannot open a multi-line string
        out[k].header = parse_toml_header(t);
        continue;
      }
    }
    walk_toml_line(t, in, [&](size_t i) {
      const char c = t[i];
      if (c == '[' || c == '{') ++depth;
      else if ((c == ']' || c == '}') && depth > 0) --depth;
      return Step::next;
    }, [](size_t) {});
  }
  return out;
}

namespace {

// The values TOML writes without quotes: booleans, integers (decimal, hex, octal,
// binary), floats (inf and nan too), offset and local date-times, dates and times.
const regex::Regex& bare_value() {
  static const regex::Regex re = regex::Regex::must(
      R"(^(?:true|false|[+-]?(?:inf|nan)|[+-]?(?:0|[1-9](?:_?[0-9])*)(?:\.[0-9](?:_?[0-9])*)?(?:[eE][+-]?[0-9](?:_?[0-9])*)?)"
      R"(|0x[0-9A-Fa-f](?:_?[0-9A-Fa-f])*|0o[0-7](?:_?[0-7])*|0b[01](?:_?[01])*)"
      R"(|[0-9]{4}-[0-9]{2}-[0-9]{2}(?:[Tt ][0-9]{2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]+)?(?:[Zz]|[+-][0-9]{2}:[0-9]{2})?)?)"
      R"(|[0-9]{2}:[0-9]{2}:[0-9]{2}(?:\.[0-9]+)?)\z)",
      regex::kNoUcp);
  return re;
}

}  // namespace

std::optional<std::string> toml_text_fault(std::string_view text) {
  // A byte order mark at the start is no character of the document.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // The level of a node is its depth below the root table: `a.b = 1` puts 1 at level 2,
  // `[a.b]` the table b at level 2, an element of an array one level below the array.
  struct Frame {
    size_t level;  // of the inline table or array
    bool table;
  };
  std::vector<Frame> open;
  size_t base = 0;      // the level of the table the statements outside any value stand in
  bool key = true;      // reading a key, before its "="
  bool begun = false;   // the statement has a character already
  size_t parts = 1;     // the parts of the key so far
  size_t cur = 0;       // the level of the value being read
  enum class Header { none, in, done } header = Header::none;
  size_t header_parts = 1;
  bool header_array = false;
  size_t header_start = 0;  // the byte of its first "["
  char last = '\0';         // the last byte of the statement that is no blank, '\0' for none
  bool token = false;       // inside a bare value
  bool expect_value = false;    // after a key's "="
  bool expect_element = false;  // after an array's "[" or ","
  size_t token_begin = 0;   // its first byte on the line
  bool escaped = false;     // in a multi-line basic string, right after a backslash
  bool skipping = false;    // in one, after a line-ending backslash, in its white space
  In in = In::value;
  std::optional<std::string> fault;
  size_t line_no = 0;
  for (std::string_view line : text::split_inclusive(text)) {
    ++line_no;
    auto at = [&](size_t i) { return " (line " + std::to_string(line_no) + ", column " + std::to_string(column_of(line, i)) + ")"; };
    auto too_deep = [&](size_t level, size_t i) {
      if (level <= json_scan::kMaxDepth) return false;
      fault = "nesting deeper than " + std::to_string(json_scan::kMaxDepth) + " levels" + at(i);
      return true;
    };
    // The bare value that ends before byte `end`, if one is open, is one TOML knows: the
    // reader takes any other apart on assumptions that only TOML's values meet.
    auto end_token = [&](size_t end) {
      if (!token) return true;
      token = false;
      if (bare_value().is_match(line.substr(token_begin, end - token_begin))) return true;
      fault = "a value that is no TOML value" + at(token_begin);
      return false;
    };
    walk_toml_line(line, in, [&](size_t i) {
      const char c = line[i];
      if (static_cast<unsigned char>(c) >= 0x80) {
        fault = "a character outside ASCII stands outside a string or comment" + at(i);
        return Step::stop;
      }
      // A carriage return counts only as part of a line end.
      const bool line_end_cr = c == '\r' && i + 1 < line.size() && line[i + 1] == '\n';
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && !line_end_cr) || c == 0x7f) {
        fault = "a control character stands outside a string or comment" + at(i);
        return Step::stop;
      }
      if (c == '#') return end_token(i) ? Step::next : Step::stop;  // the rest of the line is a comment
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        // A date and a space go on as a date-time when a digit follows: the reader then
        // takes the next character for more of it, which a time always has.
        if (token && c == ' ' && i - token_begin == 10 && line[token_begin + 4] == '-' && line[token_begin + 7] == '-' &&
            i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9')
          return Step::next;
        return end_token(i) ? Step::next : Step::stop;
      }
      // A quote opens a string only where a key or a value begins; inside a bare token
      // it is a byte of that token, which the reader scans character by character.
      const char before = last;
      last = c;
      if ((c == '"' || c == '\'') && (token || (before != '\0' && !std::strchr("=[{,.", before)))) {
        fault = "a quote stands inside a bare key or value" + at(i);
        return Step::stop;
      }
      if (header == Header::in) {
        if (header_array && i == header_start + 1) return Step::next;  // the second "[" of "[["
        // A header's key begins with a bare key character or a quote.
        if (!begun && c != ']' && c != '"' && c != '\'' && !bare_key_char(c)) {
          fault = "a table header that does not begin with a key" + at(i);
          return Step::stop;
        }
        if (c == '.') ++header_parts;
        else if (c == ']') {
          header = Header::done;
          base = header_parts + (header_array ? 1 : 0);
          return too_deep(base, i) ? Step::stop : Step::next;
        } else begun = true;
        return Step::next;
      }
      if (header == Header::done) return Step::next;
      if (key) {
        if (c == '[' && open.empty() && !begun) {
          header = Header::in, header_parts = 1, header_start = i;
          header_array = i + 1 < line.size() && line[i + 1] == '[';
        } else if (c == '.') {
          ++parts;
        } else if (c == '=') {
          key = false, expect_value = true;
          cur = open.empty() ? base + parts : open.back().level + parts;
        } else if (c == '}' && !open.empty() && open.back().table) {
          open.pop_back();
          key = false;
        } else {
          begun = true;
        }
        return Step::next;
      }
      if (expect_value && (c == ',' || c == ']' || c == '}')) {
        fault = "a key without a value" + at(i);
        return Step::stop;
      }
      if (expect_element && (c == ',' || c == '}')) {
        fault = "an array element missing" + at(i);
        return Step::stop;
      }
      expect_value = expect_element = false;
      if (c == ',') {
        if (!end_token(i)) return Step::stop;
        if (!open.empty() && open.back().table) key = true, parts = 1, begun = false;
        else if (!open.empty()) cur = open.back().level + 1, expect_element = true;
        return Step::next;
      }
      if (c == ']' || c == '}') {
        if (!end_token(i)) return Step::stop;
        if (open.empty() || open.back().table != (c == '}')) {
          fault = std::string("a \"") + c + "\" that closes no " + (c == '}' ? "inline table" : "array") + at(i);
          return Step::stop;
        }
        open.pop_back();
        return Step::next;
      }
      // A bracket or a brace inside a bare value (a number, a date) opens nothing.
      if (token) return Step::next;
      if (too_deep(cur, i)) return Step::stop;
      if (c == '{') {
        open.push_back({cur, true});
        key = true, parts = 1, begun = false;
      } else if (c == '[') {
        open.push_back({cur, false});
        cur = cur + 1;
        expect_element = true;
      } else if (c != '"' && c != '\'') {
        token = true, token_begin = i;
      }
      return Step::next;
    }, [&](size_t i) {
      // After a backslash in a multi-line basic string the reader asks whether the next
      // character, and after a line-ending backslash each one up to the next that is no
      // blank, is white space: a question its tables answer for ASCII alone.
      const char c = line[i];
      const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
      const bool ascii = static_cast<unsigned char>(c) < 0x80;
      const char* stray = "a character outside ASCII stands after a backslash in a multi-line string";
      if (escaped) {
        escaped = false;
        if (!ascii && !fault) fault = stray + at(i);
        skipping = blank;
        return;
      }
      if (skipping) {
        if (blank) return;
        skipping = false;
        if (!ascii && !fault) fault = stray + at(i);
      }
      escaped = c == '\\';
    });
    if (fault) return fault;
    // A bare value ends with its line, a key's value is on the key's line.
    if (in == In::value && !end_token(line.size())) return fault;
    if (in == In::value && expect_value) return "a key without a value" + at(line.size());
    // A statement outside any value ends with its line (after a comment, too).
    if (in == In::value && open.empty()) {
      if (header == Header::in && !begun) return "a table header that does not begin with a key" + at(line.size());
      key = true, begun = false, parts = 1, header = Header::none, last = '\0', token = false;
    }
  }
  return std::nullopt;
}

// ---- the JSON form of a document, and the writer ----------------------------------

namespace {

// Member key of the object that carries a TOML value with no JSON counterpart.
const std::string kLiteralKey = std::string("\0toml", 5);

Json literal(std::string text) {
  Json j = Json::object();
  j[kLiteralKey] = std::move(text);
  return j;
}

bool is_literal(const Json& j) {
  return j.is_object() && j.size() == 1 && j.begin().key() == kLiteralKey && j.begin()->is_string();
}

template <typename T>
std::string stream_text(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// The JSON form of a TOML node `depth` levels below the root table; past
// json_scan::kMaxDepth levels `deep` is set and the rest of that branch is not walked.
Json node_to_json(const toml::node& n, size_t depth, bool& deep) {
  if (depth > json_scan::kMaxDepth) {
    deep = true;
    return Json(nullptr);
  }
  if (auto t = n.as_table()) {
    // A TOML table's keys are unique: each member is appended, without the search for an
    // equal key that inserting by key makes (linear in the members so far).
    Json o = Json::object();
    reserve_members(o, t->size());
    for (auto&& [k, v] : *t) append_new_member(o, std::string(k.str()), node_to_json(v, depth + 1, deep));
    return o;
  }
  if (auto a = n.as_array()) {
    Json arr = Json::array();
    for (auto&& v : *a) arr.push_back(node_to_json(v, depth + 1, deep));
    return arr;
  }
  if (auto s = n.as_string()) return Json(s->get());
  if (auto i = n.as_integer()) return Json(static_cast<int64_t>(i->get()));
  if (auto f = n.as_floating_point()) {
    double d = f->get();
    if (std::isfinite(d)) return Json(d);
    return literal(std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf");
  }
  if (auto b = n.as_boolean()) return Json(b->get());
  if (auto d = n.as_date()) return literal(stream_text(d->get()));
  if (auto t = n.as_time()) return literal(stream_text(t->get()));
  if (auto dt = n.as_date_time()) return literal(stream_text(dt->get()));
  return Json(nullptr);
}

bool bare_key(std::string_view k) {
  return !k.empty() && std::all_of(k.begin(), k.end(), bare_key_char);
}

std::string basic_string(std::string_view s) {
  std::string out;
  text::append_quoted(out, s, text::QuotedForm::toml_basic);
  return out;
}

std::string key_text(std::string_view k) { return bare_key(k) ? std::string(k) : basic_string(k); }

std::string float_text(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

bool is_table(const Json& j) { return j.is_object() && !is_literal(j); }

namespace {

bool is_table_array(const Json& j) {
  return j.is_array() && !j.empty() && std::all_of(j.begin(), j.end(), [](const Json& e) { return is_table(e); });
}

using Member = std::pair<const std::string, Json>;

// The members of an object in the order of their keys, as pointers: the writer visits
// them without looking each key up again.
std::vector<const Member*> sorted_members(const Json& obj) {
  const auto& members = obj.get_ref<const Json::object_t&>();
  std::vector<const Member*> sorted;
  sorted.reserve(members.size());
  for (const auto& m : members) sorted.push_back(&m);
  std::sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
  return sorted;
}

struct Writer {
  std::string out;
  std::string error;

  bool inline_value(const Json& v, std::string& s) {
    if (is_literal(v)) {
      s += v.begin()->get<std::string>();
    } else if (v.is_string()) {
      s += basic_string(v.get_ref<const std::string&>());
    } else if (v.is_boolean()) {
      s += v.get<bool>() ? "true" : "false";
    } else if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        error = "integer out of range: " + std::to_string(u);
        return false;
      }
      s += std::to_string(u);
    } else if (v.is_number_integer()) {
      s += std::to_string(v.get<int64_t>());
    } else if (v.is_number_float()) {
      s += float_text(v.get<double>());
    } else if (v.is_array()) {
      s += "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) s += ", ";
        first = false;
        if (!inline_value(e, s)) return false;
      }
      s += "]";
    } else if (v.is_object()) {
      if (v.empty()) {
        s += "{}";
        return true;
      }
      s += "{ ";
      bool first = true;
      for (const Member* m : sorted_members(v)) {
        if (!first) s += ", ";
        first = false;
        s += key_text(m->first) + " = ";
        if (!inline_value(m->second, s)) return false;
      }
      s += " }";
    } else {
      error = "unsupported value type: null";
      return false;
    }
    return true;
  }

  bool key_value(const std::string& k, const Json& v) {
    std::string s = key_text(k) + " = ";
    if (v.is_array() && v.size() >= 2) {
      s += "[\n";
      for (const auto& e : v) {
        s += "    ";
        if (!inline_value(e, s)) return false;
        s += ",\n";
      }
      s += "]";
    } else if (!inline_value(v, s)) {
      return false;
    }
    out += s + "\n";
    return true;
  }

  void header(const std::string& path, bool array) {
    if (!out.empty()) out += "\n";
    out += array ? "[[" + path + "]]\n" : "[" + path + "]\n";
  }

  bool table(const Json& t, const std::string& path, bool array_element) {
    std::vector<const Member*> plain, children;
    for (const Member* m : sorted_members(t))
      (is_table(m->second) || is_table_array(m->second) ? children : plain).push_back(m);
    if (array_element || (!path.empty() && (!plain.empty() || t.empty()))) header(path, array_element);
    for (const Member* m : plain)
      if (!key_value(m->first, m->second)) return false;
    for (const Member* m : children) {
      std::string sub = path.empty() ? key_text(m->first) : path + "." + key_text(m->first);
      const Json& v = m->second;
      if (is_table(v)) {
        if (!table(v, sub, false)) return false;
      } else {
        for (const auto& e : v)
          if (!table(e, sub, true)) return false;
      }
    }
    return true;
  }
};

}  // namespace

// ---- the reader and the writer of a whole document --------------------------------

Result<Json> toml_to_json(std::string_view text) {
  // What the reader must never see: a character outside ASCII where TOML allows none, or
  // keys nested past the bound that every walk of the document holds to.
  if (auto fault = toml_text_fault(text)) return err(*fault);
  try {
    toml::table t = toml::parse(text);
    bool deep = false;
    Json doc = node_to_json(t, 0, deep);
    if (deep) return err("nesting deeper than " + std::to_string(json_scan::kMaxDepth) + " levels");
    return doc;
  } catch (const toml::parse_error& e) {
    std::string msg(e.description());
    const auto& b = e.source().begin;
    msg += " (line " + std::to_string(b.line) + ", column " + std::to_string(b.column) + ")";
    return err(msg);
  }
}

Result<std::string> json_to_toml(const Json& doc) {
  if (!is_table(doc)) return err("the document root is not a table");
  Writer w;
  if (!w.table(doc, "", false)) return err(w.error);
  return w.out;
}

}  // namespace vorn::hosts_codex_toml
