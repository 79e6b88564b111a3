// The read plan: fixed tables chosen by the document's kind.
#include "core/workflow/plan_read.hpp"

#include <array>

#include "core/workflow/ledger.hpp"

namespace vorn::workflow_plan_read {

// Looks a document up through workflow_ledger::get_meta and turns its kind into an ordered list of
// tool calls. A failed lookup is returned as the error, while an id that was not found still
// succeeds, with a report holding just the status and the id. Otherwise the graph call, the
// metadata call and four section calls are collected in one array, from which either the Markdown
// text or the JSON report is made.
Result<Json> plan_read(const workspace::WorkspaceReader& /*reader*/, const std::filesystem::path& root,
                       const std::string& id, const std::string& format) {
  auto got = workflow_ledger::get_meta(root, id);
  if (!got) return got.failure();
  const Json& meta = *got;
  Json report = Json::object();
  report["report"] = "workflow-plan-read";
  auto st = meta.find("status");
  if (st != meta.end() && st->is_string() && *st == "not-found") {
    report["status"] = "not-found";
    report["id"] = id;
    return report;
  }
  // Stays empty when the metadata has no document object or no textual kind; the step sections are
  // then chosen.
  std::string kind;
  if (auto doc = meta.find("document"); doc != meta.end() && doc->is_object())
    if (auto k = doc->find("kind"); k != doc->end() && k->is_string()) kind = k->get<std::string>();

  static const std::array<const char*, 4> kFeatureSections = {"background", "acceptance-criteria", "step-breakdown",
                                                              "handoff-gate"};
  static const std::array<const char*, 4> kStepSections = {"goal", "scope", "implementation-ready-brief",
                                                           "dependencies"};
  // Both tables need the same length, because the conditional binds one reference to either array
  // type.
  const auto& sections = kind == "feature" ? kFeatureSections : kStepSections;

  Json seq = Json::array();
  Json graph = Json::object();
  graph["order"] = 1u;
  graph["tool"] = "vorn.workflow.graph";
  graph["reason"] = "Compact graph context before point reads";
  seq.push_back(std::move(graph));
  Json get = Json::object();
  get["order"] = 2u;
  get["tool"] = "vorn.workflow.getMeta";
  get["args"] = Json::object({{"id", id}});
  get["reason"] = "Document metadata without sections";
  seq.push_back(std::move(get));
  for (size_t i = 0; i < sections.size(); ++i) {
    Json e = Json::object();
    // Orders 1 and 2 are taken by the graph and metadata calls, so the four sections get 3 to 6.
    e["order"] = static_cast<uint64_t>(i + 3);
    e["tool"] = "vorn.workflow.getSection";
    Json args = Json::object();
    args["id"] = id;
    args["section"] = sections[i];
    e["args"] = std::move(args);
    e["reason"] = std::string("Section `") + sections[i] + "`";
    seq.push_back(std::move(e));
  }

  report["status"] = "ok";
  report["id"] = id;
  // The Markdown report ends here, without kind, recommendedSequence or antiPatterns; other format
  // values fall through to JSON.
  if (format == "markdown") {
    std::string md = "# Read plan for `" + id + "`\n\n";
    for (const auto& e : seq)
      md += std::to_string(e["order"].get<uint64_t>()) + ". **" + e["tool"].get<std::string>() + "** \u2014 " +
            e["reason"].get<std::string>() + "\n";
    report["format"] = "markdown";
    report["markdown"] = md;
    return report;
  }
  report["kind"] = kind;
  report["recommendedSequence"] = std::move(seq);
  report["antiPatterns"] =
      Json::array({"IDE Read whole Tier-1 JSON file", "Batch Read docs/.vorn/draft/ or steps/ without graph"});
  return report;
}

}  // namespace vorn::workflow_plan_read
