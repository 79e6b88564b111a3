#pragma once
// The intake store interface: the operations every store answers in the same JSON shapes
// (a submission in two steps around the check of its payload, see core/intake/submission),
// the list filter, the intake data directory and the store selection.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::intake_store {

namespace fs = std::filesystem;

struct ListFilter {
  std::optional<std::string> intake_kind;
  std::optional<std::string> status;
  std::optional<std::string> project_id;
  bool include_closed = false;

  // Whether one index line passes: set texts must equal the line's string members; with
  // no status set and include_closed off, a "closed" line is left out.
  bool matches(const Json& line) const;
  // The filter summary carried as `filtersApplied` when it has members.
  Json filters_applied() const;
};

// What a store settled when a submission started, before its payload was checked: the
// remote stores draw the intake number then (a refused payload still uses its number
// up); the local store draws it later, under its lock.
struct SubmitStart {
  std::optional<int64_t> number;
};

class IntakeStore {
 public:
  virtual ~IntakeStore() = default;
  // The first step of a submission: what the store looks at, or draws, before the payload
  // is checked.
  virtual Result<SubmitStart> start_submit() = 0;
  // The second: a payload intake_submission::check_payload passed, stamped
  // (intake_submission::stamp) under the store's id and kept; answers the receipt.
  virtual Result<Json> submit(SubmitStart start, Json payload) = 0;
  virtual Result<Json> get(const std::string& id) = 0;
  virtual Result<Json> list(const ListFilter& filter) = 0;
  virtual Result<Json> report(const ListFilter& filter) = 0;
  virtual Result<Json> upload_blob(std::string_view bytes, const std::string& mime_type) = 0;
  virtual Result<Json> export_proposal(const std::string& id) = 0;
  virtual Result<Json> triage_proposal(const std::string& id) = 0;
  virtual Result<Json> mark_status(const std::string& id, const std::string& status) = 0;
};

// The largest blob a store accepts, in bytes.
constexpr size_t kMaxBlobBytes = 262144;

// VORN_INTAKE_DATA_DIR, else $HOME/.vorn/intake, else /tmp/vorn-intake.
fs::path data_dir();
// True when data_dir() fell back to the shared /tmp directory (no HOME, no override).
bool data_dir_is_fallback();
// The fallback directory must not be a symbolic link nor belong to another user, since
// anyone can create it first. nullopt when it is usable (or absent).
std::optional<std::string> check_fallback_dir(const fs::path& dir);

// Chooses the store from VORN_INTAKE_STORE (lower-cased; unset means "local").
Result<std::unique_ptr<IntakeStore>> intake_store_from_env(const std::optional<fs::path>& dir);

}  // namespace vorn::intake_store
