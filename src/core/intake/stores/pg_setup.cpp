#include "core/intake/stores/pg_setup.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace vorn::intake_stores_pg_setup {

using namespace intake_stores_pg_connection;

namespace {

// The set-up pieces: each statement with the name of the object it creates.
struct SetupStatement {
  std::string sql;
  std::string object;
};

std::vector<SetupStatement> setup_statements() {
  std::vector<SetupStatement> out;
  std::string_view rest = kSetupSql;
  while (!rest.empty()) {
    size_t semi = rest.find(';');
    std::string_view piece = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    piece = text::trim(piece);
    if (piece.empty()) continue;
    static constexpr std::string_view kIfNotExists = "IF NOT EXISTS ";
    std::string object;
    if (size_t at = piece.find(kIfNotExists); at != std::string_view::npos) {
      std::string_view name = piece.substr(at + kIfNotExists.size());
      object = std::string(name.substr(0, name.find_first_of(" (\n")));
    }
    out.push_back({std::string(piece), std::move(object)});
  }
  return out;
}

// Which of the set-up's objects exist, in the order of `statements`.
Result<std::vector<bool>> objects_present(Connection& conn, const std::vector<SetupStatement>& statements) {
  std::string probe = "SELECT";
  for (size_t i = 0; i < statements.size(); ++i)
    probe += std::string(i ? "," : "") + " to_regclass('" + statements[i].object + "') IS NOT NULL";
  auto present = conn.exec(probe);
  if (!present) return present.failure();
  std::vector<bool> out;
  for (size_t i = 0; i < statements.size(); ++i)
    out.push_back(present->size() == 1 && int(i) < present->columns() && present->type(int(i)) == kOidBool &&
                  present->value(0, int(i)) == std::string_view("\x01", 1));
  return out;
}

// The key of the advisory lock that serialises the set-up of one database between
// commands.
constexpr const char* kSetupLockKey = "7308291645102003";

}  // namespace

// Creates the objects that are missing. The catalogue is asked first, without any lock,
// so that a role without the right to create objects works on a prepared database. When
// something is missing, the set-up takes an advisory lock and asks again once it holds
// it: commands that start on a fresh database together create each object once, and none
// of them meets another's half-made table in the catalogue. Each statement still takes
// effect on its own; the lock goes when the set-up ends (or with the session).
Status set_up(Connection& conn) {
  const auto statements = setup_statements();
  auto present = objects_present(conn, statements);
  if (!present) return present.failure();
  if (std::find(present->begin(), present->end(), false) == present->end()) return {};
  if (auto r = conn.exec(std::string("SELECT pg_advisory_lock(") + kSetupLockKey + ")"); !r) return r.failure();
  auto create_missing = [&]() -> Status {
    auto now = objects_present(conn, statements);
    if (!now) return now.failure();
    for (size_t i = 0; i < statements.size(); ++i) {
      if ((*now)[i]) continue;
      if (auto r = conn.exec(statements[i].sql); !r) return r.failure();
    }
    return {};
  };
  Status done = create_missing();
  auto unlocked = conn.exec(std::string("SELECT pg_advisory_unlock(") + kSetupLockKey + ")");
  if (!done) return done;
  if (!unlocked) return unlocked.failure();
  return {};
}

const std::string_view kSetupSql =
    "\nCREATE SEQUENCE IF NOT EXISTS intake_id_seq START 1;\n\n"
    "CREATE TABLE IF NOT EXISTS intake_records (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  submitted_at TIMESTAMPTZ NOT NULL,\n"
    "  status TEXT NOT NULL,\n"
    "  intake_kind TEXT NOT NULL,\n"
    "  project_id TEXT,\n"
    "  summary TEXT NOT NULL,\n"
    "  record_path TEXT NOT NULL,\n"
    "  payload JSONB NOT NULL\n"
    ");\n\n"
    "CREATE INDEX IF NOT EXISTS idx_intake_status ON intake_records (status, submitted_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_intake_kind ON intake_records (intake_kind, submitted_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_intake_project ON intake_records (project_id, submitted_at DESC);\n";

}  // namespace vorn::intake_stores_pg_setup
