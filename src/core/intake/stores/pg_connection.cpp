/*
 * Loads libpq at run time, opens one PostgreSQL connection with retries and runs parameterised
 * statements on it under a time limit. Calls into the library go through a function table that
 * pq() fills on first use, so libpq_available must have succeeded before any of its pointers is
 * called. Opening first rewrites the URL, then settles the session's options and limits, then
 * polls the handshake and classifies each failure as final or worth another attempt. Running a
 * statement first checks or reopens the connection, then sends, waits and collects without
 * blocking inside libpq. Transport failures drop the connection, while an error reported by the
 * server leaves it open for the next statement.
 */
#include "core/intake/stores/pg_connection.hpp"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::intake_stores_pg_connection {

using Clock = std::chrono::steady_clock;

namespace {
// ---- libpq, loaded on first use -----------------------------------------------------
// The few entry points and types this store needs, declared here from libpq's stable C
// interface so that neither its header nor the library is needed to build the program.

struct PGconn;
struct PGresult;
// The numbers of these enums are part of libpq's binary interface and are compared with plain ints
// it returns, so they must stay equal to the library's own.
enum ConnStatus { kConnectionOk = 0, kConnectionBad = 1 };
enum PollingStatus { kPollingFailed = 0, kPollingReading = 1, kPollingWriting = 2, kPollingOk = 3 };
enum ExecStatus { kEmptyQuery = 0, kCommandOk = 1, kTuplesOk = 2, kBadResponse = 5, kNonfatalError = 6, kFatalError = 7 };
enum Verbosity { kVerbose = 2 };
constexpr int kDiagSqlstate = 'C';
constexpr int kDiagMessagePrimary = 'M';
// The field order and types must match libpq's struct: url_option walks an array of these that the
// library allocated, so a different size would misplace every element after the first.
struct ConninfoOption {
  char* keyword;
  char* envvar;
  char* compiled;
  char* val;
  char* label;
  char* dispchar;
  int dispsize;
};
using NoticeProcessor = void (*)(void*, const char*);

// When ok is false, some or all of the pointers are null and error holds the reason. The
// signatures are declared by hand and nothing checks them against the library, so a wrong one
// compiles and fails at the call.
struct Libpq {
  bool ok = false;
  std::string error;
  PGconn* (*connect_start_params)(const char* const*, const char* const*, int);
  int (*connect_poll)(PGconn*);
  int (*status)(const PGconn*);
  int (*socket)(const PGconn*);
  char* (*error_message)(const PGconn*);
  void (*finish)(PGconn*);
  int (*set_error_verbosity)(PGconn*, int);
  NoticeProcessor (*set_notice_processor)(PGconn*, NoticeProcessor, void*);
  int (*consume_input)(PGconn*);
  void* (*notifies)(PGconn*);
  int (*send_query_params)(PGconn*, const char*, int, const Oid*, const char* const*, const int*, const int*, int);
  PGresult* (*get_result)(PGconn*);
  int (*is_busy)(PGconn*);
  int (*flush)(PGconn*);
  int (*set_nonblocking)(PGconn*, int);
  int (*result_status)(const PGresult*);
  char* (*result_error_message)(const PGresult*);
  char* (*result_error_field)(const PGresult*, int);
  int (*ntuples)(const PGresult*);
  int (*nfields)(const PGresult*);
  int (*fnumber)(const PGresult*, const char*);
  Oid (*ftype)(const PGresult*, int);
  char* (*getvalue)(const PGresult*, int, int);
  int (*getlength)(const PGresult*, int, int);
  int (*getisnull)(const PGresult*, int, int);
  void (*clear)(PGresult*);
  ConninfoOption* (*conninfo_parse)(const char*, char**);
  void (*conninfo_free)(ConninfoOption*);
  void (*freemem)(void*);
};

// F is deduced from the table's field, so the symbol is cast to whatever signature that field
// declares. On failure fn is left untouched and error names the missing symbol.
template <typename F>
bool bind_symbol(void* lib, const char* name, F& fn, std::string& error) {
  void* p = ::dlsym(lib, name);
  if (!p) {
    error = std::string("libpq lacks ") + name;
    return false;
  }
  fn = reinterpret_cast<F>(p);
  return true;
}

// The static is initialised once, even with several threads calling, and a failed load is
// remembered for the life of the process rather than tried again. The library handle is not
// closed, so the pointers stay valid.
const Libpq& pq() {
  static Libpq l = [] {
    Libpq l{};
    // RTLD_NOW resolves the library's own dependencies here, so a broken installation fails with a
    // message at load and not in the middle of a later call.
    void* lib = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* e = ::dlerror();
      l.error = std::string("cannot load libpq: ") + (e ? e : "unknown error");
      return l;
    }
    std::string& e = l.error;
    // The chain of && stops at the first symbol that is absent, so the error names that one and
    // the fields after it stay null.
    l.ok = bind_symbol(lib, "PQconnectStartParams", l.connect_start_params, e) &&
           bind_symbol(lib, "PQconnectPoll", l.connect_poll, e) && bind_symbol(lib, "PQstatus", l.status, e) &&
           bind_symbol(lib, "PQsocket", l.socket, e) && bind_symbol(lib, "PQerrorMessage", l.error_message, e) &&
           bind_symbol(lib, "PQfinish", l.finish, e) && bind_symbol(lib, "PQsetErrorVerbosity", l.set_error_verbosity, e) &&
           bind_symbol(lib, "PQsetNoticeProcessor", l.set_notice_processor, e) &&
           bind_symbol(lib, "PQconsumeInput", l.consume_input, e) && bind_symbol(lib, "PQnotifies", l.notifies, e) &&
           bind_symbol(lib, "PQsendQueryParams", l.send_query_params, e) && bind_symbol(lib, "PQgetResult", l.get_result, e) &&
           bind_symbol(lib, "PQisBusy", l.is_busy, e) && bind_symbol(lib, "PQflush", l.flush, e) &&
           bind_symbol(lib, "PQsetnonblocking", l.set_nonblocking, e) && bind_symbol(lib, "PQresultStatus", l.result_status, e) &&
           bind_symbol(lib, "PQresultErrorMessage", l.result_error_message, e) &&
           bind_symbol(lib, "PQresultErrorField", l.result_error_field, e) && bind_symbol(lib, "PQntuples", l.ntuples, e) &&
           bind_symbol(lib, "PQnfields", l.nfields, e) && bind_symbol(lib, "PQfnumber", l.fnumber, e) &&
           bind_symbol(lib, "PQftype", l.ftype, e) && bind_symbol(lib, "PQgetvalue", l.getvalue, e) &&
           bind_symbol(lib, "PQgetlength", l.getlength, e) && bind_symbol(lib, "PQgetisnull", l.getisnull, e) &&
           bind_symbol(lib, "PQclear", l.clear, e) && bind_symbol(lib, "PQconninfoParse", l.conninfo_parse, e) &&
           bind_symbol(lib, "PQconninfoFree", l.conninfo_free, e) && bind_symbol(lib, "PQfreemem", l.freemem, e);
    return l;
  }();
  return l;
}

// The server's notices ("relation already exists, skipping") are not the command's output.
void ignore_notice(void*, const char*) {}

const std::string kPoolTimeout = "pool timed out while waiting for an open connection";
const std::string kServerError = "error returned from database: ";
const std::string kCommError = "error communicating with database: ";
const std::string kConfigError = "error with configuration: ";
const std::string kTlsError = "error occurred while attempting to establish a TLS connection: ";
const std::string kProtocolError = "encountered unexpected or invalid data: ";

// substr clamps to the length of s, so a text shorter than the prefix compares unequal and is not
// read past its end.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

}  // namespace

bool libpq_available(std::string* why) {
  const Libpq& l = pq();
  if (!l.ok && why) *why = l.error;
  return l.ok;
}

// ---- pure pieces -----------------------------------------------------------------------

Result<std::string> libpq_url(const std::string& url) {
  size_t scheme = url.find("://");
  // A text without a scheme is passed through as it is; check_url refuses such input by its prefix
  // before it gets here.
  if (scheme == std::string::npos) return url;
  const size_t start = scheme + 3;
  // libpq takes the user part to the first "@" before any "/"; a URL parser takes it to the
  // last "@" of the authority, which ends at the first "/", "?" or "#".
  size_t lib_end = url.find('/', start);
  if (lib_end == std::string::npos) lib_end = url.size();
  // This also covers a URL with no "@" at all, since npos is not below lib_end. Such a URL has no
  // user part for the two readings to differ on.
  if (url.find('@', start) >= lib_end) return url;
  size_t auth_end = url.find_first_of("/?#", start);
  if (auth_end == std::string::npos) auth_end = url.size();
  size_t at = url.rfind('@', auth_end == 0 ? 0 : auth_end - 1);
  // Both refused forms have an "@" that libpq would take as the end of the user part but a URL
  // parser would not: "u:p?x@h/db" has none inside the authority, and "u@h?x@y/db" has a further
  // one after it.
  if (at == std::string::npos || at < start || url.find('@', auth_end) < lib_end)
    return err(kConfigError + "the connection URL is malformed: an \"@\" after \"?\" or \"#\" and before the path "
                              "(percent-encode it as %40)");
  std::string out = url.substr(0, start);
  for (size_t i = start; i < at; ++i) {
    if (url[i] == '@') out += "%40";
    else out += url[i];
  }
  return out + url.substr(at);
}

// Both spellings are collected because a message may quote the URL as the user wrote it or as
// libpq received it. If the rewriting fails, the secrets of the written form are still returned.
std::vector<std::string> url_secrets(std::string_view url) {
  std::vector<std::string> out = secrets::url_secrets(url);
  auto fixed = libpq_url(std::string(url));
  if (fixed && *fixed != url)
    for (auto& s : secrets::url_secrets(*fixed)) out.push_back(std::move(s));
  return out;
}

// Whole URLs are masked first, then the single secret texts that may stand outside a URL are
// replaced in what remains.
std::string scrub(std::string text, std::string_view url) { return secrets::scrub(secrets::mask_text(text), url_secrets(url)); }

// Blank lines are dropped before joining, so "a\n\n  b\n" becomes "a b" with no leading, doubled
// or trailing blank.
std::string one_line(std::string_view message) {
  std::string out;
  for (std::string_view line : text::lines(message)) {
    line = text::trim(line);
    if (line.empty()) continue;
    if (!out.empty()) out += ' ';
    out += line;
  }
  return out;
}

// Opens no connection. The order matters: the parser can be called only once the library is
// loaded, and it must see the rewritten URL, the same one that open() will use.
Status check_url(const std::string& url) {
  if (!starts_with(url, "postgresql://") && !starts_with(url, "postgres://"))
    return err(kConfigError + "the connection URL must begin with postgresql:// or postgres://");
  std::string why;
  if (!libpq_available(&why)) return err(kConfigError + why);
  auto fixed = libpq_url(url);
  if (!fixed) return fixed.failure();
  const Libpq& l = pq();
  char* errmsg = nullptr;
  ConninfoOption* opts = l.conninfo_parse(fixed->c_str(), &errmsg);
  if (!opts) {
    // The message is allocated by libpq, so it is copied first and then released with the
    // library's own freemem. It stays null when libpq ran out of memory.
    std::string msg = errmsg ? one_line(errmsg) : "out of memory";
    if (errmsg) l.freemem(errmsg);
    // The parser's message may quote a piece of the URL, hence the scrubbing.
    return err(scrub(kConfigError + msg, url));
  }
  l.conninfo_free(opts);
  return {};
}

// Works in two passes: the text is split into words, then the words are searched for settings.
// nullopt means that no statement_timeout was given, which open() treats differently from one
// given with an unreadable value.
std::optional<StatementTimeout> statement_timeout_in(std::string_view options) {
  // The words of the option text, "\" escaping the next character (as libpq splits it).
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < options.size(); ++i) {
    char c = options[i];
    // An escaped blank joins two parts into one word, and in_word is set so that a word made of
    // nothing but an escaped character still counts. A lone backslash at the very end falls
    // through and is kept as a character.
    if (c == '\\' && i + 1 < options.size()) {
      word += options[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  std::optional<std::string> value;  // the last setting counts, as on the server
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i], setting;
    // "-c" takes the next word as its setting. As the last word it has none, falls to the "-c"
    // prefix case with an empty setting, and is skipped for lack of "=".
    if (w == "-c" && i + 1 < words.size()) setting = words[++i];
    else if (starts_with(w, "--")) setting = w.substr(2);
    else if (starts_with(w, "-c")) setting = w.substr(2);
    else continue;
    size_t eq = setting.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = text::ascii_lower(setting.substr(0, eq));
    // Dashes and underscores count as the same in a name, so "--statement-timeout=1min" matches
    // here.
    std::replace(name.begin(), name.end(), '-', '_');
    if (name == "statement_timeout") value = std::string(setting.substr(eq + 1));
  }
  if (!value) return std::nullopt;
  StatementTimeout out;
  // A number with an optional unit (milliseconds when none), as the server reads it.
  std::string_view v = text::trim_ascii(*value);
  size_t digits = 0;
  while (digits < v.size() && ((v[digits] >= '0' && v[digits] <= '9') || v[digits] == '.')) ++digits;
  std::string unit(text::trim_ascii(v.substr(digits)));
  double number = 0;
  // At least one character and at most one dot are required. "-1" fails because the sign is not a
  // digit, "1.2.3" because its first and last dots differ; a lone "." gets through and is caught
  // when stod throws.
  bool ok = digits > 0 && v.substr(0, digits).find('.') == v.substr(0, digits).rfind('.');
  if (ok) {
    try {
      number = std::stod(std::string(v.substr(0, digits)));
    } catch (...) {
      ok = false;
    }
  }
  // Stays at -1 for a bad number or an unknown unit, which the range check below turns into an
  // unreadable value. Units are matched with their case, so "5S" is unreadable.
  double ms = -1;
  if (ok) {
    if (unit.empty() || unit == "ms") ms = number;
    else if (unit == "us") ms = number / 1000;
    else if (unit == "s") ms = number * 1000;
    else if (unit == "min") ms = number * 60000;
    else if (unit == "h") ms = number * 3600000;
    else if (unit == "d") ms = number * 86400000;
  }
  // The ceiling is the largest 32-bit signed integer, in milliseconds: "24d" is 2073600000 and
  // passes, "25d" is 2160000000 and does not.
  if (ms < 0 || ms > 2147483647.0) {
    out.readable = false;  // the server refuses it when the session starts
    return out;
  }
  // Adding 0.5 before the cut rounds to the nearest millisecond: "1500us" is 1.5 and becomes 2,
  // while "400us" becomes 0, which stands for no limit.
  out.limit = std::chrono::milliseconds(int64_t(ms + 0.5));
  return out;
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

std::optional<std::chrono::milliseconds> connect_timeout_in(std::string_view value) {
  std::string_view t = text::trim(value);
  // Nine digits at most keep the sum below one billion, so it cannot overflow even a 32-bit long.
  // A longer number is treated as not given.
  if (t.empty() || t.size() > 9) return std::nullopt;
  long seconds = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds == 0) return std::nullopt;
  return std::chrono::seconds(std::max(seconds, 2L));
}

// The checks run from the most to the least certain: a SQLSTATE from the server first, then
// wording in libpq's own messages, and last the general communication error. A retry is asked for
// only when the server is full, not ready yet, or refuses the connection.
ConnectFailure classify_connect_failure(std::string_view message, bool before_connecting) {
  // A server's error, reported verbosely: "SEVERITY:  SQLSTATE: primary message". With
  // several hosts each one's error is appended, so the last one is the one that counts.
  size_t found = std::string_view::npos;
  // Example: in "FATAL:  53300: sorry, too many clients already" the match is at 5, the seven
  // characters from 8 are "53300: ", and the primary message begins at 15, which is found + 10.
  for (size_t pos = message.find(":  "); pos != std::string_view::npos; pos = message.find(":  ", pos + 1)) {
    std::string_view code = message.substr(pos + 3, 7);
    // The length check also guarantees that found + 10 lies within the message, so the substr
    // calls below cannot throw.
    if (code.size() < 7 || code.substr(5, 2) != ": ") continue;
    bool ok = true;
    for (char c : code.substr(0, 5)) ok = ok && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'));
    if (ok) found = pos;
  }
  if (found != std::string_view::npos) {
    std::string_view code = message.substr(found + 3, 5);
    // 53300 is too_many_connections and 57P03 is cannot_connect_now, the state of a server that is
    // starting up or shutting down. Both may pass with time; any other SQLSTATE ends the opening
    // at once.
    if (code == "53300" || code == "57P03") {
      std::string_view primary = message.substr(found + 10);
      return {true, std::string(text::trim(primary.substr(0, primary.find('\n'))))};
    }
    std::string_view primary = message.substr(found + 10);
    primary = primary.substr(0, primary.find('\n'));
    return {false, kServerError + std::string(text::trim(primary))};
  }
  std::string line = one_line(message);
  // libpq puts the system's error text into its message, so the same text is looked up here. With
  // several hosts, one refusal is enough for another attempt.
  if (contains(message, std::strerror(ECONNREFUSED))) return {true, "connection refused"};
  // These wordings count as configuration errors only before any network step; later on, the same
  // words could come from the exchange with the server.
  if (before_connecting && (starts_with(line, "invalid ") || starts_with(line, "could not match ") ||
                            starts_with(line, "sslmode value ") || contains(line, " value: ")))
    return {false, kConfigError + line};
  // Tested before the protocol wordings, so a message that mentions both SSL and a protocol is
  // reported as a TLS failure.
  if (contains(line, "SSL") || contains(line, "certificate")) return {false, kTlsError + line};
  if (contains(line, "expected authentication request") || contains(line, "unexpected message") ||
      contains(line, "invalid message") || contains(line, "protocol"))
    return {false, kProtocolError + line};
  return {false, kCommError + line};
}

// ---- rows ---------------------------------------------------------------------------------

Rows::Rows(std::shared_ptr<void> result) : result_(std::move(result)) {}
static const PGresult* res(const std::shared_ptr<void>& r) { return static_cast<const PGresult*>(r.get()); }
// A default-constructed Rows has no result and answers 0 rows, 0 columns and -1 for any column
// name. type, is_null and value have no such guard and need a real result.
int Rows::size() const { return result_ ? pq().ntuples(res(result_)) : 0; }
int Rows::columns() const { return result_ ? pq().nfields(res(result_)) : 0; }
int Rows::column(const char* name) const { return result_ ? pq().fnumber(res(result_), name) : -1; }
unsigned Rows::type(int col) const { return pq().ftype(res(result_), col); }
bool Rows::is_null(int row, int col) const { return pq().getisnull(res(result_), row, col) != 0; }
// The view points into the libpq result and is valid while some copy of this Rows holds it. The
// length is asked for separately because binary values may contain zero bytes. NULL yields an
// empty view, so is_null must tell it from an empty text.
std::string_view Rows::value(int row, int col) const {
  return {pq().getvalue(res(result_), row, col), size_t(pq().getlength(res(result_), row, col))};
}

Param Param::jsonb(const Json& v) {
  // The JSONB wire form: format version 1, then the JSON text.
  return {Type::Jsonb, "\x01" + dump_compact(v)};
}

// ---- the connection ------------------------------------------------------------------------

Connection::Connection(std::string url) : url_(std::move(url)) {}
Connection::~Connection() { close(); }

// May be called repeatedly. When nothing was opened, pq() is not touched, so destroying an unused
// connection does not load the library.
void Connection::close() {
  if (conn_) pq().finish(static_cast<PGconn*>(conn_));
  conn_ = nullptr;
}

namespace {

// The value of a connection option as libpq would take it: the URL's own, else the
// environment variable's, else nullopt.
std::optional<std::string> url_option(const std::string& url, std::string_view keyword, const char* env_name) {
  const Libpq& l = pq();
  std::optional<std::string> out;
  // No error pointer is passed: a URL that does not parse simply counts as not setting the option
  // here, and the connection attempt reports the problem.
  if (ConninfoOption* opts = l.conninfo_parse(url.c_str(), nullptr)) {
    // The array ends with a null keyword, and val is null for an option the URL does not set. The
    // text is copied because conninfo_free releases the array.
    for (ConninfoOption* o = opts; o->keyword; ++o)
      if (std::string_view(o->keyword) == keyword && o->val) out = o->val;
    l.conninfo_free(opts);
  }
  if (!out)
    if (const char* env = std::getenv(env_name)) out = env;
  return out;
}

// The options the session would get without ours: the URL's own, else PGOPTIONS.
std::string session_options(const std::string& url) { return url_option(url, "options", "PGOPTIONS").value_or(""); }

// Waits until the connection's socket is ready for `events`; false when `until` passed
// first (no limit when `until` is nullopt).
bool wait_socket(int fd, short events, std::optional<Clock::time_point> until) {
  // The remaining time is worked out anew on every turn, so interruptions by signals do not
  // lengthen the wait.
  for (;;) {
    int ms = -1;
    if (until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
      if (left <= 0) return false;
      // The cast above cuts off fractions of a millisecond, so one is added to keep poll from
      // waking just short of the limit and spinning.
      ms = int(std::min<long long>(left + 1, INT32_MAX));
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;  // the limit is checked above
    // An error or hang-up on the socket also returns true: ready here means that the caller's next
    // libpq call has something to find, possibly the failure itself.
    return true;
  }
}

}  // namespace

// The grace equals the limit, held between 1 and 5 seconds: 200 ms gives 1200 ms, 3 s gives 6 s,
// and 30 s gives 35 s. In normal conditions the server's own cancellation therefore arrives before
// the client gives up.
std::optional<std::chrono::milliseconds> Connection::answer_limit() const {
  if (statement_limit.count() == 0) return std::nullopt;
  // Beyond the server's own limit, time for its answer to arrive.
  auto grace = std::clamp(statement_limit, std::chrono::milliseconds(1000), std::chrono::milliseconds(5000));
  return statement_limit + grace;
}

// conn_ is set only on success, so after any failure the object is closed and the next statement
// starts a fresh opening.
Status Connection::open() {
  close();
  std::string why;
  if (!libpq_available(&why)) return err(kConfigError + why);
  auto fixed = libpq_url(url_);
  if (!fixed) return fixed.failure();
  const Libpq& l = pq();
  // Every statement of the session is bounded: by the statement_timeout that the URL's
  // options or PGOPTIONS set, else by ours.
  std::string options = session_options(*fixed);
  auto set = statement_timeout_in(options);
  // An unreadable value is left in the options for the server to refuse; the default then merely
  // fills the field. Ours is added only when no setting was given, so "-c geqo=off" becomes "-c
  // geqo=off -c statement_timeout=30000".
  statement_limit = set && set->readable ? set->limit : kDefaultStatementLimit;
  if (!set) options += (options.empty() ? "" : " ") + std::string("-c statement_timeout=") +
                       std::to_string(statement_limit.count());
  // The URL's connect_timeout (else PGCONNECT_TIMEOUT) bounds the whole wait: every
  // attempt and every pause between them.
  const auto wait = connect_timeout_in(url_option(*fixed, "connect_timeout", "PGCONNECT_TIMEOUT").value_or(""))
                        .value_or(deadline);
  const auto start = Clock::now();
  const auto deadline_at = start + wait;
  // With the default wait of 30 s the pauses run 10, 20, 40 and so on up to 5120 ms, then stay at
  // 6000 ms.
  const auto longest_pause = std::chrono::duration_cast<std::chrono::milliseconds>(wait) / 5;
  // Why the last attempt failed, told after the time-out's text.
  std::string last_cause;
  auto timed_out = [&] { return err(last_cause.empty() ? kPoolTimeout : kPoolTimeout + ": " + last_cause); };
  auto pause = std::chrono::milliseconds(10);
  // The URL comes last so that it may override the client encoding; the records are
  // UTF-8 and must travel as such whatever the database's own encoding.
  const char* keys[] = {"client_encoding", "dbname", "options", nullptr};
  // These are bare pointers into fixed and options, which must not change while attempts are being
  // made.
  const char* values[] = {"UTF8", fixed->c_str(), options.c_str(), nullptr};
  for (;;) {
    // The last argument makes libpq expand dbname as a connection URL instead of taking it for a
    // database name.
    PGconn* c = l.connect_start_params(keys, values, 1);
    if (!c) return err(kCommError + "out of memory");
    l.set_notice_processor(c, ignore_notice, nullptr);
    // Verbose errors carry the SQLSTATE before the message, which classify_connect_failure
    // searches for.
    l.set_error_verbosity(c, kVerbose);
    std::optional<ConnectFailure> failed;
    if (l.status(c) == kConnectionBad) {
      // A missing socket shows that libpq gave up before any network step, most likely over the
      // options.
      failed = classify_connect_failure(l.error_message(c), l.socket(c) < 0);
    } else {
      // libpq's rule for this handshake: before the first connect_poll, wait as if it had asked
      // for writing.
      int st = kPollingWriting;
      for (;;) {
        if (st == kPollingOk) break;
        if (st == kPollingFailed) {
          failed = classify_connect_failure(l.error_message(c), false);
          break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_at - Clock::now()).count();
        if (left <= 0) {
          // Until the handshake is done, conn_ does not own c, so every way out of this loop must
          // finish it by hand.
          l.finish(c);
          // An attempt cut off before the server answered tells less than the refusal of
          // the attempt before it, which stays the cause.
          if (st == kPollingReading)
            last_cause = "no answer from the server";
          else if (last_cause.empty())
            last_cause = "connection timed out";
          return timed_out();
        }
        // The socket is asked for on every turn because libpq may replace it during the handshake,
        // for instance when it moves on to another host.
        pollfd p{l.socket(c), short(st == kPollingReading ? POLLIN : POLLOUT), 0};
        int n = ::poll(&p, 1, int(std::min<long long>(left + 1, INT32_MAX)));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) continue;  // the deadline is checked above
        st = l.connect_poll(c);
      }
    }
    if (!failed) {
      // exec relies on this: sending may then leave data unsent, which its flush loop delivers
      // under the time limit instead of blocking.
      l.set_nonblocking(c, 1);
      conn_ = c;
      return {};
    }
    l.finish(c);
    if (!failed->retry) return err(scrub(failed->text, url_));
    last_cause = scrub(failed->text, url_);
    auto now = Clock::now();
    // When the next pause would reach the deadline, no further attempt is made: the rest of the
    // wait is slept out and the last cause is reported.
    if (now + pause >= deadline_at) {
      std::this_thread::sleep_until(deadline_at);
      return timed_out();
    }
    std::this_thread::sleep_for(pause);
    // The floor of 1 ms matters for waits under 5 ms, where a fifth rounds to zero and the retries
    // would otherwise run without a pause.
    pause = std::min(pause * 2, std::max(longest_pause, std::chrono::milliseconds(1)));
  }
}

Status Connection::ensure_open() {
  if (!conn_) return open();
  const Libpq& l = pq();
  auto* c = static_cast<PGconn*>(conn_);
  // A cheap test before each statement: read whatever the server sent while the
  // connection stood idle (a shutdown notice, the end of the stream).
  if (l.status(c) == kConnectionOk && l.consume_input(c)) {
    while (void* n = l.notifies(c)) l.freemem(n);
    // The second read finds an end of stream that was still hidden behind the data taken by the
    // first.
    if (l.consume_input(c) && l.status(c) == kConnectionOk) return {};
  }
  // Reopening starts a new session, so whatever the old one held, such as an advisory lock, is
  // gone.
  return open();
}

// The statement is sent, the output flushed and the results drained, all against one time limit
// that starts once the connection is open. After a transport failure or a missing answer the
// statement is not run again, since the server may already have carried it out.
Result<Rows> Connection::exec(const std::string& sql, const std::vector<Param>& params) {
  if (auto s = ensure_open(); !s) return s.failure();
  const Libpq& l = pq();
  // Four parallel arrays with one entry per parameter. values points into params without copying,
  // and a null pointer there sends SQL NULL, unlike an empty text, whose pointer is not null.
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const auto& p : params) {
    types.push_back(p.type == Param::Type::Jsonb ? kOidJsonb : kOidText);
    values.push_back(p.value ? p.value->data() : nullptr);
    lengths.push_back(p.value ? int(p.value->size()) : 0);
    // Format 1 is binary: the given length counts and no terminating zero is looked for.
    formats.push_back(1);
  }
  auto* c = static_cast<PGconn*>(conn_);
  const auto limit = answer_limit();
  std::optional<Clock::time_point> until;
  if (limit) until = Clock::now() + *limit;
  auto comm_error = [&](std::string_view message) {
    // The message usually points into the connection's own buffer, so the text must be built
    // before close() frees it.
    std::string text = scrub(kCommError + one_line(message), url_);
    close();
    return text;
  };
  // Reading *limit is sound because wait_socket returns false only when a limit was set.
  auto no_answer = [&] {
    // The server may be stalled, or something between: the connection is given up.
    close();
    return kCommError + "no answer from the PostgreSQL intake store within " + duration_text(*limit) +
           " (statement limit " + duration_text(statement_limit) + ")";
  };
  // This call accepts a single SQL command, which is why the set-up sends its statements one by
  // one. The final 1 asks for binary results, as Rows expects.
  if (!l.send_query_params(c, sql.c_str(), int(params.size()), types.data(), values.data(), lengths.data(),
                           formats.data(), 1))
    return err(comm_error(l.error_message(c)));
  // Input is read while output is still pending: a server blocked on sending to us would stop
  // reading, and both sides would wait for each other.
  for (int f; (f = l.flush(c)) != 0;) {
    if (f < 0) return err(comm_error(l.error_message(c)));
    if (!wait_socket(l.socket(c), POLLIN | POLLOUT, until)) return err(no_answer());
    if (!l.consume_input(c)) return err(comm_error(l.error_message(c)));
  }
  // Every result of the statement is read; the first error, else the last result, counts.
  PGresult* r = nullptr;
  // Draining until get_result returns null is what libpq requires before the connection can take
  // another statement.
  for (;;) {
    // get_result would block while the connection is busy, outside the time limit, so it is called
    // only after this loop.
    while (l.is_busy(c)) {
      if (!wait_socket(l.socket(c), POLLIN, until)) {
        // r has no owner until the loop is over, so each early return has to clear it.
        if (r) l.clear(r);
        return err(no_answer());
      }
      if (!l.consume_input(c)) {
        if (r) l.clear(r);
        return err(comm_error(l.error_message(c)));
      }
    }
    PGresult* next = l.get_result(c);
    if (!next) break;
    // Once r holds an error, later results are cleared and r is kept; otherwise the newer result
    // replaces it.
    int st = r ? l.result_status(r) : kCommandOk;
    if (r && (st == kBadResponse || st == kFatalError || st == kNonfatalError)) {
      l.clear(next);
      continue;
    }
    if (r) l.clear(r);
    r = next;
  }
  if (!r) return err(comm_error(l.error_message(c)));
  // From here the result frees itself, on the error paths below as well as when the last Rows copy
  // goes.
  std::shared_ptr<void> held(r, [](void* p) { pq().clear(static_cast<PGresult*>(p)); });
  int st = l.result_status(r);
  if (st == kCommandOk || st == kTuplesOk || st == kEmptyQuery) return Rows(std::move(held));
  if (st == kBadResponse) return err(scrub(kProtocolError + one_line(l.result_error_message(r)), url_));
  const char* code = l.result_error_field(r, kDiagSqlstate);
  const char* primary = l.result_error_field(r, kDiagMessagePrimary);
  // Errors made up by libpq itself, such as a lost connection, carry no SQLSTATE and fall to the
  // communication error at the end.
  if (code && primary) {
    std::string text = kServerError + one_line(primary);
    // 57014 is query_canceled, which also covers a cancel requested by a user, so the message is
    // checked before the limit is named as the cause.
    if (std::string_view(code) == "57014" && contains(primary, "statement timeout"))
      text += " (PostgreSQL intake store: statement limit " + duration_text(statement_limit) + ")";
    return err(scrub(std::move(text), url_));
  }
  return err(scrub(kCommError + one_line(l.result_error_message(r)), url_));
}

}  // namespace vorn::intake_stores_pg_connection
