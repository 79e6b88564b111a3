#pragma once
// A submission, the same in every store: the routing evidence of `enrichRouting`, the one
// check of the payload, the dry-run preview, and the stamp that makes a checked payload a
// record with its id, time, path and index line, and the receipt. The store only starts
// the submission (what it looks at or draws before the payload is checked) and keeps the
// record (core/intake/store).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/intake/store.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/routing/routing.hpp"

namespace vorn::intake_submission {

// "INT-VORN-" and the number with at least three digits (a negative number as it is).
std::string intake_id(int64_t number);
// records/{year}/{month}/{id}.json of the time's year and month.
std::string record_rel_path(std::string_view id, std::string_view time);
// The index line of a record: id, path, submittedAt, status "open", intakeKind, the
// summary's first 200 characters and, when the record has one, its projectId.
Json build_index_line(const Json& record, const std::string& id, const std::string& time, const std::string& path);

// The check of a submitted payload, made once per submission: the submit-only member
// removed, the key policy on the payload's own members and the secret-value test on
// every string nested anywhere in it, then the submit-input schema. The payload as it
// is stamped.
Result<Json> check_payload(Json input);

using intake_store::Stamped;
// Stamps a checked payload with schemaVersion, intakeId, status "open" and, when it has
// none, reportedAt, then holds the record to the record schema (which refuses an id past
// three digits).
Result<Stamped> stamp(Json payload, const std::string& id, const std::string& time);
// The submit answer of a stored record.
Result<Json> receipt(const Stamped& s);

// The routed submission: the evidence of `enrichRouting` merged into the issue, then
// either the dry-run preview (the record stamped INT-VORN-000, nothing stored) or the
// store's start, the payload's check, the record stamped with the number the store drew
// and kept, and its receipt, marked with the enrichment when the issue carries routing
// evidence.
Result<Json> submit(intake_store::IntakeStore& store, Json input, const std::vector<routing::RouteDef>& routes);

}  // namespace vorn::intake_submission
