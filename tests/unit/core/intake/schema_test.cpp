/*
 * Runs the intake schema validators and the reference rewriter on JSON built in place. A validator
 * returns an optional message, so an empty result means the document was accepted and EXPECT_FALSE
 * around a call means valid. Records are varied through helpers that parse their base text afresh,
 * while submit input and the responses are edited by hand from one check to the next, so the order
 * of those edits matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/intake/schema.hpp"
#include "unit/embed/schema_merge.hpp"
#include "support/json_expect.hpp"

using vorn::test::parse;
using namespace vorn;

namespace {

const char* kMinimalRecord =
    R"({"schemaVersion":1,"intakeId":"INT-VORN-001","intakeKind":"suggestion","status":"open",)"
    R"("reportedAt":"2026-06-15T00:00:00.000Z","summary":"s","context":"c","suggestion":{"generalizableMethod":"m"}})";

// Parses base anew on each call, so a change made for one row can't leak into another. An existing
// key is replaced and a missing one added. Since base is text, calls are nested by dumping the
// inner result first.
Json with(const char* base, const std::string& key, const Json& value) {
  Json v = parse(base);
  v[key] = value;
  return v;
}

Json without(const char* base, const std::string& key) {
  Json v = parse(base);
  v.erase(key);
  return v;
}

// Turns the minimal suggestion into an issue with routing evidence. With 1024 ASCII letters as
// excerpt the result is accepted, so in the rows built from it the excerpt alone decides.
Json routing_record(const std::string& excerpt) {
  Json v = parse(kMinimalRecord);
  v["intakeKind"] = "issue";
  v.erase("suggestion");
  v["issue"] = parse(R"({"confusionType":"routing","impact":"blocked","expectedRoute":"a","actualRoute":"b",
      "routingEvidence":{"machinePrimary":"b","machineCompanions":[],"ambiguous":false,"margin":0,
      "matchedPhrases":[],"routingOverride":"none"}})");
  v["triggerExcerpt"] = excerpt;
  return v;
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(IntakeSchema, RecordTable) {
  struct Case {
    const char* name;
    Json value;
    bool ok;
  };
  // Apart from the bare array, each refused row departs from a record that is accepted. In the
  // nested rows the string from dump() is a temporary that lives until the end of the full
  // expression, so c_str() stays valid while the outer call parses it.
  const Case cases[] = {
      {"minimal", parse(kMinimalRecord), true},
      {"extra key", with(kMinimalRecord, "enrichRouting", parse(R"({"promptExcerpt":"x"})")), false},
      {"two-digit id", with(kMinimalRecord, "intakeId", "INT-VORN-01"), false},
      {"four-digit id", with(kMinimalRecord, "intakeId", "INT-VORN-1000"), false},
      {"no millis", with(kMinimalRecord, "reportedAt", "2026-06-15T00:00:00Z"), false},
      {"offset", with(kMinimalRecord, "reportedAt", "2026-06-15T00:00:00.000+01:00"), false},
      {"missing context", without(kMinimalRecord, "context"), false},
      {"empty summary", with(kMinimalRecord, "summary", ""), false},
      {"bad status", with(kMinimalRecord, "status", "Open"), false},
      {"effectiveness bool", with(kMinimalRecord, "effectiveness", parse(R"({"routingCorrect":true})")), false},
      {"effectiveness text", with(kMinimalRecord, "effectiveness", parse(R"({"routingCorrect":"true"})")), true},
      {"suggestion without block", without(kMinimalRecord, "suggestion"), false},
      {"secondary attachment without block", with(kMinimalRecord, "secondaryKinds", parse(R"(["attachment"])")), false},
      {"secondary kinds repeated", with(kMinimalRecord, "secondaryKinds", parse(R"(["issue","issue"])")), false},
      {"blobRef without blobId",
       with(with(kMinimalRecord, "secondaryKinds", parse(R"(["attachment"])")).dump().c_str(), "attachment",
            parse(R"({"type":"blobRef","redaction":"none"})")),
       false},
      {"file without content",
       with(with(kMinimalRecord, "secondaryKinds", parse(R"(["attachment"])")).dump().c_str(), "attachment",
            parse(R"({"type":"file","redaction":"none","mimeType":"text/plain"})")),
       false},
      {"routing issue 1024 ascii", routing_record(std::string(1024, 'a')), true},
      {"routing issue 1024 two-byte", routing_record(repeat("é", 1024)), false},
      {"routing issue without excerpt", without(routing_record("x").dump().c_str(), "triggerExcerpt"), false},
      {"array", parse("[]"), false},
  };
  for (const auto& c : cases) {
    auto e = intake_schema::validate_record(c.value);
    EXPECT_EQ(!e.has_value(), c.ok) << c.name << ": " << e.value_or("");
  }
  // The table shows only that this record is refused; here the reason is pinned. 1024 copies of a
  // two-byte letter are 1024 characters but 2048 bytes, so the limit isn't counted in characters.
  EXPECT_EQ(intake_schema::validate_record(routing_record(repeat("é", 1024))).value_or(""),
            "triggerExcerpt exceeds maxLength 1024");
}

TEST(IntakeSchema, SubmitInputAndResponses) {
  Json input = parse(R"({"enrichRouting":{"promptExcerpt":"x"},"schemaVersion":1,"intakeKind":"suggestion",
      "summary":"s","context":"c","suggestion":{"generalizableMethod":"m"}})");
  EXPECT_FALSE(intake_schema::validate_submit_input(input));
  for (const char* key : {"intakeId", "status", "statusUpdatedAt"}) {
    Json bad = input;
    // The key is a char pointer, so it is compared through std::string; == on two pointers would
    // compare addresses. The values are well formed, so it is the presence of the key that gets
    // the input refused.
    bad[key] = key == std::string("intakeId") ? "INT-VORN-001" : key == std::string("status") ? "open"
                                                                                                : "2026-06-15T00:00:00.000Z";
    EXPECT_TRUE(intake_schema::validate_submit_input(bad)) << key;
  }
  Json receipt = parse(R"({"intakeId":"INT-VORN-001","submittedAt":"2026-06-15T00:00:00.000Z","recordPath":"p"})");
  Json both = parse(R"({"schemaVersion":1,"report":"intake-submit","status":"ok"})");
  // Copied before the receipt goes in, so it holds neither a receipt nor a proposal. A receipt
  // alone passes, while both together or neither are refused.
  Json neither = both;
  both["receipt"] = receipt;
  EXPECT_FALSE(intake_schema::validate_submit_response(both));
  both["proposal"] = parse(R"({"dryRun":true,"recordPreview":{}})");
  EXPECT_TRUE(intake_schema::validate_submit_response(both));
  EXPECT_TRUE(intake_schema::validate_submit_response(neither));

  Json get = parse(R"({"schemaVersion":1,"report":"intake-get","status":"ok"})");
  get["record"] = parse(kMinimalRecord);
  EXPECT_FALSE(intake_schema::validate_get_response(get));
  get["record"].erase("context");
  EXPECT_TRUE(intake_schema::validate_get_response(get));

  Json list = parse(R"({"schemaVersion":1,"report":"intake-list","status":"ok","items":[]})");
  Json line = parse(R"({"id":"INT-VORN-001","path":"p","submittedAt":"2026-06-15T00:00:00.000Z","status":"open",
      "intakeKind":"issue"})");
  // A summary of 200 characters is the longest a list line may have; 201 is refused below.
  line["summary"] = std::string(200, 'x');
  list["items"].push_back(line);
  EXPECT_FALSE(intake_schema::validate_list_response(list));
  list["items"][0]["summary"] = std::string(201, 'x');
  EXPECT_TRUE(intake_schema::validate_list_response(list));

  Json vr = parse(R"({"report":"intake-validate","status":"pass","findings":[],"summary":{"errors":0,"warnings":0}})");
  EXPECT_FALSE(intake_schema::validate_validate_report(vr));
  // Works on a copy so that vr stays valid for the findings check below. Unlike the responses
  // above, this report must not carry a schemaVersion.
  Json vr2 = vr;
  vr2["schemaVersion"] = 1;
  EXPECT_TRUE(intake_schema::validate_validate_report(vr2));
  vr["findings"].push_back(parse(R"({"level":"info","code":"c","message":"m"})"));
  EXPECT_TRUE(intake_schema::validate_validate_report(vr));
}

TEST(IntakeSchema, ReferenceRewrite) {
  Json v = parse(R"({"a":[{"$ref":"https://x.example/any/index-line.schema.v1.json"}],
      "allOf":[{"if":{"$ref":"#/$defs/routingOverride"},"then":{"$ref":"https://vorn.example/schemas/intake/_defs.schema.v1.json#/$defs/intakeId"}}],
      "oneOf":[{"$ref":5},{"$ref":"https://vorn.example/schemas/intake/record.schema.v1.json"}],
      "b":{"$ref":"https://vorn.example/schemas/intake/_defs.schema.v1.json#/"},
      "c":{"$ref":"https://other.example/schemas/intake/_defs.schema.v1.json#/$defs/x"}})");
  // Rewrites in place, through nested arrays and objects. The index-line schema is recognised even
  // under a foreign host, a reference into the vorn.example _defs document keeps only its part
  // from "#" on, and the record schema gets its own entry under $defs. References that are already
  // local, a _defs document on another host and a $ref that isn't a string stay as they are.
  test_schema_merge::rewrite_intake_refs(v);
  EXPECT_EQ(v["a"][0]["$ref"], "#/$defs/intakeIndexLine");
  EXPECT_EQ(v["allOf"][0]["if"]["$ref"], "#/$defs/routingOverride");
  EXPECT_EQ(v["allOf"][0]["then"]["$ref"], "#/$defs/intakeId");
  EXPECT_EQ(v["oneOf"][0]["$ref"], 5);
  EXPECT_EQ(v["oneOf"][1]["$ref"], "#/$defs/intakeRecord");
  EXPECT_EQ(v["b"]["$ref"], "#/");
  EXPECT_EQ(v["c"]["$ref"], "https://other.example/schemas/intake/_defs.schema.v1.json#/$defs/x");
}

}  // namespace
