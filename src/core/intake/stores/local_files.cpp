/*
 * Reads, appends and stages files under one store directory, turning failures into messages that
 * name the file. Most functions first make the root absolute, then hand it with a relative name to
 * the confined helpers of `workspace`, `beneath`, `atomic_write` and `journal`. Writes come in two
 * halves: `reserve_line` or `stage_new_file` does the preparation, and a later append or
 * `NewFile::create` makes the result visible. Nothing here takes the store's lock, so callers that
 * need a stable index hold it themselves.
 */
#include "core/intake/stores/local_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/file_read.hpp"
#include "core/intake/index_files.hpp"
#include "core/text.hpp"

namespace vorn::intake_stores_local_files {

namespace index_files = intake_index_files;

namespace {

// The store's own files are read confined to its directory, as they are written: one
// that a link leads out of it is absent, never read.
Result<bool> regular_file_at(const fs::path& root, const fs::path& rel) {
  const fs::path aroot = absolute_root(root);
  return workspace::LocalFs(aroot).regular_file(aroot / rel);
}

}  // namespace

std::string sys_error(const fs::path& p, int e) { return p.string() + ": " + std::strerror(e); }

fs::path absolute_root(const fs::path& root) {
  std::error_code ec;
  fs::path abs = root.empty() ? fs::current_path(ec) : fs::absolute(root, ec);
  // When the system cannot resolve the path, the root is used as given, so the first real access
  // reports the error.
  return ec ? root : abs;
}

Status make_private_dirs(const fs::path& root, const fs::path& rel_dir, std::string_view shown) {
  auto failed = [&](const Error& e) -> Status {
    if (e.kind == ErrorKind::path_outside_root) return beneath::outside_refusal(shown);
    return err((root / rel_dir).string() + ": " + e.message);
  };
  auto top = beneath::make_dirs(absolute_root(root), 0700);
  if (!top) return failed(top.failure());
  // The second call starts from the descriptor the first one opened, so `top` must stay alive
  // until it returns.
  if (auto dir = beneath::make_dirs_beneath(top->fd, rel_dir, 0700); !dir) return failed(dir.failure());
  return {};
}

Result<std::string> read_utf8(const workspace::LocalFs& store, const fs::path& aroot, const fs::path& root,
                              const fs::path& rel) {
  file_read::Options opts;
  opts.max_bytes = 0;
  file_read::FileRead r = store.read_file(aroot / rel, opts);
  if (!r.ok()) {
    // This refusal shows the relative name, while the other failures show the path joined to the
    // root.
    if (r.failure == file_read::Failure::outside_root) return beneath::outside_refusal(rel.generic_string());
    const fs::path p = root / rel;
    if (r.failure == file_read::Failure::missing) return err(sys_error(p, r.error));
    if (r.failure == file_read::Failure::io) return beneath::read_failure(p.string(), r.error);
    return err(file_read::failure_text(r, p));
  }
  if (!text::is_valid_utf8(r.bytes)) return err((root / rel).string() + ": stream did not contain valid UTF-8");
  return std::move(r.bytes);
}

Result<std::string> read_utf8(const fs::path& root, const fs::path& rel) {
  const fs::path aroot = absolute_root(root);
  return read_utf8(workspace::LocalFs(aroot), aroot, root, rel);
}

Result<bool> index_present(const fs::path& root, const fs::path& rel) {
  const fs::path p = root / rel;
  struct stat st {};
  // `stat` follows links, so a dangling link gives ENOENT and counts as absent, while a file in
  // place of a parent folder gives ENOTDIR and is an error.
  if (::stat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return err(sys_error(p, errno));
  }
  if (!S_ISREG(st.st_mode)) return false;
  // The `stat` above may have followed a link out of the store, so the confined look decides.
  return regular_file_at(root, rel);
}

Status check_writes(const fs::path& root,
                    std::initializer_list<std::pair<std::string_view, atomic_write::WriteUse>> targets) {
  const fs::path aroot = absolute_root(root);
  for (const auto& [rel, use] : targets) {
    auto s = atomic_write::check_target(aroot, fs::path(rel), use);
    // Only a blocked target ends the loop; other failures pass, and the first blocked one in list
    // order is returned.
    if (is_blocked_target(s.kind())) return s;
  }
  return {};
}

Result<journal::ReservedLine> reserve_line(const fs::path& root, const char* name, const std::string& line) {
  auto r = journal::reserve_line(absolute_root(root), name, line);
  if (!r) return beneath::write_refusal(r.failure(), name, "append " + std::string(name) + ": " + r.error());
  return r;
}

// Writes the text prepared by `reserve_line`; `name` serves only the error message, so it must be
// the name reserved.
Status append_reserved(journal::ReservedLine& r, const char* name, in_place::Sync sync) {
  if (auto w = in_place::append(r.log, r.text, sync); !w)
    return err(ErrorKind::write_failed, "append " + std::string(name) + ": " + w.error());
  return {};
}

Status append_line(const fs::path& root, const char* name, const std::string& line, in_place::Sync sync) {
  auto r = reserve_line(root, name, line);
  if (!r) return r.failure();
  return append_reserved(*r, name, sync);
}

Result<NewFile> stage_new_file(const fs::path& root, const std::string& rel, std::string_view content) {
  NewFile f;
  f.root = absolute_root(root);
  f.rel = rel;
  auto target = beneath::confine(f.root, rel, false);
  if (!target) return beneath::outside_refusal(rel);
  f.target = *target;
  // For `records/2024/05/INT-VORN-007.json` this makes `records/2024/05`. It runs before staging,
  // which is told not to create parents itself.
  if (auto s = make_private_dirs(f.root, fs::path(rel).parent_path(), rel); !s) return s.failure();
  auto staged = atomic_write::stage_beneath(f.root, rel, content, /*create_parents=*/false);
  if (!staged) return f.fail(staged.failure()).failure();
  f.staged = std::move(*staged);
  // The caller now owns the temporary file and must end with `create` or `discard`.
  return f;
}

Error staged_write_error(const std::string& rel, const Error& e) {
  return beneath::write_refusal(e, rel, "write " + rel + ": " + e.message);
}

Result<std::string> index_record_path(const fs::path& root, const std::string& id) {
  auto present = index_present(root, "index.jsonl");
  if (!present) return present.failure();
  // A missing index gives the same answer as an id that no line holds.
  if (!*present) return index_files::not_found(id);
  auto text = read_utf8(root, "index.jsonl");
  if (!text) return text.failure();
  return index_files::index_record_path_in(*text, id);
}

}  // namespace vorn::intake_stores_local_files
