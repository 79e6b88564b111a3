#include "core/intake/stores/pg.hpp"
#include "core/intake/stores/pg_connection.hpp"
#include "core/intake/stores/pg_setup.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.hpp"
#include "support/timing.hpp"

namespace pg = vorn::intake_stores_pg;
namespace pgc = vorn::intake_stores_pg_connection;
namespace pgs = vorn::intake_stores_pg_setup;
using Clock = std::chrono::steady_clock;
using vorn::intake_store::ListFilter;

// The wait for an open connection when nothing sets one (Connection::deadline).
constexpr std::chrono::seconds kDefaultDeadline{30};

namespace {

TEST(PgUrl, PasswordsAreFoundRawAndDecoded) {
  struct Case {
    const char* url;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"postgresql://u:s3cret@h/db", {"s3cret"}},
      // A password with a delimiter in it also gives its pieces: a client that reads the
      // URL its own way may quote one.
      {"postgresql://u:p%40ss@h/db", {"p%40ss", "p@ss", "p", "ss"}},
      {"postgresql://u:p@ss@h/db", {"p%40ss", "p@ss", "p", "ss"}},  // the user part runs to the last "@"
      {"postgres://u@h/db", {}},
      {"postgresql://h/db?password=q%2Fw&sslmode=require", {"q%2Fw", "q/w", "q", "w"}},
      {"postgresql://h/db?sslpassword=k3y&sslmode=require", {"k3y"}},
      // An "@" after the first "/" is no user part, but the path segment reads as a
      // credential ("user:password@host") and is masked whole, with its pieces.
      {"postgresql://h/db/u:notapassword@x", {"u:notapassword@x", "u", "notapassword", "x"}},
      {"postgresql://h/db/plain", {}},
      {"not a url", {}},
  };
  for (const auto& c : cases) {
    auto got = pgc::url_secrets(c.url);
    std::sort(got.begin(), got.end());
    got.erase(std::unique(got.begin(), got.end()), got.end());
    auto want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.url;
  }
}

TEST(PgUrl, LibpqIsGivenTheUserPartAParserReads) {
  struct Case {
    const char* url;
    const char* given;  // "" when refused
  };
  const Case cases[] = {
      {"postgresql://vorn:p@ssW0rdX@127.0.0.1:5432/db", "postgresql://vorn:p%40ssW0rdX@127.0.0.1:5432/db"},
      {"postgresql://a@b:c@d@h/db?x=1", "postgresql://a%40b:c%40d@h/db?x=1"},
      {"postgresql://u:pw@h/db", "postgresql://u:pw@h/db"},
      {"postgresql://h/db?password=a@b", "postgresql://h/db?password=a@b"},
      {"postgresql://h?options=a@b", ""},  // libpq would take "h?options=a" for the user part
      {"postgresql://u:pw@h#x@y/db", ""},
      {"postgres://h", "postgres://h"},
  };
  for (const auto& c : cases) {
    auto got = pgc::libpq_url(c.url);
    if (!*c.given) {
      ASSERT_FALSE(got) << c.url;
      EXPECT_EQ(got.error().rfind("error with configuration: ", 0), 0u) << got.error();
      EXPECT_EQ(got.error().find(c.url), std::string::npos) << got.error();
      continue;
    }
    ASSERT_TRUE(got) << c.url << ": " << got.error();
    EXPECT_EQ(*got, c.given) << c.url;
  }
}

TEST(PgUrl, ScrubReplacesEveryFormWhereItCanStand) {
  std::string url = "postgresql://u:p%40ss@h/db";
  EXPECT_EQ(pgc::scrub("bad \"postgresql://u:p%40ss@h/db\" and p@ss", url), "bad \"postgresql://u:***@h/db\" and ***");
  EXPECT_EQ(pgc::scrub("nothing here", "postgresql://u@h/db"), "nothing here");
  // A one-letter password is replaced only as a whole token: the message stays readable.
  EXPECT_EQ(pgc::scrub("error returned from database: password authentication failed for user \"vorn\"",
                      "postgresql://vorn:o@h/db"),
            "error returned from database: password authentication failed for user \"vorn\"");
}

TEST(PgSession, StatementTimeoutsInOptionTexts) {
  struct Case {
    const char* options;
    long long ms;  // -1: not set; -2: set to what the server refuses
  };
  const Case cases[] = {
      {"", -1},
      {"-c search_path=x", -1},
      {"-c statement_timeout=5000", 5000},
      {"-cstatement_timeout=5s", 5000},
      {"--statement-timeout=1min", 60000},
      {"--statement_timeout=250ms -c geqo=off", 250},
      {"-c statement_timeout=1.5s", 1500},
      {"-c statement_timeout=2h", 7200000},
      {"-c statement_timeout=0", 0},
      {"-c statement_timeout=5 -c statement_timeout=7", 7},  // the last one counts
      {"-c STATEMENT_TIMEOUT=9", 9},
      {"-c statement_timeout=5parsecs", -2},
      {"-c\\ statement_timeout=5", -1},  // one escaped word: no setting
  };
  for (const auto& c : cases) {
    auto got = pgc::statement_timeout_in(c.options);
    if (c.ms == -1) {
      EXPECT_FALSE(got) << c.options;
      continue;
    }
    ASSERT_TRUE(got) << c.options;
    if (c.ms == -2) {
      EXPECT_FALSE(got->readable) << c.options;
      continue;
    }
    EXPECT_TRUE(got->readable) << c.options;
    EXPECT_EQ(got->limit.count(), c.ms) << c.options;
  }
}

TEST(PgUrl, OnlyPostgresUrisPassTheCheck) {
  if (!pgc::libpq_available()) GTEST_SKIP() << "libpq not installed";
  EXPECT_TRUE(pgc::check_url("postgresql://u:p@127.0.0.1:5432/db?sslmode=verify-full"));
  EXPECT_TRUE(pgc::check_url("postgres://localhost"));
  for (const char* bad : {"", "host=127.0.0.1 dbname=x", "mysql://u@h/db", "POSTGRESQL://h/db", "postgresql+psycopg://h"}) {
    auto s = pgc::check_url(bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().rfind("error with configuration: ", 0), 0u) << s.error();
  }
  // libpq's parser quotes the URL in its message; the password never shows.
  auto s = pgc::check_url("postgresql://u:hunter2@[::1/db");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("error with configuration: ", 0), 0u) << s.error();
  EXPECT_EQ(s.error().find("hunter2"), std::string::npos) << s.error();
  EXPECT_NE(s.error().find("***"), std::string::npos) << s.error();
  auto q = pgc::check_url("postgresql://u:hunter2@h/db?nosuchoption=1");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().find('\n'), std::string::npos);
}

TEST(PgQuery, ListStatementBindsFilterValuesInOrder) {
  const std::string base =
      "SELECT id, submitted_at, status, intake_kind, project_id, summary, record_path FROM intake_records WHERE 1=1";
  struct Case {
    ListFilter filter;
    std::string tail;
    std::vector<std::string> params;
  };
  ListFilter none;
  ListFilter all;
  all.include_closed = true;
  ListFilter three;
  three.intake_kind = "issue";
  three.status = "closed";
  three.project_id = "p";
  ListFilter project;
  project.project_id = "";
  ListFilter closed_status;
  closed_status.status = "closed";
  const Case cases[] = {
      {none, " AND status != $1 ORDER BY submitted_at DESC", {"closed"}},
      {all, " ORDER BY submitted_at DESC", {}},
      {three, " AND intake_kind = $1 AND status = $2 AND project_id = $3 ORDER BY submitted_at DESC", {"issue", "closed", "p"}},
      {project, " AND status != $1 AND project_id = $2 ORDER BY submitted_at DESC", {"closed", ""}},
      {closed_status, " AND status = $1 ORDER BY submitted_at DESC", {"closed"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> params;
    EXPECT_EQ(pg::list_query(c.filter, params), base + c.tail);
    EXPECT_EQ(params, c.params);
  }
}

std::string be64(int64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[size_t(i)] = char(uint64_t(v) & 0xff);
    v = int64_t(uint64_t(v) >> 8);
  }
  return out;
}

TEST(PgDecode, TimestamptzIsUtcWithMilliseconds) {
  struct Case {
    int64_t micros;  // since 2000-01-01T00:00:00Z
    const char* want;
  };
  const Case cases[] = {
      {0, "2000-01-01T00:00:00.000Z"},
      {1, "2000-01-01T00:00:00.000Z"},
      {999999, "2000-01-01T00:00:00.999Z"},
      {-1, "1999-12-31T23:59:59.999Z"},
      {-946684800000000LL, "1970-01-01T00:00:00.000Z"},
      {-946684800000001LL, "1969-12-31T23:59:59.999Z"},
      {835743905123000LL, "2026-06-25T23:05:05.123Z"},
      {4107542399999000LL, "2130-02-28T23:59:59.999Z"},
      // Only years of four digits have a text.
      {-63113904000000000LL, "0000-01-01T00:00:00.000Z"},
      {-63113904000000001LL, "none"},
      {252455615999999999LL, "9999-12-31T23:59:59.999Z"},
      {252455616000000000LL, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(pg::timestamptz_text(be64(c.micros)).value_or("none"), c.want) << c.micros;
  EXPECT_FALSE(pg::timestamptz_text(be64(INT64_MAX)));
  EXPECT_FALSE(pg::timestamptz_text(be64(INT64_MIN)));
  EXPECT_FALSE(pg::timestamptz_text("1234"));
}

TEST(PgSetup, TextIsTheFixedFiveStatements) {
  EXPECT_EQ(pgs::kSetupSql.size(), 598u);
  EXPECT_EQ(std::count(pgs::kSetupSql.begin(), pgs::kSetupSql.end(), '\n'), 17);
  EXPECT_EQ(std::count(pgs::kSetupSql.begin(), pgs::kSetupSql.end(), ';'), 5);
}

TEST(PgErrors, ConnectFailuresAreClassified) {
  struct Case {
    const char* message;
    bool before;
    bool retry;
    const char* text;
  };
  const Case cases[] = {
      {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that host "
       "and accepting TCP/IP connections?\n",
       false, true, ""},
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  57P03: the database system is starting up\n", false,
       true, ""},
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  53300: sorry, too many clients already\n", false,
       true, ""},
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password authentication failed for user "
       "\"vorn\"\nLOCATION:  auth_failed, auth.c:326\n",
       false, false, "error returned from database: password authentication failed for user \"vorn\""},
      // Two hosts: the last host's answer counts.
      {"connection to server at \"a\" failed: FATAL:  57P03: starting\nconnection to server at \"b\" failed: FATAL:  3D000: "
       "database \"x\" does not exist\n",
       false, false, "error returned from database: database \"x\" does not exist"},
      {"could not translate host name \"nohost.invalid\" to address: Name or service not known\n", true, false,
       "error communicating with database: could not translate host name \"nohost.invalid\" to address: Name or service "
       "not known"},
      {"invalid sslmode value: \"bogus\"\n", true, false, "error with configuration: invalid sslmode value: \"bogus\""},
      {"connection to server at \"h\" failed: server does not support SSL, but SSL was required\n", false, false,
       "error occurred while attempting to establish a TLS connection: connection to server at \"h\" failed: server does "
       "not support SSL, but SSL was required"},
      {"connection to server at \"h\" failed: expected authentication request from server, but received H\n", false, false,
       "encountered unexpected or invalid data: connection to server at \"h\" failed: expected authentication request from "
       "server, but received H"},
  };
  for (const auto& c : cases) {
    auto f = pgc::classify_connect_failure(c.message, c.before);
    EXPECT_EQ(f.retry, c.retry) << c.message;
    if (!c.retry) {
      EXPECT_EQ(f.text, c.text);
    }
  }
}

// ---- connecting: a closed port, a server that comes up late, one that is starting ----

TEST(PgConnectTimeout, WholeSecondsOfTheOption) {
  struct Case {
    const char* value;
    std::optional<long> seconds;
  } cases[] = {{"2", 2}, {"10", 10}, {" 7 ", 7}, {"1", 2}, {"0", std::nullopt}, {"", std::nullopt},
               {"-3", std::nullopt}, {"2.5", std::nullopt}, {"2s", std::nullopt}, {"abc", std::nullopt},
               {"99999999999", std::nullopt}};
  for (const auto& c : cases) {
    auto got = pgc::connect_timeout_in(c.value);
    if (!c.seconds) {
      EXPECT_FALSE(got) << c.value;
    } else {
      ASSERT_TRUE(got) << c.value;
      EXPECT_EQ(got->count(), *c.seconds * 1000) << c.value;
    }
  }
}

class PgEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"PGHOST", "PGHOSTADDR", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE", "PGSSLMODE", "PGSERVICE",
                          "PGPASSFILE", "PGOPTIONS", "PGCONNECT_TIMEOUT"})
      ::unsetenv(v);
    if (!pgc::libpq_available()) GTEST_SKIP() << "libpq not installed";
  }
};

TEST_F(PgEnv, RefusedPortEndsAtTheDeadline) {
  pgc::Connection c("postgresql://u:pw@127.0.0.1:" + std::to_string(vorn::test::closed_port()) + "/db");
  c.deadline = std::chrono::milliseconds(800);
  auto t0 = Clock::now();
  auto s = c.open();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "pool timed out while waiting for an open connection: connection refused");
  EXPECT_GE(ms, 750);
  EXPECT_LT(ms, vorn::test::halfway(c.deadline, kDefaultDeadline).count());
}

TEST_F(PgEnv, ConnectTimeoutOfTheUrlReplacesTheDeadline) {
  // The deadline left alone would wait a minute; the URL's value ends it after two seconds.
  pgc::Connection c("postgresql://u:pw@127.0.0.1:" + std::to_string(vorn::test::closed_port()) + "/db?connect_timeout=2");
  c.deadline = std::chrono::seconds(60);
  auto t0 = Clock::now();
  auto s = c.open();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "pool timed out while waiting for an open connection: connection refused");
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(1900));
  EXPECT_LT(Clock::now() - t0, vorn::test::halfway(std::chrono::seconds(2), c.deadline));
}

TEST_F(PgEnv, UnresolvableHostFailsAtOnce) {
  pgc::Connection c("postgresql://u:pw@nohost.invalid/db");
  auto t0 = Clock::now();
  auto s = c.open();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("error communicating with database: ", 0), 0u) << s.error();
  // Not tried again until the deadline.
  EXPECT_LT(Clock::now() - t0, vorn::test::halfway(std::chrono::seconds(0), c.deadline));
}

// A loopback listener in front of the test server: it starts listening after a delay,
// answers its first `starting` connections as a server that is still starting up, and
// forwards the rest to the real server; once a client sends `stall_on`, that connection
// forwards nothing more either way (a server or proxy that stops answering).
class FrontServer {
 public:
  FrontServer(int target, std::chrono::milliseconds delay, int starting, std::string stall_on = "")
      : port_(vorn::test::closed_port()), target_(target), starting_(starting), stall_on_(std::move(stall_on)) {
    thread_ = std::thread([this, delay] { run(delay); });
  }
  ~FrontServer() {
    stop_ = true;
    thread_.join();
    for (auto& t : pipes_) t.join();
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }
  bool listening() const { return listening_; }

 private:
  static bool read_n(int fd, char* buf, size_t n) {
    while (n > 0) {
      ssize_t r = ::read(fd, buf, n);
      if (r <= 0) return false;
      buf += r;
      n -= size_t(r);
    }
    return true;
  }
  static uint32_t be32(const char* b) {
    return (uint32_t(uint8_t(b[0])) << 24) | (uint32_t(uint8_t(b[1])) << 16) | (uint32_t(uint8_t(b[2])) << 8) | uint8_t(b[3]);
  }
  // Reads the start-up packet (declining encryption) and answers SQLSTATE 57P03.
  static void answer_starting(int fd) {
    char head[8];
    for (;;) {
      if (!read_n(fd, head, 8)) return;
      uint32_t len = be32(head), code = be32(head + 4);
      if (code == 80877103 || code == 80877104) {  // SSL or GSS encryption request
        if (::write(fd, "N", 1) != 1) return;
        continue;
      }
      std::string rest(len > 8 ? len - 8 : 0, '\0');
      if (!read_n(fd, rest.data(), rest.size())) return;
      break;
    }
    std::string body = std::string("SFATAL") + '\0' + "VFATAL" + '\0' + "C57P03" + '\0' + "Mthe database system is starting up" + '\0' + '\0';
    uint32_t len = uint32_t(body.size() + 4);
    std::string msg = "E";
    for (int i = 3; i >= 0; --i) msg += char((len >> (8 * i)) & 0xff);
    msg += body;
    if (::write(fd, msg.data(), msg.size()) < 0) return;
  }
  void forward(int a) {
    int b = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(target_));
    if (::connect(b, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(a);
      ::close(b);
      return;
    }
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[65536];
    bool stalled = false;
    while (!stop_) {
      if (::poll(fds, 2, 50) <= 0) continue;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          done = true;
          break;
        }
        if (i == 0 && !stall_on_.empty() && std::string_view(buf, size_t(n)).find(stall_on_) != std::string_view::npos)
          stalled = true;
        if (!stalled) done = ::write(fds[1 - i].fd, buf, size_t(n)) != n;
      }
      if (done) break;
    }
    ::close(a);
    ::close(b);
  }
  void run(std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    vorn::test::Listener listener(port_);
    if (!listener.ok()) return;
    listening_ = true;
    pollfd p{listener.fd(), POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(listener.fd(), nullptr, nullptr);
      if (c < 0) continue;
      if (accepted_++ < starting_) {
        answer_starting(c);
        ::close(c);
      } else {
        pipes_.emplace_back([this, c] { forward(c); });
      }
    }
  }

  int port_, target_, starting_;
  std::string stall_on_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> pipes_;
};

// VORN_TEST_PG_URL with its port replaced.
std::string url_with_port(const std::string& url, int port) {
  size_t at = url.rfind('@');
  size_t colon = url.find(':', at);
  size_t slash = url.find('/', colon);
  return url.substr(0, colon + 1) + std::to_string(port) + url.substr(slash);
}

class PgServer : public PgEnv {
 protected:
  void SetUp() override {
    PgEnv::SetUp();
    if (IsSkipped()) return;
    const char* url = std::getenv("VORN_TEST_PG_URL");
    const char* port = std::getenv("VORN_TEST_PG_PORT");
    if (!url || !port) {
      if (const char* req = std::getenv("VORN_TEST_REQUIRE_SERVERS"); req && std::string(req) == "1")
        FAIL() << "VORN_TEST_PG_URL is not set";
      GTEST_SKIP() << "VORN_TEST_PG_URL is not set";
    }
    url_ = url;
    port_ = std::atoi(port);
  }
  std::string url_;
  int port_ = 0;
};

TEST_F(PgServer, ServerComingUpLateIsWaitedFor) {
  // Timed from before the listener exists: it cannot answer sooner than its delay.
  auto t0 = Clock::now();
  FrontServer front(port_, std::chrono::milliseconds(700), 0);
  pgc::Connection c(url_with_port(url_, front.port()));
  c.deadline = vorn::test::scaled(std::chrono::seconds(10));
  auto s = c.open();
  ASSERT_TRUE(s) << s.error();
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(700));
  auto rows = c.exec("SELECT 1");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 1);
}

TEST_F(PgServer, ServerStartingUpIsTriedAgain) {
  FrontServer front(port_, std::chrono::milliseconds(0), 3);
  ASSERT_TRUE(vorn::test::eventually([&] { return front.listening(); }, std::chrono::seconds(30)));
  pgc::Connection c(url_with_port(url_, front.port()));
  c.deadline = vorn::test::scaled(std::chrono::seconds(10));
  auto s = c.open();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(front.accepted(), 4);
}

TEST_F(PgServer, ServerStillStartingAtTheDeadlineTimesOut) {
  FrontServer front(port_, std::chrono::milliseconds(0), 1000000);
  ASSERT_TRUE(vorn::test::eventually([&] { return front.listening(); }, std::chrono::seconds(30)));
  pgc::Connection c(url_with_port(url_, front.port()));
  c.deadline = std::chrono::milliseconds(600);
  auto s = c.open();
  ASSERT_FALSE(s);
  // The kept text, then what the last attempt met (the server's answer, or none yet).
  EXPECT_EQ(s.error().rfind("pool timed out while waiting for an open connection: ", 0), 0u) << s.error();
}

TEST_F(PgServer, BrokenConnectionIsOpenedAgainBeforeTheNextStatement) {
  pgc::Connection c(url_);
  ASSERT_TRUE(c.open());
  auto pid = c.exec("SELECT pg_backend_pid()::text");
  ASSERT_TRUE(pid) << pid.error();
  std::string first(pid->value(0, 0));
  pgc::Connection admin(url_);
  // With a time-out the server answers only once the backend process has ended, so its
  // end of the connection is closed before the next statement is sent.
  const std::string wait_ms = std::to_string(vorn::test::scaled(std::chrono::seconds(5)).count());
  auto killed = admin.exec("SELECT pg_terminate_backend($1::int, $2::bigint)::text",
                           {pgc::Param::text(first), pgc::Param::text(wait_ms)});
  ASSERT_TRUE(killed) << killed.error();
  ASSERT_EQ(std::string(killed->value(0, 0)), "true");
  auto again = c.exec("SELECT pg_backend_pid()::text");
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(std::string(again->value(0, 0)), first);
}

TEST_F(PgServer, StatementErrorsCarryThePrimaryMessageOnly) {
  pgc::Connection c(url_);
  auto r = c.exec("SELECT * FROM no_such_table_here");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error returned from database: relation \"no_such_table_here\" does not exist");
}

TEST_F(PgServer, WrongPasswordFailsAtOnceWithoutShowingIt) {
  std::string url = url_;
  size_t at = url.rfind('@');
  size_t colon = url.rfind(':', at);
  url = url.substr(0, colon + 1) + "wrong-secret-xyz" + url.substr(at);
  pgc::Connection c(url);
  auto t0 = Clock::now();
  auto s = c.open();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "error returned from database: password authentication failed for user \"vorn\"");
  EXPECT_LT(Clock::now() - t0, vorn::test::halfway(std::chrono::seconds(0), c.deadline));
}

// Every statement is bounded: the server ends one that runs past the session's limit, and
// the client gives up on one whose answer does not come.
TEST_F(PgServer, SessionsGetTheDefaultStatementLimit) {
  pgc::Connection c(url_);
  auto r = c.exec("SHOW statement_timeout");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::string(r->value(0, 0)), "30s");
  EXPECT_EQ(c.statement_limit.count(), 30000);
  // The URL's options keep theirs and get the limit beside them.
  pgc::Connection d(url_ + "?options=-c%20search_path%3Dpg_catalog");
  auto path = d.exec("SELECT current_setting('search_path') || ' ' || current_setting('statement_timeout')");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(std::string(path->value(0, 0)), "pg_catalog 30s");
}

TEST_F(PgServer, StatementPastTheLimitEndsWithTheStoreNamed) {
  pgc::Connection c(url_ + "?options=-c%20statement_timeout%3D300");
  auto t0 = Clock::now();
  auto r = c.exec("SELECT pg_sleep(20)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "error returned from database: canceling statement due to statement timeout (PostgreSQL intake store: "
            "statement limit 300 ms)");
  // Ended by the limit, not by the sleep.
  EXPECT_LT(Clock::now() - t0, vorn::test::halfway(std::chrono::milliseconds(300), std::chrono::seconds(20)));
  auto again = c.exec("SELECT 1");
  EXPECT_TRUE(again) << again.error();
}

TEST_F(PgServer, ServerThatStopsAnsweringIsGivenUp) {
  FrontServer front(port_, std::chrono::milliseconds(0), 0, "stall-here");
  ASSERT_TRUE(vorn::test::eventually([&] { return front.listening(); }, std::chrono::seconds(30)));
  pgc::Connection c(url_with_port(url_, front.port()) + "?options=-c%20statement_timeout%3D200");
  ASSERT_TRUE(c.open());
  auto t0 = Clock::now();
  auto r = c.exec("SELECT 'stall-here'");
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "error communicating with database: no answer from the PostgreSQL intake store within 1200 ms (statement "
            "limit 200 ms)");
  EXPECT_GE(took, std::chrono::milliseconds(1150));
  // The URL's limit, not the default one, sets when the client gives up.
  EXPECT_LT(took, vorn::test::halfway(std::chrono::milliseconds(1200), pgc::kDefaultStatementLimit + std::chrono::seconds(1)));
  // The connection was given up; the next statement opens a new one.
  auto again = c.exec("SELECT 1");
  EXPECT_TRUE(again) << again.error();
}

}  // namespace
