#include "core/json.hpp"

#include <algorithm>
#include <charconv>

#include "core/json_scan.hpp"
#include "core/text.hpp"

namespace vorn {

namespace {

// Offset of the first bracket of `text` that opens an array or object more than
// json_scan::kMaxDepth levels deep, npos when there is none; brackets inside strings do
// not count.
size_t too_deep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > json_scan::kMaxDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

// " at line {l} column {c}" for the reader's count of bytes read: the line is one more
// than the line feeds read, the column the bytes read since the last of them. The reader
// counts the end of the text as one byte read, hence positions past the last byte.
std::string position_text(std::string_view text, size_t position) {
  const size_t seen = std::min(position, text.size());
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < seen; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(position - line_start);
}

// The reader's own description of a syntax error with its position and the text it last
// read taken out: what() is "[json.exception.parse_error.N] parse error at line L, column
// C: {reason}", where the reason may carry "; last read: '{token}'".
std::string syntax_reason(const std::string& what, const std::string& last_token) {
  std::string reason;
  const size_t head = what.find("parse error");
  const size_t colon = head == std::string::npos ? head : what.find(": ", head);
  if (colon == std::string::npos) return "syntax error";
  reason = what.substr(colon + 2);
  const std::string quoted = "; last read: '" + last_token + "'";
  if (const size_t q = reason.find(quoted); q != std::string::npos) reason.erase(q, quoted.size());
  // Whatever else stays unquoted: the reason ends before any other quotation of the text.
  if (const size_t q = reason.find("; last read:"); q != std::string::npos) reason.erase(q);
  return reason;
}

// A handler of the library reader's events that builds nothing and keeps the message of
// the first syntax error: the message of a text that the document builder refused.
class ErrorReader : public nlohmann::json_sax<Json> {
 public:
  explicit ErrorReader(std::string_view text) : text_(text) {}
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string& last_token, const Json::exception& ex) override {
    error = describe_parse_error(text_, position, last_token, ex);
    return false;
  }
  std::string error;

 private:
  std::string_view text_;
};

}  // namespace

namespace {

// The document of a text, built in linear time from the library reader's events (so the
// texts accepted are exactly those its own document builder accepts, but for a NUL after
// the value, see json_scan::ReaderBytes); false for a text that does not parse or nests deeper than
// json_scan::kMaxDepth.
bool build(std::string_view text, Json& out) {
  json_scan::TreeBuilder builder;
  bool ok = false;
  try {
    ok = json_scan::library_sax_parse(text, &builder);
  } catch (const Json::exception&) {
    ok = false;
  }
  if (ok) out = std::move(builder.result);
  return ok;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  Json j;
  if (!build(text, j)) return std::nullopt;
  return j;
}

bool parse_json(std::string_view text, Json& out, std::string& error) {
  if (build(text, out)) return true;
  // A text that does not parse is read again for the message: the nesting is checked over
  // the whole text first, then the library's builder names the first syntax error.
  if (const size_t deep = too_deep(text); deep != std::string_view::npos) {
    error = "nesting deeper than " + std::to_string(json_scan::kMaxDepth) + " levels" + position_text(text, deep + 1);
    return false;
  }
  // The document builder refuses only what the library reader refuses (or nests too
  // deep), so this reading fails too and names why.
  ErrorReader reader(text);
  try {
    (void)json_scan::library_sax_parse(text, &reader);
  } catch (const Json::exception& e) {
    reader.error = describe_parse_error(text, text.size(), std::string(), e);
  }
  error = reader.error.empty() ? "syntax error" + position_text(text, text.size()) : reader.error;
  return false;
}

std::string describe_parse_error(std::string_view text, std::size_t position, const std::string& last_token,
                                 const Json::exception& ex) {
  std::string reason;
  if (dynamic_cast<const Json::parse_error*>(&ex)) reason = syntax_reason(ex.what(), last_token);
  else if (ex.id == 406) reason = "number overflow";  // its own text quotes the number
  else reason = "invalid JSON";
  return reason + position_text(text, position);
}

namespace {

// The serializer below writes exactly the text of the library's own dump (indent 2 or
// compact, UTF-8 kept, invalid UTF-8 replaced) for the values programs hand it: it is the
// printer of every answer, so its speed counts on large lists. Strings that are not valid
// UTF-8, floating-point numbers and the rare kinds are handed to the library's dump one
// value at a time, which keeps its replacement rule and number format without copying them.

void put_string(std::string& out, const std::string& s) { append_json_string(out, s); }

template <class T>
void put_integer(std::string& out, T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void put_value(std::string& out, const Json& v, bool pretty, size_t level) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += v.get_ref<const Json::boolean_t&>() ? "true" : "false"; return;
    case Json::value_t::number_integer: put_integer(out, v.get_ref<const Json::number_integer_t&>()); return;
    case Json::value_t::number_unsigned: put_integer(out, v.get_ref<const Json::number_unsigned_t&>()); return;
    case Json::value_t::string: put_string(out, v.get_ref<const Json::string_t&>()); return;
    case Json::value_t::object: {
      const auto& obj = v.get_ref<const Json::object_t&>();
      if (obj.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : obj) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) {
          out.push_back('\n');
          out.append(2 * (level + 1), ' ');
        }
        put_string(out, key);
        out += pretty ? ": " : ":";
        put_value(out, member, pretty, level + 1);
      }
      if (pretty) {
        out.push_back('\n');
        out.append(2 * level, ' ');
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      const auto& arr = v.get_ref<const Json::array_t&>();
      if (arr.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const Json& item : arr) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) {
          out.push_back('\n');
          out.append(2 * (level + 1), ' ');
        }
        put_value(out, item, pretty, level + 1);
      }
      if (pretty) {
        out.push_back('\n');
        out.append(2 * level, ' ');
      }
      out.push_back(']');
      return;
    }
    default:  // floating point, binary, discarded: the library's own text
      out += v.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  if (text::is_valid_utf8(s)) text::append_quoted(out, s, text::QuotedForm::json);
  else out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  std::string out;
  put_value(out, value, true, 0);
  return out;
}

std::string dump_compact(const Json& value) {
  std::string out;
  put_value(out, value, false, 0);
  return out;
}

}  // namespace vorn
