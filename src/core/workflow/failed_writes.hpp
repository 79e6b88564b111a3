#pragma once
// The failed writes of a workflow command that goes on past them.
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::workflow_failed_writes {

// {path, error} records in the order the writes failed (a report's `failedWrites`), and
// the kind of the first of them, on which the command's outcome turns.
struct FailedWrites {
  Json list = Json::array();
  ErrorKind first_kind = ErrorKind::none;

  void add(std::string path, std::string error, ErrorKind kind = ErrorKind::other) {
    if (list.empty()) first_kind = kind;
    Json f = Json::object();
    f["path"] = std::move(path);
    f["error"] = std::move(error);
    list.push_back(std::move(f));
  }
  bool empty() const { return list.empty(); }
};

}  // namespace vorn::workflow_failed_writes
