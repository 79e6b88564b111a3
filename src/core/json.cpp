#include "core/json.hpp"

namespace vorn {

std::optional<Json> parse_json(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

bool parse_json(std::string_view text, Json& out, std::string& error) {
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
