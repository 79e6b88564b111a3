// The operations written once over a store's primitives, against a store that records
// which primitives they ask for: the limits refuse before the store is asked, a read is
// audited only once its answer is built, and a status change answers the time its patch
// set in the record.
#include "core/intake/operations.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/intake/store.hpp"
#include "support/json_expect.hpp"

using namespace vorn;
namespace ops = intake_operations;
using intake_store::ListFilter;

namespace {

const char* kRecord =
    R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"s","context":"c","suggestion":{"generalizableMethod":"m"},)"
    R"("intakeId":"INT-VORN-001","status":"open","reportedAt":"2026-06-15T00:00:00.000Z"})";

struct StepStore final : intake_store::IntakeStore {
  Json record = test::parse(kRecord);
  bool refuse_audit = false;
  std::vector<std::string> steps;
  Json patched;

  Result<intake_store::SubmitStart> start_submit() override { return err("unused"); }
  Result<intake_store::Stamped> keep(intake_store::SubmitStart, const intake_store::Stamper&) override {
    return err("unused");
  }
  Result<Json> load_record(const std::string& id) override {
    steps.push_back("load " + id);
    return record;
  }
  Result<std::vector<Json>> load_index_lines(const ListFilter&) override {
    steps.push_back("lines");
    return std::vector<Json>{};
  }
  Result<intake_store::ReportRead> load_report(const ListFilter&) override { return err("unused"); }
  Status append_audit(const std::string& op, Json detail) override {
    steps.push_back("audit " + op + " " + dump_compact(detail));
    if (refuse_audit) return err("audit refused");
    return {};
  }
  Result<std::string> put_blob(std::string_view bytes, const std::string&) override {
    steps.push_back("blob " + std::to_string(bytes.size()));
    return std::string("blob-1");
  }
  Status set_status(const std::string& id, const std::string& status, const intake_store::StatusPatch& patch) override {
    steps.push_back("status " + id + " " + status);
    patched = record;
    return patch(patched);
  }
};

TEST(IntakeOperations, PrimitivesAskedAndRefusalsFirst) {
  const std::string at_limit(ops::kMaxBlobBytes, 'b'), past_limit(ops::kMaxBlobBytes + 1, 'b');
  struct Case {
    const char* name;
    std::function<Result<Json>(StepStore&)> run;
    bool refuse_audit;
    std::vector<std::string> steps;
    std::string error;  // empty: answered
  };
  const Case cases[] = {
      {"get", [](StepStore& s) { return ops::get(s, "INT-VORN-001"); }, false,
       {"load INT-VORN-001", R"(audit get {"intakeId":"INT-VORN-001"})"}, ""},
      {"get, its audit refused", [](StepStore& s) { return ops::get(s, "INT-VORN-001"); }, true,
       {"load INT-VORN-001", R"(audit get {"intakeId":"INT-VORN-001"})"}, "audit refused"},
      {"list", [](StepStore& s) { return ops::list(s, ListFilter{}); }, false, {"lines", R"(audit list {"count":0})"}, ""},
      {"export is not audited", [](StepStore& s) { return ops::export_proposal(s, "INT-VORN-001"); }, false,
       {"load INT-VORN-001"}, ""},
      {"triage is not audited", [](StepStore& s) { return ops::triage_proposal(s, "INT-VORN-001"); }, false,
       {"load INT-VORN-001"}, ""},
      {"a blob at the limit", [&](StepStore& s) { return ops::upload_blob(s, at_limit, "text/plain"); }, false,
       {"blob 262144"}, ""},
      {"a blob past the limit", [&](StepStore& s) { return ops::upload_blob(s, past_limit, "text/plain"); }, false, {},
       "blob exceeds max size 262144 bytes"},
      {"a status", [](StepStore& s) { return ops::mark_status(s, "INT-VORN-001", "triaged"); }, false,
       {"status INT-VORN-001 triaged"}, ""},
      {"no such status", [](StepStore& s) { return ops::mark_status(s, "INT-VORN-001", "done"); }, false, {},
       "invalid intake status: done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StepStore store;
    store.refuse_audit = c.refuse_audit;
    auto r = c.run(store);
    EXPECT_EQ(store.steps, c.steps);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// A record the get schema refuses is no answer, and nothing is audited for it.
TEST(IntakeOperations, ARefusedAnswerIsNotAudited) {
  StepStore store;
  store.record = Json::array();
  auto r = ops::get(store, "INT-VORN-001");
  ASSERT_FALSE(r);
  EXPECT_EQ(store.steps, std::vector<std::string>{"load INT-VORN-001"});
}

// The answer of a status change carries the time its patch wrote into the record.
TEST(IntakeOperations, StatusAnswerCarriesThePatchedTime) {
  StepStore store;
  auto r = ops::mark_status(store, "INT-VORN-001", "closed");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(store.patched["status"], "closed");
  ASSERT_TRUE(store.patched.contains("statusUpdatedAt"));
  EXPECT_EQ((*r)["receipt"]["statusUpdatedAt"], store.patched["statusUpdatedAt"]);
  EXPECT_EQ((*r)["receipt"]["status"], "closed");
}

}  // namespace
