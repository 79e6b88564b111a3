#include "core/hosts/codex.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <vector>

#include <toml++/toml.h>

namespace vorn::hosts_codex {

using hosts_blocked::blocked;
using hosts_blocked::config_parse_failed;

namespace {

// Member key of the object that carries a TOML value with no JSON counterpart.
const std::string kLiteralKey = std::string("\0toml", 5);

Json literal(std::string text) {
  Json j = Json::object();
  j[kLiteralKey] = std::move(text);
  return j;
}

bool is_literal(const Json& j) {
  return j.is_object() && j.size() == 1 && j.begin().key() == kLiteralKey && j.begin()->is_string();
}

template <typename T>
std::string stream_text(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

Json node_to_json(const toml::node& n) {
  if (auto t = n.as_table()) {
    Json o = Json::object();
    for (auto&& [k, v] : *t) o[std::string(k.str())] = node_to_json(v);
    return o;
  }
  if (auto a = n.as_array()) {
    Json arr = Json::array();
    for (auto&& v : *a) arr.push_back(node_to_json(v));
    return arr;
  }
  if (auto s = n.as_string()) return Json(s->get());
  if (auto i = n.as_integer()) return Json(static_cast<int64_t>(i->get()));
  if (auto f = n.as_floating_point()) {
    double d = f->get();
    if (std::isfinite(d)) return Json(d);
    return literal(std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf");
  }
  if (auto b = n.as_boolean()) return Json(b->get());
  if (auto d = n.as_date()) return literal(stream_text(d->get()));
  if (auto t = n.as_time()) return literal(stream_text(t->get()));
  if (auto dt = n.as_date_time()) return literal(stream_text(dt->get()));
  return Json(nullptr);
}

// ---- writer -----------------------------------------------------------------------

bool bare_key(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

std::string basic_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string key_text(std::string_view k) { return bare_key(k) ? std::string(k) : basic_string(k); }

std::string float_text(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

bool is_table(const Json& j) { return j.is_object() && !is_literal(j); }

bool is_table_array(const Json& j) {
  return j.is_array() && !j.empty() && std::all_of(j.begin(), j.end(), [](const Json& e) { return is_table(e); });
}

std::vector<std::string> sorted_keys(const Json& obj) {
  std::vector<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

struct Writer {
  std::string out;
  std::string error;

  bool inline_value(const Json& v, std::string& s) {
    if (is_literal(v)) {
      s += v.begin()->get<std::string>();
    } else if (v.is_string()) {
      s += basic_string(v.get_ref<const std::string&>());
    } else if (v.is_boolean()) {
      s += v.get<bool>() ? "true" : "false";
    } else if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        error = "integer out of range: " + std::to_string(u);
        return false;
      }
      s += std::to_string(u);
    } else if (v.is_number_integer()) {
      s += std::to_string(v.get<int64_t>());
    } else if (v.is_number_float()) {
      s += float_text(v.get<double>());
    } else if (v.is_array()) {
      s += "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) s += ", ";
        first = false;
        if (!inline_value(e, s)) return false;
      }
      s += "]";
    } else if (v.is_object()) {
      if (v.empty()) {
        s += "{}";
        return true;
      }
      s += "{ ";
      bool first = true;
      for (const auto& k : sorted_keys(v)) {
        if (!first) s += ", ";
        first = false;
        s += key_text(k) + " = ";
        if (!inline_value(v[k], s)) return false;
      }
      s += " }";
    } else {
      error = "unsupported value type: null";
      return false;
    }
    return true;
  }

  bool key_value(const std::string& k, const Json& v) {
    std::string s = key_text(k) + " = ";
    if (v.is_array() && v.size() >= 2) {
      s += "[\n";
      for (const auto& e : v) {
        s += "    ";
        if (!inline_value(e, s)) return false;
        s += ",\n";
      }
      s += "]";
    } else if (!inline_value(v, s)) {
      return false;
    }
    out += s + "\n";
    return true;
  }

  void header(const std::string& path, bool array) {
    if (!out.empty()) out += "\n";
    out += array ? "[[" + path + "]]\n" : "[" + path + "]\n";
  }

  bool table(const Json& t, const std::string& path, bool array_element) {
    auto keys = sorted_keys(t);
    std::vector<std::string> plain, children;
    for (const auto& k : keys) (is_table(t[k]) || is_table_array(t[k]) ? children : plain).push_back(k);
    if (array_element || (!path.empty() && (!plain.empty() || t.empty()))) header(path, array_element);
    for (const auto& k : plain)
      if (!key_value(k, t[k])) return false;
    for (const auto& k : children) {
      std::string sub = path.empty() ? key_text(k) : path + "." + key_text(k);
      const Json& v = t[k];
      if (is_table(v)) {
        if (!table(v, sub, false)) return false;
      } else {
        for (const auto& e : v)
          if (!table(e, sub, true)) return false;
      }
    }
    return true;
  }
};

}  // namespace

Result<Json> toml_to_json(std::string_view text) {
  try {
    toml::table t = toml::parse(text);
    return node_to_json(t);
  } catch (const toml::parse_error& e) {
    std::string msg(e.description());
    const auto& b = e.source().begin;
    msg += " (line " + std::to_string(b.line) + ", column " + std::to_string(b.column) + ")";
    return err(msg);
  }
}

Result<std::string> json_to_toml(const Json& doc) {
  if (!is_table(doc)) return err("the document root is not a table");
  Writer w;
  if (!w.table(doc, "", false)) return err(w.error);
  return w.out;
}

Or<fs::path> CodexAdapter::resolve_path(const SetupOptions& o) const {
  fs::path base = config_base(o);
  if (o.scope == ConfigScope::Project && o.project_root) base = *o.project_root;
  return base / ".codex" / "config.toml";
}

Or<Json> CodexAdapter::build_vorn_entry(const SetupOptions& o) const {
  Json e = Json::object();
  if (o.transport == Transport::Http) {
    e["url"] = o.url;
    e["x-vorn-managed"] = true;
    if (o.auth == AuthMode::TokenEnv) e["bearer_token_env_var"] = o.token_env;
  } else {
    e["command"] = "vorn-mcp";
    e["args"] = Json::array({"--stdio"});
    e["x-vorn-managed"] = true;
    if (o.auth == AuthMode::TokenEnv) {
      e["env_vars"] = Json::object();
      e["env_vars"][o.token_env] = "${env:" + o.token_env + "}";
    }
  }
  return e;
}

Or<RawDocument> CodexAdapter::read_document(const fs::path& path) const {
  auto raw = read_utf8(path);
  if (!raw) return config_parse_failed(path, *raw.error().detail);
  auto doc = toml_to_json(*raw);
  if (!doc) return config_parse_failed(path, doc.error());
  return RawDocument{std::move(*raw), std::move(*doc)};
}

Or<std::string> CodexAdapter::write_document(const fs::path& path, const Json& doc) const {
  auto t = json_to_toml(doc);
  if (!t) return config_parse_failed(path, t.error());
  return std::move(*t);
}

Check CodexAdapter::merge_setup(Json& doc, const Json& entry) const {
  if (!doc.is_object()) return blocked("invalid-root");
  if (!doc.contains("mcp_servers")) doc["mcp_servers"] = Json::object();
  Json& servers = doc["mcp_servers"];
  if (!is_table(servers)) return blocked("invalid-mcp-servers");
  servers["vorn"] = entry;
  return std::nullopt;
}

Or<bool> CodexAdapter::merge_remove(Json& doc) const {
  if (!doc.is_object()) return false;
  auto it = doc.find("mcp_servers");
  if (it == doc.end() || !is_table(*it)) return false;
  auto v = it->find("vorn");
  if (v == it->end() || !is_managed(*v)) return false;
  it->erase("vorn");
  return true;
}

std::string CodexAdapter::manual_snippet(const SetupOptions& o) const {
  auto e = build_vorn_entry(o);
  return "[mcp_servers.vorn]\n" + (e ? dump_pretty(*e) : std::string());
}

Json CodexAdapter::initial_document() const {
  Json doc = Json::object();
  doc["mcp_servers"] = Json::object();
  return doc;
}

}  // namespace vorn::hosts_codex
