/*
 * Keeps intake records, their index, an audit log, an id counter and blobs as objects of one
 * bucket, using conditional writes where a file store would take a lock. Changes to the index, the
 * audit log and the counter are read-change-write cycles: while_others_win repeats the whole cycle
 * when its write is refused, and update_object runs the line-file edits through it. A submission
 * first draws a number in start_submit and hands it to keep, which stamps and stores the record.
 * Readers start at the index line, which gives both the record's path and its status.
 */
#include "core/intake/stores/s3.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <thread>

#include "core/intake/index_files.hpp"
#include "core/intake/stores/aws_config.hpp"
#include "core/journal.hpp"
#include "core/text.hpp"

namespace vorn::intake_stores_s3 {

namespace index_files = intake_index_files;

namespace {

// An environment value that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// A write refused because its condition no longer held: another command wrote first.
bool lost_race(const Status& s) { return s.kind() == ErrorKind::write_conflict; }

int64_t now_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string not_utf8(const std::string& key) { return "object is not valid UTF-8: " + key; }

}  // namespace

std::string prefix_of(const std::optional<std::string>& value) {
  // The empty check must come before back(), which is undefined on an empty string. "a/b" gives
  // "a/b/" and "a/b/" stays, so both lead to the key "a/b/index.jsonl".
  if (!value || value->empty()) return "";
  if (value->back() == '/') return *value;
  return *value + "/";
}

std::optional<int64_t> parse_counter(std::string_view raw) {
  std::string_view t = text::trim(raw);
  if (t.empty()) return std::nullopt;
  auto j = parse_json(t);
  if (!j || !j->is_object()) return std::nullopt;
  auto it = j->find("next");
  if (it == j->end() || !it->is_number_integer()) return std::nullopt;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() - 1;  // next + 1 must fit
  // The parser keeps non-negative integers as unsigned, so they are compared as uint64_t before
  // the cast: 2^63 read straight into int64_t would turn negative. The signed branch below then
  // meets the negative numbers and refuses them.
  if (it->is_number_unsigned()) {
    uint64_t u = it->get<uint64_t>();
    if (u < 1 || u > uint64_t(kMax)) return std::nullopt;
    return int64_t(u);
  }
  int64_t n = it->get<int64_t>();
  if (n < 1 || n > kMax) return std::nullopt;
  return n;
}

std::string blob_id_of(int64_t millis) {
  char buf[32];
  // 1000 gives "blob-3e8". A negative time is taken as 0, because the cast would turn it into a
  // huge number; the longest name, 5 characters and 16 digits, fits the buffer.
  std::snprintf(buf, sizeof buf, "blob-%llx", static_cast<unsigned long long>(millis < 0 ? 0 : millis));
  return buf;
}

// ---- construction ------------------------------------------------------------------

S3IntakeStore::S3IntakeStore(std::string bucket, std::string prefix, std::unique_ptr<s3c::Client> client)
    : bucket_(std::move(bucket)), prefix_(std::move(prefix)), client_(std::move(client)) {}

Result<std::unique_ptr<S3IntakeStore>> S3IntakeStore::from_env() {
  auto bucket = env_text("VORN_INTAKE_S3_BUCKET");
  if (!bucket) return err("VORN_INTAKE_S3_BUCKET required for s3 store");
  std::string prefix = prefix_of(env_text("VORN_INTAKE_S3_PREFIX"));
  // The client reads its configuration when the first request needs it; nothing is sent
  // and nothing can fail here.
  auto client = std::make_unique<s3c::Client>(intake_stores_aws_config::process_env());
  return std::make_unique<S3IntakeStore>(std::move(*bucket), std::move(prefix), std::move(client));
}

// ---- primitives --------------------------------------------------------------------

Result<s3c::ReadResult> S3IntakeStore::read_object_optional(const std::string& key) {
  return client_->get_object(bucket_, key);
}

Status S3IntakeStore::put_object_if_match_bytes(const std::string& key, std::string_view bytes,
                                                const std::optional<std::string>& etag) {
  return client_->put_object(bucket_, key, std::string(bytes), etag, false);
}

Status S3IntakeStore::put_object_bytes(const std::string& key, std::string_view bytes) {
  return put_object_if_match_bytes(key, bytes, std::nullopt);
}

Status S3IntakeStore::put_counter_cas(const std::string& key, std::string_view bytes,
                                      const std::optional<std::string>& etag, bool create) {
  if (create) return client_->put_object(bucket_, key, std::string(bytes), std::nullopt, true);
  // Writing without a condition could overwrite another command's step and hand one number out
  // twice, so a missing ETag ends the draw.
  if (!etag) return err("counter object exists but S3 ETag missing");
  return client_->put_object(bucket_, key, std::string(bytes), etag, false);
}

// ---- objects of the layout ---------------------------------------------------------------

Result<std::string> S3IntakeStore::read_object(const std::string& key) {
  auto r = read_object_optional(key);
  if (!r) return r.failure();
  // get_object leaves the text empty for a missing object and for one that is not UTF-8, so this
  // one test covers both along with a truly empty object.
  if (r->text.empty()) return err("object not found: " + key);
  return std::move(r->text);
}

Result<std::string> S3IntakeStore::read_line_object(const std::string& key) {
  auto r = read_object_optional(key);
  if (!r) return r.failure();
  if (r->exists && !r->utf8) return err(not_utf8(key));
  return std::move(r->text);
}

Status S3IntakeStore::while_others_win(const std::string& failed, const std::function<Status()>& attempt) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto window = std::chrono::milliseconds(std::max(0L, client_->settings().conflict_window_ms));
  std::mt19937_64 rng(std::random_device{}() ^ uint64_t(now_millis()));
  constexpr long kFirstPauseMs = 4, kLongestPauseMs = 200;
  // `most` is the upper end of the pause and half of it the lower end: 2 to 4 ms, then 4 to 8, 8
  // to 16 and so on, up to 100 to 200 ms.
  for (long most = kFirstPauseMs;; most = std::min(most * 2, kLongestPauseMs)) {
    Status s = attempt();
    if (s || !lost_race(s)) return s;
    const auto spent = clock::now() - start;
    if (spent >= window) {
      char secs[32];
      std::snprintf(secs, sizeof secs, "%.1f", std::chrono::duration<double>(spent).count());
      return err(failed + ": tried for " + secs + " s");
    }
    // Writers that lost together should not come back together.
    std::uniform_int_distribution<long> pause(most / 2, most);
    // The cast rounds down, so 1 ms is added to carry the sleep past the end of the window: with
    // 9.6 ms left it is at most 10 ms. After a sleep cut short this way one more try follows, and
    // its refusal ends the loop.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(window - spent) + std::chrono::milliseconds(1);
    std::this_thread::sleep_for(std::min(std::chrono::milliseconds(pause(rng)), left));
  }
}

Status S3IntakeStore::update_object(const std::string& key,
                                    const std::function<Result<std::string>(const std::string&)>& change) {
  return while_others_win("failed to update " + key + " after CAS retries", [&]() -> Status {
    // The read belongs inside the retried step, so each try starts from the text and ETag that are
    // current then. `change` can therefore run several times and should depend only on the text it
    // is given.
    auto r = read_object_optional(key);
    if (!r) return r.failure();
    if (r->exists && !r->utf8) return err(not_utf8(key));
    auto next = change(r->text);
    if (!next) return next.failure();
    // If another command creates the object after this read, the write is refused and the next try
    // finds that command's text.
    if (!r->exists) return client_->put_object(bucket_, key, *next, std::nullopt, true);
    if (r->etag && !r->etag->empty()) return client_->put_object(bucket_, key, *next, r->etag, false);
    return client_->put_object(bucket_, key, *next);  // an answer without an ETag: nothing to hold
  });
}

Status S3IntakeStore::append_jsonl(const std::string& key, const std::string& line) {
  return update_object(key, [&line](const std::string& text) -> Result<std::string> {
    std::string out = text;
    // A last line without its newline is closed first, so that "a" and the new line "b" become
    // "a\nb\n" and not one joined line.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += line;
    out += '\n';
    return out;
  });
}

Status S3IntakeStore::update_index_line(const std::string& id, const std::string& status) {
  return update_object(key(kIndexKey), [&](const std::string& text) -> Result<std::string> {
    return index_files::rewrite_index_status(text, id, status);
  });
}

Status S3IntakeStore::append_audit(const std::string& op, Json detail) {
  // The line is built once, before the first try, so a repeated write appends the same text.
  return append_jsonl(key(kAuditKey), dump_compact(index_files::audit_line(op, std::move(detail))));
}

Result<std::vector<Json>> S3IntakeStore::load_index_lines(const ListFilter& filter) {
  auto text = read_line_object(key(kIndexKey));
  if (!text) return text.failure();
  return index_files::matching_index_lines(*text, filter);
}

Result<Json> S3IntakeStore::index_line(const std::string& id) {
  auto text = read_line_object(key(kIndexKey));
  if (!text) return text.failure();
  // Every line is checked, as a damaged line anywhere fails the lookup, but only the
  // lines that may hold the id are built.
  return index_files::index_line_in(*text, id, /*check_every_line=*/true);
}

Result<std::string> S3IntakeStore::index_record_path(const std::string& id) {
  auto line = index_line(id);
  if (!line) return line.failure();
  return index_files::record_path_of_line(*line, id);
}

Result<Json> S3IntakeStore::load_record(const std::string& id) {
  // index_line is used here in place of index_record_path so that one read of the index gives the
  // path and the status together.
  auto line = index_line(id);
  if (!line) return line.failure();
  auto rel = index_files::record_path_of_line(*line, id);
  if (!rel) return rel.failure();
  auto text = read_object(key(*rel));
  if (!text) return text.failure();
  auto record = index_files::parse_json_text(*text);
  if (!record) return record;
  // The index line is the status's commit point: a record written by a status change
  // whose index line never followed (a command killed between the two) is answered with
  // the status the index holds, as `list` shows it.
  if (const std::string* status = string_member(*line, "status"); status && record->is_object())
    (*record)["status"] = *status;
  return record;
}

Result<int64_t> S3IntakeStore::allocate_number() {
  const std::string k = key(kCounterKey);
  int64_t taken = 0;
  auto s = while_others_win("failed to allocate intake id after CAS retries", [&]() -> Status {
    auto r = read_object_optional(k);
    if (!r) return r.failure();
    int64_t n = 1;
    bool create = !r->exists;
    if (r->exists) {
      if (!r->utf8) return err(not_utf8(k));
      auto parsed = parse_counter(r->text);
      if (!parsed) return err("invalid intake id counter: " + k);
      n = *parsed;
    }
    Json body = Json::object();
    // The object holds the next free number: reading 7 writes 8 and returns 7. With no object yet,
    // 1 is returned and 2 is written.
    body["next"] = n + 1;
    auto put = put_counter_cas(k, dump_compact(body), r->etag, create);
    // Set only once the write is accepted, as a number read by a refused try may already belong to
    // another command. Drawn numbers are not given back, so ids can have gaps.
    if (put) taken = n;
    return put;
  });
  if (!s) return s.failure();
  return taken;
}

// ---- the interface -----------------------------------------------------------------

Result<intake_store::SubmitStart> S3IntakeStore::start_submit() {
  auto number = allocate_number();
  if (!number) return number.failure();
  return intake_store::SubmitStart{*number};
}

Result<intake_store::Stamped> S3IntakeStore::keep(intake_store::SubmitStart start, const intake_store::Stamper& stamp) {
  // The number is drawn when the submission starts.
  auto number = intake_store::drawn_number(start);
  if (!number) return number.failure();
  // Stamping comes before the first write, so when it fails nothing but the drawn number is used
  // up.
  auto stamped = stamp(*number);
  if (!stamped) return stamped.failure();
  const std::string& rel = stamped->path;
  // The index line is the commit point: until it is written no reader finds the record
  // object, and a command killed before it leaves an object nobody reads (its id is
  // never drawn again).
  if (auto s = put_object_bytes(key(rel), dump_pretty(stamped->record)); !s) return s.failure();
  journal::test_pause(kPauseRecordWritten);
  if (auto s = append_jsonl(key(kIndexKey), dump_compact(stamped->index_line)); !s) return s.failure();
  journal::test_pause(kPauseIndexWritten);
  if (auto s = append_audit("submit", index_files::audit_detail({{"intakeId", stamped->id}, {"path", rel}})); !s)
    return s.failure();
  return stamped;
}

Result<intake_store::ReportRead> S3IntakeStore::load_report(const ListFilter& filter) {
  ListFilter every;
  // The whole index is loaded, closed lines included, because the record callback can be asked for
  // ids that `filter` leaves out.
  every.include_closed = true;
  auto all = load_index_lines(every);
  if (!all) return all.failure();
  intake_store::ReportRead read;
  for (const auto& l : *all)
    if (filter.matches(l)) read.lines.push_back(l);
  // The lines are moved only after the loop above has copied the matches. The callback runs after
  // this function has returned, so it shares ownership of them; it also holds `this`, so the store
  // must outlive the ReportRead.
  auto every_line = std::make_shared<const std::vector<Json>>(std::move(*all));
  read.record = [this, every_line, paths = index_files::IndexPaths(*every_line)](const std::string& id) -> Result<Json> {
    auto rel = paths.path_of(id);
    if (!rel) return rel.failure();
    auto text = read_object(key(*rel));
    if (!text) return text.failure();
    return index_files::parse_report_record(*text);
  };
  return read;
}

Result<std::string> S3IntakeStore::put_blob(std::string_view bytes, const std::string& mime_type) {
  std::string blob_id, blob_key;
  std::string body(bytes);
  // Starts below any time since 1970, so the first try does not wait. On later tries the wait also
  // covers a clock that stepped back.
  int64_t last = -1;
  for (int attempt = 1;; ++attempt) {
    int64_t ms = now_millis();
    // A name refused once is not tried again: wait for the next millisecond.
    while (ms <= last) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ms = now_millis();
    }
    last = ms;
    blob_id = blob_id_of(ms);
    blob_key = key("blobs/" + blob_id);
    // The create condition lets the service settle who owns a name, so an existing blob is not
    // overwritten.
    auto s = client_->put_object(bucket_, blob_key, body, std::nullopt, true);
    if (s) break;
    if (!lost_race(s)) return s.failure();
    if (attempt >= kCasTries) return err("failed to create " + blob_key + " after retries");
  }
  Json detail = index_files::audit_detail({{"blobId", blob_id}, {"size", bytes.size()}, {"mimeType", mime_type}});
  if (auto s = append_audit("uploadBlob", std::move(detail)); !s) return s.failure();
  return blob_id;
}

Status S3IntakeStore::set_status(const std::string& id, const std::string& status, const intake_store::StatusPatch& patch) {
  auto rel = index_record_path(id);
  if (!rel) return rel.failure();
  const std::string record_key = key(*rel);
  auto text = read_object(record_key);
  if (!text) return text.failure();
  auto record = index_files::parse_json_text(*text);
  if (!record) return record.failure();
  // The patch works on the copy in memory, so when it fails nothing has been written. `status`
  // goes only to the index line and the audit line here, and load_record answers with the index
  // line's value whatever the patch left in the record.
  if (auto s = patch(*record); !s) return s;
  // The record is written first and the index line last, under its condition: the
  // line is the commit point that every reader takes the status from.
  if (auto s = put_object_bytes(record_key, dump_pretty(*record)); !s) return s;
  journal::test_pause(kPauseRecordWritten);
  if (auto s = update_index_line(id, status); !s) return s;
  journal::test_pause(kPauseIndexWritten);
  return append_audit("markStatus", index_files::audit_detail({{"intakeId", id}, {"status", status}}));
}

}  // namespace vorn::intake_stores_s3
