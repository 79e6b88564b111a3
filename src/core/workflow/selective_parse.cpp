#include "core/workflow/selective_parse.hpp"

#include <string>

namespace vorn::workflow_selective_parse {

namespace {

// A forward scanner over JSON text that understands only its structure.
struct Scanner {
  std::string_view s;
  size_t i = 0;
  bool failed = false;

  bool at_end() const { return i >= s.size(); }

  void skip_ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }

  bool eat(char c) {
    skip_ws();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }

  char peek() {
    skip_ws();
    return i < s.size() ? s[i] : '\0';
  }

  // Reads a string token (the scanner stands on its opening quote). With `decoded`
  // non-null the unescaped text is stored; escapes other than the simple ones keep their
  // raw form, which is enough to compare against a plain key.
  bool read_string(std::string* decoded) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    size_t start = i;
    bool plain = true;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        if (decoded) {
          if (plain) decoded->assign(s.substr(start, i - start));
          else decoded->append(s.substr(start, i - start));
        }
        ++i;
        return true;
      }
      if (c == '\\') {
        if (i + 1 >= s.size()) return false;
        if (decoded) {
          if (plain) {
            decoded->assign(s.substr(start, i - start));
            plain = false;
          } else {
            decoded->append(s.substr(start, i - start));
          }
          char e = s[i + 1];
          switch (e) {
            case '"': decoded->push_back('"'); break;
            case '\\': decoded->push_back('\\'); break;
            case '/': decoded->push_back('/'); break;
            case 'b': decoded->push_back('\b'); break;
            case 'f': decoded->push_back('\f'); break;
            case 'n': decoded->push_back('\n'); break;
            case 'r': decoded->push_back('\r'); break;
            case 't': decoded->push_back('\t'); break;
            default:
              // \uXXXX: kept raw; such a key then simply never equals a plain id.
              decoded->push_back('\\');
              decoded->push_back(e);
          }
        }
        i += 2;
        start = i;
        continue;
      }
      ++i;
    }
    return false;
  }

  // Skips one value of any type.
  bool skip_value() {
    skip_ws();
    if (i >= s.size()) return false;
    char c = s[i];
    if (c == '"') return read_string(nullptr);
    if (c == '{' || c == '[') return skip_block();
    // Scalar: up to the next structural character.
    size_t start = i;
    while (i < s.size()) {
      char d = s[i];
      if (d == ',' || d == '}' || d == ']' || d == ' ' || d == '\t' || d == '\n' || d == '\r') break;
      ++i;
    }
    return i > start;
  }

  // Skips an object or array, strings inside taken into account.
  bool skip_block() {
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        if (!read_string(nullptr)) return false;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      else if (c == '}' || c == ']') {
        --depth;
        if (depth == 0) {
          ++i;
          return true;
        }
      }
      ++i;
    }
    return false;
  }

  // Walks the members of the object the scanner stands on; `on_member` gets each key
  // with the scanner on its value and must consume the value.
  template <typename F>
  bool each_member(F&& on_member) {
    if (!eat('{')) return false;
    if (eat('}')) return true;
    std::string key;
    for (;;) {
      skip_ws();
      key.clear();
      if (!read_string(&key)) return false;
      if (!eat(':')) return false;
      skip_ws();
      if (!on_member(key)) return false;
      if (eat(',')) continue;
      return eat('}');
    }
  }
};

}  // namespace

std::optional<Json> extract_section_text(std::string_view text, std::string_view section_id) {
  Scanner sc{text};
  // The last occurrence wins, as it does when the whole document is parsed.
  std::optional<std::string_view> block;
  bool last_was_object = false;
  bool ok = sc.each_member([&](const std::string& key) {
    if (key != "sections") return sc.skip_value();
    if (sc.peek() != '{') {
      block.reset();
      last_was_object = false;
      return sc.skip_value();
    }
    block.reset();
    last_was_object = true;
    return sc.each_member([&](const std::string& id) {
      if (id != section_id) return sc.skip_value();
      if (sc.peek() != '{') {
        block.reset();
        return sc.skip_value();
      }
      size_t start = sc.i;
      if (!sc.skip_block()) return false;
      block = text.substr(start, sc.i - start);
      return true;
    });
  });
  if (!ok || !last_was_object || !block) return std::nullopt;
  sc.skip_ws();
  if (!sc.at_end()) return std::nullopt;
  auto parsed = parse_json(*block);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace vorn::workflow_selective_parse
