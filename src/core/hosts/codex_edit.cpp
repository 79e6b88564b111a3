#include "core/hosts/codex_edit.hpp"

#include "core/text.hpp"

namespace vorn::hosts_codex_edit {

using hosts_codex_toml::is_table;
using hosts_codex_toml::scan_toml_lines;
using hosts_codex_toml::TomlLine;

namespace {

bool blank(std::string_view line) { return text::trim_ascii(line).empty(); }

Json without_empty_servers(Json doc) {
  if (doc.is_object()) {
    auto s = doc.find("mcp_servers");
    if (s != doc.end() && s->is_object() && s->empty()) doc.erase("mcp_servers");
  }
  return doc;
}

}  // namespace

bool is_vorn_header(const TomlHeader& h) {
  return h.keys.size() >= 2 && h.keys[0] == "mcp_servers" && h.keys[1] == "vorn";
}

const Json* vorn_entry(const Json& doc) {
  if (!doc.is_object()) return nullptr;
  auto s = doc.find("mcp_servers");
  if (s == doc.end() || !is_table(*s)) return nullptr;
  auto v = s->find("vorn");
  return v == s->end() ? nullptr : &*v;
}

bool same_data(const Json& a, const Json& b) { return vorn::same_data(without_empty_servers(a), without_empty_servers(b)); }

std::optional<std::string> edit_vorn_tables(std::string_view raw, std::string_view block) {
  std::vector<std::string_view> lines = text::split_inclusive(raw);
  const std::vector<TomlLine> scan = scan_toml_lines(lines);
  const size_t n = lines.size();
  // A file whose last line has no line feed keeps that ending: the line feed our lines
  // need goes before them and comes away with them.
  const bool open_end = !raw.empty() && raw.back() != '\n';
  size_t first_lf = raw.find('\n');
  const std::string eol = first_lf != std::string_view::npos && first_lf > 0 && raw[first_lf - 1] == '\r' ? "\r\n" : "\n";
  struct Span {
    size_t begin, end;
  };
  std::vector<Span> vorn;
  std::optional<size_t> after_servers;  // end of the last mcp_servers table
  for (size_t i = 0; i < n; ++i) {
    const auto& h = scan[i].header;
    if (!h) continue;
    size_t next = i + 1;
    while (next < n && !scan[next].header) ++next;
    size_t end = next;
    while (end > i + 1 && scan[end - 1].loose) --end;
    if (is_vorn_header(*h)) {
      if (!vorn.empty() && vorn.back().end == i) vorn.back().end = end;  // its sub-tables
      else vorn.push_back({i, end});
    } else if (!h->keys.empty() && h->keys[0] == "mcp_servers") {
      after_servers = end;
    }
  }
  std::string block_text;
  for (auto l : text::split_inclusive(block)) {
    if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
    block_text.append(l).append(eol);
  }

  std::vector<bool> drop(n, false);
  std::string out;
  if (!vorn.empty()) {
    // Every old table goes with the blank line that set it off from what came before
    // (or, at the top of the file, after it); the block takes the first one's place.
    for (size_t k = 0; k < vorn.size(); ++k) {
      const Span& s = vorn[k];
      for (size_t i = s.begin; i < s.end; ++i) drop[i] = true;
      if (k == 0 && !block.empty()) continue;
      if (s.begin > 0 && blank(lines[s.begin - 1]) && !drop[s.begin - 1]) drop[s.begin - 1] = true;
      else if (s.begin == 0 && s.end < n && blank(lines[s.end])) drop[s.end] = true;
    }
    for (size_t i = 0; i < n; ++i) {
      if (!block.empty() && i == vorn[0].begin) out += block_text;
      if (!drop[i]) out.append(lines[i]);
    }
    if (open_end && drop[n - 1] && text::ends_with(out, eol)) out.resize(out.size() - eol.size());
    return out;
  }
  if (block.empty()) return std::nullopt;
  size_t at = after_servers.value_or(n);
  for (size_t i = 0; i < n; ++i) {
    if (i == at) break;
    out.append(lines[i]);
  }
  if (!out.empty()) {
    if (out.back() != '\n') out += eol;
    out += eol;
  }
  out += block_text;
  if (at == n && open_end) out.resize(out.size() - eol.size());
  for (size_t i = at; i < n; ++i) out.append(lines[i]);
  return out;
}

}  // namespace vorn::hosts_codex_edit
