/*
 * Supplies a table of commands that change project files, together with the steps a test needs to
 * run one row. A test first builds the row's project with set_up, then gets a token from token_of,
 * which runs the command dry, and passes it to apply_args for the run that writes. The same root
 * has to go into each step, because the rows hold a placeholder for it that is filled in only when
 * the arguments are built. killed_at is separate from the table: it takes finished arguments and
 * ends the process at a named pause point.
 */
#include "e2e/workflow/change_cases.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace vorn::e2e::changes {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const std::string kFixtures = VORN_FIXTURES;
const std::string kStep = "docs/.vorn/steps/S-VORN-0001-first.json";
const std::string kFeature = "docs/.vorn/draft/F-VORN-0001-login-flow.json";
const std::string kInbox = "docs/research/Friction/inbox.jsonl";
// The row that uses this adds the newline, since the inbox holds one packet per line.
const std::string kMergeLine =
    R"({"schemaVersion":1,"kind":"friction-merge","typeKey":"tool-gap","fingerprint":"cli.merge|slow","summary":"Merge is slow","observedSignal":"took 9 s","source":"packet:p1"})";

std::string input(const char* name) { return kFixtures + "/author/inputs/" + name; }

std::string replaced(const std::string& arg, const fs::path& root) {
  std::string out = arg;
  // Each round searches from the front again, so the root path must not contain the placeholder
  // itself or the loop would not end. The 6 is the placeholder's length: {root}/p.json on /tmp/a
  // becomes /tmp/a/p.json.
  for (size_t at = out.find("{root}"); at != std::string::npos; at = out.find("{root}"))
    out.replace(at, 6, root.string());
  return out;
}

}  // namespace

const std::vector<ChangeCase>& all_changes() {
  // Built on the first call and kept until the program ends, so references to rows stay valid. The
  // rows use the string constants above, so the first call must come after those are initialized.
  // A final 1 picks the second proposal, and the friction rows spell out -1 only to reach the
  // ledger flag behind it.
  static const std::vector<ChangeCase> cases = {
      {"set", "author/tree", {},
       {"workflow", "set", "--id", "S-VORN-0001", "--field", "status", "--value", "implement-in-progress"}, {kStep}},
      {"section set", "author/tree", {},
       {"workflow", "section", "set", "--id", "F-VORN-0001", "--section", "step-breakdown", "--file",
        input("breakdown.json")},
       {kFeature}},
      {"link set", "author/tree", {},
       {"workflow", "link", "set", "--id", "S-VORN-0001", "--rel", "sourceFeature", "--target", "F-VORN-0002"},
       {kStep}},
      {"patch", "author/tree", {}, {"workflow", "patch", "--id", "S-VORN-0001", "--file", input("patch.json")}, {kStep}},
      {"intent apply", "author/tree", {}, {"workflow", "intent", "apply", "--file", input("intent.json")}, {kStep}},
      {"propose-feature", "author/tree", {},
       {"workflow", "propose-feature", "--feature-id", "F-VORN-0009", "--title", "Nine"},
       {"docs/.vorn/draft/F-VORN-0009-nine.json"}},
      {"propose-step", "author/tree", {},
       {"workflow", "propose-step", "--step-id", "S-VORN-0009", "--source-feature", "F-VORN-0001", "--title", "Nine"},
       {"docs/.vorn/steps/S-VORN-0009-nine.json"}},
      {"promote", "promote/json", {},
       {"workflow", "promote", "--target", "S-VORN-0002", "--validation-summary", "green"},
       {"docs/.vorn/steps/S-VORN-0002-eviction.json", "docs/.vorn/draft/F-VORN-0001-cache.json"}},
      {"promote (Markdown, moved)", "promote/markdown", {},
       {"workflow", "promote", "--target", "S-VORN-0004", "--promoted-at", "2026-07-01"},
       {"docs/.vorn/steps/S-VORN-0004-cache.md", "docs/.vorn/steps/Archive/S-VORN-0004-cache.md",
        "docs/.vorn/steps/README.md", "docs/.vorn/steps/Archive/README.md", "docs/workflow/promoted-registry.md"}},
      {"items migrate", "repair/items", {}, {"workflow", "items", "migrate"}, {"docs/.vorn/steps/S-VORN-0001-one.json"}, 1},
      {"href fix", "repair/href", {}, {"workflow", "href", "fix"}, {"docs/.vorn/steps/S-VORN-0001-one.json"}, 1},
      {"friction merge --consume", "", {{kInbox, kMergeLine + "\n"}}, {"friction", "merge", "--consume"},
       {kInbox, "docs/research/Friction/fr-tool-gap.md"}, -1, false},
      {"friction append", "", {{"p.json", R"({"packetVersion":1,"typeKey":"doc-gap","fingerprint":"readme","summary":"x"})"}},
       {"friction", "append", "--packet", "{root}/p.json"}, {kInbox}, -1, false},
  };
  return cases;
}

void set_up(const ChangeCase& c, const fs::path& root) {
  fs::create_directories(root);
  // An empty name must skip the copy: joined to the fixtures folder it would mean that folder
  // itself, and all of it would be copied.
  if (!c.fixture.empty()) fs::copy(fs::path(kFixtures) / c.fixture, root, fs::copy_options::recursive);
  for (const auto& [rel, text] : c.extra) {
    fs::create_directories((root / rel).parent_path());
    // Extra files come after the fixture, so they replace a file of the same name. The unnamed
    // stream closes at the end of the statement, so the text is on file before a command reads it.
    std::ofstream(root / rel, std::ios::binary) << text;
  }
}

std::vector<std::string> dry_args(const ChangeCase& c, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& a : c.args) out.push_back(replaced(a, root));
  out.insert(out.end(), {"--root", root.string()});
  return out;
}

std::vector<std::string> apply_args(const ChangeCase& c, const fs::path& root, const std::string& token) {
  auto out = dry_args(c, root);
  out.insert(out.end(), {"--apply", "--confirm", token});
  return out;
}

std::vector<std::string> documents(const std::string& out) {
  std::vector<std::string> docs;
  size_t start = 0;
  // Only the outermost closing brace stands at the start of a line, so this text ends a document.
  // The piece keeps the brace but not the newline after it: with a match at 10, it runs to 11 and
  // the next starts at 13. Text after the last match is dropped.
  for (size_t end; (end = out.find("\n}\n", start)) != std::string::npos; start = end + 3)
    docs.push_back(out.substr(start, end + 2 - start));
  return docs;
}

std::string token_of(const ChangeCase& c, const fs::path& root) {
  auto dry = run_vorn(dry_args(c, root));
  if (dry.status != 0) return "";
  if (c.proposal < 0) {
    // Parsing without exceptions gives a value that is no object when the output is not JSON, so
    // the caller gets an empty token.
    Json j = Json::parse(dry.out, nullptr, false);
    return j.is_object() && j.contains("confirmationToken") ? j["confirmationToken"].get<std::string>() : "";
  }
  // Several documents in a row don't parse as one, so that output falls through to the split
  // below.
  Json j = Json::parse(dry.out, nullptr, false);
  if (j.is_object() && j.contains("proposals"))
    return j["proposals"].at(static_cast<size_t>(c.proposal))["confirmationToken"].get<std::string>();
  auto docs = documents(dry.out);
  if (static_cast<size_t>(c.proposal) >= docs.size()) return "";
  return Json::parse(docs[static_cast<size_t>(c.proposal)])["confirmationToken"].get<std::string>();
}

bool killed_at(const std::vector<std::string>& args, const std::string& step, std::map<std::string, std::string> env) {
  // The map is the function's own copy, so the pause setting doesn't reach the caller's.
  env["VORN_TEST_APPLY_PAUSE"] = step;
  SpawnOptions opts;
  opts.env = env;
  const pid_t pid = spawn(args, opts);
  if (pid < 0) return false;
  const std::string what = command_text(args);
  // A process that ended on its own is reported as not stopped, so nothing is left to kill.
  if (!WIFSTOPPED(wait_for_stop_with_deadline(pid, what))) return false;
  ::kill(pid, SIGKILL);
  // Collects the killed process, so it is gone for certain before the caller looks at the files.
  wait_with_deadline(pid, what);
  return true;
}

}  // namespace vorn::e2e::changes
