// The ledger module's file format: an entry and the ledger as JSON, and the content hash.
#include "core/workflow/ledger.hpp"

#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/workflow/doc.hpp"
#include "core/workflow/ledger_detail.hpp"

namespace vorn::workflow_ledger {

using namespace workflow_ledger_detail;
using regex::Regex;
using workflow_doc::DocKind;

// ---- file format ---------------------------------------------------------------

Json entry_to_json(const DocMeta& m, const StepPlan* plan, bool delivery_complete) {
  Json e = Json::object();
  // A step with all its optional members has eight; a feature has at most six.
  reserve_members(e, 8);
  if (m.kind == "feature") {
    e["kind"] = "feature";
    e["status"] = m.status;
    e["path"] = m.path;
    e["deliveryComplete"] = delivery_complete;
    if (m.title) e["title"] = *m.title;
    Json sp = Json::object();
    // Without a plan both lists are written as empty arrays, so readers find the members in either
    // case.
    sp["steps"] = plan ? Json(plan->steps) : Json::array();
    sp["computedOrder"] = plan ? Json(plan->computedOrder) : Json::array();
    e["stepPlan"] = std::move(sp);
  } else {
    // Written as "step" for every kind that is not "feature", whatever text m.kind holds.
    e["kind"] = "step";
    e["status"] = m.status;
    e["path"] = m.path;
    // Always present, as an empty string when the source is not known, while the optional members
    // below are left out when unset.
    e["sourceFeatureId"] = m.sourceFeatureId.value_or("");
    if (m.title) e["title"] = *m.title;
    if (m.validationSummary) e["validationSummary"] = *m.validationSummary;
    if (m.promotedAt) e["promotedAt"] = *m.promotedAt;
    if (m.rootMount) e["rootMount"] = *m.rootMount;
  }
  return e;
}

}  // namespace vorn::workflow_ledger

namespace vorn::workflow_ledger_detail {

using namespace workflow_ledger;
using regex::Regex;
using workflow_doc::DocKind;

// `kind` is written only when set; the sourceFeature and supersedes edges from read_file_facts
// carry none.
Json edge_to_json(const LedgerEdge& e) {
  Json o = Json::object();
  o["from"] = e.from;
  o["to"] = e.to;
  o["rel"] = e.rel;
  if (e.kind) o["kind"] = *e.kind;
  return o;
}

}  // namespace vorn::workflow_ledger_detail

namespace vorn::workflow_ledger {

// Uses up data.entries: the map is empty afterwards, while the edges are only read. The members
// are added in the order in which ledger_text prints them, and the two must be changed together.
Json ledger_to_json(LedgerData&& data, const std::string& content_hash, const std::string& generated_at) {
  // Room for all five members up front: growing an object copies its members, and the
  // entries are large.
  Json out = Json::object();
  reserve_members(out, 5);
  out["schemaVersion"] = 3;
  // The ids of a map are distinct, so each entry is appended without a search.
  Json ents = Json::object();
  reserve_members(ents, data.entries.size());
  while (!data.entries.empty()) {
    // The key of a map element is const in place; taking the whole node out lets both the id and
    // the entry be moved instead of copied.
    auto node = data.entries.extract(data.entries.begin());
    append_new_member(ents, std::move(node.key()), std::move(node.mapped()));
  }
  Json arr = Json::array();
  arr.get_ref<Json::array_t&>().reserve(data.edges.size());
  for (const auto& e : data.edges) arr.push_back(edge_to_json(e));
  out["entries"] = std::move(ents);
  out["edges"] = std::move(arr);
  out["generatedAt"] = generated_at;
  out["contentHash"] = content_hash;
  return out;
}

namespace {

// The text the content hash is taken of: {"entries":[{"id":…,"path":…},…],"edges":[{"from":…,
// "to":…,"rel":…},…]}, every string quoted as append_hashed does.
class HashText {
 public:
  // The calls have to come in a fixed order: all entries, then all edges, then hash() once. The
  // reserved size is only an estimate and the text may grow past it.
  explicit HashText(size_t items) { t_.reserve(64 * items + 32); t_ += "{\"entries\":["; }
  // `path`: the path's text as it stands in the hashed text (quoted, or another value).
  void entry(std::string_view id, std::string_view path_string) {
    open_entry(id);
    append_hashed(t_, path_string);
    t_.push_back('}');
  }
  // `path_text` goes in unquoted, so it must already be JSON text, such as null or a dumped value.
  void entry_raw(std::string_view id, std::string_view path_text) {
    open_entry(id);
    t_ += path_text;
    t_.push_back('}');
  }
  // The edge's `kind` is not part of the text: a change from "hard" to "defaultSeq" alone leaves
  // the hash as it was.
  void edge(const LedgerEdge& e) {
    // The first edge closes the list of entries and starts the comma rule anew. An entry added
    // after it would land among the edges.
    if (!in_edges_) {
      t_ += "],\"edges\":[";
      in_edges_ = true;
      first_ = true;
    }
    if (!first_) t_.push_back(',');
    first_ = false;
    t_ += "{\"from\":";
    append_hashed(t_, e.from);
    t_ += ",\"to\":";
    append_hashed(t_, e.to);
    t_ += ",\"rel\":";
    append_hashed(t_, e.rel);
    t_.push_back('}');
  }
  std::string hash() {
    // With no edge added the second list has not been opened yet, so an empty ledger hashes
    // {"entries":[],"edges":[]}.
    if (!in_edges_) t_ += "],\"edges\":[";
    t_ += "]}";
    return "sha256:" + hash::sha256_hex(t_);
  }

 private:
  void open_entry(std::string_view id) {
    if (!first_) t_.push_back(',');
    first_ = false;
    t_ += "{\"id\":";
    append_hashed(t_, id);
    t_ += ",\"path\":";
  }
  std::string t_;
  bool first_ = true;
  bool in_edges_ = false;
};

}  // namespace

// Covers ids, paths and edges only, so a new status, title or generation time does not change the
// hash. The order counts: the same edges in another order give another hash.
std::string content_hash(const Entries& entries, const std::vector<LedgerEdge>& edges) {
  HashText t(entries.size() + edges.size());
  for (const auto& [id, entry] : entries) {
    // An entry that is not an object is treated like one without a path, and both are hashed with
    // null.
    auto p = entry.is_object() ? entry.find("path") : entry.end();
    if (p == entry.end()) t.entry_raw(id, "null");
    else if (p->is_string()) t.entry(id, p->get_ref<const std::string&>());
    else t.entry_raw(id, dump_compact(*p));
  }
  for (const auto& e : edges) t.edge(e);
  return t.hash();
}

// Agrees with the overload above only when ledger.entries stands in the order in which the map of
// entries is walked, and the edges in the same order too.
std::string content_hash(const Built& ledger) {
  HashText t(ledger.entries.size() + ledger.edges.size());
  for (const Entry& e : ledger.entries) t.entry(e.meta.id, e.meta.path);
  for (const auto& e : ledger.edges) t.edge(e);
  return t.hash();
}

namespace {

// `items` as an array whose elements stand `indent` + 2 spaces in, its closing bracket
// `indent` spaces in, as the two-space printed form writes it.
void put_strings(std::string& out, const std::vector<std::string>& items, std::string_view indent) {
  // The printed form keeps an empty array on one line, without the line break and indent used for
  // elements.
  if (items.empty()) {
    out += "[]";
    return;
  }
  out.push_back('[');
  bool first = true;
  for (const auto& s : items) {
    out += first ? "\n" : ",\n";
    first = false;
    out += indent;
    out += "  ";
    append_json_string(out, s);
  }
  out.push_back('\n');
  out += indent;
  out.push_back(']');
}

// One entry's object, its members six spaces in (entry_to_json's members, in its order).
void put_entry(std::string& out, const Entry& e) {
  const DocMeta& m = e.meta;
  // Starts with the comma, so the object's first member has to be written before it is used. The
  // name comes already quoted and with its colon; only the value is escaped.
  auto member = [&out](std::string_view name_and_colon, std::string_view value) {
    out += ",\n      ";
    out += name_and_colon;
    append_json_string(out, value);
  };
  if (m.kind == "feature") {
    out += "{\n      \"kind\": \"feature\"";
    member("\"status\": ", m.status);
    member("\"path\": ", m.path);
    out += e.deliveryComplete ? ",\n      \"deliveryComplete\": true" : ",\n      \"deliveryComplete\": false";
    if (m.title) member("\"title\": ", *m.title);
    out += ",\n      \"stepPlan\": {\n        \"steps\": ";
    put_strings(out, e.steps, "        ");
    out += ",\n        \"computedOrder\": ";
    put_strings(out, e.computedOrder, "        ");
    out += "\n      }";
  } else {
    out += "{\n      \"kind\": \"step\"";
    member("\"status\": ", m.status);
    member("\"path\": ", m.path);
    // An unset source prints as "", as entry_to_json stores it.
    member("\"sourceFeatureId\": ", m.sourceFeatureId ? std::string_view(*m.sourceFeatureId) : std::string_view());
    if (m.title) member("\"title\": ", *m.title);
    if (m.validationSummary) member("\"validationSummary\": ", *m.validationSummary);
    if (m.promotedAt) member("\"promotedAt\": ", *m.promotedAt);
    if (m.rootMount) out += *m.rootMount ? ",\n      \"rootMount\": true" : ",\n      \"rootMount\": false";
  }
  out += "\n    }";
}

}  // namespace

// Writes the whole file as text without building a Json value first. Layout, member names and
// their order are spelled out here, so a change in entry_to_json, edge_to_json or ledger_to_json
// has to be repeated in this function and put_entry.
std::string ledger_text(const Built& ledger, std::string_view content_hash, std::string_view generated_at) {
  std::string out;
  // A rough guess to save regrowth; long titles or plans may exceed it without harm.
  out.reserve(256 * ledger.entries.size() + 128 * ledger.edges.size() + 256);
  out += "{\n  \"schemaVersion\": 3,\n  \"entries\": ";
  if (ledger.entries.empty()) {
    out += "{}";
  } else {
    out.push_back('{');
    bool first = true;
    for (const Entry& e : ledger.entries) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      // The ids are written as object keys without a check for repeats, so the caller must supply
      // distinct ones.
      append_json_string(out, e.meta.id);
      out += ": ";
      put_entry(out, e);
    }
    out += "\n  }";
  }
  out += ",\n  \"edges\": ";
  if (ledger.edges.empty()) {
    out += "[]";
  } else {
    out.push_back('[');
    bool first = true;
    for (const LedgerEdge& e : ledger.edges) {
      out += first ? "\n    {\n      \"from\": " : ",\n    {\n      \"from\": ";
      first = false;
      append_json_string(out, e.from);
      out += ",\n      \"to\": ";
      append_json_string(out, e.to);
      out += ",\n      \"rel\": ";
      append_json_string(out, e.rel);
      if (e.kind) {
        out += ",\n      \"kind\": ";
        append_json_string(out, *e.kind);
      }
      out += "\n    }";
    }
    out += "\n  ]";
  }
  out += ",\n  \"generatedAt\": ";
  append_json_string(out, generated_at);
  out += ",\n  \"contentHash\": ";
  append_json_string(out, content_hash);
  // The text ends at the brace, with no line break after it.
  out += "\n}";
  return out;
}

}  // namespace vorn::workflow_ledger

namespace vorn::workflow_ledger_detail {

// Ids, paths and edge fields all pass through here on their way into the hash, so any change to
// the quoting changes content hashes. Text that is not valid UTF-8 is put through sanitize_utf8
// before it is quoted.
void append_hashed(std::string& out, std::string_view s) {
  if (text::is_valid_utf8(s)) text::append_quoted(out, s, text::QuotedForm::json);
  else text::append_quoted(out, text::sanitize_utf8(s), text::QuotedForm::json);
}

}  // namespace vorn::workflow_ledger_detail
