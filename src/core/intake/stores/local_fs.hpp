#pragma once
// The local-directory intake store: records by year and month, blobs, a JSON-lines index
// and an audit trail under one root directory. Writers hold an exclusive lock on
// <root>/.lock from their first index or blob step to their audit line.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/intake/store.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::intake_stores_local_fs {

namespace fs = std::filesystem;
using intake_store::ListFilter;

// Pieces that work on any root (the database store keeps its blobs and audit there).
// Creates root/records and root/blobs (and missing parents) with mode 0700.
Status ensure_layout(const fs::path& root);
// Appends one audit line {at, op, detail} to root/audit.jsonl.
Status audit(const fs::path& root, const std::string& op, Json detail);
// Whether root/audit.jsonl takes an audit line (atomic_write::check_target), for a
// command to look at before its first write: "blocked-with-reason(path-outside-root):
// audit.jsonl" or "blocked-with-reason(target-not-regular): audit.jsonl" when not.
Status check_audit_target(const fs::path& root);
// Stores a blob under root/blobs, named after the millisecond, with its audit line;
// answers its id.
Result<std::string> put_blob(const fs::path& root, std::string_view bytes, const std::string& mime_type);
// The index lines of root/index.jsonl that pass the filter, in file order.
Result<std::vector<Json>> load_index_lines(const fs::path& root, const ListFilter& filter);
// One more than the highest number in the index and among the record files.
Result<uint64_t> next_intake_number(const fs::path& root);

class LocalFsIntakeStore final : public intake_store::IntakeStore {
 public:
  // `check_owner`: the root is the shared fallback directory and must be the user's own;
  // every primitive looks at it first.
  explicit LocalFsIntakeStore(fs::path root, bool check_owner = false);

  Result<intake_store::SubmitStart> start_submit() override;
  Result<intake_store::Stamped> keep(intake_store::SubmitStart start, const intake_store::Stamper& stamp) override;
  Result<Json> load_record(const std::string& id) override;
  Result<std::vector<Json>> load_index_lines(const ListFilter& filter) override;
  Result<intake_store::ReportRead> load_report(const ListFilter& filter) override;
  Status append_audit(const std::string& op, Json detail) override;
  Result<std::string> put_blob(std::string_view bytes, const std::string& mime_type) override;
  Status set_status(const std::string& id, const std::string& status, const intake_store::StatusPatch& patch) override;

  const fs::path& root() const { return root_; }

 private:
  Status check_root() const;
  // The record at an index path already checked by the caller.
  Result<Json> read_record(const std::string& rel) const;
  fs::path root_;
  bool check_owner_ = false;
};

}  // namespace vorn::intake_stores_local_fs
