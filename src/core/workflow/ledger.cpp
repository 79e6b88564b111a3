// The ledger module's rebuild and incremental update, and the write of its file.
#include "core/workflow/ledger.hpp"
#include "core/journal.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include <dirent.h>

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
Status write_owned_text(const fs::path& root, std::string_view text) {
  // The ledger is rewritten under the project lock, never between the renames of an apply.
  auto lock = journal::lock_project(root);
  if (!lock) return journal::lock_refusal(lock.failure());
  return atomic_write::write_file(root, fs::path(std::string(kLedgerRelPath)), text);
}

Status write_owned(const fs::path& root, Json ledger) {
  if (ledger.is_object()) ledger["generatedAt"] = utc_time::now_millis_text();
  return write_owned_text(root, dump_pretty(ledger));
}
}  // namespace


namespace {

// The report marked failed when the ledger could not be written, the error whole (text
// and kind) its failure.
Reported with_write_failure(Json report, const Status& st) {
  report["status"] = "fail";
  report["written"] = false;
  report["error"] = secrets::mask_text(st.error());
  return {std::move(report), st.failure()};
}

// With `apply`, the project lock is held from the first read of the documents to the
// write, so the ledger written matches the documents as no apply is changing them. A
// take that fails is the lock's refusal: nothing is read without the lock.
Result<std::optional<journal::Lock>> hold_lock(const fs::path& root, bool apply) {
  if (!apply) return std::optional<journal::Lock>{};
  auto l = journal::lock_project(root);
  if (!l) return journal::lock_refusal(l.failure());
  return std::optional<journal::Lock>{std::move(*l)};
}

// The report of a ledger write refused because the lock could not be taken: nothing was
// read, nothing written.
Reported lock_not_taken(const char* mode, const Error& refusal) {
  Json report = Json::object();
  report["report"] = "workflow-ledger";
  if (mode) report["mode"] = mode;
  report["path"] = std::string(kLedgerRelPath);
  return with_write_failure(std::move(report), refusal);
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

Result<Reported> rebuild_ledger(const WorkspaceReader& fs, const fs::path& root, bool apply) {
  if (Status st = listable(root, apply); !st) return st.failure();
  auto held = hold_lock(root, apply);
  if (!held) return lock_not_taken(nullptr, held.failure());
  auto visit = visit_order(root);
  if (!visit) return visit.failure();
  auto files = gather(fs, root, *visit);
  if (!files) return files.failure();
  LedgerData data = assemble(*visit, *files);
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
  return Reported{std::move(report), std::nullopt};
}

namespace {

// Where the `generatedAt` text of a ledger in canonical form stands: the offsets of its
// first byte and of its closing quote, found without reading the rest.
std::optional<std::pair<size_t, size_t>> stamp_span(std::string_view text) {
  static constexpr std::string_view kKey = "\n  \"generatedAt\": \"";
  size_t at = text.rfind(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + kKey.size();
  size_t end = text.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{start, end};
}

// A stamp text that canonical JSON writes as it stands (printable ASCII, no escape).
bool plain_stamp(std::string_view s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7e || c == '\\') return false;
  return true;
}

// Whether the stored text is the text to write but for the time of writing.
bool same_text_but_stamp(std::string_view stored, std::string_view text, std::pair<size_t, size_t> text_stamp) {
  auto span = stamp_span(stored);
  if (!span || !plain_stamp(stored.substr(span->first, span->second - span->first))) return false;
  return stored.substr(0, span->first) == text.substr(0, text_stamp.first) &&
         stored.substr(span->second) == text.substr(text_stamp.second);
}

// One pass of the event scanner over a stored ledger file, compared with the ledger about
// to be written as it goes, without building the stored value: whether the text is one
// JSON object, its top-level `contentHash` string (a later member of that name replaces
// an earlier one), and whether its value equals the new ledger's, `generatedAt` aside (a
// top-level member of that name counts as equal whatever it holds). Members compare in
// order and numbers by value, as two documents do. A member name that repeats one before
// it in the same object leaves the answer open (`unsure`): the last value counts, in the
// first place, which this pass does not follow; the caller then compares whole values.
class StoredLedgerScan {
 public:
  explicit StoredLedgerScan(const Json& expected) : expected_(expected) {}

  bool top_object = false;
  std::optional<std::string> hash;
  bool differs = false;
  bool unsure = false;

  bool null() {
    take_hash(nullptr);
    return scalar([](const Json& e) { return e.is_null(); });
  }
  bool boolean(bool v) {
    take_hash(nullptr);
    return scalar([v](const Json& e) { return e.is_boolean() && e.get<bool>() == v; });
  }
  bool number_integer(std::int64_t v) {
    take_hash(nullptr);
    return scalar([v](const Json& e) { return e == Json(v); });
  }
  bool number_unsigned(std::uint64_t v) {
    take_hash(nullptr);
    return scalar([v](const Json& e) { return e == Json(v); });
  }
  bool number_float(double v, const std::string&) {
    take_hash(nullptr);
    return scalar([v](const Json& e) { return e == Json(v); });
  }
  bool string(std::string& v) {
    scalar([&v](const Json& e) { return e.is_string() && e.get_ref<const std::string&>() == v; });
    take_hash(&v);
    return true;
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (stack_.empty()) top_object = true;
    take_hash(nullptr);
    return open(true);
  }
  bool start_array(std::size_t) {
    take_hash(nullptr);
    return open(false);
  }
  bool key(std::string& k) {
    if (stack_.size() == 1) at_hash_ = k == "contentHash";
    Frame& f = stack_.back();
    pending_ = nullptr;
    if (!f.expected) return true;
    const auto& members = f.expected->get_ref<const Json::object_t&>();
    const auto at = members.begin() + static_cast<std::ptrdiff_t>(std::min(f.next, members.size()));
    if (at != members.end() && at->first == k) {
      if (stack_.size() != 1 || k != "generatedAt") pending_ = &at->second;
      ++f.next;
      return true;
    }
    // Out of place: a new name makes this object another; a repeated one replaces the
    // value of its first place.
    if (std::any_of(members.begin(), at, [&](const auto& m) { return m.first == k; })) unsure = true;
    else differs = true;
    f.expected = nullptr;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  struct Frame {
    const Json* expected;  // the container compared with, or nullptr
    size_t next = 0;       // its next member or element
  };
  const Json& expected_;
  std::vector<Frame> stack_;
  // The new ledger's value that the next value is compared with, or nullptr: where the
  // two already differ, and for the stamp (whatever the stored one holds).
  const Json* pending_ = nullptr;
  bool at_hash_ = false;

  // What the next value is compared with (nullptr: nothing).
  const Json* next_slot() {
    if (stack_.empty()) return &expected_;
    Frame& f = stack_.back();
    if (!f.expected) return nullptr;
    if (f.expected->is_object()) return std::exchange(pending_, nullptr);
    const auto& elements = f.expected->get_ref<const Json::array_t&>();
    if (f.next < elements.size()) return &elements[f.next++];
    differs = true;  // more elements than the new ledger's
    f.expected = nullptr;
    return nullptr;
  }

  template <class Same>
  bool scalar(Same same) {
    const Json* e = next_slot();
    if (e && !same(*e)) differs = true;
    return true;
  }

  bool open(bool object) {
    const Json* e = next_slot();
    const Json* compared = nullptr;
    if (e) {
      if (object ? e->is_object() : e->is_array()) compared = e;
      else differs = true;
    }
    stack_.push_back({compared, 0});
    return true;
  }

  bool close() {
    const Frame& f = stack_.back();
    if (f.expected) {
      size_t size = f.expected->is_object() ? f.expected->get_ref<const Json::object_t&>().size()
                                            : f.expected->get_ref<const Json::array_t&>().size();
      if (f.next < size) differs = true;  // fewer members or elements
    }
    stack_.pop_back();
    return true;
  }

  // The value of a top-level `contentHash` member: a string is the stored hash, anything
  // else leaves none.
  void take_hash(std::string* s) {
    if (stack_.size() != 1 || !at_hash_) return;
    if (s) hash = std::move(*s);
    else hash.reset();
    at_hash_ = false;
  }
};

}  // namespace

namespace {

Result<Reported> incremental_update(const WorkspaceReader& fs, const fs::path& root, bool apply);

}  // namespace

Result<Reported> update_ledger_incremental(const WorkspaceReader& fs, const fs::path& root, bool apply) {
  if (Status st = listable(root, apply); !st) return st.failure();
  // With `apply`, held to the end of the update.
  auto held = hold_lock(root, apply);
  if (!held) return lock_not_taken("incremental", held.failure());
  return incremental_update(fs, root, apply);
}

Result<Reported> refresh_ledger(const WorkspaceReader& fs, const fs::path& root, [[maybe_unused]] const journal::Lock& held) {
  return incremental_update(fs, root, true);
}

namespace {

// The update itself; with `apply`, the caller holds the project lock.
Result<Reported> incremental_update(const WorkspaceReader& fs, const fs::path& root, bool apply) {
  // The ledger as it stands; one that cannot be read fails the update (the file is left
  // as it is), never taken for no ledger.
  auto read = workspace::read_text_or_failure(fs, root / std::string(kLedgerRelPath), std::string(kLedgerRelPath));
  if (!read) return read.failure();
  std::optional<std::string> file_text = std::move(*read);

  auto visit = visit_order(root);
  if (!visit) return visit.failure();
  auto files = gather(fs, root, *visit);
  if (!files) return files.failure();
  LedgerData data = assemble(*visit, *files);
  std::string hash = content_hash(data.entries, data.edges);
  const size_t entry_count = data.entries.size(), edge_count = data.edges.size();
  Json obj = ledger_to_json(std::move(data), hash, utc_time::now_millis_text());

  // The text to write, and where its time of writing stands in it.
  std::string text = dump_pretty(obj);
  const auto text_stamp = stamp_span(text);

  // The file is current when it holds what would be written, up to the time of writing:
  // the same text, or failing that the same value (a file that differs only in layout is
  // left alone). The hash covers only ids, paths and edges: a changed status, title or
  // plan must reach the file as well.
  std::optional<std::string> previous;
  bool same_content = false;
  if (file_text) {
    if (text_stamp && same_text_but_stamp(*file_text, text, *text_stamp)) {
      same_content = true;
      previous = hash;
    } else {
      StoredLedgerScan scan(obj);
      if (json_scan::sax_parse(*file_text, scan) && scan.top_object) previous = std::move(scan.hash);
      if (previous && *previous == hash) {
        if (!scan.unsure) {
          same_content = !scan.differs;
        } else if (auto prev = json_scan::parse(*file_text); prev && prev->is_object()) {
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
    // The file's `generatedAt` is the moment of writing.
    if (text_stamp)
      text.replace(text_stamp->first, text_stamp->second - text_stamp->first, utc_time::now_millis_text());
    Status st = write_owned_text(root, text);
    if (!st) return with_write_failure(std::move(report), st);
  }
  return Reported{std::move(report), std::nullopt};
}

}  // namespace

}  // namespace vorn::workflow_ledger
