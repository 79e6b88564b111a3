// Every place the program quotes a text of the user's in a message, a diff or a report,
// as one table: each is given a private-key block, an assignment and a token where it
// quotes them (keys and values), and must show no piece of six characters of any of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/apply.hpp"
#include "core/hooks/friction.hpp"
#include "core/hooks/hooks.hpp"
#include "core/hirqap/validate.hpp"
#include "core/hosts/diff.hpp"
#include "core/hosts/json_file.hpp"
#include "core/intake/stores/pg_connection.hpp"
#include "core/intake/submission.hpp"
#include "core/intake/validate.hpp"
#include "core/json_schema.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "core/workflow/validate.hpp"
#include "support/mem_workspace.hpp"
#include "support/no_secret.hpp"
#include "support/slurp.hpp"
#include "support/temp_dir.hpp"

using namespace vorn;

namespace {

const std::string kBody = "MIIEq9ZxKv8Rw3TbNq7LpYd2HsUu";
const std::string kKey = "-----BEGIN RSA PRIVATE KEY-----\n" + kBody + "\n-----END RSA PRIVATE KEY-----";
const std::string kOpenKey = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + kBody;  // no END marker
const std::string kPw = "Zq7Hx9Lm2KpW";
const std::string kAssign = "password=" + kPw;
const std::string kToken = "ghp_Zq0123456789abcdefghijKLMNOPQRSTuv";
const std::string kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.Wd8Kq2Rt5Yp7Nv3Lx";
const std::string kUrl = "postgresql://vorn:" + kPw + "@db.internal/app";
const std::string kSlashUrl = "postgresql://vorn:Vb4Nq8Rw3T/pWv@127.0.0.1:5432/db";
const std::vector<std::string> kSecrets = {kBody, kPw, kToken, "Wd8Kq2Rt5Yp7Nv3Lx", "Vb4Nq8Rw3T/pWv"};

std::string q(const std::string& s) { return Json(s).dump(); }
Json parse(const std::string& s) {
  auto v = parse_json(s);
  EXPECT_TRUE(v) << s;
  return v ? *v : Json();
}
std::string error_of(const Result<Json>& r) { return r ? dump_compact(*r) : r.error(); }

std::string schema_error(const std::string& schema, const Json& instance) {
  auto v = json_schema::Validator::compile(parse(schema));
  EXPECT_TRUE(v);
  return v ? v->first_error(instance).value_or("") : "";
}

// The preview of a change that sets a JSON document's string member to `value`: the
// document's text shows it JSON-escaped.
struct Preview {
  Json proposal;
  std::string raw_diff;  // the diff before masking
};
Preview json_value_preview(const std::string& value) {
  test::TempDir d;
  d.write("docs/a.json", "{\n  \"note\": \"draft\"\n}\n");
  apply::ControlledChange c;
  c.action = "workflow.set";
  c.project_root = d.path();
  Json doc = Json::object();
  doc["note"] = value;
  c.writes.push_back({"docs/a.json", doc.dump(2) + "\n"});
  return {c.to_proposal_json().value(), c.unified_diff().value()};
}

// A valid Feature document with one member more.
std::string feature_with(const std::string& key) {
  Json j = parse(vorn::test::slurp(std::string(VORN_FIXTURES) + "/render/basic/docs/.vorn/draft/F-VORN-0001-login.json"));
  j[key] = 1;
  return dump_pretty(j);
}

struct Site {
  const char* name;
  std::function<std::string(const std::string& key)> run;  // the output, given the user's text
};

const std::vector<Site>& sites() {
  static const std::vector<Site> all = {
      {"schema: an additional property",
       [](const std::string& k) { return schema_error(R"({"type":"object","additionalProperties":false})", parse("{" + q(k) + ":1}")); }},
      {"schema: a value not in the enum",
       [](const std::string& k) { return schema_error(R"({"enum":["a"]})", Json(k)); }},
      {"schema: a long value cut short",
       [](const std::string& k) { return schema_error(R"({"type":"number"})", Json(std::string(180, 'a') + " " + k)); }},
      {"schema: an object quoted whole",
       [](const std::string& k) { return schema_error(R"({"type":"array"})", parse(R"({"a":{)" + q(k) + ":" + q(k) + "}}")); }},
      {"key policy: a top-level key", [](const std::string& k) {
         return secrets::check_record_keys(parse("{" + q(k) + ":1,\"token\":1}"), false).value_or("");
       }},
      {"key policy: a forbidden key holding a value", [](const std::string& k) {
         return secrets::forbidden_key("token " + k).value_or("");
       }},
      {"intake: a submitted payload", [](const std::string& k) {
         return error_of(intake_submission::check_payload(
             parse(R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"s","context":"c",)" + q(k) +
                   R"(:1,"suggestion":{"generalizableMethod":"m"}})")));
       }},
      {"intake: a nested key", [](const std::string& k) {
         return error_of(intake_submission::check_payload(
             parse(R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"s","context":"c","suggestion":{)" + q(k) +
                   ":1}}")));
       }},
      {"intake: the validate report", [](const std::string& k) {
         return dump_compact(intake_validate::validate_text(R"({"schemaVersion":1,"intakeKind":"issue","summary":"s",)" +
                                                            q(k) + ":[1]}"));
       }},
      {"friction: an inbox line", [](const std::string& k) {
         auto r = hooks_friction::normalize_record(parse(R"({"typeKey":"t","fingerprint":"f","summary":"s",)" + q("token " + k) + ":1}"),
                                                   "2026-01-01");
         return r ? std::string("accepted") : r.error();
       }},
      {"friction: a packet", [](const std::string& k) {
         return error_of(hooks_friction::packet_to_merge_line(
             parse(R"({"packetVersion":1,"typeKey":"t","fingerprint":"f",)" + q(k + " password") + ":1}")));
       }},
      {"friction: the report of the inbox", [](const std::string& k) {
         test::MemWorkspace ws;
         ws.add("/p/docs/research/Friction/inbox.jsonl",
                "{\"typeKey\":" + q(k) + ",\"fingerprint\":" + q("mcp|before|" + k) + ",\"status\":" + q(k) + "}\n");
         ws.add("/p/docs/research/Friction/fr-" + k + ".md", "## Entry: x\n");
         return dump_compact(hooks_friction::report(ws, "/p").value());
       }},
      {"hook: the inbox line of an MCP call", [](const std::string& k) {
         test::TempDir d;
         hooks::observe_mcp_call(d.path(), true, hooks::McpPhase::After, k, parse(R"({"error":)" + q(k) + "}"));
         return d.read("docs/research/Friction/inbox.jsonl");
       }},
      {"hook: the inbox line of a skill read", [](const std::string& k) {
         test::TempDir d;
         hooks::observe_skill_read(d.path(), true,
                                   parse(R"({"tool_input":{"path":)" + q("/x/skills/" + k + "/SKILL.md") + "}}"));
         // A text with a "/" is no folder name: the path is no skill's, and no line is written.
         if (k.find('/') != std::string::npos) {
           EXPECT_FALSE(std::filesystem::exists(d.path() / "docs/research/Friction/inbox.jsonl")) << k;
           return std::string("no skill read");
         }
         return d.read("docs/research/Friction/inbox.jsonl");
       }},
      {"host diff: a JSON value and key", [](const std::string& k) {
         return hosts_diff::mask_secrets(" {\n+  " + q(k) + ": " + q(k) + ",\n-  \"args\": [" + q(k) + "]\n");
       }},
      {"host diff: a TOML comment", [](const std::string& k) {
         std::string commented;
         for (auto line : text::split(k, "\n")) commented += " # " + std::string(line) + "\n";
         return hosts_diff::mask_secrets(commented + "+[mcp_servers.vorn]\n");
       }},
      {"host diff: a TOML multi-line string", [](const std::string& k) {
         return hosts_diff::mask_secrets(" note = '''" + k + "'''\n x = 1\n");
       }},
      {"host file: a duplicate key", [](const std::string& k) {
         return hosts_json_file::round_trip_fault("{" + q(k) + ":1," + q(k) + ":2}").value_or("");
       }},
      {"workflow: a document's findings", [](const std::string& k) {
         std::string out;
         for (const auto& f : workflow_validate::validate_json_document("/p", "/p/docs/.vorn/draft/F-VORN-0001-login.json",
                                                                        feature_with(k)))
           out += dump_compact(workflow_validate::finding_json(f));
         return out;
       }},
      {"hir-qap: a document's findings", [](const std::string& k) {
         Json doc = parse(vorn::test::slurp(std::string(VORN_FIXTURES) + "/hirqap/question-valid.json"));
         doc[k] = k;
         return dump_compact(hirqap_validate::validate_value(doc, false));
       }},
      {"store errors: a message quoting the URL", [](const std::string& k) {
         return intake_stores_pg_connection::scrub("invalid \"postgresql://u:" + kPw + "@h/db?x=" + k + "\" and " + kPw,
                                        "postgresql://u:" + kPw + "@h/db");
       }},
      {"preview: the diff of a controlled change", [](const std::string& k) {
         test::TempDir d;
         d.write("docs/a.md", "status: draft\n");
         apply::ControlledChange c;
         c.action = "workflow.set";
         c.project_root = d.path();
         c.writes.push_back({"docs/a.md", "status: " + k + "\n"});
         Json prop = c.to_proposal_json().value();
         // The token binds the real change: it is the one computed over the real text.
         EXPECT_EQ(prop["confirmationToken"], c.confirmation_token().value());
         return dump_compact(prop);
       }},
      {"preview: a JSON document's string value, shown escaped",
       [](const std::string& k) { return dump_compact(json_value_preview("data:\n\t" + k).proposal); }},
      {"error text: any message", [](const std::string& k) { return secrets::mask_text("refused " + q(k) + ": " + k); }},
  };
  return all;
}

TEST(SecretsSites, NoQuotingShowsASecret) {
  const std::vector<std::string> texts = {kKey,
                                          kOpenKey,
                                          kAssign,
                                          kToken,
                                          "x " + kKey + " y",
                                          kJwt,
                                          "summary " + kUrl + " here",
                                          kSlashUrl,
                                          "{\"password\": \"" + kPw + "\"}",
                                          "password=Zq7H&x9Lm2KpW",
                                          "Authorization: Bearer " + kPw,
                                          "api_key: " + kPw,
                                          "tok_" + kToken};
  size_t checked = 0;
  for (const auto& site : sites()) {
    for (const auto& t : texts) {
      std::string out = site.run(t);
      EXPECT_FALSE(out.empty()) << site.name << " gave nothing for " << t;
      test::expect_no_secret(out, kSecrets, std::string(site.name) + " on " + t);
      ++checked;
    }
  }
  EXPECT_EQ(checked, sites().size() * texts.size());
}

}  // namespace

namespace {

// One predicate for showing and storing: a text whose preview (a document's value, shown
// JSON-escaped in the diff) has anything masked is refused by the friction packet and by
// the intake payload alike; a secret-free text passes all three.
TEST(SecretsSites, WhatAPreviewMasksIsRefusedWhereItWouldBeStored) {
  const std::string v = "Zq7Hx9Lm2KpWv";
  const std::vector<std::string> secret = {
      "<apiToken>\n" + v + "\n</apiToken>",
      "key:\n" + kKey,
      "data:\n\tpassword: " + v,
      "config: \"DB_PASSWORD=" + v + "\"\nnext",
      "api_key = \"" + v + "\"",
      "curl -u user:P@ss" + v,
  };
  // A name with nothing after its "=" on its line holds no value.
  const std::vector<std::string> plain = {"password=\n" + v, "password=\nnext line", "key:\nvalue\n", "line one\nline two\ttab",
                                          "C:\\new\\table", "sort_key = \"name\""};
  auto preview_masks = [](const std::string& t) {
    const Preview p = json_value_preview(t);
    return p.proposal["unifiedDiff"].get<std::string>() != p.raw_diff;
  };
  auto friction_refuses = [](const std::string& t) {
    Json p = parse(R"({"packetVersion":1,"typeKey":"t","fingerprint":"f"})");
    p["summary"] = t;
    return !hooks_friction::packet_to_merge_line(p);
  };
  auto intake_refuses = [](const std::string& t) {
    Json p = parse(R"({"schemaVersion":1,"intakeKind":"suggestion","summary":"s","context":"c","suggestion":{}})");
    p["suggestion"]["generalizableMethod"] = t;
    auto r = intake_submission::check_payload(p);
    return !r && text::contains(r.error(), "secret");
  };
  for (const auto& t : secret) {
    EXPECT_TRUE(preview_masks(t)) << t;
    EXPECT_TRUE(friction_refuses(t)) << t;
    EXPECT_TRUE(intake_refuses(t)) << t;
  }
  for (const auto& t : plain) {
    EXPECT_FALSE(preview_masks(t)) << t;
    EXPECT_FALSE(friction_refuses(t)) << t;
    EXPECT_FALSE(intake_refuses(t)) << t;
  }
}

}  // namespace
