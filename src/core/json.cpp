#include "core/json.hpp"

#include <algorithm>

#include "core/json_scan.hpp"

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

// The document builder of the reader, whose parse_error keeps the message instead of
// throwing.
class DescribingBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  DescribingBuilder(Json& root, std::string_view text)
      : nlohmann::detail::json_sax_dom_parser<Json>(root, /*allow_exceptions=*/false), text_(text) {}
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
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
// texts accepted are exactly those its own document builder accepts); false for a text
// that does not parse or nests deeper than json_scan::kMaxDepth.
bool build(std::string_view text, Json& out) {
  json_scan::detail::TreeBuilder builder;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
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
  Json value;
  DescribingBuilder builder(value, text);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::exception& e) {
    builder.error = describe_parse_error(text, text.size(), std::string(), e);
  }
  if (!ok) {
    error = builder.error.empty() ? "syntax error" + position_text(text, text.size()) : builder.error;
    return false;
  }
  out = std::move(value);
  return true;
}

std::string describe_parse_error(std::string_view text, std::size_t position, const std::string& last_token,
                                 const nlohmann::detail::exception& ex) {
  std::string reason;
  if (dynamic_cast<const nlohmann::detail::parse_error*>(&ex)) reason = syntax_reason(ex.what(), last_token);
  else if (ex.id == 406) reason = "number overflow";  // its own text quotes the number
  else reason = "invalid JSON";
  return reason + position_text(text, position);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool swap_remove(Json& obj, const std::string& key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  auto last = std::prev(obj.end());
  if (it == last) {
    obj.erase(it);
    return true;
  }
  // Rebuild: the last member takes the removed member's place.
  Json rebuilt = Json::object();
  std::string last_key = last.key();
  for (auto m = obj.begin(); m != obj.end(); ++m) {
    if (m.key() == key) {
      rebuilt[last_key] = std::move(last.value());
    } else if (m.key() != last_key) {
      rebuilt[m.key()] = std::move(m.value());
    }
  }
  obj = std::move(rebuilt);
  return true;
}

bool ordered_remove(Json& obj, const std::string& key) {
  if (!obj.is_object()) return false;
  return obj.erase(key) > 0;
}

}  // namespace vorn
