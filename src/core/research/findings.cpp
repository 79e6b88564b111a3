/*
 * Makes the records for files that could not be checked, turns records into JSON and wraps the
 * list in a report. Records go through finding_json first, because report counts by the "level"
 * member of each object.
 */
#include "core/research/findings.hpp"

#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::research_findings {

Finding too_large(const std::string& path) {
  return {"error", "input-too-large", path, "input too large: " + path,
          "Keep the file under the 64 MiB read limit, or split it.", {}, {}};
}

Finding read_failed(const std::string& path, const Error& error) {
  return {"error", "read-failed", path, error.message,
          "Make the file readable to the user who runs vorn, then run the check again.", {}, {}};
}

Json finding_json(const Finding& f) {
  Json j = Json::object();
  j["level"] = f.level;
  j["code"] = f.code;
  j["path"] = f.path;
  // Messages can quote values taken from a document, such as a bad researchStatus, so they are
  // masked on the way out.
  j["message"] = secrets::mask_text(f.message);
  j["fix"] = f.fix;
  if (f.target) j["target"] = *f.target;
  if (f.status) j["status"] = *f.status;
  return j;
}

Json report(std::string_view name, const std::filesystem::path& root, std::string_view pass_status, Json findings) {
  size_t errors = 0, warnings = 0;
  for (const auto& f : findings) {
    auto level = f.find("level");
    // An entry skipped here still counts in the total.
    if (level == f.end() || !level->is_string()) continue;
    if (*level == "error") ++errors;
    else if (*level == "warning") ++warnings;
  }
  // Read before `findings` is moved into the report below.
  const size_t total = findings.size();
  Json r = Json::object();
  r["report"] = std::string(name);
  r["root"] = text::sanitize_utf8(root.string());
  // Warnings alone never fail: 0 errors and 3 warnings keep `pass_status`.
  r["status"] = std::string(errors > 0 ? std::string_view("fail") : pass_status);
  r["summary"] = Json::object();
  r["summary"]["errors"] = errors;
  r["summary"]["warnings"] = warnings;
  r["summary"]["total"] = total;
  r["findings"] = std::move(findings);
  return r;
}

}  // namespace vorn::research_findings
