#include "core/json_value.hpp"

#include <iterator>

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

}  // namespace vorn
