/*
 * Turns the Markdown bodies of workflow sections into structured `items` objects and brings whole
 * documents to that shape. normalize_document_section_items walks the canonical ids of the
 * document's kind and sends the sections it finds through structured_section_from_legacy, which
 * has parse_items_for_section choose a parser by kind and id. The parsers are built on shared
 * readers for bullets, sub-headings, tables and backtick pairs. They may leave blank values in
 * their result, because the conversion prunes these afterwards. Nothing is kept between calls
 * except constant name lists and compiled patterns.
 */
#include "core/workflow/section_items.hpp"

#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/workflow/prose.hpp"
#include "core/workflow/section_ids.hpp"

namespace vorn::workflow_section_items {

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Removes only the run at the front: with '-', "--a-b" becomes "a-b".
std::string strip_leading(std::string_view s, char c) {
  size_t i = 0;
  while (i < s.size() && s[i] == c) ++i;
  return std::string(s.substr(i));
}

Json to_array(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// An absent field and a field written with an empty value both come back as blank text.
std::string field_or_empty(const std::map<std::string, std::string>& f, const std::string& name) {
  auto it = f.find(name);
  return it == f.end() ? std::string() : it->second;
}

// Lines whose trimmed text begins with a hyphen, or whose first byte is an ASCII digit.
Json list_lines(std::string_view body) {
  Json out = Json::array();
  for (auto line : text::lines(body)) {
    auto t = text::trim(line);
    bool take = (!t.empty() && t[0] == '-') || (!line.empty() && line[0] >= '0' && line[0] <= '9');
    if (!take) continue;
    // A numbered line keeps its number: "1. Build passes" stays as it is, while "- Build passes"
    // becomes "Build passes".
    out.push_back(trimmed(strip_leading(t, '-')));
  }
  return out;
}

// A sub-section with bullets is stored as a list; one without bullets keeps its text under the
// matching Prose key, so a list key holds nothing but arrays.
Json parse_scope(std::string_view body) {
  static const std::vector<std::string_view> in_names = {"范围内", "in scope", "in-scope"};
  static const std::vector<std::string_view> out_names = {"范围外", "out of scope", "out-of-scope"};
  Json items = Json::object();
  auto in = extract_subsection(body, in_names);
  auto out = extract_subsection(body, out_names);
  if (in) {
    auto b = bullet_lines(*in);
    if (!b.empty()) items["inScope"] = to_array(b);
    else items["inScopeProse"] = *in;
  }
  if (out) {
    auto b = bullet_lines(*out);
    if (!b.empty()) items["outOfScope"] = to_array(b);
    else items["outOfScopeProse"] = *out;
  }
  // Neither heading was found, or both had no text: the whole body is kept as in-scope prose.
  if (items.empty()) items["inScopeProse"] = trimmed(body);
  return items;
}

Json parse_inputs(std::string_view body) {
  Json items = Json::object();
  for (const auto& item : bullet_lines(body)) {
    const std::string lower = text::to_lower(item);
    const char* key = nullptr;
    // The order of the tests decides when a bullet fits several: "Research on options" goes to
    // researchEvidence, because "research" is tested before "options".
    if (text::starts_with(lower, "source feature")) key = "sourceFeature";
    else if (text::contains(lower, "research")) key = "researchEvidence";
    else if (text::contains(lower, "options") || text::contains(lower, "telos")) key = "optionsTelos";
    else if (text::contains(lower, "companion")) key = "projectCompanionRefs";
    // The value is the whole bullet, label included. A later bullet for the same key replaces the
    // earlier one, and a bullet without a key is dropped.
    if (key) items[key] = item;
  }
  if (items.empty()) items["sourceFeature"] = trimmed(body);
  return items;
}

// The table reader lowercases header cells; the step plan rows carry the schema's key
// names, so that the ledger and the next action find the Step ids of a converted Feature.
Json step_row_with_schema_keys(const Json& row) {
  Json out = Json::object();
  for (auto it = row.begin(); it != row.end(); ++it) {
    const std::string& k = it.key();
    // A header cell "Step ID" reaches this point as "stepid" and leaves as "stepId"; other keys
    // pass unchanged.
    out[k == "stepid" ? std::string("stepId") : k] = *it;
  }
  return out;
}

Json parse_feature(std::string_view id, std::string_view body) {
  Json items = Json::object();
  if (id == "background") {
    items["bullets"] = to_array(bullet_lines(body));
  } else if (id == "problem-statement") {
    auto core = extract_subsection(body, {"核心问题", "core problem"});
    // Without the heading the whole body counts as the problem, so the text is not lost.
    items["coreProblem"] = core ? *core : trimmed(body);
    auto ng = extract_subsection(body, {"非目标"});
    items["nonGoals"] = ng ? to_array(bullet_lines(*ng)) : Json::array();
  } else if (id == "context-constraints") {
    items["notes"] = trimmed(body);
  } else if (id == "research-evidence") {
    items["summary"] = trimmed(body);
  } else if (id == "options-telos") {
    items["options"] = parse_brief_options(body);
    // The full body is kept beside the parsed options, so text outside the option blocks survives.
    items["recommendationRationale"] = trimmed(body);
  } else if (id == "decision-summary") {
    items["decision"] = trimmed(body);
  } else if (id == "acceptance-criteria") {
    items["criteria"] = list_lines(body);
  } else if (id == "step-breakdown") {
    Json rows = Json::array();
    for (auto& r : parse_markdown_table(body, 2)) rows.push_back(step_row_with_schema_keys(r));
    items["steps"] = std::move(rows);
  } else if (id == "open-questions") {
    items["questions"] = to_array(bullet_lines(body));
  } else if (id == "handoff-gate") {
    auto f = extract_backtick_fields(body);
    // The five keys are set even when the body lacks them; pruning takes out the blank ones later.
    for (const char* k : {"confirmedInto", "progress", "validationGate", "informationComplete", "nextHandoff"})
      items[k] = field_or_empty(f, k);
  }
  return items;
}

Json parse_step(std::string_view id, std::string_view body) {
  if (id == "goal") return Json{{"statement", trimmed(body)}};
  if (id == "scope") return parse_scope(body);
  if (id == "inputs") return parse_inputs(body);
  if (id == "use-case") {
    auto m = extract_subsection(body, {"acceptance criteria mapping"});
    return Json{{"acceptanceCriteriaMapping", m ? *m : trimmed(body)}};
  }
  if (id == "dependencies") return parse_step_dependencies(body);
  if (id == "implementation-ready-brief") return parse_implementation_ready_brief(body);
  if (id == "implementation-record") return parse_implementation_record(body);
  if (id == "review-report") return parse_review_report(body);
  if (id == "promoted-registry-entry") return parse_promoted_registry_entry(body);
  if (id == "completion-audit") return parse_completion_audit(body);
  // The ten canonical Step ids are handled above, so the dispatcher, which checks the id first,
  // does not get here.
  return Json::object();
}

// Numbers, booleans and null do not count as empty and therefore survive pruning.
bool is_empty_value(const Json& v) {
  return (v.is_string() && v.get_ref<const std::string&>().empty()) || (v.is_array() && v.empty()) ||
         (v.is_object() && v.empty());
}

bool is_int_at_least(const Json& v, int64_t floor) {
  // Unsigned values are tested first and compared as unsigned, so one above the int64_t range does
  // not turn negative. This needs a `floor` of zero or more. A floating-point 4.0 gives false.
  if (v.is_number_unsigned()) return v.get<uint64_t>() >= static_cast<uint64_t>(floor);
  if (v.is_number_integer()) return v.get<int64_t>() >= floor;
  return false;
}

}  // namespace

// ---- Block readers ------------------------------------------------------------

std::vector<std::string> bullet_lines(std::string_view body) {
  std::vector<std::string> out;
  for (auto line : text::lines(body)) {
    auto t = text::trim(line);
    // The space after the hyphen is required, so a "---" rule or "-x" is not an item.
    if (t.size() >= 2 && t[0] == '-' && t[1] == ' ') out.push_back(trimmed(strip_leading(t, '-')));
  }
  return out;
}

std::optional<std::string> extract_subsection(std::string_view body, const std::vector<std::string_view>& names) {
  // Only headings of two to four hashes are seen; a level 1 or level 5 heading neither starts a
  // sub-section nor ends one.
  static const auto re = regex::Regex::must("(?m)^#{2,4}\\s+(.+)$");
  auto matches = re.find_all(body);
  for (size_t i = 0; i < matches.size(); ++i) {
    const std::string title = text::to_lower(text::trim(matches[i].str(1)));
    bool hit = false;
    // Only the title is lowercased, so `names` must be given in lower case.
    for (auto n : names)
      if (text::contains(title, n)) hit = true;
    if (!hit) continue;
    size_t start = matches[i].start();
    // The next matched heading ends the text whatever its level: a "###" under a wanted "##" cuts
    // it off there.
    size_t end = i + 1 < matches.size() ? matches[i + 1].start() : body.size();
    auto ls = text::lines(body.substr(start, end - start));
    std::string joined;
    // Starts at 1 to leave out the heading line itself.
    for (size_t j = 1; j < ls.size(); ++j) {
      if (j > 1) joined.push_back('\n');
      joined.append(ls[j]);
    }
    std::string t = trimmed(joined);
    // A wanted heading with no text does not end the search; a later one with a matching title can
    // still supply it.
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

std::vector<Json> parse_markdown_table(std::string_view body, size_t min_cells) {
  std::vector<std::string> header;
  bool have_header = false;
  std::vector<Json> rows;
  for (auto line : text::lines(body)) {
    auto t = text::trim(line);
    if (t.empty() || t[0] != '|') continue;
    // Outer pipes go before the split, as they would otherwise add blank edge cells: "| a | b |"
    // gives "a" and "b". For a line of pipes alone `b` becomes t.size(), and `e` is then not used.
    size_t b = t.find_first_not_of('|');
    if (b == std::string_view::npos) b = t.size();
    size_t e = t.find_last_not_of('|');
    std::string_view inner = b < t.size() ? t.substr(b, e - b + 1) : std::string_view{};
    std::vector<std::string> cells;
    for (auto piece : text::split(inner, "|")) cells.push_back(trimmed(piece));
    // A line whose cells hold nothing but hyphens, colons and spaces is a rule such as
    // "|---|:--|". It is skipped wherever it stands, before it could be taken as a header or a
    // row.
    bool separator = true;
    for (const auto& c : cells)
      for (char ch : c)
        if (ch != ' ' && ch != '-' && ch != ':') separator = false;
    if (separator) continue;
    // The first remaining pipe line is the header for the whole body. It is not reset between
    // tables, so the header line of a second table comes out as a row.
    if (!have_header) {
      // "Residual Risk" becomes "residualrisk"; callers must look cells up in that form.
      for (const auto& c : cells) header.push_back(text::replace_all(text::to_lower(c), " ", ""));
      have_header = true;
      continue;
    }
    if (cells.size() < min_cells) continue;
    Json row = Json::object();
    // Cells beyond the header are dropped, and a short row simply lacks the later keys.
    for (size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

std::map<std::string, std::string> extract_backtick_fields(std::string_view body) {
  // The value may be empty but the name may not: "`risk`: ``" yields the key `risk` with blank
  // text, so a key's presence does not mean it has a value.
  static const auto re = regex::Regex::must("(?m)`([^`]+)`:\\s*`([^`]*)`");
  std::map<std::string, std::string> out;
  for (const auto& m : re.find_all(body)) out[trimmed(m.str(1))] = trimmed(m.str(2));
  return out;
}

// ---- Dispatch -------------------------------------------------------------------

Json parse_items_for_section(std::string_view kind, std::string_view section_id, std::string_view body) {
  // Blank bodies stop here, so the fallbacks in the parsers do not store blank prose.
  if (text::trim(body).empty()) return Json::object();
  if (kind == "feature" && workflow_section_ids::is_section_id("feature", section_id)) return parse_feature(section_id, body);
  if (kind == "step" && workflow_section_ids::is_section_id("step", section_id)) return parse_step(section_id, body);
  // An unknown kind, or an id outside the kind's list, keeps its text as prose.
  return Json{{"prose", trimmed(body)}};
}

// ---- Structured sections ----------------------------------------------------------

Json structured_section_from_legacy(const Json& section, std::string_view kind, std::string_view section_id) {
  // Already structured sections pass through untouched, unpruned as well. If `body` or `format` is
  // still there, the section counts as legacy and its items are rebuilt from the body.
  if (section.is_object() && section.contains("items") && !section.contains("body") && !section.contains("format"))
    return section;
  std::string body;
  if (section.is_object()) {
    auto it = section.find("body");
    if (it != section.end() && it->is_string()) body = it->get<std::string>();
  }
  std::string status;
  bool have_status = false;
  if (section.is_object()) {
    auto it = section.find("sectionStatus");
    if (it != section.end() && it->is_string()) {
      status = it->get<std::string>();
      have_status = true;
    }
  }
  // A status text in the section wins, even an empty one; only without it does the body decide.
  if (!have_status) status = text::trim(body).empty() ? "not-applicable" : "done";
  Json out = Json::object();
  out["sectionStatus"] = status;
  out["items"] = parse_items_for_section(kind, section_id, body);
  // Pruning removes members, not the value it is given, so `items` stays in place as {} when
  // nothing is left.
  prune_empty_strings(out["items"]);
  return out;
}

Json empty_structured_section(std::string_view status) {
  Json out = Json::object();
  out["sectionStatus"] = std::string(status);
  out["items"] = Json::object();
  return out;
}

void prune_empty_strings(Json& value) {
  if (value.is_array()) {
    // Elements are pruned inside but not removed, so list positions hold and a list may still
    // contain empty texts.
    for (auto& el : value) prune_empty_strings(el);
  } else if (value.is_object()) {
    // The keys are copied first because removing members while iterating would invalidate the
    // iterator.
    std::vector<std::string> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    for (const auto& k : keys) {
      auto& member = value[k];
      // Children go first, so a parent they leave empty is removed in the same pass: {"a": {"b":
      // ""}} ends as {}.
      prune_empty_strings(member);
      if (is_empty_value(member)) swap_remove(value, k);
    }
  }
}

void normalize_document_section_items(Json& doc) {
  const auto found = workflow_section_ids::feature_or_step_kind(doc);
  if (!found) return;
  const std::string& kind = *found;
  auto s = doc.find("sections");
  if (s == doc.end() || !s->is_object()) return;
  Json& sections = *s;
  // Sections with other ids are not visited and stay as they are.
  for (auto id : workflow_section_ids::section_ids(kind)) {
    std::string key(id);
    auto it = sections.find(key);
    if (it != sections.end()) {
      *it = structured_section_from_legacy(*it, kind, id);
    } else {
      sections[key] = empty_structured_section("not-applicable");
    }
  }
  // An integer version of 4 or more stays (a version-5 document is never downgraded);
  // 3, written by early authoring, is kept as well. Everything else becomes 4.
  auto v = doc.find("schemaVersion");
  if (v == doc.end() || !(is_int_at_least(*v, 3))) doc["schemaVersion"] = 4;
  // Must follow the loop, so that it works on sections that are already structured.
  workflow_prose::deepen_document(doc);
}

}  // namespace vorn::workflow_section_items
