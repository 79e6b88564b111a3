#pragma once
// The S3 intake store: one object per file of the layout under a key prefix in one bucket
// (index.jsonl, audit.jsonl, meta/intake-id-counter.json, records by year and month,
// blobs/). Ids come from the counter object, moved on with conditional writes; the index
// and the audit log are read and written back whole under If-Match (If-None-Match "*"
// while missing), read again on a refusal, so concurrent commands lose no line. Requests
// block on one kept-alive connection; libcurl is loaded by the first request only.
//
// There is no lock across an operation's steps, so each has one commit point that the
// readers trust: the index line. A submission writes its record object, then its index
// line, then its audit line; a status change writes the record, then the index line,
// then the audit line, and every reader takes the status from the index line. A command
// killed between the steps leaves at most a record object no index line names (never
// answered as a record) or a change without its audit line; nothing two readers show
// disagrees.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/intake/store.hpp"
#include "core/intake/stores/s3_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::intake_stores_s3 {

using intake_store::ListFilter;
namespace s3c = intake_stores_s3_client;

// Relative keys of the layout.
inline constexpr const char* kIndexKey = "index.jsonl";
inline constexpr const char* kAuditKey = "audit.jsonl";
inline constexpr const char* kCounterKey = "meta/intake-id-counter.json";
// Tries of a blob name (each in a new millisecond). The conditional writes of the counter,
// the index and the audit log are tried again for a span of time instead (see
// Settings::conflict_window_ms).
inline constexpr int kCasTries = 32;
// The steps at which VORN_TEST_APPLY_PAUSE (test-only, see journal::test_pause) stops a
// submission or a status change: its record object written, its index line not yet; its
// index line written, its audit line not yet.
inline constexpr const char* kPauseRecordWritten = "record-written";
inline constexpr const char* kPauseIndexWritten = "index-written";

// The key prefix of a VORN_INTAKE_S3_PREFIX value: empty when unset or empty, else the
// value unchanged with "/" appended unless it already ends with one.
std::string prefix_of(const std::optional<std::string>& value);
// The counter number of an existing counter object's text; nullopt when the text, trimmed,
// is empty, not JSON, or its `next` is not an integer from 1 to 2^63 - 2.
std::optional<int64_t> parse_counter(std::string_view text);
// "blob-" and the milliseconds since 1970 in lower-case hexadecimal.
std::string blob_id_of(int64_t millis);

class S3IntakeStore final : public intake_store::IntakeStore {
 public:
  // VORN_INTAKE_S3_BUCKET (required; checked before any configuration is read) and
  // VORN_INTAKE_S3_PREFIX; the client finds region, endpoint and credentials through the
  // standard chain when the first request is made, so construction never fails otherwise.
  static Result<std::unique_ptr<S3IntakeStore>> from_env();
  S3IntakeStore(std::string bucket, std::string prefix, std::unique_ptr<s3c::Client> client);

  Result<intake_store::SubmitStart> start_submit() override;
  Result<intake_store::Stamped> keep(intake_store::SubmitStart start, const intake_store::Stamper& stamp) override;
  // The record of the id's index line, with the status that line holds.
  Result<Json> load_record(const std::string& id) override;
  Result<std::vector<Json>> load_index_lines(const ListFilter& filter) override;
  // The index read once: its filtered lines, and all of its lines (closed ones too)
  // resolving each record's path.
  Result<intake_store::ReportRead> load_report(const ListFilter& filter) override;
  Status append_audit(const std::string& op, Json detail) override;
  // A name that another writer took in the same millisecond is tried again in the next
  // one, up to kCasTries names.
  Result<std::string> put_blob(std::string_view bytes, const std::string& mime_type) override;
  Status set_status(const std::string& id, const std::string& status, const intake_store::StatusPatch& patch) override;

  // ---- the store's own operations ---------------------------------------------
  // The id's first index line, and the checked records path it holds, whatever its status.
  Result<Json> index_line(const std::string& id);
  Result<std::string> index_record_path(const std::string& id);
  // The text of an object that must exist: "object not found: {key}" when it is missing,
  // empty or not UTF-8.
  Result<std::string> read_object(const std::string& key);
  Status append_jsonl(const std::string& key, const std::string& line);
  Status update_index_line(const std::string& id, const std::string& status);
  Result<int64_t> allocate_number();

  // ---- the object primitives ----------------------------------------------------
  Result<s3c::ReadResult> read_object_optional(const std::string& key);
  Status put_object_bytes(const std::string& key, std::string_view bytes);
  Status put_object_if_match_bytes(const std::string& key, std::string_view bytes, const std::optional<std::string>& etag);
  Status put_counter_cas(const std::string& key, std::string_view bytes, const std::optional<std::string>& etag, bool create);

  const std::string& bucket() const { return bucket_; }
  const std::string& prefix() const { return prefix_; }
  std::string key(std::string_view rel) const { return prefix_ + std::string(rel); }

 private:
  // Runs `attempt` (a read and a conditional write) again while its write is refused
  // because another writer wrote first, after a random pause drawn from a range that
  // doubles with every refusal, until the client's conflict window has passed: then
  // "{failed}: tried for {seconds} s". Any other result of `attempt` is the answer.
  Status while_others_win(const std::string& failed, const std::function<Status()>& attempt);
  // Reads a line object (index or audit), hands its text to `change` and writes the result
  // back under the read's condition, reading again after a refusal (while_others_win:
  // "failed to update {key} after CAS retries: tried for …"). A missing object is
  // empty text; one that is not UTF-8 fails with "object is not valid UTF-8: {key}";
  // `change` failing ends it with its text and nothing written.
  Status update_object(const std::string& key, const std::function<Result<std::string>(const std::string&)>& change);
  // Reads a line object that must be UTF-8: empty text when missing.
  Result<std::string> read_line_object(const std::string& key);

  std::string bucket_;
  std::string prefix_;
  std::unique_ptr<s3c::Client> client_;
};

}  // namespace vorn::intake_stores_s3
