#include "core/hosts/doctor.hpp"

#include "core/http.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::hosts_doctor {

namespace {

// One exchange: the parsed answer, or the error text behind "remote-mcp-unavailable".
bool exchange(http::Client& client, const DoctorOptions& o, const std::string& url, const Json& body, Json& answer,
              std::string& error) {
  http::Request req;
  req.method = http::Method::Post;
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = dump_compact(body);
  req.connect_timeout_ms = o.connect_timeout_ms;
  req.total_timeout_ms = o.total_timeout_ms;
  auto out = client.perform(req);
  if (auto* f = std::get_if<http::Failure>(&out)) {
    error = f->message;
    return false;
  }
  auto& resp = std::get<http::Response>(out);
  if (resp.status >= 400) {
    error = "HTTP status " + std::to_string(resp.status);
    return false;
  }
  return parse_json(resp.body, answer, error);
}

bool credential_name(std::string_view name) {
  std::string n = text::ascii_lower(name);
  for (const char* word : {"token", "key", "secret", "pass", "pwd", "sig", "auth", "credential", "session"})
    if (text::contains(n, word)) return true;
  return false;
}

}  // namespace

std::string mask_endpoint(std::string_view url) {
  std::string out;
  size_t scheme = url.find("://");
  size_t rest = 0;
  if (scheme != std::string_view::npos) {
    rest = scheme + 3;
    size_t auth_end = url.find_first_of("/?#", rest);
    if (auth_end == std::string_view::npos) auth_end = url.size();
    std::string_view authority = url.substr(rest, auth_end - rest);
    size_t at = authority.rfind('@');
    out.append(url.substr(0, rest));
    if (at != std::string_view::npos) {
      std::string_view user = authority.substr(0, at);
      size_t colon = user.find(':');
      if (colon != std::string_view::npos) out.append(user.substr(0, colon)).append(":****");
      else out.append(secrets::contains_secret(user) ? std::string_view("****") : user);
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    rest = auth_end;
  }
  size_t q = url.find('?', rest);
  size_t hash = url.find('#', rest);
  if (q == std::string_view::npos || (hash != std::string_view::npos && hash < q)) return out.append(url.substr(rest));
  out.append(url.substr(rest, q + 1 - rest));
  size_t q_end = hash == std::string_view::npos ? url.size() : hash;
  std::string_view query = url.substr(q + 1, q_end - q - 1);
  bool first = true;
  for (auto pair : text::split(query, "&")) {
    if (!first) out += '&';
    first = false;
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out.append(pair);
      continue;
    }
    std::string_view name = pair.substr(0, eq), value = pair.substr(eq + 1);
    bool hide = !value.empty() && (credential_name(name) || secrets::contains_secret(value));
    out.append(name).append("=").append(hide ? std::string_view("****") : value);
  }
  return out.append(url.substr(q_end));
}

Json DoctorReport::to_json() const {
  Json j = Json::object();
  j["host"] = host ? Json(hosts_types::host_name(*host)) : Json(nullptr);
  j["endpoint"] = mask_endpoint(endpoint);
  j["reachable"] = reachable;
  j["tools_list_ok"] = tools_list_ok;
  if (blocked_reason) j["blocked_reason"] = *blocked_reason;
  if (tool_count) j["tool_count"] = *tool_count;
  if (expect_tools) j["expect_tools"] = *expect_tools;
  if (tools_expectation_ok) j["tools_expectation_ok"] = *tools_expectation_ok;
  return j;
}

DoctorReport run(const DoctorOptions& o) {
  DoctorReport r;
  r.host = o.host;
  r.expect_tools = o.expect_tools;
  r.endpoint = o.endpoint ? *o.endpoint : hosts_types::env_text("VORN_MCP_URL").value_or(hosts_types::kDefaultMcpUrl);

  Json init = Json::object();
  init["jsonrpc"] = "2.0";
  init["id"] = 1;
  init["method"] = "initialize";
  init["params"] = Json::object();
  init["params"]["protocolVersion"] = "2024-11-05";
  init["params"]["capabilities"] = Json::object();
  init["params"]["clientInfo"] = Json::object();
  init["params"]["clientInfo"]["name"] = "vornctl";
  init["params"]["clientInfo"]["version"] = "0.1.0";
  Json list = Json::object();
  list["jsonrpc"] = "2.0";
  list["id"] = 2;
  list["method"] = "tools/list";
  list["params"] = Json::object();

  http::Client client;
  Json answer;
  std::string error;
  if (!exchange(client, o, r.endpoint, init, answer, error) || !exchange(client, o, r.endpoint, list, answer, error)) {
    r.blocked_reason = "blocked-with-reason(remote-mcp-unavailable): " + error;
    return r;
  }
  r.reachable = true;
  const Json* tools = nullptr;
  if (answer.is_object()) {
    auto res = answer.find("result");
    if (res != answer.end() && res->is_object()) {
      auto t = res->find("tools");
      if (t != res->end() && t->is_array()) tools = &*t;
    }
  }
  r.tool_count = tools ? tools->size() : 0;
  bool mismatch = false;
  if (o.expect_tools) {
    r.tools_expectation_ok = *r.tool_count == *o.expect_tools;
    if (!*r.tools_expectation_ok) {
      mismatch = true;
      r.blocked_reason = "blocked-with-reason(tool-count-mismatch): expected " + std::to_string(*o.expect_tools) +
                         " got " + std::to_string(*r.tool_count);
    }
  }
  r.tools_list_ok = *r.tool_count >= 1 && !mismatch;
  return r;
}

}  // namespace vorn::hosts_doctor
