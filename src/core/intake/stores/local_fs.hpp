#pragma once
// The local-directory intake store: records by year and month, blobs, a JSON-lines index
// and an audit trail under one root directory. Writers hold an exclusive lock on
// <root>/.lock from their first index or blob step to their audit line.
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
// Stores a blob under root/blobs and audits it; answers the upload-blob response.
Result<Json> upload_blob(const fs::path& root, std::string_view bytes, const std::string& mime_type);
// The index lines of root/index.jsonl that pass the filter, in file order.
Result<std::vector<Json>> load_index_lines(const fs::path& root, const ListFilter& filter);
// The checked record path of the id's first index line.
Result<std::string> index_record_path(const fs::path& root, const std::string& id);
// One more than the highest number in the index and among the record files.
Result<uint64_t> next_intake_number(const fs::path& root);

class LocalFsIntakeStore final : public intake_store::IntakeStore {
 public:
  // `check_owner`: the root is the shared fallback directory and must be the user's own.
  explicit LocalFsIntakeStore(fs::path root, bool check_owner = false);

  Result<intake_store::SubmitStart> start_submit() override;
  Result<Json> submit(intake_store::SubmitStart start, Json payload) override;
  Result<Json> get(const std::string& id) override;
  Result<Json> list(const ListFilter& filter) override;
  Result<Json> report(const ListFilter& filter) override;
  Result<Json> upload_blob(std::string_view bytes, const std::string& mime_type) override;
  Result<Json> export_proposal(const std::string& id) override;
  Result<Json> triage_proposal(const std::string& id) override;
  Result<Json> mark_status(const std::string& id, const std::string& status) override;

  Result<Json> load_record(const std::string& id) const;
  // The record at an index path already checked by the caller.
  Result<Json> read_record(const std::string& rel) const;
  const fs::path& root() const { return root_; }

 private:
  Status check_root() const;
  fs::path root_;
  bool check_owner_ = false;
};

}  // namespace vorn::intake_stores_local_fs
