/*
 * Breaks long Markdown strings in the items of feature and step sections into smaller fields, and
 * reports those that still look like blobs. deepen_document walks the sections and passes the
 * items by kind and section id to a rule that edits them in place. The rules that split text build
 * candidate values first and keep the old text if keeps_all_lines finds a line missing. The
 * findings change nothing, and both overloads feed one rule set, so parsed JSON and the compact
 * tree are judged alike.
 */
#include "core/workflow/prose.hpp"

#include <unordered_set>

#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/workflow/section_ids.hpp"

namespace vorn::workflow_prose {

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

bool has_fence_or_heading(std::string_view s) { return text::contains(s, "###") || text::contains(s, "```"); }

std::string first_lines(std::string_view s, size_t n, std::string_view sep) {
  auto ls = text::lines(s);
  std::string out;
  for (size_t i = 0; i < ls.size() && i < n; ++i) {
    if (i) out.append(sep);
    out.append(ls[i]);
  }
  return out;
}

// The part of `s` before the first line feed that is followed by "### ".
std::string_view before_first_heading(std::string_view s) {
  // A heading on the very first line has no line feed before it, so such a text is cut only at its
  // second heading.
  size_t p = s.find("\n### ");
  return p == std::string_view::npos ? s : s.substr(0, p);
}

std::string strip_bullet(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == '-' || line[i] == '*')) ++i;
  return trimmed(line.substr(i));
}

// Deepening must never drop text: a split is taken only when every non-blank line of the
// original survives, as a line of one of the new values (possibly without its bullet
// marker). Checked with a set of lines, so the cost stays linear in the text.
bool keeps_all_lines(std::string_view original, const std::vector<std::string>& pieces) {
  std::unordered_set<std::string> have;
  for (const auto& p : pieces)
    for (auto l : text::lines(p)) {
      have.insert(trimmed(l));
    }
  for (auto l : text::lines(original)) {
    std::string t = trimmed(l);
    if (t.empty() || have.count(t)) continue;
    std::string b = strip_bullet(t);
    // A line of nothing but markers, such as "---", leaves an empty string and may be dropped; "-
    // item" passes when a piece holds "item". Order and repeats are not compared.
    if (b.empty() || have.count(b)) continue;
    return false;
  }
  return true;
}

std::vector<std::string> star_or_hyphen_bullets(std::string_view s) {
  std::vector<std::string> out;
  for (auto l : text::lines(s)) {
    auto t = text::trim(l);
    // The marker needs a space after it, so "-x" and "**bold**" are not bullets. Other lines are
    // skipped silently, which is why deepen_scope checks the result against the whole text.
    if (t.size() < 2 || !(text::starts_with(t, "- ") || text::starts_with(t, "* "))) continue;
    size_t i = 0;
    while (i < t.size() && t[i] == '-') ++i;
    while (i < t.size() && t[i] == '*') ++i;
    std::string item = trimmed(t.substr(i));
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

Json to_array(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

void deepen_options_telos(Json& items) {
  const std::string* f = string_member(items, "recommendationRationale");
  if (!f || !is_monolithic_blob(*f)) return;
  // A copy, because f points into items and the writes below replace that string.
  const std::string original = *f;
  // The cut is taken only when what follows the eighth line is blank, markers alone or a repeat of
  // a kept line; a ninth line of new text keeps the rationale whole.
  std::string cut = first_lines(original, 8, "\n");
  if (keeps_all_lines(original, {cut})) items["recommendationRationale"] = cut;
  // Read from the full original, so the option is recorded even when the cut was refused.
  if (text::contains(original, "Option A")) items["recommendedOption"] = "A";
}

void deepen_research_evidence(Json& items) {
  const std::string* f = string_member(items, "summary");
  if (!f || !is_monolithic_blob(*f)) return;
  const std::string original = *f;
  std::vector<std::string> sources;
  for (auto l : text::lines(original)) {
    if (!(text::contains(l, "http") || text::contains(l, "docs/") || text::contains(l, "R-VORN"))) continue;
    auto t = text::trim(l);
    size_t i = 0;
    while (i < t.size() && t[i] == '-') ++i;
    std::string s = trimmed(t.substr(i));
    if (!s.empty()) sources.push_back(s);
  }
  std::string summary;
  if (auto rt = split_at_heading(original, "Research Trigger")) {
    summary = std::string(text::take_chars(rt->first, 400));
  } else if (auto es = split_at_heading(original, "Evidence Summary")) {
    summary = "Evidence: " + std::string(text::take_chars(es->first, 200));
  } else {
    // Example: three lines of prose followed by six lines such as "- docs/a.md" give a three-line
    // summary and six sources. A fourth line of prose would be in neither, so the check below
    // would refuse the split.
    summary = first_lines(before_first_heading(original), 3, "\n");
  }
  std::vector<std::string> pieces = sources;
  pieces.push_back(summary);
  // Has to come before the first change to items: on refusal the section keeps its summary and
  // gets no sources.
  if (!keeps_all_lines(original, pieces)) return;
  swap_remove(items, "summary");
  if (!sources.empty()) items["sources"] = to_array(sources);
  items["summary"] = summary;
}

void deepen_context_constraints(Json& items) {
  const std::string* f = string_member(items, "notes");
  if (!f || !is_monolithic_blob(*f)) return;
  const std::string original = *f;
  // Works on a copy, so a refused split leaves items untouched, notes included.
  Json next = items;
  swap_remove(next, "notes");
  std::string project = trimmed(before_first_heading(original));
  if (!project.empty()) next["projectConstraints"] = project;
  // Names match any part of a heading's caption. Two of them share documentationConstraints: when
  // they match different blocks, the later overwrites the earlier, and keeps_all_lines then
  // refuses the split unless the lost lines also stand elsewhere.
  static const std::pair<const char*, const char*> kPairs[] = {{"3.1", "technicalConstraints"},
                                                              {"Multi-Draft", "documentationConstraints"},
                                                              {"workflowBacklogItems", "documentationConstraints"},
                                                              {"Agent 消费", "runtimeConstraints"}};
  for (const auto& [name, key] : kPairs)
    if (auto s = split_at_heading(original, name)) next[key] = s->second;
  if (next.empty()) next["projectConstraints"] = original;
  std::vector<std::string> pieces;
  for (const char* k : {"projectConstraints", "technicalConstraints", "documentationConstraints", "runtimeConstraints"})
    if (const std::string* v = string_member(next, k)) pieces.push_back(*v);
  if (!keeps_all_lines(original, pieces)) return;
  items = std::move(next);
}

void deepen_scope(Json& items) {
  // The two pairs are independent, so one field can become a list while the other stays prose. The
  // lines "- a" and "* b" become ["a", "b"]; an intro line above them would keep the text as
  // prose.
  for (auto [prose, list] : {std::pair{"inScopeProse", "inScope"}, std::pair{"outOfScopeProse", "outOfScope"}}) {
    const std::string* f = string_member(items, prose);
    if (!f) continue;
    auto bullets = star_or_hyphen_bullets(*f);
    if (bullets.empty() || !keeps_all_lines(*f, bullets)) continue;
    swap_remove(items, prose);
    items[list] = to_array(bullets);
  }
}

void deepen_inputs(Json& items) {
  for (const char* k : {"sourceFeature", "researchEvidence", "optionsTelos", "projectCompanionRefs"}) {
    const std::string* f = string_member(items, k);
    if (!f || f->size() < 201) continue;
    // Joining two lines is lossless only when the text has no third line.
    if (text::lines(*f).size() > 2) continue;
    items[k] = first_lines(*f, 2, " ");
  }
}

bool residual(std::string_view s) {
  auto t = text::trim(s);
  // Laxer than is_monolithic_blob on plain text: 300 bytes over 10 lines are a blob to split but
  // are not reported. A heading or fence mark is reported at any length.
  return has_fence_or_heading(t) || (t.size() > 600 && text::lines(t).size() > 12);
}

}  // namespace

bool is_monolithic_blob(std::string_view s) {
  auto t = text::trim(s);
  // Bytes are counted, so 67 three-byte UTF-8 characters already reach 201. From there on one
  // heading or fence mark is enough, while plain text needs nine lines.
  if (t.size() < 201) return false;
  return has_fence_or_heading(t) || text::lines(t).size() >= 9;
}

// Example: for the lines "a", "### One", "x", "### Two", "y" and the name "one", the parts are "a"
// and "### One" with "x". The block from "### Two" on is in neither part, so callers that replace
// the text need keeps_all_lines to notice the loss.
std::optional<std::pair<std::string, std::string>> split_at_heading(std::string_view s, std::string_view name) {
  static const auto re = regex::Regex::must("(?m)^###\\s+(.+)$");
  const std::string lname = text::to_lower(name);
  auto ms = re.find_all(s);
  for (size_t i = 0; i < ms.size(); ++i) {
    if (!text::contains(text::to_lower(text::trim(ms[i].str(1))), lname)) continue;
    size_t start = ms[i].start();
    size_t end = i + 1 < ms.size() ? ms[i + 1].start() : s.size();
    return std::pair{trimmed(s.substr(0, start)), trimmed(s.substr(start, end - start))};
  }
  return std::nullopt;
}

void deepen_feature_decision_summary(Json& items) {
  if (!items.is_object()) return;
  const std::string* f = string_member(items, "decision");
  if (!f || !is_monolithic_blob(*f)) return;
  const std::string original = *f;
  std::string lower = text::to_lower(original);
  // Written before the split is checked, so it stays even when the decision is left whole. The
  // value is a fixed reference, not text taken from the decision.
  if (text::contains(lower, "userconfirm") || text::contains(original, "用户"))
    items["userConfirmation"] = "See handoff-gate and options-telos decision points.";
  size_t nl = original.find('\n');
  std::string decision = trimmed(nl == std::string::npos ? std::string_view(original) : std::string_view(original).substr(0, nl));
  auto rat = split_at_heading(original, "rationale");
  // Only the first line and the rationale block are carried over. A paragraph between them, or
  // another heading block after them, is in neither piece and stops the split.
  std::vector<std::string> pieces{decision};
  if (rat) pieces.push_back(rat->second);
  if (!keeps_all_lines(original, pieces)) return;
  swap_remove(items, "decision");
  items["decision"] = decision;
  if (rat) items["rationale"] = rat->second;
}

void deepen_section_items(std::string_view kind, std::string_view id, Json& items) {
  if (!items.is_object()) return;
  if (kind == "feature") {
    if (id == "options-telos") deepen_options_telos(items);
    else if (id == "decision-summary") deepen_feature_decision_summary(items);
    else if (id == "research-evidence") deepen_research_evidence(items);
    else if (id == "context-constraints") deepen_context_constraints(items);
  } else if (kind == "step") {
    if (id == "scope") deepen_scope(items);
    else if (id == "inputs") deepen_inputs(items);
  }
}

void deepen_document(Json& doc) {
  const auto found = workflow_section_ids::feature_or_step_kind(doc);
  if (!found) return;
  const std::string& kind = *found;
  auto s = doc.find("sections");
  if (s == doc.end() || !s->is_object()) return;
  // The section's key is the id that picks the rule. Only the items inside a section are edited;
  // the sections object gains and loses no members, so the iterator stays valid.
  for (auto it = s->begin(); it != s->end(); ++it) {
    if (!it->is_object()) continue;
    auto items = it->find("items");
    if (items != it->end()) deepen_section_items(kind, it.key(), *items);
  }
}

namespace {

// The rules over what they read of the items: whether a member is there, and the text of
// a member that holds one.
template <class Has, class TextOf>
std::vector<ProseBlob> blob_findings(std::string_view kind, std::string_view id, Has has, TextOf text_of,
                                     std::string_view path) {
  if (kind == "step" && id == "scope") {
    // Presence alone counts, whatever the value's type, and one field or both give the same single
    // finding.
    if (has("inScopeProse") || has("outOfScopeProse"))
      return {{std::string(path), "prose-blob-residual: step/scope must use inScope[] not inScopeProse"}};
    return {};
  }
  if (kind != "feature") return {};
  const char* field = nullptr;
  if (id == "options-telos") field = "recommendationRationale";
  else if (id == "research-evidence") field = "summary";
  else if (id == "context-constraints") field = "notes";
  else if (id == "decision-summary") field = "decision";
  if (!field) return {};
  const std::optional<std::string_view> f = text_of(field);
  if (!f) return {};
  // A decision is judged by its marks alone, so a long plain one is not reported; the other fields
  // are also reported for more than 600 bytes over more than 12 lines.
  bool hit = id == "decision-summary" ? has_fence_or_heading(*f) : residual(*f);
  if (!hit) return {};
  return {{std::string(path), "prose-blob-residual in " + std::string(kind) + "/" + std::string(id) + "." + field}};
}

}  // namespace

std::vector<ProseBlob> prose_blob_findings(std::string_view kind, std::string_view id, const Json& items,
                                           std::string_view path) {
  if (!items.is_object()) return {};
  return blob_findings(
      kind, id, [&](const char* name) { return items.contains(name); },
      [&](const char* name) -> std::optional<std::string_view> {
        const std::string* s = string_member(items, name);
        if (!s) return std::nullopt;
        return std::string_view(*s);
      },
      path);
}

std::vector<ProseBlob> prose_blob_findings(std::string_view kind, std::string_view id,
                                           const json_scan::Tree::Ref& items, std::string_view path) {
  if (!items.is_object()) return {};
  return blob_findings(
      kind, id, [&](const char* name) { return items.find(name).has_value(); },
      [&](const char* name) -> std::optional<std::string_view> {
        auto m = items.find(name);
        if (!m || !m->is_string()) return std::nullopt;
        return m->string();
      },
      path);
}

}  // namespace vorn::workflow_prose
