// The ledger module's file format: an entry and the ledger as JSON, and the content hash.
#include "core/workflow/ledger.hpp"

#include "core/hash.hpp"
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
  reserve_members(e, 8);
  if (m.kind == "feature") {
    e["kind"] = "feature";
    e["status"] = m.status;
    e["path"] = m.path;
    e["deliveryComplete"] = delivery_complete;
    if (m.title) e["title"] = *m.title;
    Json sp = Json::object();
    sp["steps"] = plan ? Json(plan->steps) : Json::array();
    sp["computedOrder"] = plan ? Json(plan->computedOrder) : Json::array();
    e["stepPlan"] = std::move(sp);
  } else {
    e["kind"] = "step";
    e["status"] = m.status;
    e["path"] = m.path;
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

std::string content_hash(const Entries& entries, const std::vector<LedgerEdge>& edges) {
  std::string t;
  t.reserve(64 * (entries.size() + edges.size()) + 32);
  t += "{\"entries\":[";
  bool first = true;
  for (const auto& [id, entry] : entries) {
    if (!first) t.push_back(',');
    first = false;
    t += "{\"id\":";
    text::append_quoted(t, text::sanitize_utf8(id), text::QuotedForm::json);
    t += ",\"path\":";
    auto p = entry.is_object() ? entry.find("path") : entry.end();
    if (p == entry.end()) t += "null";
    else if (p->is_string())
      text::append_quoted(t, text::sanitize_utf8(p->get_ref<const std::string&>()), text::QuotedForm::json);
    else t += dump_compact(*p);
    t.push_back('}');
  }
  t += "],\"edges\":[";
  first = true;
  for (const auto& e : edges) {
    if (!first) t.push_back(',');
    first = false;
    t += "{\"from\":";
    text::append_quoted(t, text::sanitize_utf8(e.from), text::QuotedForm::json);
    t += ",\"to\":";
    text::append_quoted(t, text::sanitize_utf8(e.to), text::QuotedForm::json);
    t += ",\"rel\":";
    text::append_quoted(t, text::sanitize_utf8(e.rel), text::QuotedForm::json);
    t.push_back('}');
  }
  t += "]}";
  return "sha256:" + hash::sha256_hex(t);
}

}  // namespace vorn::workflow_ledger
