#pragma once
// The refusal of the host integration and a value-or-refusal result.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/json.hpp"

namespace vorn::hosts_blocked {

struct BlockedError {
  std::string reason;
  std::optional<std::string> detail;
  // A refusal of a file the user can still change by hand carries the file and the text
  // to add (the set-up's manual snippet); the front end prints them with the refusal.
  std::optional<std::string> target_file;
  std::optional<std::string> manual_snippet;
  // Set by the JSON reader when the file only fails for comments or trailing commas:
  // its data with those taken out, from which the drivers say what to change by hand.
  std::optional<Json> hand_editable;

  static BlockedError with_detail(std::string reason, std::string detail) {
    BlockedError e;
    e.reason = std::move(reason);
    e.detail = std::move(detail);
    return e;
  }
  // "blocked-with-reason({reason})" or "blocked-with-reason({reason}): {detail}".
  std::string display() const;
};

inline BlockedError blocked(std::string reason) {
  BlockedError e;
  e.reason = std::move(reason);
  return e;
}

// "config-parse-failed" with the detail "{path}: {error}".
BlockedError config_parse_failed(const std::filesystem::path& path, const std::string& error);

// A value or a refusal.
template <typename T>
class Or {
 public:
  Or(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  Or(BlockedError e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const BlockedError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, BlockedError> v_;
};

// Success, or a refusal.
using Check = std::optional<BlockedError>;

}  // namespace vorn::hosts_blocked
