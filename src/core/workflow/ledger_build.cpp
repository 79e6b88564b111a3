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
Result<Visit> visit_order(const fs::path& root) {
  auto map = collect_document_paths(root);
  if (!map) return map.failure();
  Visit visit;
  visit.reserve(map->size());
  for (auto& [id, path] : *map) visit.emplace_back(id, std::move(path));
  // Ids are unique in the map: ordering by id alone is a total order.
  std::sort(visit.begin(), visit.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return visit;
}

LedgerData assemble(const Visit& visit, const std::vector<FileFacts>& files) {
  std::unordered_map<std::string, const FileFacts*> by_map_id;
  by_map_id.reserve(visit.size());
  for (size_t i = 0; i < visit.size(); ++i) by_map_id.emplace(visit[i].first, &files[i]);

  LedgerData data;
  size_t edge_guess = 0;
  for (const auto& f : files) edge_guess += f.doc_edges.size() + f.steps.size();
  data.edges.reserve(edge_guess);
  for (const auto& f : files)
    for (const auto& e : f.doc_edges) data.edges.push_back(e);
  for (const auto& f : files) {
    if (f.meta.kind != "step") continue;
    data.entries.insert_or_assign(f.meta.id, entry_to_json(f.meta, nullptr, false));
  }
  for (const auto& f : files) {
    if (f.meta.kind != "feature") continue;
    auto pf = by_map_id.find(f.meta.id);
    StepPlan plan = derive_plan(pf == by_map_id.end() ? nullptr : pf->second, by_map_id);
    bool delivery = !plan.steps.empty();
    for (const auto& s : plan.steps) {
      auto it = data.entries.find(s);
      const std::string* st = nullptr;
      if (it != data.entries.end()) {
        auto m = it->second.find("status");
        if (m != it->second.end() && m->is_string()) st = &m->get_ref<const std::string&>();
      }
      if (!st || *st != "promoted") {
        delivery = false;
        break;
      }
    }
    for (const auto& e : plan.edges) data.edges.push_back({e.from, e.to, "dependsOn", e.kind});
    data.entries.insert_or_assign(f.meta.id, entry_to_json(f.meta, &plan, delivery));
  }
  std::stable_sort(data.edges.begin(), data.edges.end(), edge_less);
  return data;
}

// Reads the facts of every visited file, in visit order.
Result<std::vector<FileFacts>> gather(const WorkspaceReader& fs, const fs::path& root, const Visit& visit) {
  std::vector<FileFacts> files;
  files.reserve(visit.size());
  for (const auto& [id, path] : visit) {
    auto facts = read_file_facts(fs, root, path);
    if (!facts) return facts.failure();
    files.push_back(std::move(*facts));
  }
  return files;
}

}  // namespace vorn::workflow_ledger_detail

namespace vorn::workflow_ledger {

using namespace workflow_ledger_detail;

Result<LedgerData> build_ledger_data(const WorkspaceReader& fs, const fs::path& root) {
  auto visit = visit_order(root);
  if (!visit) return visit.failure();
  auto files = gather(fs, root, *visit);
  if (!files) return files.failure();
  return assemble(*visit, *files);
}

}  // namespace vorn::workflow_ledger
