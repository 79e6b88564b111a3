// The schema forms merged when the program is built are exactly what the run-time merge of
// the catalogue bytes gives (tests/unit/embed/schema_merge), and each compiles whole, so a
// validator that compiles a form part by part, as a run uses it, never meets a fault.
#include <gtest/gtest.h>

#include <string>

#include "core/json_schema.hpp"
#include "embed/catalogue.hpp"
#include "embed/schema_forms.hpp"
#include "unit/embed/schema_merge.hpp"

namespace merge = vorn::test_schema_merge;
using vorn::Json;

namespace {

void expect_form(const std::string& name, const Json& run_time) {
  const vorn::assets::SchemaForm* f = vorn::assets::schema_form(name);
  ASSERT_NE(f, nullptr) << name;
  const std::string_view form = f->text;
  ASSERT_FALSE(form.empty()) << name;
  auto built = vorn::parse_json(form);
  ASSERT_TRUE(built.has_value()) << name;
  // Member order counts: the ordered objects compare position by position.
  EXPECT_EQ(*built, run_time) << name;
  EXPECT_EQ(vorn::dump_compact(*built), vorn::dump_compact(run_time)) << name;
  // Self-contained: nothing refers into another file.
  EXPECT_EQ(form.find("schema.v1.json#"), std::string_view::npos) << name;
  EXPECT_EQ(form.find("\"$ref\":\"https:"), std::string_view::npos) << name;
  // Each definition lies where the form says, and the text outside them is the rest.
  if (built->is_object() && built->contains("$defs")) {
    const Json& defs = (*built)["$defs"];
    ASSERT_EQ(f->defs_size, defs.size()) << name;
    EXPECT_EQ(vorn::parse_json(form.substr(f->defs_begin, f->defs_end - f->defs_begin)), defs) << name;
    size_t i = 0;
    for (auto it = defs.begin(); it != defs.end(); ++it, ++i) {
      EXPECT_EQ(f->defs[i].name, it.key()) << name;
      EXPECT_EQ(vorn::parse_json(form.substr(f->defs[i].begin, f->defs[i].size)), it.value()) << name << " " << it.key();
    }
  } else {
    EXPECT_EQ(f->defs_size, 0u) << name;
  }
  // Every keyword, reference and pattern compiles.
  auto compiled = vorn::json_schema::Validator::compile(*built);
  EXPECT_TRUE(compiled.ok()) << name << ": " << (compiled.ok() ? "" : compiled.error());
}

TEST(SchemaForms, WorkflowEqualTheRunTimeMerge) {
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
    auto source = vorn::parse_json(merge::schema_text("workflow", c.file));
    ASSERT_TRUE(source.has_value()) << c.file;
    expect_form(c.form, merge::workflow(std::move(*source), c.own_defs));
  }
}

TEST(SchemaForms, IntakeEqualTheRunTimeMerge) {
  const char* const names[] = {"record",          "get-response",         "list-response",
                               "list-report-response", "submit-response", "export-response",
                               "triage-response", "mark-status-response", "upload-blob-response",
                               "validate-report"};
  for (const char* name : names) {
    const std::string file = std::string(name) + ".schema.v1.json";
    const std::string_view text = merge::schema_text("intake", file);
    ASSERT_FALSE(text.empty()) << file;
    expect_form(std::string("intake/") + name, merge::intake(text));
  }
  expect_form("intake/submit-input", merge::intake_submit_input());
}

TEST(SchemaForms, HirQapEqualTheRunTimeMerge) {
  for (const char* name : {"question", "session", "receipt"}) {
    const std::string file = std::string(name) + ".schema.v1.json";
    const std::string_view text = merge::schema_text("hir-qap", file);
    ASSERT_FALSE(text.empty()) << file;
    expect_form(std::string("hir-qap/") + name, merge::hirqap(text));
  }
}

TEST(SchemaForms, OneFormPerValidator) {
  EXPECT_EQ(vorn::assets::generated::kSchemaFormsSize, 3u + 11u + 3u);
}

// Each form is one schema resource (no `$id` anywhere below its root, so every reference
// resolves against the form itself) and holds no cycle of references that does not
// descend into the value: the validator compiles it whole, refusing both.
size_t ids_below(const Json& v, bool root) {
  size_t n = 0;
  if (v.is_object()) {
    if (!root && v.contains("$id")) ++n;
    for (const auto& m : v) n += ids_below(m, false);
  } else if (v.is_array()) {
    for (const auto& e : v) n += ids_below(e, false);
  }
  return n;
}

TEST(SchemaForms, EachIsOneResourceWithoutCycles) {
  for (size_t i = 0; i < vorn::assets::generated::kSchemaFormsSize; ++i) {
    const vorn::assets::SchemaForm& f = vorn::assets::generated::kSchemaForms[i];
    auto form = vorn::parse_json(f.text);
    ASSERT_TRUE(form.has_value()) << f.name;
    EXPECT_EQ(ids_below(*form, true), 0u) << f.name;
    auto compiled = vorn::json_schema::Validator::compile(*form);
    EXPECT_TRUE(compiled.ok()) << f.name << ": " << (compiled.ok() ? "" : compiled.error());
  }
  // What the compile refuses, so that a form holding either would fail above.
  for (const char* bad : {R"({"$defs":{"a":{"$id":"a.json"}},"$ref":"#/$defs/a"})",
                          R"({"$defs":{"a":{"$ref":"#/$defs/a"}},"$ref":"#/$defs/a"})"})
    EXPECT_FALSE(vorn::json_schema::Validator::compile(Json::parse(bad)).ok()) << bad;
}

TEST(SchemaForms, UnknownNameHasNoForm) {
  EXPECT_EQ(vorn::assets::schema_form("workflow/nothing"), nullptr);
  EXPECT_EQ(vorn::assets::schema_form(""), nullptr);
}

}  // namespace
