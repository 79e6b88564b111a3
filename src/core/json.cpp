#include "core/json.hpp"

#include "core/json_scan.hpp"

namespace vorn {

namespace {

// Whether some array or object of `text` opens more than json_scan::kMaxDepth levels deep;
// brackets inside strings do not count.
bool too_deep(std::string_view text) {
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
      if (++depth > json_scan::kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  if (too_deep(text)) return std::nullopt;
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

bool parse_json(std::string_view text, Json& out, std::string& error) {
  if (too_deep(text)) {
    error = "nesting deeper than " + std::to_string(json_scan::kMaxDepth) + " levels";
    return false;
  }
  try {
    out = Json::parse(text.begin(), text.end());
    return true;
  } catch (const Json::exception& e) {
    error = e.what();
    return false;
  }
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
