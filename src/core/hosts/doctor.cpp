/*
 * Probes an MCP endpoint with two JSON-RPC POSTs through one HTTP client and turns the result into
 * a report. Both bodies are built first, then sent in order, and the first exchange that fails
 * ends the probe. The tool count comes from the second answer alone. Transport, status and parse
 * errors end up as text in the report, and the endpoint is masked when the report is converted to
 * JSON.
 */
#include "core/hosts/doctor.hpp"

#include "core/http.hpp"
#include "core/secrets.hpp"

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

}  // namespace

Json DoctorReport::to_json() const {
  Json j = Json::object();
  j["host"] = host ? Json(hosts_types::host_name(*host)) : Json(nullptr);
  j["endpoint"] = secrets::mask_text(endpoint);
  j["reachable"] = reachable;
  j["tools_list_ok"] = tools_list_ok;
  // Unset optional fields are left out of the object, whereas an unset host is written as null.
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
  // An explicit endpoint wins over VORN_MCP_URL, which wins over the built-in default.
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
  // The short-circuit keeps tools/list from being sent when initialize fails.
  if (!exchange(client, o, r.endpoint, init, answer, error) || !exchange(client, o, r.endpoint, list, answer, error)) {
    // The client's words may quote the endpoint or a part of it.
    r.blocked_reason =
        "blocked-with-reason(remote-mcp-unavailable): " + secrets::scrub(secrets::mask_text(error), secrets::url_secrets(r.endpoint));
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
  // An answer without a result.tools array, such as a JSON-RPC error, counts as zero tools: the
  // endpoint stays reachable but tools_list_ok ends up false.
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
  // At least one tool is needed even when the expectation is met: expecting 0 and getting 0 sets
  // tools_expectation_ok to true and leaves this false.
  r.tools_list_ok = *r.tool_count >= 1 && !mismatch;
  return r;
}

}  // namespace vorn::hosts_doctor
