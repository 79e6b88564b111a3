#pragma once
// The two remote intake stores as the end-to-end tests meet them: the PostgreSQL store on
// a database of its own (made through VORN_TEST_PG_URL, dropped afterwards) and the S3
// store on a bucket of its own on the loopback servers of scripts/test-servers. Each has a
// temporary HOME and runs the built binary with a clean environment; each can start afresh
// and read back what it keeps, so that one scenario can run over both stores.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/intake/stores/pg.hpp"
#include "core/intake/stores/pg_connection.hpp"
#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/json_expect.hpp"
#include "support/python.hpp"
#include "support/s3_fake.hpp"

namespace vorn::test_intake_store {

inline const char* const kSuggestion =
    R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"Make it faster","context":"ctx",)"
    R"("suggestion":{"generalizableMethod":"m"}})";
inline const char* const kRoutingIssue =
    R"({"schemaVersion":1,"intakeKind":"issue","summary":"wrong route","context":"c","triggerExcerpt":"fix the route table",)"
    R"("issue":{"confusionType":"routing","impact":"rework","expectedRoute":"docs","actualRoute":"router"},)"
    R"("enrichRouting":{"promptExcerpt":"the route table and the docs tree","dryRun":false}})";

inline std::string hex_of(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// One remote store with a temporary HOME. A test fixture first asks missing_servers(): when
// it is not empty the test skips, or fails when scripts/test demands the servers.
class RemoteStore {
 public:
  virtual ~RemoteStore() = default;

  // Empty when the servers this store needs are known; else what is missing.
  virtual std::string missing_servers() = 0;
  // A fresh, empty store (a new database or bucket). Fails the test when it cannot.
  virtual void reset() = 0;
  // Selects the store and gives the binary its address and credentials.
  virtual void add_env(e2e::RunOptions& o) const = 0;
  // The values of VORN_INTAKE_STORE that name this store.
  virtual std::vector<std::string> spellings() const = 0;
  // Whether `intake list` gives the newest record first (the database sorts by time);
  // the other stores keep the order of their index.
  virtual bool lists_newest_first() const = 0;
  // Parallel writers: the S3 store then goes through the fake's front, which decides
  // conditional writes one at a time as S3 does (moto alone does not).
  virtual void for_parallel_writers() {}

  // What the store keeps, read around the binary.
  virtual std::vector<Json> audit() = 0;
  virtual std::vector<Json> records() = 0;  // every stored record, by id
  virtual std::vector<std::string> blob_ids() = 0;
  virtual std::string blob(const std::string& id) = 0;  // "<missing>" when absent
  // The number the next submission draws, and setting it (the store must be prepared).
  virtual int next_id() = 0;
  virtual void set_next_id(int n) = 0;
  // All of it in one value, to show that a command wrote nothing.
  virtual Json stored() = 0;

  const e2e::TempDir& tmp() const { return tmp_; }
  std::filesystem::path home() const { return tmp_.path() / "home"; }
  e2e::RunOptions opts(const std::string& stdin_text = "") const {
    e2e::RunOptions o;
    o.clean_env = true;
    o.env["HOME"] = home().string();
    add_env(o);
    o.stdin_text = stdin_text;
    return o;
  }
  e2e::RunResult run(const std::vector<std::string>& args, const std::string& stdin_text = "") const {
    return e2e::run_vorn(args, opts(stdin_text));
  }
  e2e::RunResult submit(const std::string& payload) const { return run({"intake", "submit", "--stdin"}, payload); }
  std::string submit_ok(const std::string& payload) const {
    auto r = submit(payload);
    EXPECT_EQ(r.status, 0) << r.err;
    Json a = test::parse(r.out);
    return a.contains("receipt") ? a["receipt"]["intakeId"].get<std::string>() : std::string();
  }
  // Submits the suggestion `n` times at once, each from a forked process; answers how
  // many of them failed (a failure's text goes to standard error).
  int submit_at_once(int n) const {
    std::vector<pid_t> kids;
    for (int i = 0; i < n; ++i) {
      pid_t pid = ::fork();
      if (pid < 0) break;
      if (pid == 0) {
        auto r = run({"intake", "submit", "--stdin"}, kSuggestion);
        if (r.status != 0) std::fprintf(stderr, "child: %s\n", r.err.c_str());
        _exit(r.status == 0 && r.out.find("INT-VORN-") != std::string::npos ? 0 : 1);
      }
      kids.push_back(pid);
    }
    int failed = n - int(kids.size());
    for (pid_t k : kids) {
      int st = e2e::wait_with_deadline(k, "a forked vorn intake submit --stdin");
      failed += !(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    return failed;
  }
  // Submits the suggestion with `source.projectId` set; answers its submittedAt.
  std::string submit_for_project(const std::string& project_id) const {
    Json payload = test::parse(kSuggestion);
    payload["source"] = Json::object();
    payload["source"]["projectId"] = project_id;
    auto r = submit(payload.dump());
    EXPECT_EQ(r.status, 0) << r.err;
    Json a = test::parse(r.out);
    return a.contains("receipt") ? a["receipt"]["submittedAt"].get<std::string>() : std::string();
  }

 protected:
  e2e::TempDir tmp_;
};

// ---- PostgreSQL ---------------------------------------------------------------------------

class PgStore : public RemoteStore {
 public:
  ~PgStore() override { drop(); }

  static std::string random_name() { return "vorn_e2e_" + test_s3_fake::random_hex(16); }
  // The URL with its database (the path) replaced.
  static std::string with_database(const std::string& url, const std::string& db) {
    size_t slash = url.find('/', url.find("://") + 3);
    size_t q = url.find('?', slash);
    return url.substr(0, slash) + "/" + db + (q == std::string::npos ? "" : url.substr(q));
  }
  // The URL with its user and password replaced.
  static std::string with_login(const std::string& url, const std::string& user, const std::string& password) {
    size_t start = url.find("://") + 3;
    size_t at = url.find('@', start);
    return url.substr(0, start) + user + ":" + password + url.substr(at);
  }

  std::string missing_servers() override {
    const char* admin = std::getenv("VORN_TEST_PG_URL");
    if (!admin) return "VORN_TEST_PG_URL is not set";
    admin_ = admin;
    return "";
  }
  void reset() override {
    drop();
    db_ = random_name();
    auto made = admin_sql("CREATE DATABASE " + db_);
    ASSERT_TRUE(made) << made.error();
    created_ = true;
    url_ = with_database(admin_, db_);
    std::filesystem::create_directories(home());
  }
  void add_env(e2e::RunOptions& o) const override {
    o.env["VORN_INTAKE_STORE"] = "postgres";
    o.env["VORN_INTAKE_DATABASE_URL"] = url_;
  }
  std::vector<std::string> spellings() const override { return {"postgres", "pg", "PG", "Postgres"}; }
  bool lists_newest_first() const override { return true; }

  // The audit lines stay in the local data directory.
  std::vector<Json> audit() override { return test::jsonl(tmp_.read("home/.vorn/intake/audit.jsonl")); }
  std::vector<Json> records() override {
    std::vector<Json> out;
    if (!has_table()) return out;
    auto rows = sql("SELECT payload::text FROM intake_records ORDER BY id");
    EXPECT_TRUE(rows) << rows.error();
    if (rows)
      for (int i = 0; i < rows->size(); ++i) out.push_back(test::parse(std::string(rows->value(i, 0))));
    return out;
  }
  std::vector<std::string> blob_ids() override {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data() / "blobs", ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string blob(const std::string& id) override {
    if (!std::filesystem::exists(data() / "blobs" / id)) return "<missing>";
    return tmp_.read("home/.vorn/intake/blobs/" + id);
  }
  int next_id() override {
    if (text_of("SELECT count(*)::text FROM pg_class WHERE relname = 'intake_id_seq'") == "0") return 1;
    return std::stoi(text_of("SELECT (last_value + CASE WHEN is_called THEN 1 ELSE 0 END)::text FROM intake_id_seq"));
  }
  void set_next_id(int n) override {
    auto r = sql("SELECT setval('intake_id_seq', " + std::to_string(n) + ", false)");
    ASSERT_TRUE(r) << r.error();
  }
  Json stored() override {
    Json out = Json::object();
    Json recs = Json::array();
    for (auto& r : records()) recs.push_back(std::move(r));
    out["records"] = std::move(recs);
    out["audit"] = tmp_.read("home/.vorn/intake/audit.jsonl");
    Json blobs = Json::array();
    for (auto& b : blob_ids()) blobs.push_back(std::move(b));
    out["blobs"] = std::move(blobs);
    return out;
  }

  std::filesystem::path data() const { return home() / ".vorn/intake"; }
  Result<intake_stores_pg_connection::Rows> admin_sql(const std::string& q, const std::string& db = "") {
    intake_stores_pg_connection::Connection c(db.empty() ? admin_ : with_database(admin_, db));
    return c.exec(q);
  }
  // A statement on the test database, as its owner.
  Result<intake_stores_pg_connection::Rows> sql(const std::string& q, const std::vector<intake_stores_pg_connection::Param>& params = {}) {
    intake_stores_pg_connection::Connection c(url_);
    return c.exec(q, params);
  }
  std::string text_of(const std::string& q) {
    auto r = sql(q);
    EXPECT_TRUE(r) << r.error();
    if (!r || r->size() < 1) return "<none>";
    return std::string(r->value(0, 0));
  }

  std::string admin_, db_, url_;
  std::vector<std::string> roles_;  // dropped with the database

 private:
  bool has_table() { return text_of("SELECT count(*)::text FROM pg_class WHERE relname = 'intake_records'") != "0"; }
  void drop() {
    if (!created_) return;
    (void)admin_sql("DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)");
    for (const auto& role : roles_) (void)admin_sql("DROP ROLE IF EXISTS " + role);
    roles_.clear();
    created_ = false;
  }
  bool created_ = false;
};

// ---- S3 -----------------------------------------------------------------------------------

// boto3 on a moto server, through one helper process per test (python and boto3 start
// once): one JSON request a line, one JSON answer a line. `signed_as`: the signing
// server's key and secret.
class Boto {
 public:
  std::string endpoint;
  std::pair<std::string, std::string> signed_as;
  Boto() = default;
  Boto(const Boto&) = delete;
  Boto& operator=(const Boto&) = delete;
  ~Boto() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  void create(const std::string& bucket) { call("create", bucket); }
  void put(const std::string& bucket, const std::string& key, const std::string& bytes) {
    call("put", bucket, key, hex_of(bytes));
  }
  void remove(const std::string& bucket, const std::string& key) { call("delete", bucket, key); }
  // key → {"text" or "hex", "etag", "contentType"}
  Json dump(const std::string& bucket) { return call("dump", bucket); }
  // A new IAM user without any policy on the signing server: {"keyId", "secret"}.
  Json user(const std::string& name) { return call("user", name); }

 private:
  void start() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string script = std::string(VORN_FIXTURES) + "/servers/s3_objects.py";
    const std::string py = test::python();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      if (!signed_as.first.empty()) {
        ::setenv("VORN_TEST_BOTO_KEY_ID", signed_as.first.c_str(), 1);
        ::setenv("VORN_TEST_BOTO_SECRET", signed_as.second.c_str(), 1);
      }
      ::execlp(py.c_str(), py.c_str(), script.c_str(), endpoint.c_str(), "serve", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  Json call(const std::string& op, const std::string& bucket, const std::string& key = "", const std::string& hex = "") {
    if (!to_) start();
    Json req = Json::object();
    req["op"] = op;
    req["bucket"] = bucket;
    if (!key.empty() || op == "put") req["key"] = key;
    if (op == "put") req["hex"] = hex;
    std::string line = dump_compact(req) + "\n";
    std::fwrite(line.data(), 1, line.size(), to_);
    std::fflush(to_);
    std::string answer;
    char buf[65536];
    while (std::fgets(buf, sizeof buf, from_)) {
      answer += buf;
      if (!answer.empty() && answer.back() == '\n') break;
    }
    Json a = test::parse(answer);
    EXPECT_TRUE(a.is_object() && a.value("ok", false)) << op << " " << bucket << ": " << answer;
    return a.is_object() && a.contains("result") ? a["result"] : Json::object();
  }
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// The plain moto server (VORN_TEST_S3_ENDPOINT) holds the objects, read back with boto3
// (tests/fixtures/servers/s3_objects.py); with via_fake_ the binary goes through the S3
// front of tests/fixtures/servers/fake_aws.py (VORN_TEST_FAKE_AWS), whose rules refuse
// writes where moto would not. Every run has metadata off and a proxy at a closed port for
// anything not on 127.0.0.1.
class S3Store : public RemoteStore {
 public:
  static std::string fake_prefix(const std::string& p) { return p.empty() || p.back() == '/' ? p : p + "/"; }

  std::string missing_servers() override {
    endpoint_ = test_s3_fake::server_url("VORN_TEST_S3_ENDPOINT").value_or("");
    fake_ = test_s3_fake::server_url("VORN_TEST_FAKE_AWS").value_or("");
    if (endpoint_.empty() || fake_.empty())
      return test_s3_fake::missing_s3_servers("VORN_TEST_S3_ENDPOINT or VORN_TEST_FAKE_AWS");
    boto_.endpoint = endpoint_;
    return "";
  }
  void reset() override {
    bucket_ = test_s3_fake::random_bucket();
    boto_.create(bucket_);
    std::filesystem::create_directories(home());
  }
  void add_env(e2e::RunOptions& o) const override {
    o.env["VORN_INTAKE_STORE"] = "s3";
    o.env["VORN_INTAKE_S3_BUCKET"] = bucket_;
    if (prefix_) o.env["VORN_INTAKE_S3_PREFIX"] = *prefix_;
    o.env["AWS_REGION"] = "us-east-1";
    o.env["AWS_ACCESS_KEY_ID"] = "test";
    o.env["AWS_SECRET_ACCESS_KEY"] = "test";
    o.env["AWS_ENDPOINT_URL_S3"] = via_fake_ ? fake_ : endpoint_;
    o.env["AWS_EC2_METADATA_DISABLED"] = "true";
    o.env["ALL_PROXY"] = test_s3_fake::closed_proxy();
    o.env["NO_PROXY"] = "127.0.0.1";
  }
  std::vector<std::string> spellings() const override { return {"s3", "S3"}; }
  bool lists_newest_first() const override { return false; }
  void for_parallel_writers() override { via_fake_ = true; }

  std::vector<Json> audit() override {
    std::string lines = text(pre() + "audit.jsonl");
    return lines == "<missing>" ? std::vector<Json>{} : test::jsonl(lines);
  }
  std::vector<Json> records() override {
    std::vector<Json> out;
    Json d = dump();
    for (auto it = d.begin(); it != d.end(); ++it)
      if (it.key().rfind(pre() + "records/", 0) == 0) out.push_back(test::parse((*it).value("text", std::string())));
    return out;
  }
  std::vector<std::string> blob_ids() override {
    std::vector<std::string> out;
    Json d = dump();
    std::string dir = pre() + "blobs/";
    for (auto it = d.begin(); it != d.end(); ++it)
      if (it.key().rfind(dir, 0) == 0) out.push_back(it.key().substr(dir.size()));
    return out;
  }
  std::string blob(const std::string& id) override {
    Json d = dump();
    std::string key = pre() + "blobs/" + id;
    if (!d.contains(key)) return "<missing>";
    if (d[key].contains("text")) return d[key]["text"].get<std::string>();
    std::string hex = d[key]["hex"], bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  }
  int next_id() override {
    std::string counter = text(pre() + "meta/intake-id-counter.json");
    if (counter == "<missing>") return 1;
    return test::parse(counter)["next"].get<int>();
  }
  void set_next_id(int n) override {
    boto_.put(bucket_, pre() + "meta/intake-id-counter.json", "{\"next\":" + std::to_string(n) + "}");
  }
  Json stored() override { return dump(); }

  Json dump() { return boto_.dump(bucket_); }
  // The text of one object; "<missing>", or "<hex …>" when it is not UTF-8.
  std::string text(const std::string& key) {
    Json d = dump();
    if (!d.contains(key)) return "<missing>";
    return d[key].contains("text") ? d[key]["text"].get<std::string>() : "<hex " + d[key]["hex"].get<std::string>() + ">";
  }
  std::string pre() const { return prefix_ ? fake_prefix(*prefix_) : ""; }
  void rules(const std::string& r) const { test_s3_fake::add_rules(fake_, bucket_, r); }
  Json requests() const { return test_s3_fake::request_log(fake_, bucket_); }
  std::vector<std::string> audit_ops() {
    std::vector<std::string> ops;
    for (const auto& l : audit()) ops.push_back(l["op"]);
    return ops;
  }

  std::string endpoint_, fake_, bucket_;
  std::optional<std::string> prefix_;
  bool via_fake_ = false;
  Boto boto_;
};

// Prepares a store for one test: skips when its servers are not known (fails instead when
// scripts/test runs the tests, VORN_TEST_REQUIRE_SERVERS=1), else starts it afresh.
#define VORN_PREPARE_REMOTE_STORE(store)                                    \
  do {                                                                      \
    std::string missing_ = (store).missing_servers();                       \
    if (!missing_.empty()) {                                                \
      if (::vorn::test_s3_fake::servers_required()) FAIL() << missing_;     \
      GTEST_SKIP() << missing_;                                             \
    }                                                                       \
    (store).reset();                                                        \
  } while (0)

}  // namespace vorn::test_intake_store
