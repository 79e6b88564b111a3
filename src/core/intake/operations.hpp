#pragma once
// The operations every intake store answers alike, written once over the store's
// primitives (core/intake/store): get, list, report, export, triage, upload-blob and
// mark-status; the submission is core/intake/submission. Each answers its JSON shape,
// checked against its schema; a read is audited once its answer is built.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/intake/store.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::intake_operations {

using intake_store::IntakeStore;
using intake_store::ListFilter;

// The largest blob a store accepts, in bytes.
constexpr size_t kMaxBlobBytes = 262144;

Result<Json> get(IntakeStore& store, const std::string& id);
Result<Json> list(IntakeStore& store, const ListFilter& filter);
Result<Json> report(IntakeStore& store, const ListFilter& filter);
// The dry-run proposals of one record; neither is audited.
Result<Json> export_proposal(IntakeStore& store, const std::string& id);
Result<Json> triage_proposal(IntakeStore& store, const std::string& id);
// "blob exceeds max size {kMaxBlobBytes} bytes" past the limit, before the store is asked.
Result<Json> upload_blob(IntakeStore& store, std::string_view bytes, const std::string& mime_type);
// "invalid intake status: {status}" unless open, observed, triaged or closed.
Result<Json> mark_status(IntakeStore& store, const std::string& id, const std::string& status);

}  // namespace vorn::intake_operations
