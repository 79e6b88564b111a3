// Document and node-list queries.
#include "core/workflow/query.hpp"

#include "core/doc_lookup.hpp"
#include "core/workflow/ledger.hpp"

namespace vorn::workflow_query {

namespace fs = std::filesystem;

namespace {

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

// A decimal array index without sign or leading zeros.
std::optional<size_t> array_index(const std::string& token) {
  if (token.empty() || token.size() > 19) return std::nullopt;
  if (token.size() > 1 && token[0] == '0') return std::nullopt;
  size_t n = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

}  // namespace

std::string expression_to_pointer(const std::string& expression) {
  if (expression == "$.status" || expression == "status") return "/status";
  if (expression == "$.title" || expression == "title") return "/title";
  if (expression == "$.nextHandoff") return "/nextHandoff";
  if (!expression.empty() && expression[0] == '$') {
    size_t first = expression.find_first_not_of('$');
    std::string rest = first == std::string::npos ? std::string() : expression.substr(first);
    rest = replace_all(std::move(rest), ".", "/");
    return replace_all(std::move(rest), "//", "/");
  }
  if (!expression.empty() && expression[0] == '/') return expression;
  return "/" + expression;
}

const Json* resolve_pointer(const Json& doc, const std::string& pointer) {
  if (pointer.empty()) return &doc;
  if (pointer[0] != '/') return nullptr;
  const Json* cur = &doc;
  size_t pos = 1;
  while (true) {
    size_t end = pointer.find('/', pos);
    std::string raw = pointer.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // "~1" before "~0", so that "~01" stays "~1".
    std::string token;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '~') {
        if (i + 1 < raw.size() && raw[i + 1] == '1') {
          token += '/';
          ++i;
          continue;
        }
        if (i + 1 < raw.size() && raw[i + 1] == '0') {
          token += '~';
          ++i;
          continue;
        }
        return nullptr;  // a lone "~" is not a valid reference token
      }
      token += raw[i];
    }
    if (cur->is_object()) {
      auto it = cur->find(token);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      auto idx = array_index(token);
      if (!idx || *idx >= cur->size()) return nullptr;
      cur = &(*cur)[*idx];
    } else {
      return nullptr;
    }
    if (end == std::string::npos) return cur;
    pos = end + 1;
  }
}

Result<Json> query_document(const fs::path& root, const std::string& id, const std::string& path) {
  Json report = Json::object();
  report["report"] = "workflow-query";
  auto located = doc_lookup::find_document_path(root, id);
  if (!located) return located.failure();
  const auto& file = *located;
  if (!file) {
    report["status"] = "not-found";
    report["id"] = id;
    return report;
  }
  Json doc = Json::object();
  if (auto bytes = workspace::read_bytes(root, *file))
    if (auto parsed = parse_json(*bytes)) doc = std::move(*parsed);
  const std::string pointer = expression_to_pointer(path);
  const Json* found = resolve_pointer(doc, pointer);
  report["status"] = "ok";
  report["id"] = id;
  report["path"] = path;
  report["pointer"] = pointer;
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
