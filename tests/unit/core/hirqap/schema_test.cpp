/*
 * Checks the schema validator's yes/no verdict on a table of documents, then runs the same table
 * through Python's jsonschema package so that the two implementations and the expected column must
 * agree. Each case holds a factory that starts from a valid question, session or receipt and
 * breaks or varies one thing. The Python test writes documents and merged schemas to a temporary
 * folder, runs a small script and compares its output by position with the table. A last test
 * looks at the merged session schema itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/hirqap/schema.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "unit/embed/schema_merge.hpp"
#include "support/python.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// Reads the fixture anew on each call, so a caller may change its copy freely. Both dereferences
// assume success: the fixture must exist and parse.
Json valid_question() {
  auto text = workspace::read_bytes(fs::path(VORN_FIXTURES) / "hirqap/question-valid.json");
  return *parse_json(*text);
}

Json valid_receipt() {
  return *parse_json(R"({"schemaVersion": 1, "sessionId": "s-1", "interactionMode": "batch-clarification",
    "answers": [{"questionId": "Q-01", "title": "T", "selectedOptionId": "A", "selectedOptionTitle": "Option A",
                 "answeredAt": "yesterday", "overrideReason": null}]})");
}

// An empty vector becomes an empty array, not a null or absent member, so the case without
// questions tests an empty list.
Json session_of(std::vector<Json> questions) {
  Json s = Json::object();
  s["schemaVersion"] = 1;
  s["sessionId"] = "s-1";
  s["interactionMode"] = "sequential-gate";
  s["questions"] = std::move(questions);
  return s;
}

// The document is a factory rather than a value, so each test builds its own copy and no edit
// carries over between cases.
struct Case {
  const char* name;
  std::function<Json()> doc;
  bool valid;
};

// Takes the document by value, edits that copy and returns it, which lets a case state its change
// in one expression and lets calls nest.
Json with(Json doc, const std::function<void(Json&)>& change) {
  change(doc);
  return doc;
}

// Edits address options by index: in the fixture, option 1 is the break-accepted one and option 2
// the defer one. The one-option case erases index 0 and then index 1 of the shortened list, so [A,
// B, C] becomes [B, C] and then [B]; the break-accepted option stays, and only the count is wrong.
std::vector<Case> cases() {
  // A function pointer, copied into the lambdas by [=], so they stay valid after this function
  // returns.
  auto q = valid_question;
  return {
      {"valid question", q, true},
      {"gate without defer option",
       [=] { return with(q(), [](Json& d) { d["thread"] = "gate"; d["options"][2]["posture"] = "neutral"; }); }, false},
      {"clarification without defer option",
       [=] { return with(q(), [](Json& d) { d["options"][2]["posture"] = "neutral"; }); }, true},
      {"no thread without defer option",
       [=] { return with(q(), [](Json& d) { d.erase("thread"); d["options"][2]["posture"] = "neutral"; }); }, true},
      {"gate with defer option", [=] { return with(q(), [](Json& d) { d["thread"] = "gate"; }); }, true},
      {"two break-accepted options",
       [=] { return with(q(), [](Json& d) { d["options"][0]["posture"] = "break-accepted"; }); }, true},
      {"no break-accepted option",
       [=] { return with(q(), [](Json& d) { d["options"][1]["posture"] = "neutral"; }); }, false},
      {"recommend with missingEvidence",
       [=] { return with(q(), [](Json& d) { d["advisorRecommendation"]["missingEvidence"] = Json::array({"x"}); }); }, false},
      {"defer recommendation",
       [=] {
         return with(q(), [](Json& d) {
           // Replaces the whole object, so that no member of the recommend form is left beside the
           // defer status.
           d["advisorRecommendation"] = Json::object();
           d["advisorRecommendation"]["status"] = "defer";
           d["advisorRecommendation"]["missingEvidence"] = Json::array({"growth figures"});
         });
       },
       true},
      {"option id custom-lower", [=] { return with(q(), [](Json& d) { d["options"][0]["id"] = "custom-keep-2"; }); }, true},
      {"option id break-accepted", [=] { return with(q(), [](Json& d) { d["options"][1]["id"] = "break-accepted"; }); }, true},
      {"option id Q with one digit", [=] { return with(q(), [](Json& d) { d["options"][0]["id"] = "Q1-A"; }); }, false},
      {"option id custom upper", [=] { return with(q(), [](Json& d) { d["options"][0]["id"] = "custom-Keep"; }); }, false},
      {"one option", [=] { return with(q(), [](Json& d) { d["options"].erase(0); d["options"].erase(1); }); }, false},
      {"extra top-level member", [=] { return with(q(), [](Json& d) { d["note"] = "x"; }); }, false},
      {"empty pros", [=] { return with(q(), [](Json& d) { d["options"][0]["pros"] = Json::array(); }); }, false},
      {"telos missing a field",
       [=] {
         return with(q(), [](Json& d) {
           d["options"][0]["telos"] = *parse_json(R"({"technical":"a","economic":"b","legal":"c","operational":"d"})");
         });
       },
       false},
      {"bad question id", [=] { return with(q(), [](Json& d) { d["questionId"] = "Q-1"; }); }, false},
      {"delivery with unknown mechanism",
       [=] { return with(q(), [](Json& d) { d["delivery"]["confirmationMechanism"] = "voice"; }); }, false},
      {"session of two valid questions", [=] { return session_of({q(), q()}); }, true},
      {"session whose second question lacks meaning",
       [=] { return session_of({q(), with(q(), [](Json& d) { d.erase("meaning"); })}); }, false},
      {"session whose question is gate without defer",
       [=] {
         // The same edit as in the single-question gate case, here one level down, to show that
         // the conditional rule also holds for questions inside a session.
         return session_of({with(q(), [](Json& d) { d["thread"] = "gate"; d["options"][2]["posture"] = "neutral"; })});
       },
       false},
      {"session with questionId but no options",
       [=] { return with(session_of({q()}), [](Json& d) { d["questionId"] = "Q-01"; }); }, false},
      {"session without questions", [=] { return session_of({}); }, false},
      {"valid receipt", valid_receipt, true},
      {"receipt answer with extra member",
       [] { return with(valid_receipt(), [](Json& d) { d["answers"][0]["note"] = "x"; }); }, false},
      {"receipt answer with numeric overrideReason",
       [] { return with(valid_receipt(), [](Json& d) { d["answers"][0]["overrideReason"] = 3; }); }, false},
      {"array", [] { return Json::array(); }, false},
      {"string", [] { return Json("text"); }, false},
      {"number", [] { return Json(4); }, false},
      {"empty object", [] { return Json::object(); }, false},
  };
}

// Picks the schema for the Python side from the members present. The order matters: questionId
// counts only together with options, so a session that merely gained a questionId still goes to
// the session schema. Arrays, strings, numbers and unrecognised objects fall through to the
// question schema, which rejects them.
const char* schema_file(const Json& doc) {
  auto has = [&](const char* k) { return doc.is_object() && doc.contains(k); };
  if (has("questionId") && has("options")) return "question.schema.v1.json";
  if (has("questions")) return "session.schema.v1.json";
  if (has("answers")) return "receipt.schema.v1.json";
  return "question.schema.v1.json";
}

// The case name and, on an unexpected rejection, the validator's own message are printed; error()
// is read only when the result is not ok.
TEST(HirQapSchema, VerdictTable) {
  for (const Case& c : cases()) {
    Json doc = c.doc();
    auto v = hirqap_schema::validate_value(doc);
    EXPECT_EQ(v.ok(), c.valid) << c.name << (v.ok() ? "" : ": " + v.error());
  }
}

// The same documents against the same merged schemas through an independent validator.
TEST(HirQapSchema, VerdictsAgreeWithPythonJsonschema) {
  // Probes for the package with output discarded. A non-zero status, from a failed import or from
  // an interpreter that cannot start, skips the test instead of failing it.
  if (std::system((vorn::test::python_for_shell() + " -c 'import jsonschema' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "jsonschema missing for " << vorn::test::python();
  const vorn::test::TempDir tmp{"hirqap-schema"};
  const fs::path dir = tmp.path();
  // batch and ours grow in step with cases(), so index i means the same case in both, in the
  // script's output and in the table.
  Json batch = Json::array();
  std::vector<bool> ours;
  for (const Case& c : cases()) {
    Json doc = c.doc();
    Json item = Json::object();
    item["schema"] = test_schema_merge::hirqap(test_schema_merge::schema_text("hir-qap", schema_file(doc)));
    item["doc"] = doc;
    batch.push_back(item);
    ours.push_back(hirqap_schema::validate_value(doc).ok());
  }
  // Each ofstream is a temporary that closes at the end of its statement, so both files are
  // flushed before the child process opens them.
  std::ofstream(dir / "batch.json") << batch.dump();
  // Prints one character per item and no newline, so three items judged valid, invalid, valid come
  // back as "101".
  std::ofstream(dir / "check.py") << "import json,sys\n"
                                     "from jsonschema import Draft202012Validator as V\n"
                                     "for it in json.load(open(sys.argv[1])):\n"
                                     "    print('1' if V(it['schema']).is_valid(it['doc']) else '0', end='')\n";
  const std::string cmd = vorn::test::python_for_shell() + " " + (dir / "check.py").string() + " " + (dir / "batch.json").string();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string verdicts;
  // fread returns 0 at the end of the stream, which ends the loop. The buffer is not
  // null-terminated, so the count must go to append.
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) verdicts.append(buf, n);
  // pclose waits for the child and returns its status; a Python exception gives a non-zero value
  // and stops the test before partial output is compared.
  ASSERT_EQ(::pclose(p), 0);
  const auto all = cases();
  // Must be an ASSERT, because the loop below indexes verdicts by case number.
  ASSERT_EQ(verdicts.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    // Two comparisons per case: Python against our validator, then Python against the table. They
    // show which of the three disagrees.
    EXPECT_EQ(verdicts[i] == '1', bool(ours[i])) << all[i].name;
    EXPECT_EQ(verdicts[i] == '1', all[i].valid) << all[i].name;
  }
}

TEST(HirQapSchema, MergedSchemaIsSelfContained) {
  Json s = test_schema_merge::hirqap(test_schema_merge::schema_text("hir-qap", "session.schema.v1.json"));
  EXPECT_FALSE(s.contains("$id"));
  EXPECT_FALSE(s.contains("$schema"));
  // Stops here if the question definition is absent, since the non-const operator[] further down
  // would otherwise insert a null and hide the cause.
  ASSERT_TRUE(s["$defs"].contains("hirQapQuestion"));
  EXPECT_TRUE(s["$defs"].contains("hirQapOption"));
  // The embedded question must not bring its own $id, nor a second copy of itself in its $defs.
  // Through a const reference operator[] cannot insert, so the nested $defs member has to exist.
  const Json& nested = s["$defs"]["hirQapQuestion"];
  EXPECT_FALSE(nested.contains("$id"));
  EXPECT_FALSE(nested["$defs"].contains("hirQapQuestion"));
}

}  // namespace
