#pragma once
// The PostgreSQL intake store: one row per record in `intake_records`, ids from the
// sequence `intake_id_seq`, blobs and the audit log in a local directory; one connection
// per command (core/intake/stores/pg_connection), its objects made where missing when it
// opens (pg_setup), statements with bound parameters only.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/intake/store.hpp"
#include "core/intake/stores/local_fs.hpp"
#include "core/intake/stores/pg_connection.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::intake_stores_pg {

namespace fs = std::filesystem;
using intake_store::ListFilter;

// ---- the store's queries (no connection) ----------------------------------------------

// The list statement for a filter; its bound values are appended to `params`.
std::string list_query(const ListFilter& filter, std::vector<std::string>& params);
// A binary TIMESTAMPTZ value (microseconds since 2000-01-01 UTC, big-endian) as
// YYYY-MM-DDTHH:MM:SS.mmmZ; nullopt when it is not 8 bytes or not a finite instant.
std::optional<std::string> timestamptz_text(std::string_view binary);

// ---- the store -----------------------------------------------------------------------

class PgIntakeStore final : public intake_store::IntakeStore {
 public:
  // VORN_INTAKE_DATABASE_URL, the connection and the set-up; the root is `dir` when given,
  // else the intake data directory.
  static Result<std::unique_ptr<PgIntakeStore>> from_env(const std::optional<fs::path>& dir);
  // The same from a URL and a connection deadline (tests shorten it).
  static Result<std::unique_ptr<PgIntakeStore>> open(const std::string& url, fs::path root, bool fallback_root,
                                                     std::chrono::milliseconds deadline = std::chrono::seconds(30));

  Result<intake_store::SubmitStart> start_submit() override;
  Result<intake_store::Stamped> keep(intake_store::SubmitStart start, const intake_store::Stamper& stamp) override;
  Result<Json> load_record(const std::string& id) override;
  Result<std::vector<Json>> load_index_lines(const ListFilter& filter) override;
  // The filtered rows, and each record loaded by its id.
  Result<intake_store::ReportRead> load_report(const ListFilter& filter) override;
  // The audit lines and the blobs stay in the local directory.
  Status append_audit(const std::string& op, Json detail) override;
  Result<std::string> put_blob(std::string_view bytes, const std::string& mime_type) override;
  Status set_status(const std::string& id, const std::string& status, const intake_store::StatusPatch& patch) override;

  Result<int64_t> next_intake_id();
  const fs::path& root() const { return local_.root(); }

 private:
  PgIntakeStore(std::unique_ptr<intake_stores_pg_connection::Connection> conn, fs::path root, bool fallback_root);
  Result<intake_stores_pg_connection::Rows> exec(const std::string& sql,
                                                 const std::vector<intake_stores_pg_connection::Param>& params = {});

  intake_stores_local_fs::LocalFsIntakeStore local_;
  bool fallback_root_ = false;
  std::unique_ptr<intake_stores_pg_connection::Connection> conn_;
};

// Turns one row of the list statement into its index line.
Result<Json> row_to_index_line(const intake_stores_pg_connection::Rows& rows, int row);

}  // namespace vorn::intake_stores_pg
