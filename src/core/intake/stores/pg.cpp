/*
 * Keeps intake records as rows in PostgreSQL and leaves audit lines and blobs to the
 * local-directory code. Opening checks the URL, connects and runs the set-up before a store object
 * exists, so the other methods can rely on an opened connection. A submission takes two calls:
 * start_submit draws a number, then keep stamps the record with it, inserts the row and appends
 * the audit line. Query results arrive as binary values, and the helpers at the top check type and
 * null before they decode, so a schema that differs ends in an error naming the column.
 */
#include "core/intake/stores/pg.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/intake/index_files.hpp"
#include "core/intake/stores/pg_setup.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"

namespace vorn::intake_stores_pg {

namespace index_files = intake_index_files;
using namespace intake_stores_pg_connection;

namespace {

// Shifts the bytes in from the most significant one: 01 02 gives (1 << 8) | 2 = 258. The loop
// variable is unsigned char so that a byte of 0x80 or more is not sign-extended into the higher
// bits. More than 8 bytes would push the first ones out, so callers check the length beforehand.
uint64_t read_be(std::string_view b) {
  uint64_t v = 0;
  for (unsigned char c : b) v = (v << 8) | c;
  return v;
}

std::string decode_error(const std::string& column, const std::string& why) {
  return "error occurred while decoding column " + column + ": " + why;
}

// Columns found by name are labelled in quotes in error texts, while columns read by position use
// the bare index, such as 0.
std::string quoted(const char* name) { return std::string("\"") + name + "\""; }

bool is_text_oid(Oid t) { return t == kOidText || t == kOidVarchar || t == kOidBpchar || t == kOidName; }

// The type is checked first, then null, then the encoding, so the bytes are only taken as text
// once the column is known to hold some. An empty string is a valid value and differs from null,
// which is an error here.
Result<std::string> read_text(const Rows& rows, int row, int col, const std::string& label) {
  if (!is_text_oid(rows.type(col))) return err(decode_error(label, "mismatched types; expected TEXT, got type oid " + std::to_string(rows.type(col))));
  if (rows.is_null(row, col)) return err(decode_error(label, "unexpected null; try decoding as an `Option`"));
  std::string_view v = rows.value(row, col);
  if (!text::is_valid_utf8(v)) return err(decode_error(label, "invalid UTF-8"));
  return std::string(v);
}

Result<int> column_of(const Rows& rows, const char* name) {
  int c = rows.column(name);
  if (c < 0) return err(std::string("no column found for name: ") + name);
  return c;
}

Result<std::string> text_by_name(const Rows& rows, int row, const char* name) {
  auto c = column_of(rows, name);
  if (!c) return c.failure();
  return read_text(rows, row, *c, quoted(name));
}

Result<Json> read_json(const Rows& rows, int row, int col, const std::string& label) {
  Oid t = rows.type(col);
  if (t != kOidJsonb && t != kOidJson)
    return err(decode_error(label, "mismatched types; expected JSONB, got type oid " + std::to_string(t)));
  if (rows.is_null(row, col)) return err(decode_error(label, "unexpected null; try decoding as an `Option`"));
  std::string_view v = rows.value(row, col);
  // Binary JSONB carries a format version byte, 1, ahead of the JSON text, and it has to come off
  // before parsing. A plain JSON column has no such byte and is parsed whole.
  if (t == kOidJsonb) {
    if (v.empty() || v[0] != 1) return err(decode_error(label, "unsupported JSONB format version"));
    v.remove_prefix(1);
  }
  auto out = index_files::parse_json_text(v);
  if (!out) return err(decode_error(label, out.error()));
  return std::move(*out);
}

}  // namespace

// The 1=1 lets every condition start with AND, whichever comes first. Each value is pushed before
// its placeholder is numbered, so $n matches position n in `params`; this needs `params` to be
// empty on entry. A filter with kind "issue" and nothing else set gives intake_kind = $1 AND
// status != $2, with "issue" and "closed" bound. Rows come newest first.
std::string list_query(const ListFilter& filter, std::vector<std::string>& params) {
  std::string sql = "SELECT id, submitted_at, status, intake_kind, project_id, summary, record_path FROM intake_records WHERE 1=1";
  auto bind = [&](const char* fragment, const std::string& value) {
    params.push_back(value);
    sql += fragment;
    sql += "$" + std::to_string(params.size());
  };
  if (filter.intake_kind) bind(" AND intake_kind = ", *filter.intake_kind);
  // An explicit status takes precedence over include_closed: asking for "closed" returns closed
  // records even when include_closed is false.
  if (filter.status)
    bind(" AND status = ", *filter.status);
  else if (!filter.include_closed)
    bind(" AND status != ", "closed");
  if (filter.project_id) bind(" AND project_id = ", *filter.project_id);
  sql += " ORDER BY submitted_at DESC";
  return sql;
}

std::optional<std::string> timestamptz_text(std::string_view binary) {
  if (binary.size() != 8) return std::nullopt;
  // The unsigned bits are reread as two's complement, so instants before 2000 come out negative:
  // eight FF bytes mean -1 microsecond.
  int64_t us = int64_t(read_be(binary));
  // Infinity and -infinity are the extreme values; neither is an instant.
  if (us == INT64_MAX || us == INT64_MIN) return std::nullopt;
  // Microseconds since 2000-01-01, to the millisecond below.
  using namespace std::chrono;
  // floor rounds towards the past on both sides of 2000, where a plain duration_cast would round
  // towards zero. 1234567 microseconds become 00:00:01.234 on 2000-01-01, and -1 becomes
  // 23:59:59.999 on 1999-12-31.
  const utc_time::Millis at =
      sys_days{year{2000} / January / 1} + floor<milliseconds>(microseconds{us});
  if (!utc_time::has_four_digit_year(at)) return std::nullopt;
  return utc_time::millis_text(at);
}

// Columns are looked up by name, so their order in the SELECT does not matter, but renaming one
// there breaks this function. The first required column that is missing, null or of another type
// fails the row.
Result<Json> row_to_index_line(const Rows& rows, int row) {
  auto id = text_by_name(rows, row, "id");
  if (!id) return id.failure();
  auto path = text_by_name(rows, row, "record_path");
  if (!path) return path.failure();
  auto at_col = column_of(rows, "submitted_at");
  if (!at_col) return at_col.failure();
  const std::string at_label = quoted("submitted_at");
  if (rows.type(*at_col) != kOidTimestamptz)
    return err(decode_error(at_label, "mismatched types; expected TIMESTAMPTZ, got type oid " + std::to_string(rows.type(*at_col))));
  if (rows.is_null(row, *at_col)) return err(decode_error(at_label, "unexpected null; try decoding as an `Option`"));
  auto at = timestamptz_text(rows.value(row, *at_col));
  if (!at) return err(decode_error(at_label, "timestamp out of range"));
  auto status = text_by_name(rows, row, "status");
  if (!status) return status.failure();
  auto kind = text_by_name(rows, row, "intake_kind");
  if (!kind) return kind.failure();
  auto summary = text_by_name(rows, row, "summary");
  if (!summary) return summary.failure();
  Json line = Json::object();
  line["id"] = std::move(*id);
  line["path"] = std::move(*path);
  line["submittedAt"] = std::move(*at);
  line["status"] = std::move(*status);
  line["intakeKind"] = std::move(*kind);
  line["summary"] = std::move(*summary);
  // An unreadable project id only leaves the member out.
  int pc = rows.column("project_id");
  if (pc >= 0 && !rows.is_null(row, pc))
    if (auto project = read_text(rows, row, pc, quoted("project_id"))) line["projectId"] = std::move(*project);
  return line;
}

// The root is moved into local_, which is its only holder; root() reads it back from there. The
// fallback flag is kept twice because append_audit here does not go through local_.
PgIntakeStore::PgIntakeStore(std::unique_ptr<Connection> conn, fs::path root, bool fallback_root)
    : local_(std::move(root), fallback_root), fallback_root_(fallback_root), conn_(std::move(conn)) {}

Result<std::unique_ptr<PgIntakeStore>> PgIntakeStore::from_env(const std::optional<fs::path>& dir) {
  const char* url = std::getenv("VORN_INTAKE_DATABASE_URL");
  if (!url || !text::is_valid_utf8(url)) return err("VORN_INTAKE_DATABASE_URL required for postgres store");
  // The fallback check applies only when no directory was given: an explicit `dir` is never
  // treated as the shared fallback.
  bool fallback = !dir && intake_store::data_dir_is_fallback();
  return open(url, dir ? *dir : intake_store::data_dir(), fallback);
}

Result<std::unique_ptr<PgIntakeStore>> PgIntakeStore::open(const std::string& url, fs::path root, bool fallback_root,
                                                           std::chrono::milliseconds deadline) {
  if (auto s = check_url(url); !s) return s.failure();
  auto conn = std::make_unique<Connection>(url);
  // The deadline is set before open() so that it is already in place while connecting.
  conn->deadline = deadline;
  if (auto s = conn->open(); !s) return s.failure();
  if (auto s = intake_stores_pg_setup::set_up(*conn); !s) return s.failure();
  return std::unique_ptr<PgIntakeStore>(new PgIntakeStore(std::move(conn), std::move(root), fallback_root));
}

Result<Rows> PgIntakeStore::exec(const std::string& sql, const std::vector<Param>& params) { return conn_->exec(sql, params); }

Status PgIntakeStore::append_audit(const std::string& op, Json detail) {
  // The free audit function takes only a root and knows nothing of the fallback flag, so the
  // directory is checked here before the line is written.
  if (fallback_root_)
    if (auto e = intake_store::check_fallback_dir(root())) return err(*e);
  return intake_stores_local_fs::audit(root(), op, std::move(detail));
}

// A sequence does not take numbers back, so a submission that stops after this call leaves a gap
// in the numbering.
Result<int64_t> PgIntakeStore::next_intake_id() {
  auto rows = exec("SELECT nextval('intake_id_seq')");
  if (!rows) return rows.failure();
  if (rows->size() < 1 || rows->columns() < 1) return err("no rows returned by a query that expected to return at least one row");
  if (rows->type(0) != kOidInt8)
    return err(decode_error("0", "mismatched types; expected BIGINT, got type oid " + std::to_string(rows->type(0))));
  if (rows->is_null(0, 0)) return err(decode_error("0", "unexpected null; try decoding as an `Option`"));
  std::string_view v = rows->value(0, 0);
  if (v.size() != 8) return err(decode_error("0", "expected 8 bytes"));
  return int64_t(read_be(v));
}

Result<Json> PgIntakeStore::load_record(const std::string& id) {
  auto rows = exec("SELECT payload FROM intake_records WHERE id = $1", {Param::text(id)});
  if (!rows) return rows.failure();
  if (rows->size() == 0) return index_files::not_found(id);
  if (rows->columns() < 1) return err(decode_error("0", "no such column"));
  return read_json(*rows, 0, 0, "0");
}

// One row that cannot be decoded fails the whole list; no partial result is returned.
Result<std::vector<Json>> PgIntakeStore::load_index_lines(const ListFilter& filter) {
  std::vector<std::string> values;
  std::string sql = list_query(filter, values);
  std::vector<Param> params;
  for (auto& v : values) params.push_back(Param::text(std::move(v)));
  auto rows = exec(sql, params);
  if (!rows) return rows.failure();
  std::vector<Json> lines;
  for (int i = 0; i < rows->size(); ++i) {
    auto line = row_to_index_line(*rows, i);
    if (!line) return line.failure();
    lines.push_back(std::move(*line));
  }
  return lines;
}

Result<intake_store::SubmitStart> PgIntakeStore::start_submit() {
  // The audit line is the write after the row: its log is looked at before the row is.
  if (auto s = intake_stores_local_fs::check_audit_target(root()); !s) return s.failure();
  auto number = next_intake_id();
  if (!number) return number.failure();
  return intake_store::SubmitStart{*number};
}

Result<intake_store::Stamped> PgIntakeStore::keep(intake_store::SubmitStart start, const intake_store::Stamper& stamp) {
  // The number is drawn when the submission starts.
  auto number = intake_store::drawn_number(start);
  if (!number) return number.failure();
  auto stamped = stamp(*number);
  if (!stamped) return stamped.failure();
  const Json& line = stamped->index_line;
  // A line without a projectId string is stored as SQL NULL, which row_to_index_line later turns
  // back into an absent member.
  const std::string* project = string_member(line, "projectId");
  Param project_param = project ? Param::text(*project) : Param::null_text();
  // The placeholders follow the column list, so a new column needs its parameter at the same
  // position. The status is always "open" here, whatever the index line says.
  auto inserted = exec(
      "INSERT INTO intake_records (id, submitted_at, status, intake_kind, project_id, summary, record_path, payload) "
      "VALUES ($1, $2::timestamptz, $3, $4, $5, $6, $7, $8)",
      {Param::text(stamped->id), Param::text(stamped->time), Param::text("open"),
       Param::text(string_member_or(line, "intakeKind", "issue")), std::move(project_param),
       Param::text(string_member_or(line, "summary")), Param::text(stamped->path), Param::jsonb(stamped->record)});
  if (!inserted) return inserted.failure();
  if (auto s = append_audit("submit", index_files::audit_detail({{"intakeId", stamped->id}, {"path", stamped->path}})); !s)
    return s.failure();
  return stamped;
}

Result<intake_store::ReportRead> PgIntakeStore::load_report(const ListFilter& filter) {
  auto lines = load_index_lines(filter);
  if (!lines) return lines.failure();
  intake_store::ReportRead read;
  read.lines = std::move(*lines);
  // The callback holds `this`, so the store must outlive the returned ReportRead. Each call runs
  // its own query, so records are fetched only when asked for.
  read.record = [this](const std::string& id) { return load_record(id); };
  return read;
}

Result<std::string> PgIntakeStore::put_blob(std::string_view bytes, const std::string& mime_type) {
  return local_.put_blob(bytes, mime_type);
}

// Loading first makes an unknown id a not-found error; the UPDATE alone would match no row and
// still succeed. The patch edits the loaded copy, so a patch that refuses leaves the row
// untouched.
Status PgIntakeStore::set_status(const std::string& id, const std::string& status, const intake_store::StatusPatch& patch) {
  auto record = load_record(id);
  if (!record) return record.failure();
  if (auto s = patch(*record); !s) return s;
  // Looked at before the UPDATE, so that an audit log that cannot take a line stops the change
  // while the row is still as it was.
  if (auto s = intake_stores_local_fs::check_audit_target(root()); !s) return s.failure();
  // The status is written to its own column, which list filters read, and the patched record goes
  // into the payload, which load_record returns; both change in one statement.
  auto updated = exec("UPDATE intake_records SET status = $2, payload = $3 WHERE id = $1",
                      {Param::text(id), Param::text(status), Param::jsonb(*record)});
  if (!updated) return updated.failure();
  return append_audit("markStatus", index_files::audit_detail({{"intakeId", id}, {"status", status}}));
}

}  // namespace vorn::intake_stores_pg
