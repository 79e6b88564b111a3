#pragma once
// The failed writes of a workflow command that goes on past them.
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/outcome.hpp"
#include "core/result.hpp"
#include "core/secrets.hpp"

namespace vorn::workflow_failed_writes {

// {path, error} records in the order the writes failed (a report's `failedWrites`), and
// the first of them as the command's error: "write-failed: {path}: {error}"
// (write_failed_at), its kind kept.
struct FailedWrites {
  Json list = Json::array();
  std::optional<Error> first;

  void add(std::string path, std::string error, ErrorKind kind = ErrorKind::other) {
    if (list.empty()) first = write_failed_at(path, err(kind, error));
    Json f = Json::object();
    f["path"] = std::move(path);
    f["error"] = secrets::mask_text(error);
    list.push_back(std::move(f));
  }
  bool empty() const { return list.empty(); }
};

}  // namespace vorn::workflow_failed_writes
