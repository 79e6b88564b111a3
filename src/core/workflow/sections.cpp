/*
 * Turns section text, from Markdown headings or from JSON, into one structured section per id of a
 * document's kind. Both routes first gather plain bodies in a map keyed by canonical id, with
 * canonical_section_id deciding which id a heading or old id belongs to. build_sections then walks
 * the kind's ids rather than the map, so an id without text still gets a section. For a whole
 * document, the legacy test must come before the rebuild, because the rebuild carries over nothing
 * but bodies.
 */
#include "core/workflow/sections.hpp"

#include <unordered_map>
#include <vector>

#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/workflow/section_ids.hpp"
#include "core/workflow/section_items.hpp"

namespace vorn::workflow_sections {

using workflow_section_ids::feature_or_step_kind;
using workflow_section_ids::is_section_id;
using workflow_section_ids::section_ids;

namespace {

struct Alias {
  std::string_view needle;
  std::string_view id;
};

// Ordered: the first needle that occurs in the lowercased heading and whose id belongs to
// the document's kind wins.
constexpr Alias kAliases[] = {
    {"implementation-ready brief", "implementation-ready-brief"},
    {"implementation record", "implementation-record"},
    {"review report", "review-report"},
    {"promoted registry entry", "promoted-registry-entry"},
    {"completion audit", "completion-audit"},
    {"goal", "goal"},
    {"目标", "goal"},
    {"scope", "scope"},
    {"范围", "scope"},
    {"input", "inputs"},
    {"输入", "inputs"},
    {"dependenc", "dependencies"},
    {"依赖", "dependencies"},
    {"use case", "use-case"},
    {"用例", "use-case"},
    {"background", "background"},
    {"背景", "background"},
    {"problem", "problem-statement"},
    {"问题陈述", "problem-statement"},
    {"context", "context-constraints"},
    {"上下文", "context-constraints"},
    {"约束", "context-constraints"},
    {"research", "research-evidence"},
    {"证据", "research-evidence"},
    {"option", "options-telos"},
    {"telos", "options-telos"},
    {"候选", "options-telos"},
    {"decision", "decision-summary"},
    {"acceptance", "acceptance-criteria"},
    {"验收", "acceptance-criteria"},
    {"step breakdown", "step-breakdown"},
    {"step 拆分", "step-breakdown"},
    {"open question", "open-questions"},
    {"开放问题", "open-questions"},
    {"validation", "review-report"},
    {"review", "review-report"},
    {"promotion", "promoted-registry-entry"},
    {"执行契约", "implementation-record"},
};

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// Wraps a plain body in the legacy object shape that the item converter takes. A body of white
// space alone counts as empty and gets "not-applicable".
Json legacy_input(const std::string& body) {
  Json in = Json::object();
  in["format"] = "markdown";
  in["body"] = body;
  in["sectionStatus"] = is_blank(body) ? "not-applicable" : "done";
  return in;
}

Json build_sections(std::string_view kind, const std::unordered_map<std::string, std::string>& bodies) {
  Json out = Json::object();
  for (auto id : section_ids(kind)) {
    std::string key(id);
    auto it = bodies.find(key);
    // An id with no gathered body goes through the same conversion with an empty one, so the
    // result has a key for each id.
    const std::string body = it == bodies.end() ? std::string() : it->second;
    out[key] = workflow_section_items::structured_section_from_legacy(legacy_input(body), kind, id);
  }
  return out;
}

bool is_int_over(const Json& v, int64_t floor) {
  // The unsigned test comes first because is_number_integer is also true for unsigned values, and
  // a value above the int64_t range must not be read as signed. The cast needs a floor of zero or
  // more. Floats such as 3.0 do not count as integers here.
  if (v.is_number_unsigned()) return v.get<uint64_t>() > static_cast<uint64_t>(floor);
  if (v.is_number_integer()) return v.get<int64_t>() > floor;
  return false;
}

bool holds_body_or_format(const Json& s) { return s.is_object() && (s.contains("body") || s.contains("format")); }
// A section with both `items` and `body` or `format` still counts as legacy.
bool already_structured(const Json& s) { return s.is_object() && s.contains("items") && !holds_body_or_format(s); }

// The sections really are in a legacy form: a list, or an object whose sections carry
// Markdown bodies and none of which is already structured. A missing or mistyped
// `sections` counts as legacy only for documents that do not declare a structured
// schema version, so that they gain the ten sections.
bool sections_are_legacy(const Json& doc) {
  auto it = doc.find("sections");
  if (it == doc.end() || (!it->is_array() && !it->is_object())) {
    auto v = doc.find("schemaVersion");
    // With a floor of 2, schemaVersion 3 keeps the document out of the rebuild, while 2, "3" as a
    // string or no version lets it in.
    return v == doc.end() || !is_int_over(*v, 2);
  }
  if (it->is_array()) return true;
  bool any_legacy = false;
  for (const auto& [key, val] : it->items()) {
    // One structured section vetoes the rebuild of the whole object: normalize_sections reads only
    // bodies, so its items would be lost.
    if (already_structured(val)) return false;
    if (holds_body_or_format(val)) any_legacy = true;
  }
  return any_legacy;
}

}  // namespace

std::optional<std::string> canonical_section_id(std::string_view kind, std::string_view heading) {
  const std::string lower = text::to_lower(heading);
  // An exact id is settled before the substring tests, which could otherwise claim it for another
  // section.
  if (is_section_id(kind, lower)) return lower;
  const bool feature = kind == "feature";
  if (text::contains(lower, "handoff")) return std::string(feature ? "handoff-gate" : "completion-audit");
  if (feature && lower == "progress-status") return std::string("handoff-gate");
  // Table order decides, not position in the heading: for a kind with both ids, "Scope and goals"
  // gives "goal". If the kind lacks an id, the search goes on to later needles.
  for (const auto& a : kAliases) {
    if (text::contains(lower, a.needle) && is_section_id(kind, a.id)) return std::string(a.id);
  }
  return std::nullopt;
}

// Works by code point, so multi-byte characters are dropped whole. "Use Case: 用例" becomes
// "use-case-" and is trimmed to "use-case". Inner runs are kept: "Goal & Scope" gives
// "goal--scope".
std::string heading_slug(std::string_view heading) {
  const std::string lower = text::to_lower(heading);
  std::string out;
  size_t i = 0;
  while (i < lower.size()) {
    char32_t cp = text::decode_at(lower, i);
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9')) {
      out.push_back(static_cast<char>(cp));
    } else if (cp == '-' || cp == '_' || text::is_unicode_space(cp)) {
      out.push_back('-');
    }
  }
  size_t b = out.find_first_not_of('-');
  // Covers headings with no ASCII letter or digit; substr would throw on npos.
  if (b == std::string::npos) return {};
  size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

std::string merge_body(std::string_view first, std::string_view second) {
  if (is_blank(first)) return std::string(second);
  if (is_blank(second)) return std::string(first);
  std::string out;
  out.reserve(first.size() + second.size() + 2);
  out.append(first).append("\n\n").append(second);
  return out;
}

Json parse_sections_from_md(std::string_view content, std::string_view kind) {
  static const auto re = regex::Regex::must("(?m)^##\\s+(.+)$");
  struct Head {
    size_t start;
    std::string title;
  };
  std::vector<Head> heads;
  for (const auto& m : re.find_all(content)) heads.push_back({m.start(), std::string(text::trim(m.str(1)))});

  std::unordered_map<std::string, std::string> bodies;
  for (size_t h = 0; h < heads.size(); ++h) {
    // A section ends at the next level-two heading, known or not, so text under an unknown heading
    // is dropped rather than added to the section before it.
    size_t end = h + 1 < heads.size() ? heads[h + 1].start : content.size();
    std::string_view section = content.substr(heads[h].start, end - heads[h].start);
    auto ls = text::lines(section);
    std::string joined;
    for (size_t i = 1; i < ls.size(); ++i) {
      if (i > 1) joined.push_back('\n');
      joined.append(ls[i]);
    }
    std::string body(text::trim(joined));
    auto id = canonical_section_id(kind, heading_slug(heads[h].title));
    // The slug loses Chinese text and turns spaces into hyphens, so needles such as "目标" or "open
    // question" can match only the raw title.
    if (!id) id = canonical_section_id(kind, heads[h].title);
    if (!id) continue;
    // merge_body in place: appending keeps many repeated headings linear.
    auto& stored = bodies[*id];
    if (is_blank(stored)) stored = std::move(body);
    else if (!is_blank(body)) stored.append("\n\n").append(body);
  }
  if (bodies.empty()) {
    // With no recognised heading, the whole text, headings included, is kept as one section.
    bodies[kind == "feature" ? "background" : "goal"] = std::string(text::trim(content));
  }
  return build_sections(kind, bodies);
}

// List entries go through the aliases, and those sharing an id are merged in list order. Object
// keys must equal an id exactly; others are ignored. Any other JSON type gives sections with empty
// bodies.
Json normalize_sections(std::string_view kind, const Json& sections) {
  std::unordered_map<std::string, std::string> bodies;
  auto body_of = [](const Json& v) { return string_member_or(v, "body"); };
  if (sections.is_array()) {
    for (const auto& el : sections) {
      std::string id;
      if (el.is_object()) {
        auto it = el.find("id");
        if (it != el.end() && it->is_string()) id = it->get<std::string>();
      }
      auto cid = canonical_section_id(kind, id);
      if (!cid) continue;
      auto& stored = bodies[*cid];
      // merge_body returns a new string, so its view of `stored` is no longer in use when `stored`
      // is overwritten.
      stored = merge_body(stored, body_of(el));
    }
  } else if (sections.is_object()) {
    for (auto id : section_ids(kind)) {
      auto it = sections.find(std::string(id));
      if (it != sections.end()) bodies[std::string(id)] = body_of(*it);
    }
  }
  return build_sections(kind, bodies);
}

void normalize_document_sections(Json& doc) {
  const auto found = feature_or_step_kind(doc);
  if (!found) return;
  const std::string& kind = *found;
  if (sections_are_legacy(doc)) {
    Json copy = doc.contains("sections") ? doc["sections"] : Json::object();
    doc["sections"] = normalize_sections(kind, copy);
  }
  // Runs for rebuilt and already structured documents alike, after the rebuild so that it sees the
  // final sections.
  workflow_section_items::normalize_document_section_items(doc);
}

}  // namespace vorn::workflow_sections
