/*
 * Turns one intake record into a dry-run proposal, either an export with a feedback text or a
 * triage with a suggested handoff. Both work from the record alone and write nothing. Both may
 * include a matrix case from matrix_case_proposal_from_record, and both end in the shared envelope
 * and a schema check. Absent members are met with defaults or left out of the answer, so a sparse
 * record still gets a proposal.
 */
#include "core/intake/proposals.hpp"

#include "core/intake/answers.hpp"
#include "core/intake/members.hpp"
#include "core/intake/schema.hpp"
#include "core/text.hpp"

namespace vorn::intake_proposals {

using intake_members::member;
using intake_members::string_member_is;
using intake_answers::checked;
using intake_answers::envelope;

// An empty result means the record yields no matrix case and is not an error. It takes a routing
// issue with a string expectedRoute and a prompt, which is triggerExcerpt or, failing that,
// summary. An expectedAbstain of boolean true rules the case out, as no route is expected then;
// the string "true" does not count.
std::optional<Json> matrix_case_proposal_from_record(const Json& record) {
  const Json* issue = member(record, "issue");
  if (!issue) return std::nullopt;
  if (!string_member_is(*issue, "confusionType", "routing")) return std::nullopt;
  if (const Json* abstain = member(*issue, "expectedAbstain"))
    if (abstain->is_boolean() && abstain->get<bool>()) return std::nullopt;
  const std::string* prompt = string_member(record, "triggerExcerpt");
  if (!prompt) prompt = string_member(record, "summary");
  if (!prompt) return std::nullopt;
  const std::string* expected = string_member(*issue, "expectedRoute");
  if (!expected) return std::nullopt;
  const std::string* own_id = string_member(record, "intakeId");
  Json c = Json::object();
  c["prompt"] = *prompt;
  c["expectedPrimary"] = *expected;
  c["notes"] = "intake:" + (own_id ? *own_id : std::string("INT-VORN-000"));
  return c;
}

// The feedback id keeps the number of the intake id: INT-VORN-042 gives FB-VORN-042 and the
// filename FB-VORN-042.md. A missing kind reads as issue, a missing summary as empty text and a
// missing context as N/A.
Result<Json> export_proposal_from_record(const std::string& id, const Json& record) {
  std::string feedback_id = text::replace_all(id, "INT-VORN", "FB-VORN");
  const std::string* kind = string_member(record, "intakeKind");
  const std::string* summary = string_member(record, "summary");
  const std::string* context = string_member(record, "context");
  std::string md = "# " + feedback_id + "\n\n- `feedbackId`: `" + feedback_id + "`\n- `status`: `open`\n- `feedbackKind`: `" +
                   (kind ? *kind : std::string("issue")) + "`\n- `summary`: " + (summary ? *summary : std::string()) +
                   "\n\n## Context\n\n" + (context ? *context : std::string("N/A")) + "\n";
  Json proposal = Json::object();
  proposal["intakeId"] = id;
  proposal["feedbackId"] = feedback_id;
  proposal["filename"] = feedback_id + ".md";
  proposal["markdown"] = std::move(md);
  proposal["dryRun"] = true;
  if (auto mc = matrix_case_proposal_from_record(record)) proposal["matrixCaseProposal"] = std::move(*mc);
  Json out = envelope("intake-export");
  out["proposal"] = std::move(proposal);
  return checked(std::move(out), intake_schema::validate_export_response);
}

// The three optional members are left out when empty rather than written as null; the other
// members are the same in form for all triage answers.
Result<Json> triage_response(const std::string& id, const std::string& handoff, std::optional<Json> matrix_case,
                             std::optional<std::string> cluster, std::optional<std::string> notes) {
  Json proposal = Json::object();
  proposal["intakeId"] = id;
  proposal["suggestedHandoff"] = handoff;
  proposal["generalizationGate"] = "pending-manual-review";
  proposal["dryRun"] = true;
  if (matrix_case) proposal["suggestedMatrixCase"] = std::move(*matrix_case);
  if (cluster) proposal["suggestedSpotCheckCluster"] = *cluster;
  if (notes) proposal["routingNotes"] = *notes;
  Json out = envelope("intake-triage");
  out["proposal"] = std::move(proposal);
  return checked(std::move(out), intake_schema::validate_triage_response);
}

// The rules are tried in order and the first that fits answers, so moving one changes the result
// for records that fit several.
Result<Json> triage_proposal_from_record(const std::string& id, const Json& record) {
  if (string_member_is(record, "intakeKind", "suggestion")) return triage_response(id, "capture", {}, {}, {});
  const Json* issue = member(record, "issue");
  if (!issue || !string_member_is(*issue, "confusionType", "routing"))
    return triage_response(id, "routing-quality", {}, {}, {});
  auto text_or = [](const std::string* s, const char* dflt) { return s ? *s : std::string(dflt); };
  std::string expected = text_or(string_member(*issue, "expectedRoute"), "");
  std::string actual = text_or(string_member(*issue, "actualRoute"), "");
  std::string impact = text_or(string_member(*issue, "impact"), "");
  // Stands in for missing or malformed evidence, so the lookups below need no special case and
  // fall to their defaults. It is static because evidence is a reference to it.
  static const Json kNoEvidence = Json::object();
  const Json* ev = member(*issue, "routingEvidence");
  const Json& evidence = ev && ev->is_object() ? *ev : kNoEvidence;
  std::string machine_primary = text_or(string_member(evidence, "machinePrimary"), "");
  std::string override_ = text_or(string_member(evidence, "routingOverride"), "none");
  const Json* amb = member(evidence, "ambiguous");
  bool ambiguous = amb && amb->is_boolean() && amb->get<bool>();
  // Kept as a pointer into the record, so that an absent receipt can be told from a route and
  // skipped by the last rule.
  const std::string* receipt_primary = string_member(evidence, "receiptPrimary");

  // Asks only whether the route members are present: an expectedRoute of null still counts and
  // passes this rule by.
  if (record.contains("projectLayerFacts") && !issue->contains("expectedRoute") && !issue->contains("actualRoute"))
    return triage_response(id, "companion", {}, {}, {});
  // Must stand before the machinePrimary rule, which would otherwise take an abstain record whose
  // machinePrimary differs from expectedRoute.
  if (const Json* abstain = member(*issue, "expectedAbstain"); abstain && abstain->is_boolean() && abstain->get<bool>())
    return triage_response(id, "routing-quality", {}, std::string("miss-router-precision"),
                           std::string("expectedAbstain: matrix negative control; L1 should abstain"));
  // Missing evidence lands here too: machinePrimary is then empty and the override none, so any
  // non-empty expectedRoute differs. An ambiguous, blocked record with such a mismatch also stops
  // here and never reaches the cluster rule below.
  if (machine_primary != expected && override_ == "none")
    return triage_response(id, "skill-evolution", matrix_case_proposal_from_record(record), {},
                           std::string("L1 machinePrimary differs from expectedRoute with routingOverride=none"));
  if (ambiguous && (impact == "rework" || impact == "blocked"))
    return triage_response(id, "routing-quality", {}, std::string("workflow-next-handoff"),
                           std::string("ambiguous=true with high impact; suggest SpotCheck cluster"));
  // An absent or empty receiptPrimary gives nothing to compare, so the record falls through to the
  // plain answer.
  if (override_ == "semantic" && receipt_primary && !receipt_primary->empty() && *receipt_primary != actual)
    return triage_response(id, "routing-quality", {}, {}, std::string("L2 semantic override: actualRoute != receiptPrimary"));
  return triage_response(id, "routing-quality", {}, {}, {});
}

}  // namespace vorn::intake_proposals
