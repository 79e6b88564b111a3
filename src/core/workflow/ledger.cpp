// The ledger module's rebuild and incremental update, and the write of its file.
#include "core/workflow/ledger.hpp"
#include "core/journal.hpp"

#include <optional>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "core/atomic_write.hpp"
#include "core/hash.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"
#include "core/workflow/doc.hpp"
#include "core/workflow/ledger_detail.hpp"
#include "core/doc_lookup.hpp"
#include "core/json_scan.hpp"
#include "core/secrets.hpp"
#include "core/workflow/parse.hpp"
#include "core/workflow/selective_parse.hpp"

namespace vorn::workflow_ledger {

using namespace workflow_ledger_detail;
using regex::Regex;
using workflow_doc::DocKind;

// ---- rebuild and incremental update ----------------------------------------------

namespace {
Status write_owned(const fs::path& root, Json ledger) {
  // The ledger is rewritten under the project lock, never between the renames of an apply.
  auto lock = journal::lock_project(root);
  if (!lock) return journal::lock_refusal(lock.failure());
  if (ledger.is_object()) ledger["generatedAt"] = utc_time::now_millis_text();
  return atomic_write::write_file(root, fs::path(std::string(kLedgerRelPath)), dump_pretty(ledger));
}
}  // namespace


namespace {

// The report marked failed when the ledger could not be written, the error whole (text
// and kind) its failure.
Outcome with_write_failure(Json report, const Status& st) {
  report["status"] = "fail";
  report["written"] = false;
  report["error"] = secrets::mask_text(st.error());
  return {std::move(report), st.failure()};
}

// With `apply`, the project lock is held from the first read of the documents to the
// write, so the ledger written matches the documents as no apply is changing them.
std::optional<journal::ProjectLock> hold_lock(const fs::path& root, bool apply) {
  if (!apply) return std::nullopt;
  auto l = journal::lock_project(root);
  if (!l) return std::nullopt;  // the write reports why the lock could not be taken
  return std::move(*l);
}

// A document folder that cannot be listed refuses a write before the lock is taken, so a
// refused write leaves nothing behind (the folders are listed again under the lock).
Status listable(const fs::path& root, bool apply) {
  if (!apply) return {};
  auto probe = visit_order(root);
  if (!probe) return probe.failure();
  return {};
}

}  // namespace

Result<Outcome> rebuild_ledger(const WorkspaceReader& fs, const fs::path& root, bool apply) {
  if (Status st = listable(root, apply); !st) return st.failure();
  auto held = hold_lock(root, apply);
  auto visit = visit_order(root);
  if (!visit) return visit.failure();
  LedgerData data = assemble(*visit, gather(fs, root, *visit));
  std::string hash = content_hash(data.entries, data.edges);
  Json report = Json::object();
  report["report"] = "workflow-ledger";
  report["status"] = "ok";
  report["entryCount"] = data.entries.size();
  report["edgeCount"] = data.edges.size();
  report["contentHash"] = hash;
  report["written"] = apply;
  report["path"] = std::string(kLedgerRelPath);
  if (apply) {
    Status st = write_owned(root, ledger_to_json(std::move(data), hash, utc_time::now_millis_text()));
    if (!st) return with_write_failure(std::move(report), st);
  }
  return Outcome{std::move(report), std::nullopt};
}

namespace {

// The `generatedAt` text of a ledger file in canonical form, found without parsing it.
std::optional<std::string> stored_generated_at(std::string_view file) {
  static constexpr std::string_view kKey = "\n  \"generatedAt\": \"";
  size_t at = file.rfind(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + kKey.size();
  size_t end = file.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(file.substr(start, end - start));
}

// Validates a ledger text as JSON and picks the top-level `contentHash` string, without
// building the document.
class HashSax {
 public:
  using J = Json;
  std::optional<std::string> hash;
  bool top_object = false;

  bool null() { return value(nullptr); }
  bool boolean(bool) { return value(nullptr); }
  bool number_integer(J::number_integer_t) { return value(nullptr); }
  bool number_unsigned(J::number_unsigned_t) { return value(nullptr); }
  bool number_float(J::number_float_t, const J::string_t&) { return value(nullptr); }
  bool binary(J::binary_t&) { return value(nullptr); }
  bool string(J::string_t& s) { return value(&s); }
  bool start_object(std::size_t) {
    if (depth_ == 0) top_object = true;
    value(nullptr);
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    value(nullptr);
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(J::string_t& k) {
    if (depth_ == 1) at_hash_ = k == "contentHash";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  int depth_ = 0;
  bool at_hash_ = false;
  bool value(J::string_t* s) {
    if (depth_ == 1 && at_hash_) {
      // A later member of the same name replaces an earlier one.
      if (s) hash = std::move(*s);
      else hash.reset();
      at_hash_ = false;
    }
    return true;
  }
};

std::optional<std::string> stored_content_hash(std::string_view file) {
  HashSax sax;
  bool ok = false;
  try {
    ok = json_scan::library_sax_parse(file, &sax);
  } catch (const Json::exception&) {
    ok = false;
  }
  if (!ok || !sax.top_object) return std::nullopt;
  return sax.hash;
}

}  // namespace

LedgerStamp stamp_ledger(const fs::path& root) {
  LedgerStamp stamp;
  struct stat st;
  const fs::path path = root / std::string(kLedgerRelPath);
  if (::lstat(path.c_str(), &st) == 0) {
    stamp.present = true;
    stamp.dev = static_cast<std::uint64_t>(st.st_dev);
    stamp.ino = static_cast<std::uint64_t>(st.st_ino);
  }
  return stamp;
}

namespace {

Result<Outcome> incremental_update(const WorkspaceReader& fs, const fs::path& root, bool apply,
                                   std::optional<journal::ProjectLock> held);

}  // namespace

Result<Outcome> update_ledger_incremental(const WorkspaceReader& fs, const fs::path& root, bool apply) {
  if (Status st = listable(root, apply); !st) return st.failure();
  return incremental_update(fs, root, apply, hold_lock(root, apply));
}

std::optional<Outcome> refresh_ledger_since(const WorkspaceReader& fs, const fs::path& root,
                                            const LedgerStamp& since) {
  auto held = hold_lock(root, true);
  if (held && stamp_ledger(root) != since) return std::nullopt;
  auto updated = incremental_update(fs, root, true, std::move(held));
  if (!updated) return Outcome{Json(), updated.failure()};
  return std::move(*updated);
}

namespace {

// The update itself; `held` is the project lock (with `apply`), released when it ends.
Result<Outcome> incremental_update(const WorkspaceReader& fs, const fs::path& root, bool apply,
                                   [[maybe_unused]] std::optional<journal::ProjectLock> held) {
  std::optional<std::string> file_text;
  if (auto bytes = fs.read_text(root / std::string(kLedgerRelPath)))
    file_text = std::move(bytes);

  auto visit = visit_order(root);
  if (!visit) return visit.failure();
  LedgerData data = assemble(*visit, gather(fs, root, *visit));
  std::string hash = content_hash(data.entries, data.edges);
  const size_t entry_count = data.entries.size(), edge_count = data.edges.size();
  Json obj = ledger_to_json(std::move(data), hash, utc_time::now_millis_text());

  // The file is current when it is exactly what would be written, up to the time of
  // writing. The hash covers only ids, paths and edges: a changed status, title or plan
  // must reach the file as well.
  std::optional<std::string> previous;
  bool same_content = false;
  if (file_text) {
    if (auto stamp = stored_generated_at(*file_text)) {
      Json now_stamp = obj["generatedAt"];
      obj["generatedAt"] = *stamp;
      same_content = dump_pretty(obj) == *file_text;
      obj["generatedAt"] = std::move(now_stamp);
    }
    if (same_content) {
      previous = hash;
    } else {
      previous = stored_content_hash(*file_text);
      if (previous && *previous == hash) {
        // Same structure but not the same text: compare the content itself, so a file
        // that differs only in layout is left alone.
        if (auto prev = parse_json(*file_text); prev && prev->is_object()) {
          if (prev->contains("generatedAt")) (*prev)["generatedAt"] = obj["generatedAt"];
          same_content = *prev == obj;
        }
      }
    }
  }
  bool changed = !previous || *previous != hash || !same_content;

  Json report = Json::object();
  report["report"] = "workflow-ledger";
  report["mode"] = "incremental";
  report["status"] = "ok";
  report["entryCount"] = entry_count;
  report["edgeCount"] = edge_count;
  report["contentHash"] = hash;
  report["previousContentHash"] = previous ? Json(*previous) : Json(nullptr);
  report["changed"] = changed;
  report["written"] = apply && changed;
  report["path"] = std::string(kLedgerRelPath);
  if (apply && changed) {
    Status st = write_owned(root, std::move(obj));
    if (!st) return with_write_failure(std::move(report), st);
  }
  return Outcome{std::move(report), std::nullopt};
}

}  // namespace

}  // namespace vorn::workflow_ledger
