#pragma once
// A report that carries its failure: the answer of an operation that reports on all it
// did and may still fail the command (a write it could not make, a ledger that could not
// follow), and the forms in which a failed write is named.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn {

// What an operation reported, and the failure the report carries.
struct Reported {
  Json report;
  // The error the command fails with, text and kind; none: the command succeeds.
  std::optional<Error> failure;
};

// A failed write in the form of its command's family: the family's prefix, then the
// error's text, its kind kept. A lock that cannot be taken is a failed write of the
// command like any other and gets the same prefix.
inline Error prefixed(std::string_view prefix, const Error& error) {
  std::string text(prefix);
  text += error.message;
  return err(error.kind, std::move(text));
}

// The failed write of one file in the form "write-failed: {path}: {error}", its kind
// kept. The refusal of a lock that cannot be taken ("write-failed: lock
// docs/.vorn/.lock: {error}") names its own file in that form already and stands as it is.
inline Error write_failed_at(std::string_view path, const Error& error) {
  if (error.kind == ErrorKind::lock_failed) return error;
  std::string text = "write-failed: ";
  text += path;
  text += ": ";
  text += error.message;
  return err(error.kind, std::move(text));
}

}  // namespace vorn
