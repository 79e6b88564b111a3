#pragma once
// A value or one error: the return type of every fallible core operation. An error is
// its text (what the user sees) and the kind of refusal it is (what callers branch on).
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vorn {

// The refusals callers tell apart. The text of an error never decides what a caller
// does; its kind does, and the kind travels with the error wherever it is passed on.
enum class ErrorKind {
  other,               // any error no caller tells apart from the rest
  path_outside_root,   // the path, or a link on its way, leads out of the project root
  target_not_regular,  // a device, FIFO, socket or directory stands where a file is written
  already_exists,      // a move that replaces nothing found an entry at its destination
  write_failed,        // a write of a file failed with the system's error
  lock_failed,         // the project's write lock could not be taken
  write_conflict,      // a conditional write lost to another writer (a precondition no longer held)
  unlistable,          // a folder that is there could not be listed (workspace::unlistable)
  confirmation_mismatch,  // the token given is not the one of the change as it stands
  read_failed,         // a file or folder that may be there could not be read (never "absent")
  not_found,           // what an id or a URI names is not there (a record, an embedded document)
};

// Whether a refusal is one of the "blocked-with-reason(...)" refusals of a write target.
inline bool is_blocked_target(std::optional<ErrorKind> kind) {
  return kind == ErrorKind::path_outside_root || kind == ErrorKind::target_not_regular;
}

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::other;
};

inline Error err(std::string message) { return Error{std::move(message), ErrorKind::other}; }
inline Error err(ErrorKind kind, std::string message) { return Error{std::move(message), kind}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  // The kind of the error; none when the result holds a value.
  std::optional<ErrorKind> kind() const {
    if (ok()) return std::nullopt;
    return std::get<1>(v_).kind;
  }
  // The error whole, text and kind, to pass on unchanged.
  const Error& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success without a value, or one error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : failed_(true), error_(std::move(e)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  // The kind of the error; none on success.
  std::optional<ErrorKind> kind() const {
    if (!failed_) return std::nullopt;
    return error_.kind;
  }
  // The error whole, text and kind, to pass on unchanged.
  const Error& failure() const { return error_; }

 private:
  bool failed_ = false;
  Error error_;
};

using Status = Result<void>;

}  // namespace vorn
