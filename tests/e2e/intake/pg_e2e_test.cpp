// The PostgreSQL intake store through the built binary: a database of its own per test
// (created through VORN_TEST_PG_URL, dropped afterwards), a clean environment and a
// temporary HOME for every run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/intake/stores/pg.hpp"
#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/timing.hpp"

using vorn::Json;
using vorn::e2e::RunOptions;
using vorn::e2e::RunResult;
using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;
namespace pg = vorn::intake_stores_pg;
using Clock = std::chrono::steady_clock;

namespace {

const char* kSuggestion =
    R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"Make it faster","context":"ctx",)"
    R"("suggestion":{"generalizableMethod":"m"}})";
const char* kRoutingIssue =
    R"({"schemaVersion":1,"intakeKind":"issue","summary":"wrong route","context":"c","triggerExcerpt":"fix the route table",)"
    R"("issue":{"confusionType":"routing","impact":"rework","expectedRoute":"docs","actualRoute":"router"},)"
    R"("enrichRouting":{"promptExcerpt":"the route table and the docs tree","dryRun":false}})";

std::string random_name() {
  std::random_device rd;
  std::mt19937_64 gen((uint64_t(rd()) << 32) ^ rd() ^ uint64_t(::getpid()));
  const char* hex = "0123456789abcdef";
  std::string out = "vorn_e2e_";
  for (int i = 0; i < 16; ++i) out += hex[gen() % 16];
  return out;
}

// The URL with its database (the path) replaced.
std::string with_database(const std::string& url, const std::string& db) {
  size_t slash = url.find('/', url.find("://") + 3);
  size_t q = url.find('?', slash);
  return url.substr(0, slash) + "/" + db + (q == std::string::npos ? "" : url.substr(q));
}

// The URL with its user and password replaced.
std::string with_login(const std::string& url, const std::string& user, const std::string& password) {
  size_t start = url.find("://") + 3;
  size_t at = url.find('@', start);
  return url.substr(0, start) + user + ":" + password + url.substr(at);
}

Json parse(const std::string& s) {
  auto v = vorn::parse_json(s);
  EXPECT_TRUE(v) << s;
  return v ? *v : Json();
}

std::vector<std::string> keys(const Json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

class PgStoreE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* admin = std::getenv("VORN_TEST_PG_URL");
    if (!admin) {
      if (const char* req = std::getenv("VORN_TEST_REQUIRE_SERVERS"); req && std::string(req) == "1")
        FAIL() << "VORN_TEST_PG_URL is not set";
      GTEST_SKIP() << "VORN_TEST_PG_URL is not set";
    }
    admin_ = admin;
    db_ = random_name();
    auto made = admin_sql("CREATE DATABASE " + db_);
    ASSERT_TRUE(made) << made.error();
    created_ = true;
    url_ = with_database(admin_, db_);
    fs::create_directories(home());
  }
  void TearDown() override {
    if (!created_) return;
    (void)admin_sql("DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
    for (const auto& role : roles_) (void)admin_sql("DROP ROLE IF EXISTS " + role);
  }

  vorn::Result<pg::Rows> admin_sql(const std::string& sql, const std::string& db = "") {
    pg::Connection c(db.empty() ? admin_ : with_database(admin_, db));
    return c.exec(sql);
  }
  // A statement on the test database, as its owner.
  vorn::Result<pg::Rows> sql(const std::string& q, const std::vector<pg::Param>& params = {}) {
    pg::Connection c(url_);
    return c.exec(q, params);
  }
  std::string text_of(const std::string& q) {
    auto r = sql(q);
    EXPECT_TRUE(r) << r.error();
    if (!r || r->size() < 1) return "<none>";
    return std::string(r->value(0, 0));
  }

  fs::path home() const { return tmp_.path() / "home"; }
  fs::path data() const { return home() / ".vorn/intake"; }
  RunOptions opts(const std::string& stdin_text = "") const {
    RunOptions o;
    o.clean_env = true;
    o.env["HOME"] = home().string();
    o.env["VORN_INTAKE_STORE"] = "postgres";
    o.env["VORN_INTAKE_DATABASE_URL"] = url_;
    o.stdin_text = stdin_text;
    return o;
  }
  RunResult run(std::vector<std::string> args, const std::string& stdin_text = "") const {
    return run_vorn(args, opts(stdin_text));
  }
  RunResult submit(const std::string& payload) const { return run({"intake", "submit", "--stdin"}, payload); }
  std::string submit_ok(const std::string& payload) const {
    auto r = submit(payload);
    EXPECT_EQ(r.status, 0) << r.err;
    return parse(r.out)["receipt"]["intakeId"].get<std::string>();
  }
  std::vector<Json> audit() const {
    std::vector<Json> out;
    std::string text = tmp_.read("home/.vorn/intake/audit.jsonl");
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      if (nl > start) out.push_back(parse(text.substr(start, nl - start)));
      start = nl + 1;
    }
    return out;
  }

  TempDir tmp_;
  std::string admin_, db_, url_;
  std::vector<std::string> roles_;
  bool created_ = false;
};

TEST_F(PgStoreE2E, FreshDatabaseGetsTheObjectsAndFirstId) {
  auto list = run({"intake", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "{\n  \"schemaVersion\": 1,\n  \"report\": \"intake-list\",\n  \"status\": \"ok\",\n  \"items\": [],\n"
            "  \"filtersApplied\": {\n    \"excludeClosed\": true\n  }\n}\n");
  EXPECT_EQ(text_of("SELECT string_agg(column_name || ' ' || data_type || ' ' || is_nullable, ', ' ORDER BY ordinal_position) "
                    "FROM information_schema.columns WHERE table_name = 'intake_records'"),
            "id text NO, submitted_at timestamp with time zone NO, status text NO, intake_kind text NO, project_id text YES, "
            "summary text NO, record_path text NO, payload jsonb NO");
  EXPECT_EQ(text_of("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE tablename = 'intake_records'"),
            "idx_intake_kind,idx_intake_project,idx_intake_status,intake_records_pkey");
  auto a = audit();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]["op"], "list");
  EXPECT_EQ(a[0]["detail"].dump(), R"({"count":0})");

  auto r = submit(kSuggestion);
  ASSERT_EQ(r.status, 0) << r.err;
  Json receipt = parse(r.out)["receipt"];
  EXPECT_EQ(receipt["intakeId"], "INT-VORN-001");
  std::string at = receipt["submittedAt"];
  EXPECT_EQ(receipt["recordPath"], "records/" + at.substr(0, 4) + "/" + at.substr(5, 2) + "/INT-VORN-001.json");
  // No record file and no index in the local directory: only the audit and the layout.
  EXPECT_FALSE(fs::exists(data() / "index.jsonl"));
  EXPECT_FALSE(fs::exists(data() / receipt["recordPath"].get<std::string>()));
  EXPECT_TRUE(fs::is_directory(data() / "records"));
  EXPECT_EQ(audit().back()["detail"].dump(), R"({"intakeId":"INT-VORN-001","path":")" + receipt["recordPath"].get<std::string>() + "\"}");
}

TEST_F(PgStoreE2E, EveryCommandOnBothSpellings) {
  for (const char* spelling : {"postgres", "pg", "PG", "Postgres"}) {
    SCOPED_TRACE(spelling);
    auto o = opts(kSuggestion);
    o.env["VORN_INTAKE_STORE"] = spelling;
    auto sub = run_vorn({"intake", "submit", "--stdin"}, o);
    ASSERT_EQ(sub.status, 0) << sub.err;
    std::string id = parse(sub.out)["receipt"]["intakeId"];
    o.stdin_text.clear();
    auto get = run_vorn({"intake", "get", "--id", id}, o);
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(parse(get.out)["record"]["intakeId"], id);
    auto list = run_vorn({"intake", "list"}, o);
    ASSERT_EQ(list.status, 0) << list.err;
    auto report = run_vorn({"intake", "report"}, o);
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(parse(report.out)["report"], "intake-report");
    auto exp = run_vorn({"intake", "export", "--id", id}, o);
    ASSERT_EQ(exp.status, 0) << exp.err;
    EXPECT_EQ(parse(exp.out)["proposal"]["dryRun"], true);
    auto tri = run_vorn({"intake", "triage", "--id", id}, o);
    ASSERT_EQ(tri.status, 0) << tri.err;
    EXPECT_EQ(parse(tri.out)["report"], "intake-triage");
    auto mark = run_vorn({"intake", "mark-status", "--id", id, "--status", "triaged"}, o);
    ASSERT_EQ(mark.status, 0) << mark.err;
    EXPECT_EQ(parse(mark.out)["receipt"]["status"], "triaged");
    tmp_.write("blob.bin", "blob bytes");
    auto blob = run_vorn({"intake", "upload-blob", "--file", (tmp_.path() / "blob.bin").string(), "--mime-type", "text/plain"}, o);
    ASSERT_EQ(blob.status, 0) << blob.err;
    std::string blob_id = parse(blob.out)["receipt"]["blobId"];
    EXPECT_EQ(tmp_.read("home/.vorn/intake/blobs/" + blob_id), "blob bytes");
    auto validate = run_vorn({"intake", "validate", "--root", tmp_.path().string()}, o);
    EXPECT_EQ(validate.status, 0) << validate.err;
  }
  EXPECT_EQ(text_of("SELECT count(*)::text FROM intake_records WHERE status = 'triaged'"), "4");
  std::vector<std::string> ops;
  for (const auto& line : audit()) ops.push_back(line["op"]);
  // export and triage write no audit line.
  std::vector<std::string> one = {"submit", "get", "list", "report", "markStatus", "uploadBlob"};
  ASSERT_EQ(ops.size(), 4 * one.size());
  for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i], one[i % one.size()]) << i;
}

TEST_F(PgStoreE2E, RowsMirrorTheIndexLineAndTimesComeBackExactly) {
  Json with_project = parse(kSuggestion);
  with_project["source"] = parse(R"({"projectId":"proj-1"})");
  auto r = submit(with_project.dump());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string at = parse(r.out)["receipt"]["submittedAt"];
  std::string id2 = submit_ok(kRoutingIssue);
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
  o.env["PGTZ"] = "Pacific/Chatham";
  o.env["PGDATESTYLE"] = "SQL, DMY";
  auto list = run_vorn({"intake", "list"}, o);
  ASSERT_EQ(list.status, 0) << list.err;
  Json items = parse(list.out)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], id2);  // newest first
  EXPECT_EQ(keys(items[0]), (std::vector<std::string>{"id", "path", "submittedAt", "status", "intakeKind", "summary"}));
  EXPECT_EQ(keys(items[1]),
            (std::vector<std::string>{"id", "path", "submittedAt", "status", "intakeKind", "summary", "projectId"}));
  EXPECT_EQ(items[1]["submittedAt"], at);
  EXPECT_EQ(items[1]["projectId"], "proj-1");
  // A submission under those settings stores the instant it names.
  o.stdin_text = kSuggestion;
  auto odd = run_vorn({"intake", "submit", "--stdin"}, o);
  ASSERT_EQ(odd.status, 0) << odd.err;
  std::string odd_at = parse(odd.out)["receipt"]["submittedAt"];
  EXPECT_EQ(text_of("SELECT to_char(submitted_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') FROM intake_records "
                    "WHERE id = 'INT-VORN-003'"),
            odd_at);

  // The record comes back in the database's key order, whole.
  auto get = run({"intake", "get", "--id", "INT-VORN-001"});
  ASSERT_EQ(get.status, 0) << get.err;
  Json rec = parse(get.out)["record"];
  EXPECT_EQ(rec["source"]["projectId"], "proj-1");
  EXPECT_EQ(rec["reportedAt"], at);
  Json stored = parse(text_of("SELECT payload::text FROM intake_records WHERE id = 'INT-VORN-001'"));
  EXPECT_EQ(vorn::dump_compact(rec), vorn::dump_compact(stored));
}

TEST_F(PgStoreE2E, ListFiltersAndClosedRows) {
  std::string a = submit_ok(kSuggestion);
  std::string b = submit_ok(kRoutingIssue);
  std::string c = submit_ok(kRoutingIssue);
  ASSERT_EQ(run({"intake", "mark-status", "--id", b, "--status", "closed"}).status, 0);
  auto ids = [&](const std::vector<std::string>& filter) {
    std::vector<std::string> args = {"intake", "list"};
    args.insert(args.end(), filter.begin(), filter.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    Json answer = parse(r.out);
    for (const auto& it : answer["items"]) out.push_back(it["id"]);
    return out;
  };
  EXPECT_EQ(ids({}), (std::vector<std::string>{c, a}));
  EXPECT_EQ(ids({"--status", "closed"}), (std::vector<std::string>{b}));
  EXPECT_EQ(ids({"--include-closed"}), (std::vector<std::string>{c, b, a}));
  EXPECT_EQ(ids({"--intake-kind", "issue"}), (std::vector<std::string>{c}));
  // Filter values are bound, never written into the statement.
  EXPECT_EQ(ids({"--project-id", "x' OR '1'='1"}), (std::vector<std::string>{}));
  EXPECT_EQ(ids({"--include-closed", "--project-id", "x' OR '1'='1"}), (std::vector<std::string>{}));

  auto rep = run({"intake", "report", "--include-closed"});
  ASSERT_EQ(rep.status, 0) << rep.err;
  EXPECT_EQ(audit().back()["detail"].dump(), R"({"count":3})");
}

TEST_F(PgStoreE2E, NotFoundAndStatusTexts) {
  ASSERT_EQ(run({"intake", "list"}).status, 0);
  size_t lines = audit().size();
  for (const char* cmd : {"get", "export", "triage"}) {
    auto r = run({"intake", cmd, "--id", "INT-VORN-404"});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.err, "[vorn-intake] intake not found: INT-VORN-404\n") << cmd;
  }
  auto m = run({"intake", "mark-status", "--id", "INT-VORN-404", "--status", "closed"});
  EXPECT_EQ(m.err, "[vorn-intake] intake not found: INT-VORN-404\n");
  auto bad = run({"intake", "mark-status", "--id", "INT-VORN-001", "--status", "Closed"});
  EXPECT_EQ(bad.err, "[vorn-intake] invalid intake status: Closed\n");
  EXPECT_EQ(audit().size(), lines);
}

TEST_F(PgStoreE2E, RejectedInputStillDrawsANumberAndThousandIsRefused) {
  auto bad = submit(R"({"schemaVersion":1,"intakeKind":"nonsense"})");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(submit_ok(kSuggestion), "INT-VORN-002");
  ASSERT_TRUE(sql("SELECT setval('intake_id_seq', 999)"));
  auto over = submit(kSuggestion);
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err.rfind("[vorn-intake] ", 0), 0u) << over.err;
  EXPECT_EQ(text_of("SELECT last_value::text FROM intake_id_seq"), "1000");
  EXPECT_EQ(text_of("SELECT count(*)::text FROM intake_records"), "1");
  EXPECT_EQ(run({"intake", "get", "--id", "INT-VORN-002"}).status, 0);
}

TEST_F(PgStoreE2E, ReportReadsIssueRecordsAndCountsLines) {
  submit_ok(kSuggestion);
  submit_ok(kRoutingIssue);
  auto r = run({"intake", "report"});
  ASSERT_EQ(r.status, 0) << r.err;
  Json rep = parse(r.out);
  EXPECT_EQ(rep["report"], "intake-report");
  EXPECT_EQ(audit().back()["op"], "report");
  EXPECT_EQ(audit().back()["detail"].dump(), R"({"count":2})");
  // A payload that no longer reads as JSON ends the report with the decoding error.
  ASSERT_TRUE(sql("ALTER TABLE intake_records ALTER COLUMN payload TYPE text USING payload::text"));
  auto broken = run({"intake", "report"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err.rfind("[vorn-intake] error occurred while decoding column 0: ", 0), 0u) << broken.err;
}

TEST_F(PgStoreE2E, PreparedObjectsAndRowsAreKept) {
  submit_ok(kSuggestion);
  submit_ok(kSuggestion);
  auto before = text_of("SELECT last_value::text FROM intake_id_seq");
  ASSERT_EQ(run({"intake", "list"}).status, 0);
  EXPECT_EQ(text_of("SELECT last_value::text FROM intake_id_seq"), before);
  EXPECT_EQ(text_of("SELECT count(*)::text FROM intake_records"), "2");
}

TEST_F(PgStoreE2E, TableWithoutKindColumnFailsAtTheSecondIndex) {
  ASSERT_TRUE(sql("CREATE TABLE intake_records (id TEXT PRIMARY KEY, submitted_at TIMESTAMPTZ NOT NULL, status TEXT NOT NULL)"));
  auto r = run({"intake", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error returned from database: column \"intake_kind\" does not exist\n");
  EXPECT_EQ(text_of("SELECT string_agg(relname, ',' ORDER BY relname) FROM pg_class WHERE relname LIKE '%intake%' "
                    "AND relkind IN ('S', 'i', 'r')"),
            "idx_intake_status,intake_id_seq,intake_records,intake_records_pkey");
  EXPECT_FALSE(fs::exists(data()));
}

TEST_F(PgStoreE2E, LeastPrivilegeRoleWorksOnAPreparedDatabase) {
  std::string role = random_name();
  std::string password = "pw-" + random_name();
  ASSERT_TRUE(admin_sql("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'"));
  roles_.push_back(role);
  ASSERT_TRUE(admin_sql("REVOKE CREATE ON SCHEMA public FROM PUBLIC", db_));
  auto o = opts();
  o.env["VORN_INTAKE_DATABASE_URL"] = with_login(url_, role, password);
  // Nothing is prepared yet: the role may not create the sequence, and nothing is made.
  auto first = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(first.status, 1);
  EXPECT_EQ(first.err, "error returned from database: permission denied for schema public\n");
  EXPECT_EQ(text_of("SELECT count(*)::text FROM pg_class WHERE relname LIKE '%intake%'"), "0");

  ASSERT_EQ(run({"intake", "list"}).status, 0);  // the owner prepares the objects
  ASSERT_TRUE(sql("GRANT SELECT, INSERT, UPDATE ON intake_records TO " + role));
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

TEST_F(PgStoreE2E, ParallelSubmitsGetDistinctIds) {
  ASSERT_EQ(run({"intake", "list"}).status, 0);  // set-up once; concurrent set-ups may clash
  constexpr int kN = 32;
  std::vector<pid_t> kids;
  for (int i = 0; i < kN; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto r = run_vorn({"intake", "submit", "--stdin"}, opts(kSuggestion));
      _exit(r.status == 0 && r.out.find("INT-VORN-") != std::string::npos ? 0 : 1);
    }
    kids.push_back(pid);
  }
  int failed = 0;
  for (pid_t k : kids) {
    int st = 0;
    ::waitpid(k, &st, 0);
    failed += !(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(text_of("SELECT count(*)::text || ' ' || count(DISTINCT id)::text || ' ' || max(id) FROM intake_records"),
            "32 32 INT-VORN-032");
  std::set<std::string> audited;
  for (const auto& line : audit())
    if (line["op"] == "submit") audited.insert(line["detail"]["intakeId"].get<std::string>());
  EXPECT_EQ(audited.size(), size_t(kN));
}

TEST_F(PgStoreE2E, MissingAndUnusableUrls) {
  auto o = opts();
  o.env.erase("VORN_INTAKE_DATABASE_URL");
  auto unset = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(unset.status, 1);
  EXPECT_EQ(unset.err, "VORN_INTAKE_DATABASE_URL required for postgres store\n");
  o.env["VORN_INTAKE_DATABASE_URL"] = "";
  auto empty = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err.rfind("error with configuration: ", 0), 0u) << empty.err;
  o.env["VORN_INTAKE_DATABASE_URL"] = "host=127.0.0.1 dbname=postgres";
  auto keyword = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(keyword.err.rfind("error with configuration: ", 0), 0u) << keyword.err;
  // libpq's URI errors quote the URL: its password is scrubbed, raw and decoded.
  o.env["VORN_INTAKE_DATABASE_URL"] = "postgresql://u:s%65cret@[::1/db";
  auto quoted = run_vorn({"intake", "list"}, o);
  EXPECT_EQ(quoted.err.rfind("error with configuration: ", 0), 0u) << quoted.err;
  EXPECT_EQ(quoted.err.find("s%65cret"), std::string::npos) << quoted.err;
  EXPECT_NE(quoted.err.find("****"), std::string::npos) << quoted.err;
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
  EXPECT_LT(Clock::now() - t0, vorn::test::scaled(std::chrono::seconds(5)));
  EXPECT_EQ(r.status, 1);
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
  o.env["VORN_INTAKE_DATA_DIR"] = (tmp_.path() / "from-env").string();
  auto r = run_vorn({"intake", "submit", "--stdin", "--data-dir", (tmp_.path() / "arg").string()}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(tmp_.path() / "arg/audit.jsonl"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "from-env"));
  o.stdin_text.clear();
  ASSERT_EQ(run_vorn({"intake", "list"}, o).status, 0);
  EXPECT_TRUE(fs::exists(tmp_.path() / "from-env/audit.jsonl"));
}

// The refused port at the default deadline: about 30 seconds of attempts, then the
// pool's time-out text. A dry-run submission needs the database too.
TEST_F(PgStoreE2E, RefusedPortTimesOutAfterThirtySeconds) {
  auto o = opts(R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"s","context":"c",)"
                R"("suggestion":{"generalizableMethod":"m"},"enrichRouting":{}})");
  o.env["VORN_INTAKE_DATABASE_URL"] = "postgresql://vorn:pw@127.0.0.1:1/db";
  auto t0 = Clock::now();
  auto r = run_vorn({"intake", "submit", "--stdin"}, o);
  auto secs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count() / 1000.0;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pool timed out while waiting for an open connection\n");
  // The binary's own deadline is fixed; only the start-up and ending around it stretch.
  EXPECT_GE(secs, 29.5);
  EXPECT_LT(secs, 30.0 + 3.0 * vorn::test::load_factor());
  EXPECT_FALSE(fs::exists(data()));
}

TEST(PgLoading, OtherCommandsDoNotLoadLibpq) {
  TempDir t;
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"intake", "list"}}) {
    RunOptions o;
    o.clean_env = true;
    o.env["HOME"] = t.path().string();
    o.env["LD_DEBUG"] = "libs";
    auto r = run_vorn(args, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("calling init"), std::string::npos) << "LD_DEBUG had no effect";
    EXPECT_EQ(r.err.find("libpq"), std::string::npos) << args[0];
  }
}

}  // namespace
