// The parsers of the Step sections with a richer shape (review report, completion
// audit, dependencies, promoted registry entry, implementation-ready brief and
// implementation record) and the option blocks they share with Features.
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/workflow/section_items.hpp"

namespace vorn::workflow_section_items {

namespace {

using Fields = std::map<std::string, std::string>;

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Blank text stands for a missing name as well as an empty value; code that must tell them apart
// asks f.count first.
std::string get(const Fields& f, const std::string& name) {
  auto it = f.find(name);
  return it == f.end() ? std::string() : it->second;
}

std::string ascii_lower(std::string_view s) { return text::ascii_lower(s); }

// The first line of `block` whose lowercased form contains `label`, leading hyphens at
// its very start removed, trimmed.
std::string labelled_line(std::string_view block, std::string_view label) {
  // `label` must be in lower case. The label stays in the result: for "rationale", the line "-
  // Rationale: less code" gives "Rationale: less code".
  for (auto line : text::lines(block)) {
    if (!text::contains(text::to_lower(line), label)) continue;
    size_t i = 0;
    while (i < line.size() && line[i] == '-') ++i;
    return trimmed(line.substr(i));
  }
  return {};
}

Json strings(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace

Json parse_brief_options(std::string_view body) {
  // "### Option B: Cache results" gives id "B" and name "Cache results". The word and the letter
  // are case-sensitive, and a heading with another letter does not start an option.
  static const auto re = regex::Regex::must("(?m)^#{3,4}\\s+Option\\s+([A-C]):\\s*(.+)$");
  auto ms = re.find_all(body);
  Json out = Json::array();
  for (size_t i = 0; i < ms.size(); ++i) {
    size_t start = ms[i].start();
    // A block runs to the next Option heading, not to the next heading of whatever kind, so fields
    // under deeper headings still belong to the option. The last block runs to the end of the
    // body.
    size_t end = i + 1 < ms.size() ? ms[i + 1].start() : body.size();
    auto ls = text::lines(body.substr(start, end - start));
    std::string rest;
    for (size_t j = 1; j < ls.size(); ++j) {
      if (j > 1) rest.push_back('\n');
      rest.append(ls[j]);
    }
    auto f = extract_backtick_fields(rest);
    Json o = Json::object();
    o["id"] = std::string(ms[i].str(1));
    o["name"] = trimmed(ms[i].str(2));
    // Field names are matched exactly, capitals and spaces included; a missing one leaves blank
    // text.
    o["cuttingPoint"] = get(f, "Cutting point");
    o["impact"] = get(f, "Impact");
    o["risk"] = get(f, "Risk");
    o["validationCost"] = get(f, "Validation cost");
    o["rejectWhen"] = get(f, "Reject when");
    out.push_back(std::move(o));
  }
  return out;
}

Json parse_review_report(std::string_view body) {
  auto f = extract_backtick_fields(body);
  Json items = Json::object();
  // Copied only when present, so the key is absent rather than blank; the count test also keeps
  // operator[] from inserting.
  if (f.count("workflowStatusWhenActive")) items["workflowStatusWhenActive"] = f["workflowStatusWhenActive"];
  Json gates = Json::array();
  for (const auto& row : parse_markdown_table(body, 2)) {
    std::string gate = string_member_or(row, "gate");
    // The table reader uses one header for the whole body, so a second table's header line arrives
    // as a row. A gate cell reading "Gate" marks such a line and is skipped.
    if (gate.empty() || ascii_lower(gate) == "gate") continue;
    Json g = Json::object();
    g["gate"] = gate;
    g["result"] = string_member_or(row, "result");
    g["evidence"] = string_member_or(row, "evidence");
    // Lookups use the reader's lowercased, space-free header form, while the stored keys are camel
    // case.
    g["residualRisk"] = string_member_or(row, "residualrisk");
    g["counterEvidenceChecked"] = string_member_or(row, "counterevidencechecked");
    gates.push_back(std::move(g));
  }
  if (!gates.empty()) items["gateOutcomes"] = std::move(gates);
  Json decision = Json::object();
  decision["reviewDecision"] = get(f, "reviewDecision");
  // The decision comes from a backtick pair, but its reason is the text under the "review
  // decision" heading, blank when there is none.
  decision["reason"] = extract_subsection(body, {"review decision"}).value_or("");
  decision["reviewProfile"] = get(f, "reviewProfile");
  // Stored even when its members are blank, unlike gateOutcomes; the conversion of legacy sections
  // prunes it afterwards.
  items["reviewDecision"] = std::move(decision);
  Json disp = Json::object();
  disp["promotionDisposition"] = get(f, "promotionDisposition");
  disp["closureIntegrityCheck"] = get(f, "closureIntegrityCheck");
  items["promotionDisposition"] = std::move(disp);
  return items;
}

Json parse_completion_audit(std::string_view body) {
  auto f = extract_backtick_fields(body);
  Json items = Json::object();
  for (const char* k : {"completionAuditProfile", "minimumSetSatisfied", "completionStatus"})
    if (f.count(k)) items[k] = f[k];
  Json rows = Json::array();
  for (const auto& row : parse_markdown_table(body, 2)) {
    std::string req = string_member_or(row, "requirement");
    if (req.empty() || ascii_lower(req) == "requirement") continue;
    std::string status = string_member_or(row, "status");
    // A status cell may be written as code: for "`done`", `b` is 1 and the last other byte is at
    // 4, so 4 bytes, "done", are kept. A cell of backticks alone gives blank text.
    size_t b = status.find_first_not_of('`');
    status = b == std::string::npos ? std::string() : status.substr(b, status.find_last_not_of('`') - b + 1);
    // The reader drops spaces but keeps hyphens, so "Follow-up" arrives as "follow-up" and "Follow
    // up" as "followup"; both are accepted.
    std::string follow = string_member_or(row, "follow-up");
    if (follow.empty()) follow = string_member_or(row, "followup");
    Json r = Json::object();
    r["requirement"] = req;
    r["status"] = status;
    r["evidence"] = string_member_or(row, "evidence");
    r["risk"] = string_member_or(row, "risk");
    r["followUp"] = follow;
    rows.push_back(std::move(r));
  }
  if (!rows.empty()) items["requirementAudit"] = std::move(rows);
  return items;
}

Json parse_step_dependencies(std::string_view body) {
  static const std::pair<const char*, const char*> kLabels[] = {{"previous step", "previousSteps"},
                                                               {"external", "externalDependencies"},
                                                               {"user decision", "userDecisions"},
                                                               {"project resource", "projectResources"}};
  auto bullets = bullet_lines(body);
  // Runs parallel to kLabels by index: a new label needs a larger array here and a new bound in
  // both loops.
  std::vector<std::string> lists[4];
  for (const auto& b : bullets) {
    const std::string lower = text::to_lower(b);
    for (size_t i = 0; i < 4; ++i) {
      // The label must begin the bullet, and the first match ends the search. "External: payment
      // service" goes whole, label included, to externalDependencies.
      if (text::starts_with(lower, kLabels[i].first)) {
        lists[i].push_back(b);
        break;
      }
    }
  }
  Json items = Json::object();
  for (size_t i = 0; i < 4; ++i)
    if (!lists[i].empty()) items[kLabels[i].second] = strings(lists[i]);
  static const std::pair<const char*, const char*> kSubs[] = {
      {"axis positioning", "axisPositioning"},
      {"post-design clarification", "postDesignClarification"},
      {"temporary artifact lifecycle", "temporaryArtifactLifecycle"}};
  for (const auto& [name, key] : kSubs)
    if (auto t = extract_subsection(body, {name})) items[key] = *t;
  // If neither a label nor a sub-heading was recognised, the bullets are taken as previous steps.
  // A body without bullets yields an empty list here.
  if (items.empty() && !text::trim(body).empty()) items["previousSteps"] = strings(bullets);
  return items;
}

Json parse_promoted_registry_entry(std::string_view body) {
  auto f = extract_backtick_fields(body);
  Json items = Json::object();
  // Fields missing from the body get no key, so the entry holds what was written, even when a
  // written value is empty.
  for (const char* k : {"workflowStatusWhenActive", "promotedAt", "finalDocumentEntry", "validationSummary", "rootMount",
                        "explanationSync", "evidenceInvalidationTrigger"})
    if (f.count(k)) items[k] = f[k];
  // These two entries are free text under a sub-heading, not backtick pairs, and are left out when
  // the heading is missing or has no text.
  if (auto t = extract_subsection(body, {"document tree mount"})) items["documentTreeMount"] = trimmed(*t);
  if (auto t = extract_subsection(body, {"archive synchronization"})) items["archiveSynchronization"] = trimmed(*t);
  return items;
}

Json parse_implementation_ready_brief(std::string_view body) {
  Json items = Json::object();
  // Each name in such a list is an alternative; the first heading in the body that contains one of
  // them and has text supplies the block.
  if (auto b = extract_subsection(body, {"test-driven design", "5.0 test"})) {
    auto f = extract_backtick_fields(*b);
    Json t = Json::object();
    // Once the sub-section exists, the nine keys are set, blank where the field is missing.
    for (const char* k : {"testCaseDesign", "acceptanceToTestMapping", "riskToTestLevelMapping", "regressionTestDesign",
                          "coverageAssessment", "coverageMetric", "coverageSkipReason", "residualRisk", "followUp"})
      t[k] = get(f, k);
    items["testDrivenDesign"] = std::move(t);
  }
  if (auto b = extract_subsection(body, {"问题定义", "5.1", "problem definition"})) items["problemDefinition"] = trimmed(*b);
  if (auto b = extract_subsection(body, {"需求定义", "5.2", "requirements"})) items["requirementsDefinition"] = trimmed(*b);
  if (auto b = extract_subsection(body, {"非目标", "5.3"})) items["nonGoals"] = strings(bullet_lines(*b));
  if (auto b = extract_subsection(body, {"人话", "5.4", "plain language"}))
    items["plainLanguage"] = Json{{"prose", trimmed(*b)}};
  // Read from the whole body rather than a sub-section: option headings are level 3 or 4 and would
  // end an extracted sub-section before its first option.
  Json options = parse_brief_options(body);
  if (!options.empty()) items["options"] = std::move(options);
  if (auto b = extract_subsection(body, {"待拍板", "5.6", "open decision"})) {
    Json rows = Json::array();
    for (const auto& row : parse_markdown_table(*b, 2)) {
      std::string id = string_member_or(row, "id");
      // Drops rows without an id and header lines repeated by a further table.
      if (id.empty() || ascii_lower(id) == "id") continue;
      Json r = Json::object();
      r["id"] = id;
      r["decision"] = string_member_or(row, "decision");
      r["requiredBeforeImplement"] = string_member_or(row, "requiredbeforeimplement");
      r["owner"] = string_member_or(row, "owner");
      r["status"] = string_member_or(row, "status");
      rows.push_back(std::move(r));
    }
    // A table without usable rows adds no key.
    if (!rows.empty()) items["openDecisions"] = std::move(rows);
  }
  if (auto b = extract_subsection(body, {"推荐方案", "5.7", "recommended"})) {
    auto f = extract_backtick_fields(*b);
    Json r = Json::object();
    r["option"] = get(f, "recommendedOption");
    // The rationale is a plain line found by its label, not a backtick pair, and is stored with
    // that label.
    r["rationale"] = labelled_line(*b, "rationale");
    items["recommendedOption"] = std::move(r);
  }
  if (auto b = extract_subsection(body, {"粒度判断", "5.8", "granularity"})) {
    auto f = extract_backtick_fields(*b);
    // Accepts two spellings of a field. The first wins when present, even with an empty value; a
    // null second name means there is no alternative. The return type is deduced, so each branch
    // has to return std::string.
    auto either = [&](const char* a, const char* c) {
      if (f.count(a)) return f[a];
      if (c && f.count(c)) return f[c];
      return std::string();
    };
    Json g = Json::object();
    g["granularityDecision"] = either("granularityDecision", nullptr);
    g["whySmallEnough"] = either("Why this Step is small enough", "Why small enough");
    g["whyNotSplitFurther"] = either("Why it is not split further", "Why not split further");
    g["splitSignals"] = either("Signals that would trigger further splitting", "Signals to split later");
    items["granularity"] = std::move(g);
  }
  if (auto b = extract_subsection(body, {"实现就绪", "5.9", "readiness"})) {
    auto f = extract_backtick_fields(*b);
    Json r = Json::object();
    // Case matters here: the body writes `readiness` in lower case but `Reason` and `Missing
    // items` with a capital.
    r["readiness"] = get(f, "readiness");
    r["reason"] = get(f, "Reason");
    r["missingItems"] = get(f, "Missing items");
    items["readiness"] = std::move(r);
  }
  if (auto b = extract_subsection(body, {"forward impact", "5.10"})) {
    Json rows = Json::array();
    // This table needs at least three cells in a row, where the other tables need two.
    for (const auto& row : parse_markdown_table(*b, 3)) {
      std::string target = string_member_or(row, "target");
      if (target.empty() || ascii_lower(target) == "target") continue;
      Json r = Json::object();
      r["target"] = target;
      r["impactType"] = string_member_or(row, "impacttype");
      r["timing"] = string_member_or(row, "timing");
      r["owner"] = string_member_or(row, "owner");
      r["resolution"] = string_member_or(row, "resolution");
      rows.push_back(std::move(r));
    }
    if (!rows.empty()) items["forwardImpact"] = std::move(rows);
  }
  if (auto b = extract_subsection(body, {"lightweight step profile", "5.11"})) items["lightweightProfile"] = trimmed(*b);
  // If no heading or option was recognised, the whole body is kept as the problem definition, so
  // an unstructured brief is not lost.
  if (items.empty() && !text::trim(body).empty()) items["problemDefinition"] = trimmed(body);
  return items;
}

Json parse_implementation_record(std::string_view body) {
  auto f = extract_backtick_fields(body);
  Json items = Json::object();
  if (f.count("workflowStatusWhenActive")) items["workflowStatusWhenActive"] = f["workflowStatusWhenActive"];
  Json contract = Json::object();
  contract["expectedChangeSurface"] = extract_subsection(body, {"expected change"}).value_or("");
  contract["acceptanceCriteria"] = extract_subsection(body, {"acceptance criteria"}).value_or("");
  contract["validationEvidenceRequired"] = extract_subsection(body, {"validation evidence"}).value_or("");
  contract["rollbackNotes"] = extract_subsection(body, {"rollback"}).value_or("");
  // Stored even when its four texts are blank; the size test at the end of this function counts on
  // that.
  items["executionContract"] = std::move(contract);
  if (auto b = extract_subsection(body, {"implementation summary"})) {
    Json s = Json::object();
    // Each of the three takes one line, the first that contains its label; text continued on
    // following lines is not picked up.
    s["whatChanged"] = labelled_line(*b, "what changed");
    s["whySatisfiesStep"] = labelled_line(*b, "why this satisfies");
    s["intentionallyUnchanged"] = labelled_line(*b, "what intentionally");
    items["implementationSummary"] = std::move(s);
  }
  Json refs = Json::array();
  for (const auto& row : parse_markdown_table(body, 2)) {
    // The header "Command / Evidence" becomes this key once the reader has removed the spaces.
    std::string ce = string_member_or(row, "command/evidence");
    // The test is case-sensitive and looks inside the cell: "Command/Evidence" from a repeated
    // header is skipped, while "run command x" is kept.
    if (ce.empty() || text::contains(ce, "Command")) continue;
    Json r = Json::object();
    r["commandOrEvidence"] = ce;
    r["result"] = string_member_or(row, "result");
    r["notes"] = string_member_or(row, "notes");
    refs.push_back(std::move(r));
  }
  if (!refs.empty()) items["validationReferences"] = std::move(refs);
  // executionContract is present by now, so a size of 1 means nothing else was found and the whole
  // body becomes the summary. A workflowStatusWhenActive field alone makes the size 2 and turns
  // this fallback off.
  if (items.size() <= 1 && !text::trim(body).empty()) items["implementationSummary"] = Json{{"whatChanged", trimmed(body)}};
  return items;
}

}  // namespace vorn::workflow_section_items
