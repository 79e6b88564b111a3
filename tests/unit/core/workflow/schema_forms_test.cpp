// The schema forms merged when the program is built are exactly what the run-time merge of
// the catalogue bytes gives, so validation does not depend on which one a run compiles.
#include <gtest/gtest.h>

#include "core/workflow/schema.hpp"
#include "embed/schema_forms.hpp"

namespace ws = vorn::workflow_schema;
using vorn::Json;

namespace {

TEST(WorkflowSchemaForms, EqualTheRunTimeMerge) {
  struct Case {
    const char* form;
    const char* file;
    bool own_defs;
  };
  const Case cases[] = {
      {"workflow/feature-document", "feature-document.schema.v1.json", false},
      {"workflow/step-document", "step-document.schema.v1.json", false},
      {"workflow/workflow-ledger", "workflow-ledger.schema.v3.json", true},
  };
  for (const auto& c : cases) {
    const std::string_view form = vorn::assets::merged_schema(c.form);
    ASSERT_FALSE(form.empty()) << c.form;
    auto built = vorn::parse_json(form);
    ASSERT_TRUE(built.has_value()) << c.form;
    auto source = vorn::parse_json(ws::schema_text(c.file));
    ASSERT_TRUE(source.has_value()) << c.file;
    const Json run_time = ws::prepare_schema_merge(std::move(*source), c.own_defs);
    // Member order counts: the ordered objects compare position by position.
    EXPECT_EQ(*built, run_time) << c.form;
    EXPECT_EQ(vorn::dump_compact(*built), vorn::dump_compact(run_time)) << c.form;
    // Self-contained: nothing refers into another file.
    EXPECT_EQ(form.find("schema.v1.json#"), std::string_view::npos) << c.form;
  }
}

TEST(WorkflowSchemaForms, UnknownNameIsEmpty) {
  EXPECT_TRUE(vorn::assets::merged_schema("workflow/nothing").empty());
  EXPECT_TRUE(vorn::assets::merged_schema("").empty());
}

}  // namespace
