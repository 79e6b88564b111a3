// What only the PostgreSQL intake store does, through the built binary: its tables and
// sequence, session settings, roles, connection strings and refusals. The scenarios every
// remote store shares are in store_suite_e2e_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/intake_remote_store.hpp"
#include "support/loopback.hpp"
#include "support/no_secret.hpp"
#include "support/timing.hpp"

using vorn::Json;
using vorn::e2e::run_vorn;
using vorn::test_intake_store::kRoutingIssue;
using vorn::test_intake_store::kSuggestion;
using vorn::test::parse;
using vorn::test_intake_store::PgStore;
using vorn::test::SilentServer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Drives the built binary against a PostgreSQL database and checks each run from outside: exit
// status, exact output, the rows and catalog entries read over a separate SQL path, and which
// local files appeared. PgStore supplies the connection URL, the run options and the SQL helpers,
// so SetUp has to prepare the store before a test body uses them. Tests copy the options, change
// one setting and run a command. Several expect the first submission to be INT-VORN-001, so they
// rely on starting with an empty store.
class PgStoreE2E : public ::testing::Test, public PgStore {
 protected:
  void SetUp() override { VORN_PREPARE_REMOTE_STORE(*this); }
};

TEST_F(PgStoreE2E, FreshDatabaseGetsTheTableIndexesAndNoLocalRecords) {
  // Any first command prepares the database, even one that only reads. Without this run the
  // catalog queries below would find no table.
  ASSERT_EQ(run({"intake", "list"}).status, 0);
  // The columns are joined in ordinal order into one string, so a changed type, nullability or
  // position fails the test as surely as a missing column.
  EXPECT_EQ(text_of("SELECT string_agg(column_name || ' ' || data_type || ' ' || is_nullable, ', ' ORDER BY ordinal_position) "
                    "FROM information_schema.columns WHERE table_name = 'intake_records'"),
            "id text NO, submitted_at timestamp with time zone NO, status text NO, intake_kind text NO, project_id text YES, "
            "summary text NO, record_path text NO, payload jsonb NO");
  EXPECT_EQ(text_of("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE tablename = 'intake_records'"),
            "idx_intake_kind,idx_intake_project,idx_intake_status,intake_records_pkey");

  auto r = submit(kSuggestion);
  ASSERT_EQ(r.status, 0) << r.err;
  Json receipt = parse(r.out)["receipt"];
  EXPECT_EQ(receipt["intakeId"], "INT-VORN-001");
  // No record file and no index in the local directory: only the audit and the layout.
  EXPECT_TRUE(fs::exists(data() / "audit.jsonl"));
  EXPECT_FALSE(fs::exists(data() / "index.jsonl"));
  // The receipt still names a record path, although with this store no file is written there.
  EXPECT_FALSE(fs::exists(data() / receipt["recordPath"].get<std::string>()));
  EXPECT_TRUE(fs::is_directory(data() / "records"));
}

TEST_F(PgStoreE2E, RowsMirrorTheIndexLineAndTimesComeBackExactly) {
  // The two helpers return different things: submit_for_project gives the submission time,
  // submit_ok gives the new id.
  std::string at = submit_for_project("proj-1");
  std::string id2 = submit_ok(kRoutingIssue);
  // coalesce makes a missing project visible as "<null>", so NULL cannot be confused with an empty
  // string. Ordering by id puts the first submission in row 0.
  auto rows = sql("SELECT id, status, intake_kind, coalesce(project_id, '<null>'), summary, record_path FROM intake_records ORDER BY id");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2);
  EXPECT_EQ(rows->value(0, 1), "open");
  EXPECT_EQ(rows->value(0, 2), "suggestion");
  EXPECT_EQ(rows->value(0, 3), "proj-1");
  EXPECT_EQ(rows->value(0, 4), "Make it faster");
  EXPECT_EQ(rows->value(1, 3), "<null>");

  // Odd session settings change nothing that is read back.
  auto o = opts();
  // Chatham's offset from UTC is not a whole number of hours, so a time read in the session's zone
  // would be wrong in its minutes too. The DMY date style likewise changes how the server prints
  // timestamps as text.
  o.env["PGTZ"] = "Pacific/Chatham";
  o.env["PGDATESTYLE"] = "SQL, DMY";
  auto list = run_vorn({"intake", "list"}, o);
  ASSERT_EQ(list.status, 0) << list.err;
  Json items = parse(list.out)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], id2);  // newest first
  EXPECT_EQ(items[1]["submittedAt"], at);
  EXPECT_EQ(items[1]["projectId"], "proj-1");
  // A submission under those settings stores the instant it names.
  o.stdin_text = kSuggestion;
  auto odd = run_vorn({"intake", "submit", "--stdin"}, o);
  ASSERT_EQ(odd.status, 0) << odd.err;
  std::string odd_at = parse(odd.out)["receipt"]["submittedAt"];
  // AT TIME ZONE 'UTC' and the fixed pattern make this text independent of the session's zone and
  // date style. It has millisecond precision, as in 2024-01-02T03:04:05.678Z, and must equal the
  // receipt's string exactly. The id ends in 003 because two records were submitted above.
  EXPECT_EQ(text_of("SELECT to_char(submitted_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') FROM intake_records "
                    "WHERE id = 'INT-VORN-003'"),
            odd_at);

}

// The audit line follows the row: an audit log that takes no line (here a directory)
// refuses the submission and the status change before the database is written.
TEST_F(PgStoreE2E, UnwritableAuditLogRefusesBeforeTheRowIsWritten) {
  const std::string id = submit_ok(kSuggestion);
  ASSERT_FALSE(id.empty());
  // The first submission has already created the log as a file, so it must go before a directory
  // can take its name.
  fs::remove(data() / "audit.jsonl");
  fs::create_directory(data() / "audit.jsonl");
  // The next number and the records are taken before the refused commands, so that the comparison
  // at the end covers both the sequence and the table.
  const int next = next_id();
  const auto rows = records();
  const std::string refusal = "[vorn-intake] blocked-with-reason(target-not-regular): audit.jsonl\n";
  auto sub = submit(kSuggestion);
  EXPECT_EQ(sub.status, 1);
  EXPECT_EQ(sub.err, refusal);
  auto mark = run({"intake", "mark-status", "--id", id, "--status", "closed"});
  EXPECT_EQ(mark.status, 1);
  EXPECT_EQ(mark.err, refusal);
  EXPECT_EQ(records(), rows);
  // PostgreSQL does not give back a sequence value when a transaction rolls back. An unchanged
  // next number therefore shows that the refusal came before a number was drawn, not that an
  // insert was undone.
  EXPECT_EQ(next_id(), next);
}

TEST_F(PgStoreE2E, PayloadThatIsNoLongerJsonEndsTheReport) {
  submit_ok(kSuggestion);
  submit_ok(kRoutingIssue);
  // A report that works on the same two records shows that the later failure comes from the column
  // change alone.
  ASSERT_EQ(run({"intake", "report"}).status, 0);
  // A payload that no longer reads as JSON ends the report with the decoding error.
  ASSERT_TRUE(sql("ALTER TABLE intake_records ALTER COLUMN payload TYPE text USING payload::text"));
  // The cast keeps each payload's text as it was and changes only the column's type, which is
  // enough to make decoding fail.
  auto broken = run({"intake", "report"});
  EXPECT_EQ(broken.status, 1);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // detail after the prefix is left open.
  EXPECT_EQ(broken.err.rfind("[vorn-intake] error occurred while decoding column 0: ", 0), 0u) << broken.err;
}

TEST_F(PgStoreE2E, TableWithoutKindColumnFailsAtTheSecondIndex) {
  // The table exists beforehand with a status column but no intake_kind, so preparation gets past
  // the status index and stops at the next one.
  ASSERT_TRUE(sql("CREATE TABLE intake_records (id TEXT PRIMARY KEY, submitted_at TIMESTAMPTZ NOT NULL, status TEXT NOT NULL)"));
  auto r = run({"intake", "list"});
  EXPECT_EQ(r.status, 1);
  // Errors met while the store is being opened are printed without the "[vorn-intake] " prefix
  // that errors of later statements carry.
  EXPECT_EQ(r.err, "error returned from database: column \"intake_kind\" does not exist\n");
  // The relkind filter keeps sequences, indexes and ordinary tables. The sequence and the status
  // index are still there after the failure, so preparation is not undone as a whole.
  EXPECT_EQ(text_of("SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class WHERE relname LIKE '%intake%' "
                    "AND relkind IN ('S', 'i', 'r')"),
            "idx_intake_status,intake_id_seq,intake_records,intake_records_pkey");
  // The database is opened before the local directory is laid out, so a failed opening leaves no
  // directory behind.
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(PgStoreE2E, LeastPrivilegeRoleWorksOnAPreparedDatabase) {
  // Roles belong to the whole server, not to one database, so a fixed name could collide with
  // another run's.
  std::string role = random_name();
  std::string password = "pw-" + random_name();
  ASSERT_TRUE(admin_sql("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'"));
  roles_.push_back(role);
  // Some server versions let every role create objects in the public schema, which would hide the
  // refusal expected below. Schema rights are kept per database, so the statement has to run in
  // db_.
  ASSERT_TRUE(admin_sql("REVOKE CREATE ON SCHEMA public FROM PUBLIC", db_));
  auto o = opts();
  o.env["VORN_INTAKE_DATABASE_URL"] = with_login(url_, role, password);
  // Nothing is prepared yet: the role may not create the sequence, and nothing is made.
  auto first = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.err, "error returned from database: permission denied for schema public\n");
  EXPECT_EQ(text_of("SELECT count(*)::text FROM pg_class WHERE relname LIKE '%intake%'"), "0");

  ASSERT_EQ(run({"intake", "list"}).status, 0);  // the owner prepares the objects
  // These rights match the commands that follow: INSERT for submit, UPDATE for mark-status and
  // SELECT for reading. The role still cannot create anything, so this also shows that prepared
  // objects need no CREATE right.
  ASSERT_TRUE(sql("GRANT SELECT, INSERT, UPDATE ON intake_records TO " + role));
  // Drawing a number with nextval needs a right on the sequence itself; the table grants do not
  // include it.
  ASSERT_TRUE(sql("GRANT USAGE ON SEQUENCE intake_id_seq TO " + role));
  o.stdin_text = kSuggestion;
  auto sub = run_vorn({"intake", "submit", "--stdin"}, o);
  ASSERT_EQ(sub.status, 0) << sub.err;
  o.stdin_text.clear();
  EXPECT_EQ(run_vorn({"intake", "mark-status", "--id", "INT-VORN-001", "--status", "observed"}, o).status, 0);
  auto list = run_vorn({"intake", "list"}, o);
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(parse(list.out)["items"][0]["status"], "observed");
}

TEST_F(PgStoreE2E, MissingAndUnusableUrls) {
  auto o = opts();
  o.env.erase("VORN_INTAKE_DATABASE_URL");
  auto unset = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(unset.status, 1);
  EXPECT_EQ(unset.err, "VORN_INTAKE_DATABASE_URL required for postgres store\n");
  // An empty value counts as set: it goes on to URL parsing and fails there, instead of giving the
  // "required" message above.
  o.env["VORN_INTAKE_DATABASE_URL"] = "";
  auto empty = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err.rfind("error with configuration: ", 0), 0u) << empty.err;
  // libpq itself accepts this keyword form, but the store takes only URLs and reports it as a
  // configuration error.
  o.env["VORN_INTAKE_DATABASE_URL"] = "host=127.0.0.1 dbname=postgres";
  auto keyword = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(keyword.err.rfind("error with configuration: ", 0), 0u) << keyword.err;
  // libpq's URI errors quote the URL: its password is scrubbed, raw and decoded.
  o.env["VORN_INTAKE_DATABASE_URL"] = "postgresql://u:s%65cret@[::1/db";
  // The unclosed bracket makes the host unreadable, and %65 is an escaped "e", so the password has
  // a raw and a decoded form that differ.
  auto quoted = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(quoted.err.rfind("error with configuration: ", 0), 0u) << quoted.err;
  EXPECT_EQ(quoted.err.find("s%65cret"), std::string::npos) << quoted.err;
  // The mask must be present: a message that merely left the URL out would pass the check above
  // without showing that scrubbing took place.
  EXPECT_NE(quoted.err.find("***"), std::string::npos) << quoted.err;
  o.env["VORN_INTAKE_DATABASE_URL"] = url_ + "?sslmode=bogus";
  auto option = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(option.err, "error with configuration: invalid sslmode value: \"bogus\"\n");
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(PgStoreE2E, LoginRefusalsFailAtOnceWithThePrimaryMessage) {
  auto o = opts();
  o.env["VORN_INTAKE_DATABASE_URL"] = with_login(url_, "vorn", "wrong-password-123");
  auto t0 = Clock::now();
  auto r = run_vorn({"intake", "list"}, o);
  // Not tried again until the 30 s deadline.
  EXPECT_LT(Clock::now() - t0, vorn::test::halfway(std::chrono::seconds(0), std::chrono::seconds(30)));
  EXPECT_EQ(r.status, 1);
  // The whole of stderr is compared, so the server's own message must come through without libpq's
  // text about host and port around it.
  EXPECT_EQ(r.err, "error returned from database: password authentication failed for user \"vorn\"\n");
  o.env["VORN_INTAKE_DATABASE_URL"] = with_database(url_, "no_such_db_here");
  auto nodb = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(nodb.err, "error returned from database: database \"no_such_db_here\" does not exist\n");
  // A TLS-only demand against a server without TLS.
  o.env["VORN_INTAKE_DATABASE_URL"] = url_ + "?sslmode=require";
  auto tls = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(tls.err.rfind("error occurred while attempting to establish a TLS connection: ", 0), 0u) << tls.err;
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(PgStoreE2E, DataDirArgumentWinsOverTheVariable) {
  auto o = opts(kSuggestion);
  // The variable and the argument name different directories, so the one that appears shows which
  // was used.
  o.env["VORN_INTAKE_DATA_DIR"] = (tmp_.path() / "from-env").string();
  auto r = run_vorn({"intake", "submit", "--stdin", "--data-dir", (tmp_.path() / "arg").string()}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(tmp_.path() / "arg/audit.jsonl"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "from-env"));
  o.stdin_text.clear();
  // Without the argument the same variable takes effect, so its directory was missing above
  // because it was overridden, not because it was ignored. The list alone is enough to create the
  // audit log there.
  ASSERT_EQ(run_vorn({"intake", "list"}, o).status, 0);
  EXPECT_TRUE(fs::exists(tmp_.path() / "from-env/audit.jsonl"));
}

TEST_F(PgStoreE2E, RefusedPortTimesOutAfterThirtySeconds) {
  auto o = opts(R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"s","context":"c",)"
                R"("suggestion":{"generalizableMethod":"m"},"enrichRouting":{}})");
  // Nothing is expected to listen on port 1 of the loopback address, so each attempt is refused at
  // once and the 30 seconds must come from trying again.
  o.env["VORN_INTAKE_DATABASE_URL"] = "postgresql://vorn:pw@127.0.0.1:1/db";
  auto t0 = Clock::now();
  auto r = run_vorn({"intake", "submit", "--stdin"}, o);
  auto secs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count() / 1000.0;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pool timed out while waiting for an open connection: connection refused\n");
  // The binary's own deadline ends the wait, not the harness's kill.
  EXPECT_GE(secs, 29.5);
  // The upper bound lies between the store's 30 seconds and the harness's own deadline, so a run
  // ended by the harness cannot pass as a timeout of the store.
  EXPECT_LT(secs, vorn::test::halfway(std::chrono::seconds(30), vorn::e2e::run_deadline()).count() / 1000.0);
  EXPECT_FALSE(fs::exists(data()));
}

// connect_timeout (in the URL, else PGCONNECT_TIMEOUT) bounds the whole wait, and the wait
// ends with what the last attempt met.
TEST_F(PgStoreE2E, ConnectTimeoutBoundsTheWholeWaitAndTellsTheLastCause) {
  // This server gives a port on which no answer comes, the counterpart to the refused port: here
  // an attempt hangs instead of failing quickly.
  SilentServer silent;
  const std::string refused = "postgresql://vorn:pw@127.0.0.1:1/db";
  const std::string quiet = "postgresql://vorn:pw@127.0.0.1:" + std::to_string(silent.port()) + "/db";
  struct Row {
    std::string url, env_timeout, err;
  };
  // Both causes are tried with the limit in the URL and in the variable. In the last row 2
  // competes with 120, and the upper time bound in the loop would fail if 120 were used.
  const std::vector<Row> rows = {
      {refused + "?connect_timeout=2", "", "pool timed out while waiting for an open connection: connection refused"},
      {refused, "2", "pool timed out while waiting for an open connection: connection refused"},
      {quiet + "?connect_timeout=2", "", "pool timed out while waiting for an open connection: no answer from the server"},
      {quiet, "2", "pool timed out while waiting for an open connection: no answer from the server"},
      // The URL's value wins over the variable's.
      {refused + "?connect_timeout=2", "120", "pool timed out while waiting for an open connection: connection refused"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url + " PGCONNECT_TIMEOUT=" + row.env_timeout);
    auto o = opts();
    o.env["VORN_INTAKE_DATABASE_URL"] = row.url;
    // An empty env_timeout means the row does not set the variable, which differs from setting it
    // to an empty string.
    if (!row.env_timeout.empty()) o.env["PGCONNECT_TIMEOUT"] = row.env_timeout;
    auto t0 = Clock::now();
    auto r = run_vorn({"intake", "list"}, o);
    double secs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count() / 1000.0;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.err + "\n");
    // A refused connection fails at once, so reaching two seconds shows that attempts go on until
    // the limit. The upper bound is stretched by time_scale() and, unscaled, stays far below the
    // 30 second default.
    EXPECT_GE(secs, 2.0);
    EXPECT_LE(secs, 5.0 * vorn::test::time_scale());
  }
  EXPECT_FALSE(fs::exists(data()));
}

// Many commands on a fresh database at once: each object is created once and every
// submission succeeds.
TEST_F(PgStoreE2E, SixtyFourFirstSubmissionsOnAFreshDatabaseAllSucceed) {
  constexpr int kN = 64;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Only the first commands on an empty database race to create the objects, so each later round
    // has to empty it again. Round 0 uses the database as SetUp left it.
    if (round > 0) reset();
    EXPECT_EQ(submit_at_once(kN), 0);
    EXPECT_EQ(text_of("SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class WHERE relname LIKE '%intake%'"),
              "idx_intake_kind,idx_intake_project,idx_intake_status,intake_id_seq,intake_records,intake_records_pkey");
    // The set drops duplicates, so 64 entries mean 64 different ids. The row count below then
    // rules out extra rows that the set would have hidden.
    std::set<std::string> ids;
    for (const auto& rec : records()) ids.insert(rec["intakeId"].get<std::string>());
    EXPECT_EQ(ids.size(), size_t(kN));
    EXPECT_EQ(text_of("SELECT count(*)::text FROM intake_records"), std::to_string(kN));
  }
}

// A password with a raw "@" is read to the last "@" before the host, as URL parsers read
// it, so the login works and no refusal shows a piece of it; a one-letter password leaves
// every message whole.
TEST_F(PgStoreE2E, PasswordsWithAnAtOrOfOneLetterAreNeverShown) {
  ASSERT_EQ(run({"intake", "list"}).status, 0);  // the owner prepares the objects
  const std::string at_role = random_name(), short_role = random_name();
  // The "@" is the second character in both passwords. Splitting at the first one would leave a
  // one-letter password and push the rest into the host, where a connection error could print it.
  const std::string at_pw = "p@ssW0rdXq7Z", wrong_at_pw = "w@rongPw9Kx";
  ASSERT_TRUE(admin_sql("CREATE ROLE " + at_role + " LOGIN PASSWORD '" + at_pw + "'"));
  roles_.push_back(at_role);
  // The password is a letter found in nearly every message. Scrubbing each "o" would damage words
  // such as "error" and "does not", which the exact comparisons below would catch.
  ASSERT_TRUE(admin_sql("CREATE ROLE " + short_role + " LOGIN PASSWORD 'o'"));
  roles_.push_back(short_role);
  // SELECT alone is enough here because the objects already exist and these roles only run list.
  for (const auto& role : {at_role, short_role})
    ASSERT_TRUE(sql("GRANT SELECT ON intake_records TO " + role));
  auto o = opts();
  o.env["VORN_INTAKE_DATABASE_URL"] = with_login(url_, at_role, at_pw);
  auto ok = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(ok.status, 0) << ok.err;
  o.env["VORN_INTAKE_DATABASE_URL"] = with_login(url_, short_role, "o");
  ok = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(ok.status, 0) << ok.err;

  struct Case {
    std::string url;
    std::string err;  // the whole error text
  };
  // The cases reach the server's refusal by a wrong password, a missing database and an unknown
  // setting. In the last URL %20 is a space and %3D an equals sign, so the server is asked to set
  // no_such_setting_o to 1.
  const std::vector<Case> cases = {
      {with_login(url_, at_role, wrong_at_pw), "error returned from database: password authentication failed for user \"" + at_role + "\"\n"},
      {with_database(with_login(url_, at_role, at_pw), "no_such_db_here"),
       "error returned from database: database \"no_such_db_here\" does not exist\n"},
      {with_login(url_, "vorn", "o"), "error returned from database: password authentication failed for user \"vorn\"\n"},
      {with_database(with_login(url_, short_role, "o"), "no_such_db_for_o"),
       "error returned from database: database \"no_such_db_for_o\" does not exist\n"},
      {with_login(url_, at_role, at_pw) + "?options=-c%20no_such_setting_o%3D1",
       "error returned from database: unrecognized configuration parameter \"no_such_setting_o\"\n"},
  };
  for (const auto& c : cases) {
    o.env["VORN_INTAKE_DATABASE_URL"] = c.url;
    auto r = run_vorn({"intake", "list"}, o);
    EXPECT_EQ(r.status, 1) << c.url;
    EXPECT_EQ(r.err, c.err) << c.url;
    // Only the long passwords are searched for. The one-letter one occurs in ordinary words, so
    // the exact comparison above has to cover it.
    vorn::test::expect_no_secret(r.out + r.err, {at_pw, wrong_at_pw}, c.url);
  }
  // The submit path shows none either, nor does the record.
  o.env["VORN_INTAKE_DATABASE_URL"] = with_login(url_, at_role, wrong_at_pw);
  o.stdin_text = kSuggestion;
  auto sub = run_vorn({"intake", "submit", "--stdin"}, o);
  EXPECT_EQ(sub.status, 1);
  vorn::test::expect_no_secret(sub.out + sub.err, {at_pw, wrong_at_pw}, "submit");
}

TEST_F(PgStoreE2E, UrlWithAnAtAfterTheQueryIsRefusedUnquoted) {
  auto o = opts();
  // The "@" stands inside the query's password value. A parser that took it as the end of the
  // login would read the rest of the password as the host, so the URL is refused without being
  // quoted.
  o.env["VORN_INTAKE_DATABASE_URL"] = "postgresql://127.0.0.1?password=x@Yq7Zp9Lk2";
  auto r = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error with configuration: the connection URL is malformed", 0), 0u) << r.err;
  vorn::test::expect_no_secret(r.err, {"Yq7Zp9Lk2"}, "malformed URL");
}

// A statement that gets no answer ends at the session's statement limit, set by PGOPTIONS
// or the URL's options, with a text that names the store and shows no secret.
TEST_F(PgStoreE2E, LockedTableStatementEndsAtTheLimit) {
  // The submission prepares the table that is locked next and stores the INT-VORN-001 that one
  // case asks for.
  ASSERT_EQ(submit(kSuggestion).status, 0);
  // The lock is held on a connection of its own and lasts until that transaction ends, so it
  // outlives every command in the loop. PostgreSQL accepts LOCK TABLE only inside a transaction,
  // hence the BEGIN.
  vorn::intake_stores_pg_connection::Connection locker(url_);
  ASSERT_TRUE(locker.exec("BEGIN"));
  // ACCESS EXCLUSIVE is the one table lock mode that also blocks a plain SELECT, so commands that
  // only read have to wait too.
  auto locked = locker.exec("LOCK TABLE intake_records IN ACCESS EXCLUSIVE MODE");
  ASSERT_TRUE(locked) << locked.error();
  // `other`: the limit that would end the statement if the one named were not read (the
  // store's default, or the setting that the URL's overrides).
  struct Case {
    // limit is the text the message must show, and ends is the same limit as a duration: 1000 ms
    // appears as "1 s", while 1500 ms stays "1500 ms".
    std::string pgoptions, url_suffix, limit;
    std::vector<std::string> args;
    std::chrono::milliseconds ends, other;
  };
  using ms = std::chrono::milliseconds;
  // The last case sets 60 s in PGOPTIONS and 1 s in the URL, so it passes only if the URL wins. It
  // also uses the long option form, which the server treats like -c statement_timeout.
  const std::vector<Case> cases = {
      {"-c statement_timeout=1000", "", "1 s", {"intake", "list"}, ms(1000), ms(30000)},
      {"", "?options=-c%20statement_timeout%3D1500", "1500 ms", {"intake", "get", "--id", "INT-VORN-001"}, ms(1500),
       ms(30000)},
      {"-c statement_timeout=60000", "?options=--statement-timeout%3D1s", "1 s", {"intake", "report"}, ms(1000),
       ms(60000)},
  };
  for (const auto& c : cases) {
    auto o = opts();
    if (!c.pgoptions.empty()) o.env["PGOPTIONS"] = c.pgoptions;
    o.env["VORN_INTAKE_DATABASE_URL"] = url_ + c.url_suffix;
    auto t0 = Clock::now();
    auto r = run_vorn(c.args, o);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "[vorn-intake] error returned from database: canceling statement due to statement timeout "
                     "(PostgreSQL intake store: statement limit " + c.limit + ")\n");
    EXPECT_GE(took, c.ends);
    // The bound lies between the limit under test and the one that would apply otherwise, 1 s
    // against 60 s in the last case, which leaves room for a slow machine without mistaking one
    // for the other.
    EXPECT_LT(took, vorn::test::halfway(c.ends, c.other)) << took.count() << " ms";
    // getenv returns null for an unset variable, and a std::string must not be built from a null
    // pointer, so an empty string takes its place.
    vorn::test::expect_no_secret(r.out + r.err, {std::getenv("VORN_TEST_PG_PASSWORD") ? std::getenv("VORN_TEST_PG_PASSWORD") : ""},
                                 c.pgoptions + c.url_suffix);
  }
  // Ending the transaction releases the lock. The list that then succeeds shows that the lock
  // caused the timeouts and that cancelled statements left the store usable.
  ASSERT_TRUE(locker.exec("ROLLBACK"));
  EXPECT_EQ(run({"intake", "list"}).status, 0);
}

}  // namespace
