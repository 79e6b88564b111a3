#pragma once
// The intake store interface: the primitives that differ between the stores (the
// operations over them are core/intake/operations and core/intake/submission), the list
// filter, the intake data directory and the store selection.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// The number a remote store drew when the submission started: "intake submission not
// started: no intake number drawn" when there is none.
Result<int64_t> drawn_number(const SubmitStart& start);

// A checked payload stamped as the record a store keeps.
struct Stamped {
  std::string id;
  std::string time;
  std::string path;  // records/{year}/{month}/{id}.json of id and time
  Json record;
  Json index_line;
};
// Stamps the checked payload of a submission with the intake number a store drew
// (core/intake/submission makes it).
using Stamper = std::function<Result<Stamped>(int64_t number)>;
// Sets the new status in a record a store loaded, and holds it to the record schema
// (core/intake/operations makes it).
using StatusPatch = std::function<Status(Json& record)>;

// What the report reads of a store: the index lines the filter keeps, in the store's
// order, and the record of an id among them (only its `issue` member need be built).
// `record` may look into `lines` (a store that kept every line hands them over without a
// copy): it is called before the lines are moved away.
struct ReportRead {
  std::vector<Json> lines;
  std::function<Result<Json>(const std::string& id)> record;
};

// What differs between the stores; the operations every store answers alike are written
// once above them (core/intake/operations, core/intake/submission). Every member that
// changes the store writes its audit line with the change.
class IntakeStore {
 public:
  virtual ~IntakeStore() = default;
  // The first step of a submission: what the store looks at, or draws, before the payload
  // is checked.
  virtual Result<SubmitStart> start_submit() = 0;
  // The second: the checked payload stamped (`stamp`, given the number drawn) and kept
  // with its index line and its audit line {intakeId, path}; answers what was kept.
  virtual Result<Stamped> keep(SubmitStart start, const Stamper& stamp) = 0;
  // The record of an id: "intake not found: {id}" when the store holds none.
  virtual Result<Json> load_record(const std::string& id) = 0;
  // The index lines that pass the filter, in the store's order.
  virtual Result<std::vector<Json>> load_index_lines(const ListFilter& filter) = 0;
  virtual Result<ReportRead> load_report(const ListFilter& filter) = 0;
  // One audit line {at, op, detail} for an operation that only reads.
  virtual Status append_audit(const std::string& op, Json detail) = 0;
  // Keeps a blob (of any size: the limit is the operation's) with its audit line
  // {blobId, size, mimeType}; answers its id.
  virtual Result<std::string> put_blob(std::string_view bytes, const std::string& mime_type) = 0;
  // The record of `id` patched (`patch`) and kept, its index line given the new status,
  // and the audit line {intakeId, status} written.
  virtual Status set_status(const std::string& id, const std::string& status, const StatusPatch& patch) = 0;
};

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
