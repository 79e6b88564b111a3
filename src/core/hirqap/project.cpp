/*
 * Renders one HIR-QAP question as Markdown, a research table, feature JSON or a receipt. `project`
 * picks the question out of the document and hands it to the renderer of the requested target. The
 * renderers read members through `field`, where a missing one becomes null, so an incomplete
 * question still produces output with defaults, nulls or empty text.
 */
#include "core/hirqap/project.hpp"

namespace vorn::hirqap_project {

namespace {

// Static, because `field` hands out references to it that outlive the call.
const Json& null_value() {
  static const Json n = nullptr;
  return n;
}

// A member of an object, or null when the value is no object or lacks the member.
const Json& field(const Json& v, const char* key) {
  // Null for a non-object is what lets calls be nested: with no "analysis" in an option, looking
  // up "fitWhen" in the result is null again.
  if (!v.is_object()) return null_value();
  auto it = v.find(key);
  return it == v.end() ? null_value() : *it;
}

bool has(const Json& v, const char* key) { return v.is_object() && v.contains(key); }

const Json* array_or_null(const Json& v) { return v.is_array() ? &v : nullptr; }

constexpr std::string_view kDefaultPrompt = "可补充约束、拒绝全部选项或提出新选项";

std::string markdown(const Json& q) {
  std::string out;
  out += "HIR-QAP · " + string_member_or(q, "questionId", "Q-??") + "：" + string_member_or(q, "title") + "\n\n";
  out += "背景：" + string_member_or(q, "background") + "\n\n";
  out += "含义：" + string_member_or(q, "meaning") + "\n\n";
  out += "选项：\n";
  const Json& advisor = field(q, "advisorRecommendation");
  const std::string recommended = string_member_or(advisor, "recommendedOptionId");
  if (const Json& options = field(q, "options"); options.is_array()) {
    for (const Json& o : options) {
      const std::string id = string_member_or(o, "id", "?");
      out += "- " + id + "：" + string_member_or(o, "title") + "；适用前提：" +
             string_member_or(field(o, "analysis"), "fitWhen") + "；收益：" + join_strings(array_or_null(field(o, "pros"))) +
             "；代价/风险：" + join_strings(array_or_null(field(o, "cons")));
      const std::string diff = string_member_or(field(o, "analysis"), "diffFromRecommended");
      // The recommended option is not compared with itself. Without a recommended id `recommended`
      // is empty, and the difference is shown for each option that has an id and a difference
      // text.
      if (!diff.empty() && id != recommended) out += "；与推荐差异：" + diff;
      out += "\n";
    }
  }
  // The advice block needs the status "recommend"; a recommended id alone does not print it,
  // though it still suppresses that option's difference above.
  if (const Json& status = field(advisor, "status"); status.is_string() && status.get_ref<const std::string&>() == "recommend")
    out += "\n顾问建议：" + recommended + "\n理由：" + string_member_or(advisor, "rationale") + "\n";
  out += "\n请你拍板：" + string_member_or(q, "freeformSupplementPrompt", kDefaultPrompt) + "\n";
  return out;
}

// The id in the last column is the advisor's choice, so the row says that the user's confirmation
// is still pending.
std::string research(const Json& q) {
  return "| ID | 问题 | 决议 |\n|----|------|------|\n| " + string_member_or(q, "questionId", "?") + " | " +
         string_member_or(q, "title") + " | " +
         string_member_or(field(q, "advisorRecommendation"), "recommendedOptionId") + "（顾问推荐；待用户正式确认写回） |\n";
}

std::string feature(const Json& q, const std::optional<std::string>& feature_id) {
  static const char* const kLetters[] = {"A", "B", "C"};
  const Json& options = field(q, "options");
  const size_t count = options.is_array() ? options.size() : 0;
  // Up to three options are relabelled A, B, C by position; from four on they keep their own ids.
  // The limit is tied to the size of kLetters, which would otherwise be read past its end.
  const bool own_ids = count >= 4;

  Json entries = Json::array();
  for (size_t i = 0; i < count; ++i) {
    const Json& o = options[i];
    Json e = Json::object();
    e["id"] = own_ids ? string_member_or(o, "id", "?") : std::string(kLetters[i]);
    e["name"] = field(o, "title");
    e["fitWhen"] = field(field(o, "analysis"), "fitWhen");
    e["benefits"] = join_strings(array_or_null(field(o, "pros")));
    e["costs"] = join_strings(array_or_null(field(o, "cons")));
    // Left out when empty, unlike benefits and costs, which are then written as "".
    if (const Json& risks = field(o, "risks"); risks.is_array() && !risks.empty()) e["risks"] = join_strings(&risks);
    // Tests for the key, not the value: an explicit null is carried over, a missing member adds
    // nothing.
    if (has(o, "telos")) e["telos"] = field(o, "telos");
    entries.push_back(std::move(e));
  }

  const Json& advisor = field(q, "advisorRecommendation");
  const std::string wanted = string_member_or(advisor, "recommendedOptionId", "A");
  std::string recommended = "A";
  if (own_ids) {
    recommended = wanted;
  } else {
    // The recommended id has to follow the relabelling: for options x, y, z with y recommended the
    // result is "B". With no match it stays "A".
    for (size_t i = 0; i < count; ++i) {
      const Json& id = field(options[i], "id");
      if (id.is_string() && id.get_ref<const std::string&>() == wanted) {
        recommended = kLetters[i];
        break;
      }
    }
  }

  Json out = Json::object();
  out["options"] = std::move(entries);
  out["recommendedOption"] = recommended;
  out["recommendationRationale"] = field(advisor, "rationale");
  // Only the form with own ids refers to a receipt. For feature "F-VORN-0007" the session is
  // "hir-qap-F-VORN-0007" and the path "docs/.vorn/decision/F-VORN-0007/".
  if (own_ids) {
    const std::string id = feature_id.value_or("F-VORN-UNKNOWN");
    Json ref = Json::object();
    ref["sessionId"] = "hir-qap-" + id;
    ref["receiptPath"] = "docs/.vorn/decision/" + id + "/";
    ref["canonicalSchemaVersion"] = 1;
    out["hirQapReceiptRef"] = std::move(ref);
  }
  return dump_pretty(out);
}

// Builds a session with a single answer that takes the advisor's recommended option as the
// selected one, which is why recommendationFollowed is constantly true.
std::string receipt(const Json& q) {
  const Json& selected = field(field(q, "advisorRecommendation"), "recommendedOptionId");
  const Json* matched = nullptr;
  if (const Json& options = field(q, "options"); options.is_array()) {
    for (const Json& o : options) {
      // Compared as JSON values, so the string "1" does not match the number 1.
      if (field(o, "id") == selected) {
        matched = &o;
        break;
      }
    }
  }
  // Gives null both when no option matched and when the member is not a string, so the answer
  // keeps its keys in either case.
  auto matched_text = [&](const char* key) -> Json {
    if (!matched) return nullptr;
    const Json& v = field(*matched, key);
    return v.is_string() ? v : Json(nullptr);
  };

  Json answer = Json::object();
  answer["questionId"] = field(q, "questionId");
  answer["title"] = field(q, "title");
  answer["selectedOptionId"] = selected;
  answer["selectedOptionTitle"] = matched_text("title");
  answer["selectedPosture"] = matched_text("posture");
  answer["answeredAt"] = "2026-06-15T12:00:00.000Z";
  answer["recommendationFollowed"] = true;
  answer["overrideReason"] = nullptr;

  Json out = Json::object();
  out["schemaVersion"] = 1;
  out["sessionId"] = "hir-qap-" + string_member_or(q, "questionId", "unknown");
  out["changePosture"] = string_member_or(q, "changePostureContext", "not-applicable");
  out["interactionMode"] = string_member_or(q, "interactionMode", "sequential-gate");
  out["structuredChoiceToolStatus"] = string_member_or(field(q, "delivery"), "structuredChoiceToolStatus", "not-applicable");
  out["answers"] = Json::array({std::move(answer)});
  return dump_pretty(out);
}

}  // namespace

std::string join_strings(const Json* list) {
  std::string out;
  if (!list || !list->is_array()) return out;
  // A flag rather than a test for empty output, because the first string may itself be empty: ["",
  // "b"] gives "; b". Non-strings add no separator: ["a", 1, "b"] gives "a; b".
  bool first = true;
  for (const Json& item : *list) {
    if (!item.is_string()) continue;
    if (!first) out += "; ";
    out += item.get_ref<const std::string&>();
    first = false;
  }
  return out;
}

Result<std::string> project(const Json& document, std::string_view target, const std::optional<std::string>& feature_id) {
  const Json* question = &document;
  // Tested first, so a document that also has "questions" still counts as a single question. One
  // that fits none of the three shapes is rendered as a question too.
  if (has(document, "questionId") && has(document, "options")) {
    question = &document;
  } else if (has(document, "questions")) {
    const Json& questions = document["questions"];
    if (!questions.is_array() || questions.empty()) return err("session has no questions");
    // Only the first question of a session is projected.
    question = &questions[0];
  } else if (has(document, "answers")) {
    return err("project requires question or session document");
  }

  if (target == "markdown") return markdown(*question);
  if (target == "research") return research(*question);
  if (target == "feature") return feature(*question, feature_id);
  if (target == "receipt") return receipt(*question);
  // Reached after the document checks, so an empty session reports its own error even when the
  // target is unknown.
  return err("unknown project target `" + std::string(target) + "`; use feature|markdown|receipt|research");
}

}  // namespace vorn::hirqap_project
