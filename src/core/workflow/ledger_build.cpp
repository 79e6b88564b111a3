// The ledger module's build: every document file read once, in id order, into entries and
// edges.
#include "core/workflow/ledger.hpp"

#include <algorithm>

#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/workflow/doc.hpp"
#include "core/workflow/ledger_detail.hpp"

// ---- build ---------------------------------------------------------------------

namespace vorn::workflow_ledger_detail {

using namespace workflow_ledger;
using regex::Regex;
using workflow_doc::DocKind;

// The document map in id order, so which of two files of one id wins is fixed.
Result<Visit> visit_order(const fs::path& root) { return document_files(root); }

Built assemble(const Visit& visit, std::vector<FileFacts>& files) {
  std::unordered_map<std::string_view, const FileFacts*> by_map_id;
  by_map_id.reserve(visit.size());
  for (size_t i = 0; i < visit.size(); ++i) by_map_id.emplace(visit[i].first, &files[i]);

  Built data;
  size_t edge_guess = 0;
  for (const auto& f : files) edge_guess += f.doc_edges.size() + f.steps.size();
  std::vector<LedgerEdge> edges;
  edges.reserve(edge_guess);
  for (auto& f : files)
    for (auto& e : f.doc_edges) edges.push_back(std::move(e));
  const size_t doc_edge_count = edges.size();
  // The entries in the order they are made, each id in its place; a later document of
  // the same id replaces the entry (Steps first, then Features).
  std::vector<Entry>& made = data.entries;
  made.reserve(files.size());
  std::unordered_map<std::string_view, size_t> at;
  at.reserve(files.size());
  // The keys view the ids of the entries in `made` (reserved, so they never move).
  auto put = [&](Entry&& e) {
    auto it = at.find(e.meta.id);
    if (it == at.end()) {
      made.push_back(std::move(e));
      at.emplace(made.back().meta.id, made.size() - 1);
    } else {
      const size_t i = it->second;
      at.erase(it);
      made[i] = std::move(e);
      at.emplace(made[i].meta.id, i);
    }
  };
  // A file's kind, read before its facts are taken over.
  std::vector<char> feature(files.size());
  for (size_t i = 0; i < files.size(); ++i) feature[i] = files[i].meta.kind == "feature";
  for (auto& f : files) {
    if (f.meta.kind != "step") continue;
    Entry e;
    e.meta = std::move(f.meta);
    put(std::move(e));
  }
  const size_t steps_made = made.size();
  for (size_t i = 0; i < files.size(); ++i) {
    if (!feature[i]) continue;
    FileFacts& f = files[i];
    auto pf = by_map_id.find(f.meta.id);
    StepPlan plan = derive_plan(pf == by_map_id.end() ? nullptr : pf->second, by_map_id);
    bool delivery = !plan.steps.empty();
    for (const auto& s : plan.steps) {
      auto it = at.find(s);
      if (it == at.end() || made[it->second].meta.status != "promoted") {
        delivery = false;
        break;
      }
    }
    for (auto& e : plan.edges) edges.push_back({std::move(e.from), std::move(e.to), "dependsOn", std::move(e.kind)});
    Entry e;
    e.meta = std::move(f.meta);
    e.steps = std::move(plan.steps);
    e.computedOrder = std::move(plan.computedOrder);
    e.deliveryComplete = delivery;
    put(std::move(e));
  }
  // Entries in id order (ids are distinct). They were made as two runs, Steps and then
  // Features, each mostly in id order already.
  std::vector<size_t> order(made.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto by_id = [&](size_t a, size_t b) { return made[a].meta.id < made[b].meta.id; };
  const auto steps_end = order.begin() + static_cast<std::ptrdiff_t>(steps_made);
  if (std::is_sorted(order.begin(), steps_end, by_id) && std::is_sorted(steps_end, order.end(), by_id))
    std::inplace_merge(order.begin(), steps_end, order.end(), by_id);
  else
    std::sort(order.begin(), order.end(), by_id);
  std::vector<Entry> sorted;
  sorted.reserve(made.size());
  for (size_t i : order) sorted.push_back(std::move(made[i]));
  data.entries = std::move(sorted);
  // Edges by (from, rel, to), equal ones in the order made: sorted as places, moved once.
  // The documents' own edges come first, in id order already as a rule.
  std::vector<const LedgerEdge*> by_key(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) by_key[i] = &edges[i];
  auto less = [](const LedgerEdge* a, const LedgerEdge* b) { return edge_less(*a, *b); };
  const auto plan_edges = by_key.begin() + static_cast<std::ptrdiff_t>(doc_edge_count);
  if (std::is_sorted(by_key.begin(), plan_edges, less)) {
    std::stable_sort(plan_edges, by_key.end(), less);
    std::inplace_merge(by_key.begin(), plan_edges, by_key.end(), less);
  } else {
    std::stable_sort(by_key.begin(), by_key.end(), less);
  }
  data.edges.reserve(edges.size());
  for (const LedgerEdge* e : by_key) data.edges.push_back(std::move(*const_cast<LedgerEdge*>(e)));
  return data;
}

// Reads the facts of every visited file, in visit order.
Result<std::vector<FileFacts>> gather(const WorkspaceReader& fs, const fs::path& root, const Visit& visit,
                                      bool reading) {
  std::vector<FileFacts> files;
  files.reserve(visit.size());
  for (const auto& [id, path] : visit) {
    auto facts = read_file_facts(fs, root, path, reading);
    if (!facts) return facts.failure();
    files.push_back(std::move(*facts));
  }
  return files;
}

}  // namespace vorn::workflow_ledger_detail

namespace vorn::workflow_ledger {

using namespace workflow_ledger_detail;

const Entry* Built::find(std::string_view id) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), id,
                             [](const Entry& e, std::string_view s) { return std::string_view(e.meta.id) < s; });
  return it != entries.end() && it->meta.id == id ? &*it : nullptr;
}

Result<Built> build_ledger(const WorkspaceReader& fs, const fs::path& root) {
  auto visit = visit_order(root);
  if (!visit) return visit.failure();
  auto files = gather(fs, root, *visit);
  if (!files) return files.failure();
  return assemble(*visit, *files);
}

const ReadDoc* BuiltFromDocs::doc(std::string_view id) const {
  auto it = std::lower_bound(docs.begin(), docs.end(), id,
                             [](const ReadDoc& d, std::string_view s) { return std::string_view(d.id) < s; });
  return it != docs.end() && it->id == id ? &*it : nullptr;
}

Result<BuiltFromDocs> build_ledger_from_docs(const WorkspaceReader& fs, const fs::path& root) {
  auto visit = visit_order(root);
  if (!visit) return visit.failure();
  auto files = gather(fs, root, *visit, true);
  if (!files) return files.failure();
  BuiltFromDocs out;
  out.ledger = assemble(*visit, *files);
  out.docs.reserve(visit->size());
  for (size_t i = 0; i < visit->size(); ++i)
    out.docs.push_back({std::move((*visit)[i].first), std::move((*visit)[i].second), std::move((*files)[i].reading)});
  return out;
}

Result<LedgerData> build_ledger_data(const WorkspaceReader& fs, const fs::path& root) {
  auto built = build_ledger(fs, root);
  if (!built) return built.failure();
  LedgerData data;
  for (const Entry& e : built->entries) {
    StepPlan plan;
    plan.steps = e.steps;
    plan.computedOrder = e.computedOrder;
    data.entries.emplace_hint(data.entries.end(), e.meta.id,
                              entry_to_json(e.meta, e.meta.kind == "feature" ? &plan : nullptr, e.deliveryComplete));
  }
  data.edges = std::move(built->edges);
  return data;
}

}  // namespace vorn::workflow_ledger
