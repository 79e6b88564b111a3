// Document and node-list queries.
#include "core/workflow/query.hpp"

#include "core/doc_lookup.hpp"
#include "core/json_patch.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/workflow/ledger.hpp"

namespace vorn::workflow_query {

namespace fs = std::filesystem;

// Example: "$.a.b" loses its "$" and its dots become slashes, giving "/a/b". Every dot after "$"
// separates, so a member whose name holds a dot needs the pointer form "/a.b". Without "$" dots
// stay: "a.b" gives "/a.b", a single member.
std::string expression_to_pointer(const std::string& expression) {
  if (expression == "$.status" || expression == "status") return "/status";
  if (expression == "$.title" || expression == "title") return "/title";
  if (expression == "$.nextHandoff") return "/nextHandoff";
  if (!expression.empty() && expression[0] == '$') {
    size_t first = expression.find_first_not_of('$');
    // A lone "$" leaves an empty string, which in JSON Pointer means the whole document.
    std::string rest = first == std::string::npos ? std::string() : expression.substr(first);
    rest = text::replace_all(rest, ".", "/");
    return text::replace_all(rest, "//", "/");
  }
  if (!expression.empty() && expression[0] == '/') return expression;
  return "/" + expression;
}

Result<Json> query_document(const fs::path& root, const std::string& id, const std::string& path) {
  Json report = Json::object();
  report["report"] = "workflow-query";
  auto located = doc_lookup::find_document_path(root, id);
  if (!located) return located.failure();
  const auto& file = *located;
  // An unknown id is an answer and not a failure, which lets query_filter go on with the remaining
  // nodes.
  if (!file) {
    report["status"] = "not-found";
    report["id"] = id;
    return report;
  }
  Json doc = Json::object();
  // A document that cannot be read is that error: no answer is read out of nothing.
  auto read = workspace::read_text_or_failure(workspace::LocalFs(root), *file, paths::rel(root, *file));
  if (!read) return read.failure();
  if (const auto& bytes = *read)
    if (auto parsed = parse_json(*bytes)) doc = std::move(*parsed);
  const std::string pointer = expression_to_pointer(path);
  const Json* found = json_patch::find(doc, pointer);
  report["status"] = "ok";
  report["id"] = id;
  report["path"] = path;
  report["pointer"] = pointer;
  // A null result can mean that nothing is at the pointer or that the document holds null there;
  // the status is "ok" in both cases.
  report["result"] = found != nullptr ? *found : Json(nullptr);
  return report;
}

namespace {

Json result_or_null(const Json& answer) {
  if (answer.value("status", "") == "not-found") return nullptr;
  auto it = answer.find("result");
  return it == answer.end() ? Json(nullptr) : *it;
}

}  // namespace

Result<Json> query_filter(const workspace::WorkspaceReader& reader, const fs::path& root,
                          const std::optional<std::string>& kind, const std::optional<std::string>& status,
                          const std::vector<std::string>& fields) {
  // The ledger is given the status filter; kind is compared below. The reader serves this list
  // only, while query_document reads the documents from disk under root.
  auto nodes_of = workflow_ledger::list_nodes(reader, root, status);
  if (!nodes_of) return nodes_of.failure();
  const Json& listed = *nodes_of;
  Json out = Json::array();
  auto nodes = listed.find("nodes");
  if (nodes != listed.end() && nodes->is_array()) {
    for (const auto& node : *nodes) {
      if (!node.is_object()) continue;
      std::string node_kind = string_member_or(node, "kind");
      if (kind && node_kind != *kind) continue;
      auto i = node.find("id");
      // The id is the key for query_document, so a node without a usable one is left out of the
      // list and the count.
      if (i == node.end() || !i->is_string() || i->get_ref<const std::string&>().empty()) continue;
      const std::string id = i->get<std::string>();
      Json obj = Json::object();
      obj["id"] = id;
      obj["kind"] = node_kind;
      if (fields.empty()) {
        auto s = node.find("status");
        obj["status"] = s != node.end() ? *s : Json(nullptr);
        auto title = query_document(root, id, "title");
        if (!title) return title.failure();
        obj["title"] = result_or_null(*title);
      } else {
        // Each field locates and reads the document anew, so the cost grows with nodes times
        // fields. The expression as given is the member name: "$.title" yields a member "$.title",
        // and a field called "id" or "kind" replaces the value set above.
        for (const auto& field : fields) {
          auto value = query_document(root, id, field);
          if (!value) return value.failure();
          obj[field] = result_or_null(*value);
        }
      }
      out.push_back(std::move(obj));
    }
  }
  Json report = Json::object();
  report["report"] = "workflow-query-filter";
  report["status"] = "ok";
  report["count"] = static_cast<uint64_t>(out.size());
  report["nodes"] = std::move(out);
  return report;
}

}  // namespace vorn::workflow_query
