#include "core/json_value.hpp"

#include <iterator>
#include <string_view>
#include <unordered_map>

namespace vorn {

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

bool same_data(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    // The members of b by key, hashed: looking each key of a up in b itself would scan b.
    std::unordered_map<std::string_view, const Json*> by_key;
    by_key.reserve(b.size());
    for (auto it = b.begin(); it != b.end(); ++it) by_key.emplace(it.key(), &*it);
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto o = by_key.find(it.key());
      if (o == by_key.end() || !same_data(*it, *o->second)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_data(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

}  // namespace vorn
