#pragma once
// The PostgreSQL client of the intake store: libpq, loaded with dlopen on first use so
// that no other command pays for it; the connection URL's checks and the scrubbing of its
// secrets from every message; one connection that opens with retries while the server
// refuses it or is not ready, and runs statements with bound parameters, binary results,
// each bounded by the session's statement limit.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vorn::intake_stores_pg_connection {

// Whether libpq could be loaded; the reason when not.
bool libpq_available(std::string* why = nullptr);

// The type oids of the columns and parameters the store reads and binds.
using Oid = unsigned int;
inline constexpr Oid kOidBool = 16;
inline constexpr Oid kOidName = 19;
inline constexpr Oid kOidInt8 = 20;
inline constexpr Oid kOidText = 25;
inline constexpr Oid kOidJson = 114;
inline constexpr Oid kOidBpchar = 1042;
inline constexpr Oid kOidVarchar = 1043;
inline constexpr Oid kOidTimestamptz = 1184;
inline constexpr Oid kOidJsonb = 3802;

// ---- pure pieces (no connection) -----------------------------------------------------

// The URL as libpq is given it. A URL parser takes the user part to the last "@" of the
// authority, libpq to the first "@": every "@" before the last is percent-encoded, so both
// read the same user and password ("u:p@ss@h" is user "u", password "p@ss", host "h"). An
// "@" after a "?" or "#" but before the path, which libpq would take for the user part's
// end, is refused as malformed ("error with configuration: {}", the URL not quoted).
Result<std::string> libpq_url(const std::string& url);
// The secret texts of a postgresql:// URL (secrets::url_secrets of the URL as written and
// as libpq is given it): the password, a password option, raw and percent-decoded.
std::vector<std::string> url_secrets(std::string_view url);
// `text` as it may be shown: every URL in it masked, and every secret text of `url` as
// "***" where it can stand (secrets::scrub: a short password only as a whole token).
std::string scrub(std::string text, std::string_view url);
// A libpq message on one line: its lines trimmed and joined with single blanks.
std::string one_line(std::string_view message);
// Only postgresql:// and postgres:// URIs that libpq's parser accepts pass; anything else
// is "error with configuration: {}" (with the URL's password scrubbed).
Status check_url(const std::string& url);
// A statement_timeout set in an option text (the URL's `options`, PGOPTIONS): "-c
// statement_timeout=5s", "-cstatement_timeout=5000", "--statement-timeout=1min"; the last
// one counts. Units us, ms (the default), s, min, h, d.
struct StatementTimeout {
  std::chrono::milliseconds limit{0};  // 0: no limit
  bool readable = true;                // false: a value the server will refuse
};
std::optional<StatementTimeout> statement_timeout_in(std::string_view options);
// "30 s", or "1500 ms" when not whole seconds.
std::string duration_text(std::chrono::milliseconds d);

// The wait for an open connection that a connect_timeout value asks for: whole seconds,
// 1 counting as 2 (as libpq takes it); nullopt for 0, an empty value or one that is not a
// whole number (the default wait then holds).
std::optional<std::chrono::milliseconds> connect_timeout_in(std::string_view value);

// How a failed connection attempt ends: tried again, or this error text.
struct ConnectFailure {
  bool retry = false;
  // The error text when not retried; when retried, why the attempt failed ("connection
  // refused", or the server's message), told if the wait ends in a time-out.
  std::string text;
};
// Classifies libpq's message of a failed attempt (errors reported verbosely, so the
// server's SQLSTATE stands before its message). `before_connecting`: the failure came
// while the options were checked, before any network step.
ConnectFailure classify_connect_failure(std::string_view message, bool before_connecting);

// ---- the connection ------------------------------------------------------------------

struct Param {
  enum class Type { Text, Jsonb };
  Type type = Type::Text;
  std::optional<std::string> value;  // nullopt: NULL
  static Param text(std::string v) { return {Type::Text, std::move(v)}; }
  static Param null_text() { return {Type::Text, std::nullopt}; }
  static Param jsonb(const Json& v);
};

// The rows of one statement, read in binary form.
class Rows {
 public:
  Rows() = default;
  explicit Rows(std::shared_ptr<void> result);
  int size() const;
  int columns() const;
  int column(const char* name) const;  // -1 when absent
  unsigned type(int col) const;        // the column's type oid
  bool is_null(int row, int col) const;
  std::string_view value(int row, int col) const;

 private:
  std::shared_ptr<void> result_;
};

inline constexpr std::chrono::milliseconds kDefaultStatementLimit{30000};

class Connection {
 public:
  explicit Connection(std::string url);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The longest wait for an open connection, counted from the start of each opening,
  // unless the URL's connect_timeout (else PGCONNECT_TIMEOUT) sets one. A wait that runs
  // out ends "pool timed out while waiting for an open connection: {last cause}".
  std::chrono::milliseconds deadline{30000};
  // The session's statement_timeout, set when it opens: the one of the URL's options or
  // PGOPTIONS, else kDefaultStatementLimit (which the session is then given).
  std::chrono::milliseconds statement_limit{30000};
  // How long a statement's answer is waited for: the limit and a grace of one to five
  // seconds; nullopt when the limit is 0 (none).
  std::optional<std::chrono::milliseconds> answer_limit() const;

  // Opens the connection, trying again while the server refuses it or is not ready
  // (pauses from 10 ms, doubling, at most a fifth of the deadline).
  Status open();
  // Runs one statement with bound parameters; a connection found broken is opened again
  // first. Errors: "error returned from database: {primary message}", or the client's; a
  // statement cut off by the limit adds "(PostgreSQL intake store: statement limit {})",
  // and one that gets no answer within answer_limit() ends the connection with "error
  // communicating with database: no answer from the PostgreSQL intake store within {}
  // (statement limit {})".
  Result<Rows> exec(const std::string& sql, const std::vector<Param>& params = {});
  const std::string& url() const { return url_; }

 private:
  Status ensure_open();
  void close();
  std::string url_;
  void* conn_ = nullptr;
};

}  // namespace vorn::intake_stores_pg_connection
