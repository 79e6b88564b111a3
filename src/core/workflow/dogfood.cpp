/*
 * Builds a fixed-shape metrics record for one task and writes it as pretty-printed JSON.
 * dogfood_report refuses an unfit task text first, then writes the body and hands that same body
 * back in its answer, so the caller sees what the file holds.
 */
#include "core/workflow/dogfood.hpp"

#include "core/atomic_write.hpp"

namespace vorn::workflow_dogfood {

namespace {
constexpr const char* kReport = "workflow-dogfood";
// The report's fixed note, part of its format: the metrics are not gathered yet.
constexpr const char* kNote = "Tier-2 placeholder; aggregate from audit.jsonl in follow-up";
}  // namespace

std::string target_for(const std::string& task) { return "docs/.vorn/dogfood-" + task + ".json"; }

Json dogfood_body(const std::string& task) {
  Json metrics = Json::object();
  metrics["graphCalls"] = 0u;
  metrics["getSectionCalls"] = 0u;
  metrics["ideReadFallbacks"] = 0u;
  // Null keeps a rate that was not measured apart from a measured rate of 0.
  metrics["toolFirstHitRate"] = nullptr;
  Json body = Json::object();
  body["report"] = kReport;
  body["status"] = "ok";
  body["task"] = task;
  body["metrics"] = std::move(metrics);
  body["note"] = kNote;
  return body;
}

Result<Json> dogfood_report(const fs::path& root, const std::string& task) {
  // The file must be one name directly inside docs/.vorn.
  if (task.find('/') != std::string::npos)
    return err("blocked-with-reason(invalid-task): task must not contain '/': " + task);
  // With a "/" let through, the task "a/b" would name b.json inside a folder dogfood-a.
  const std::string target = target_for(task);
  Json body = dogfood_body(task);
  if (Status st = atomic_write::write_file(root, fs::path(target), dump_pretty(body)); !st) return st.failure();
  Json answer = Json::object();
  answer["report"] = kReport;
  answer["status"] = "ok";
  answer["writtenTo"] = target;
  answer["body"] = std::move(body);
  return answer;
}

}  // namespace vorn::workflow_dogfood
