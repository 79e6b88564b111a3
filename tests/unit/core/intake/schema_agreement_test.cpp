#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/intake/schema.hpp"
#include "embed/catalogue.hpp"
#include "support/python.hpp"
#include "support/slurp.hpp"
#include "unit/embed/schema_merge.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;
namespace fs = std::filesystem;

namespace {

// The same prepared documents and values judged by Python's jsonschema (2020-12): both
// validators must agree on pass or fail for every value.
TEST(IntakeSchemaAgreement, AgreesWithPythonJsonschema) {
  if (std::system((vorn::test::python_for_shell() + " -c 'import jsonschema' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "jsonschema missing for " << vorn::test::python();
  struct Case {
    const char* schema;  // file name, or "submitInput"
    const char* value;
  };
  const std::string rec =
      R"({"schemaVersion":1,"intakeId":"INT-VORN-001","intakeKind":"suggestion","status":"open",)"
      R"("reportedAt":"2026-06-15T00:00:00.000Z","summary":"s","context":"c","suggestion":{"generalizableMethod":"m"})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"record.schema.v1.json", rec + "}"},
      {"record.schema.v1.json", rec + R"(,"extra":1})"},
      {"record.schema.v1.json", rec + R"(,"secondaryKinds":["attachment"]})"},
      {"record.schema.v1.json", rec + R"(,"secondaryKinds":["issue","issue"]})"},
      {"record.schema.v1.json", rec + R"(,"effectiveness":{"routingCorrect":true}})"},
      {"record.schema.v1.json", rec + R"(,"triggerExcerpt":""})"},
      {"record.schema.v1.json", R"({"schemaVersion":1.5})"},
      {"submitInput", R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"s","context":"c",)"
                      R"("suggestion":{"generalizableMethod":"m"},"enrichRouting":{"promptExcerpt":"x"}})"},
      {"submitInput", R"({"schemaVersion":1,"intakeKind":"issue","summary":"s","context":"c",)"
                      R"("issue":{"confusionType":"routing","impact":"blocked"}})"},
      {"submitInput", R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"s","context":"c","status":"open",)"
                      R"("suggestion":{"generalizableMethod":"m"}})"},
      {"get-response.schema.v1.json", R"({"schemaVersion":1,"report":"intake-get","status":"ok","record":)" + rec + "}}"},
      {"get-response.schema.v1.json", R"({"schemaVersion":1,"report":"intake-get","status":"ok","record":{}})"},
      {"list-response.schema.v1.json", R"({"schemaVersion":1,"report":"intake-list","status":"ok","items":[],)"
                                       R"("filtersApplied":{"status":"Closed"}})"},
      {"list-report-response.schema.v1.json",
       R"({"schemaVersion":1,"report":"intake-report","status":"ok","items":[],"totals":{"total":0,"byKind":{"unknown":1}}})"},
      {"submit-response.schema.v1.json",
       R"({"schemaVersion":1,"report":"intake-submit","status":"ok","proposal":{"dryRun":true,"recordPreview":{}}})"},
      {"submit-response.schema.v1.json", R"({"schemaVersion":1,"report":"intake-submit","status":"ok"})"},
      {"triage-response.schema.v1.json", R"({"schemaVersion":1,"report":"intake-triage","status":"ok","proposal":)"
                                         R"({"intakeId":"INT-VORN-001","suggestedHandoff":"capture",)"
                                         R"("generalizationGate":"g","dryRun":true}})"},
      {"mark-status-response.schema.v1.json", R"({"schemaVersion":1,"report":"intake-mark-status","status":"ok",)"
                                              R"("receipt":{"intakeId":"INT-VORN-01","status":"open",)"
                                              R"("statusUpdatedAt":"2026-06-15T00:00:00.000Z"}})"},
      {"upload-blob-response.schema.v1.json", R"({"schemaVersion":1,"report":"intake-upload-blob","status":"ok",)"
                                              R"("receipt":{"blobId":"b","size":0,"mimeType":""}})"},
      {"validate-report.schema.v1.json",
       R"({"report":"intake-validate","status":"pass","findings":[],"summary":{"errors":0,"warnings":0}})"},
  };
  const vorn::test::TempDir tmp{"vorn-intake-agree"};
  fs::path dir = tmp.path();
  Json table = Json::array();
  std::vector<bool> ours;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [schema, text] = cases[i];
    Json doc = schema == "submitInput" ? test_schema_merge::intake_submit_input()
                                       : test_schema_merge::intake(test_schema_merge::schema_text("intake", schema));
    auto value = parse_json(text);
    ASSERT_TRUE(value) << text;
    std::ofstream(dir / ("s" + std::to_string(i) + ".json")) << doc.dump();
    std::ofstream(dir / ("v" + std::to_string(i) + ".json")) << value->dump();
    intake_schema::Check e;
    if (schema == "submitInput") {
      e = intake_schema::validate_submit_input(*value);
    } else if (schema == "record.schema.v1.json") {
      e = intake_schema::validate_record(*value);
    } else if (schema == "get-response.schema.v1.json") {
      e = intake_schema::validate_get_response(*value);
    } else if (schema == "list-response.schema.v1.json") {
      e = intake_schema::validate_list_response(*value);
    } else if (schema == "list-report-response.schema.v1.json") {
      e = intake_schema::validate_list_report_response(*value);
    } else if (schema == "submit-response.schema.v1.json") {
      e = intake_schema::validate_submit_response(*value);
    } else if (schema == "triage-response.schema.v1.json") {
      e = intake_schema::validate_triage_response(*value);
    } else if (schema == "mark-status-response.schema.v1.json") {
      e = intake_schema::validate_mark_status_response(*value);
    } else if (schema == "upload-blob-response.schema.v1.json") {
      e = intake_schema::validate_upload_blob_response(*value);
    } else {
      e = intake_schema::validate_validate_report(*value);
    }
    ours.push_back(!e.has_value());
  }
  std::string script =
      "import json,sys,jsonschema\n"
      "d=sys.argv[1]; n=int(sys.argv[2])\n"
      "for i in range(n):\n"
      "  s=json.load(open(f'{d}/s{i}.json')); v=json.load(open(f'{d}/v{i}.json'))\n"
      "  ok=jsonschema.Draft202012Validator(s).is_valid(v)\n"
      "  print('1' if ok else '0', end='')\n";
  std::ofstream(dir / "judge.py") << script;
  std::string cmd = vorn::test::python_for_shell() + " " + (dir / "judge.py").string() + " " + dir.string() + " " +
                    std::to_string(cases.size()) + " > " + (dir / "out.txt").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string theirs = vorn::test::slurp(dir / "out.txt");
  ASSERT_EQ(theirs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(ours[i], theirs[i] == '1') << cases[i].first << " " << cases[i].second;
}

}  // namespace
