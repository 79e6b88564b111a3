/*
 * Selects the intake store from the environment, settles where its data lives, and applies the
 * list filter to index lines. The data directory is looked up in steps, and the shared temporary
 * path is the last of them; the local store is told when it was given that path, and
 * check_fallback_dir holds the ownership rule for it.
 */
#include "core/intake/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/intake/members.hpp"
#include "core/intake/stores/local_fs.hpp"
#include "core/intake/stores/pg.hpp"
#include "core/intake/stores/s3.hpp"
#include "core/text.hpp"

namespace vorn::intake_store {

namespace {

// An environment value that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // Invalid UTF-8 counts as unset, so data_dir() moves on to its next choice; an empty value still
  // counts as set.
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

bool ListFilter::matches(const Json& line) const {
  if (intake_kind && !intake_members::string_member_is(line, "intakeKind", *intake_kind)) return false;
  if (status) {
    // A set status takes precedence over include_closed: asking for "closed" returns closed lines
    // even with include_closed off.
    if (!intake_members::string_member_is(line, "status", *status)) return false;
  } else if (!include_closed && intake_members::string_member_is(line, "status", "closed")) {
    return false;
  }
  if (project_id) return intake_members::string_member_is(line, "projectId", *project_id);
  return true;
}

Json ListFilter::filters_applied() const {
  Json out = Json::object();
  if (intake_kind) out["intakeKind"] = *intake_kind;
  if (status) out["status"] = *status;
  if (project_id) out["projectId"] = *project_id;
  // Mirrors the implicit rule in matches(); the two conditions have to change together, or the
  // summary misreports what was left out.
  if (!status && !include_closed) out["excludeClosed"] = true;
  return out;
}

Result<int64_t> drawn_number(const SubmitStart& start) {
  if (!start.number) return err("intake submission not started: no intake number drawn");
  return *start.number;
}

fs::path data_dir() {
  if (auto v = env_text("VORN_INTAKE_DATA_DIR")) return fs::path(*v);
  if (auto home = env_text("HOME")) return fs::path(*home) / ".vorn/intake";
  return fs::path("/tmp/vorn-intake");
}

bool data_dir_is_fallback() { return !env_text("VORN_INTAKE_DATA_DIR") && !env_text("HOME"); }

std::optional<std::string> check_fallback_dir(const fs::path& dir) {
  struct stat st {};
  // lstat examines the link itself, so a symbolic link is refused even when it points to a
  // directory the user owns.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::string(std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return "intake data directory not owned by the current user: " + dir.string();
  return std::nullopt;
}

Result<std::unique_ptr<IntakeStore>> intake_store_from_env(const std::optional<fs::path>& dir) {
  std::string kind = text::to_lower(env_text("VORN_INTAKE_STORE").value_or("local"));
  if (kind == "local" || kind.empty()) {
    // The fallback flag can be true only when the caller gave no directory; an explicit one is
    // passed on with false.
    std::unique_ptr<IntakeStore> s =
        std::make_unique<intake_stores_local_fs::LocalFsIntakeStore>(dir ? *dir : data_dir(), !dir && data_dir_is_fallback());
    return s;
  }
  if (kind == "s3") {
    auto s = intake_stores_s3::S3IntakeStore::from_env();
    if (!s) return s.failure();
    return std::unique_ptr<IntakeStore>(std::move(*s));
  }
  if (kind == "pg" || kind == "postgres") {
    auto s = intake_stores_pg::PgIntakeStore::from_env(dir);
    if (!s) return s.failure();
    return std::unique_ptr<IntakeStore>(std::move(*s));
  }
  return err("unsupported VORN_INTAKE_STORE: " + kind);
}

}  // namespace vorn::intake_store
