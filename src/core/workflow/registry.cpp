/*
 * Builds a registry document from the ledger nodes listed for "promoted" and either writes it or
 * tells whether writing would change the stored file. Both modes build the same document first and
 * part only after that; the dry run reads the target and writes nothing. Ledger and read errors
 * leave as a failed Result, while a failed write comes back as a report with status "fail".
 */
#include "core/workflow/registry.hpp"

#include "core/atomic_write.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"
#include "core/workflow/ledger.hpp"
#include "core/workspace.hpp"

namespace vorn::workflow_registry {

namespace {

constexpr const char* kReport = "workflow-registry-emit";

Json report_head(const char* status) {
  Json r = Json::object();
  r["report"] = kReport;
  r["status"] = status;
  return r;
}

}  // namespace

Json registry_document(const std::string& generated_at, Json entries) {
  Json doc = Json::object();
  doc["schemaVersion"] = 1;
  doc["generatedAt"] = generated_at;
  doc["source"] = "workflow-ledger";
  doc["entries"] = std::move(entries);
  return doc;
}

// Without a stored file the old text is empty and the answer is true. The comparison is of text,
// so other spacing or member order inside the file also counts as a change, while white space at
// the ends does not.
bool would_change(const std::optional<std::string>& stored, const Json& document) {
  const std::string old_text = stored ? *stored : std::string();
  Json candidate = document;
  // Take the stored stamp over, so that only the rest of the content decides.
  if (auto parsed = parse_json(old_text); parsed && parsed->is_object()) {
    auto stamp = parsed->find("generatedAt");
    if (stamp != parsed->end() && candidate.contains("generatedAt")) candidate["generatedAt"] = *stamp;
  }
  return text::trim(old_text) != text::trim(dump_pretty(candidate));
}

Result<Json> emit_registry(const fs::path& root, bool apply) {
  const workspace::LocalFs local(root);
  auto nodes = workflow_ledger::list_nodes(local, root, std::string("promoted"));
  if (!nodes) return nodes.failure();
  const Json& listed = *nodes;
  Json entries = Json::array();
  if (auto it = listed.find("nodes"); it != listed.end()) entries = *it;
  // Counted here because entries is moved into the document below.
  const size_t entry_count = entries.is_array() ? entries.size() : 0;

  // One stamp per call, taken before either branch.
  Json document = registry_document(utc_time::now_millis_text(), std::move(entries));
  const std::string file_text = dump_pretty(document);

  if (apply) {
    if (Status st = atomic_write::write_file(root, fs::path(std::string(kTarget)), file_text); !st) {
      Json r = report_head("fail");
      // The error text is masked before it enters the report.
      r["error"] = secrets::mask_text(st.error());
      return r;
    }
    Json r = report_head("ok");
    r["mode"] = "apply";
    r["target"] = kTarget;
    r["entryCount"] = entry_count;
    return r;
  }

  // Whether it would change is judged from what is stored: a read that failed is that error.
  auto stored = workspace::read_text_or_failure(local, root / std::string(kTarget), std::string(kTarget));
  if (!stored) return stored.failure();
  Json r = report_head("ok");
  r["mode"] = "dry-run";
  r["target"] = kTarget;
  r["entryCount"] = entry_count;
  r["wouldChange"] = would_change(*stored, document);
  return r;
}

}  // namespace vorn::workflow_registry
