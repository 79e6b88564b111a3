// Markdown page of one workflow document.
#include "core/workflow/render.hpp"

#include <array>
#include <string_view>

#include "core/workflow/fmt.hpp"
#include "core/workflow/ledger.hpp"

namespace vorn::workflow_render {

namespace {

// Ids the page shows for a Feature, in page order; they are a subset of the canonical Feature ids,
// and the other sections stay off the page.
constexpr std::array<std::string_view, 4> kFeatureSections = {"background", "problem-statement",
                                                              "acceptance-criteria", "handoff-gate"};
constexpr std::array<std::string_view, 3> kStepSections = {"goal", "scope", "implementation-ready-brief"};

// The pointer refers into `obj`, so it is valid only while `obj` lives unchanged. Null stands for
// both a missing key and a value that is not an object, which lets lookups be chained.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Takes the result of member() directly: null gives false. The type test must come before get_ref,
// which needs a string.
bool is_text(const Json* v, std::string_view want) {
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == want;
}

// Appends the heading and, when found, the items block of one section.
template <size_t N>
Status append_sections(std::string& md, const std::filesystem::path& root, const std::string& id,
                       const std::array<std::string_view, N>& sections) {
  for (std::string_view sid : sections) {
    const std::string section_id(sid);
    auto got = workflow_ledger::get_section(root, id, section_id);
    if (!got) return got.failure();
    const Json& answer = *got;
    // A section whose query does not answer "ok" is left out whole, heading included.
    if (!is_text(member(answer, "status"), "ok")) continue;
    md += "### " + section_id + "\n\n";
    const Json* items = member(answer, "section");
    items = items != nullptr ? member(*items, "items") : nullptr;
    // The heading is already on the page here, so a section without `items` shows as a bare
    // heading.
    if (items == nullptr) continue;
    md += "```json\n";
    md += workflow_fmt::to_canonical_string(*items);
    md += "\n```\n\n";
  }
  return {};
}

}  // namespace

Result<Json> render_document(const std::filesystem::path& root, const std::string& id, const std::string& format) {
  Json report = Json::object();
  report["report"] = "workflow-render";
  auto got = workflow_ledger::get_meta(root, id);
  if (!got) return got.failure();
  const Json& meta = *got;
  if (is_text(member(meta, "status"), "not-found")) {
    report["status"] = "not-found";
    report["id"] = id;
    return report;
  }
  // Static, because `doc` may point at it for the rest of the call. With this empty object the
  // title falls back to the id and the status line is dropped.
  static const Json kNoDocument = Json::object();
  const Json* doc = member(meta, "document");
  if (doc == nullptr) doc = &kNoDocument;

  const Json* status = member(*doc, "status");
  std::string md = "# ";
  md += string_member_or(*doc, "title", id);
  md += "\n\n- **id**: `" + id + "`\n";
  if (status != nullptr && status->is_string()) md += "- **status**: `" + status->get<std::string>() + "`\n";
  md += "\n## Sections\n\n";

  // A missing or unknown kind takes the Step sections too.
  Status appended = is_text(member(*doc, "kind"), "feature") ? append_sections(md, root, id, kFeatureSections)
                                                             : append_sections(md, root, id, kStepSections);
  if (!appended) return appended.failure();

  // The format is looked at only once the page is built; "html" is reserved.
  if (format == "html") {
    report["status"] = "deferred";
    report["id"] = id;
    report["message"] = "html format deferred; use md";
    return report;
  }
  // Whatever format was asked for, other than "html", is answered as "md".
  report["status"] = "ok";
  report["id"] = id;
  report["format"] = "md";
  report["markdown"] = std::move(md);
  return report;
}

}  // namespace vorn::workflow_render
