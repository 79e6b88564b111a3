// The seven authoring commands through the built binary on the fixture tree
// tests/fixtures/author/tree: the dry run, the refusal of --apply without a token, the
// refusal of a token that went stale because the file changed in between, and the applied
// change with its audit line and the refresh that follows (ledger, updatedAt, canonical
// text, a document that validates).
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>

#include "core/json.hpp"
#include "e2e/harness.hpp"
#include "support/json_expect.hpp"

using vorn::test::keys_of;
using namespace vorn;
using vorn::e2e::run_vorn;
using vorn::e2e::RunResult;
using vorn::e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// The tree folder below this is copied for each test, while the inputs folder is passed by its
// path here, so input files lie outside the project root the commands work on.
const fs::path kAuthor = fs::path(VORN_FIXTURES) / "author";

std::string input(const char* name) { return (kAuthor / "inputs" / name).string(); }

// The current UTC time in the documents' form, for "stamped after" comparisons.
std::string utc_now_millis() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Seconds and milliseconds come from one clock reading, so the two parts can't disagree:
  // 1700000000123 gives 1700000000 here and .123 at the end.
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[40];
  // The zero padding keeps each stamp the same width, which the callers need because they compare
  // stamps as plain strings. Without it, 7 ms would print as .7Z and sort after .123Z.
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms % 1000));
  return out;
}

// Checks the form only, by walking a pattern next to the text: a d in the pattern takes one digit,
// and any other character has to match itself. A month of 99 would pass, so callers compare
// against clock readings as well.
bool is_utc_millis(const Json& v) {
  if (!v.is_string()) return false;
  const std::string s = v.get<std::string>();
  static const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  // The equal length has to be settled first, since the loop uses one index for both strings.
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    // The cast matters for bytes above 127, which may be negative as char and are then not valid
    // input for isdigit.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
  }
  return true;
}

// Finds the newest record of a log that is only appended to. Blank lines are passed over, a last
// line without a newline still counts, and empty text gives an empty string.
std::string last_line(const std::string& text) {
  std::istringstream in(text);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

// Takes the list by value, so the caller's list stays as it was and can be extended again for the
// next variant of the same command.
std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more);
  return args;
}

// A copy of the fixture tree with a ledger built from it.
struct AuthorTree {
  TempDir dir;
  AuthorTree() {
    // Copying a directory onto an existing one copies what is in it, so docs ends up directly
    // under the root and the project-relative paths in the cases hold.
    fs::copy(kAuthor / "tree", dir.path(), fs::copy_options::recursive);
    // The rebuild has to come before the command under test, because exercise compares the ledger
    // text before and after a change and needs a file to start from.
    auto built = run_vorn({"workflow", "ledger", "--rebuild", "--apply", "--root", root()});
    // A constructor can't use the ASSERT macros, which return from the function, so a failed
    // rebuild is recorded and the test runs on.
    EXPECT_EQ(built.status, 0) << built.err;
  }
  std::string root() const { return dir.path().string(); }
  bool exists(const std::string& rel) const { return fs::exists(dir.path() / rel); }
  std::string read(const std::string& rel) const { return dir.read(rel); }
  Json json(const std::string& rel) const { return Json::parse(dir.read(rel)); }
  Json ledger() const { return json("docs/.vorn/workflow-ledger.json"); }
};

// One row for exercise, filled by position. The target must be spelled exactly as the command
// prints it, because it is compared with targetPaths and also used to read the file.
struct WriteCase {
  const char* name;
  std::vector<std::string> args;  // command words and options, without --root/--apply/--confirm
  std::string target;             // the one file the change writes, project-relative
  std::string action;
  std::string entry;              // the ledger entry the change shows in
  std::function<void(const Json& doc, const Json& ledger_entry)> check;
  bool ledger_changes = true;  // whether the edit shows in the ledger at all
};

// Dry run, missing token, stale token, then a fresh dry run applied; checks the audit line
// and the refresh (ledger, updatedAt stamp, canonical text, the document validates).
void exercise(const WriteCase& c) {
  // Puts the case name on each failure below, including those raised inside the case's own check.
  SCOPED_TRACE(c.name);
  AuthorTree t;
  // The later runs add only --apply or --confirm to this list, so a different outcome can't come
  // from the command itself.
  auto args = with(c.args, {"--root", t.root()});
  const std::string original = t.read(c.target);
  const std::string ledger_before = t.read("docs/.vorn/workflow-ledger.json");

  auto dry = run_vorn(args);
  // Stops here on failure, as the rest needs the token from this output.
  ASSERT_EQ(dry.status, 0) << dry.err;
  Json proposal = Json::parse(dry.out);
  EXPECT_EQ(proposal["schema"], "vorn-workflow-write/v1");
  EXPECT_EQ(proposal["action"], c.action);
  // Compares the whole array, so a command that planned to touch a second file would fail too.
  EXPECT_EQ(proposal["targetPaths"], Json::array({c.target}));
  EXPECT_EQ(proposal["writesPerformed"], false);
  const std::string token = proposal["confirmationToken"].get<std::string>();
  EXPECT_EQ(t.read(c.target), original);

  // A --confirm without --apply is still a dry run.
  auto dry_confirm = run_vorn(with(args, {"--confirm", token}));
  EXPECT_EQ(dry_confirm.status, 0);
  // Two runs over the same file have to name the same token, so nothing that varies from run to
  // run may enter it. Otherwise the token of a dry run could never match at the apply.
  EXPECT_EQ(Json::parse(dry_confirm.out)["confirmationToken"], token);
  EXPECT_EQ(t.read(c.target), original);

  auto no_token = run_vorn(with(args, {"--apply"}));
  EXPECT_EQ(no_token.status, 1);
  EXPECT_EQ(no_token.out, "");
  // The refusal goes to stderr and names the token the dry run gave, leaving stdout empty for a
  // caller that parses it.
  EXPECT_EQ(no_token.err, "--apply requires --confirm <token>; dry-run token is " + token + "\n");
  EXPECT_EQ(t.read(c.target), original);

  // Someone edits the document between the dry run and the apply: the token is stale.
  Json edited = Json::parse(original);
  // The owner is a field that none of the five editing commands here sets, so the edit can be told
  // apart from the change and looked for again after the apply.
  edited["owner"] = "someone-else";
  const std::string edited_text = edited.dump(2);
  t.dir.write(c.target, edited_text);
  auto stale = run_vorn(with(args, {"--apply", "--confirm", token}));
  EXPECT_EQ(stale.status, 1);
  EXPECT_EQ(stale.err, "[vorn-workflow] blocked-with-reason(confirmation-mismatch)\n");
  // Unlike the apply without a token, a mismatch still prints a JSON report on stdout although the
  // exit status is 1.
  Json blocked = Json::parse(stale.out);
  EXPECT_EQ(blocked["result"], "blocked");
  EXPECT_TRUE(blocked["expectedConfirmationToken"].is_string());
  // The report names the token for the file as it is now, which must differ from the one taken
  // before the owner was edited.
  EXPECT_NE(blocked["expectedConfirmationToken"], token);
  EXPECT_EQ(t.read(c.target), edited_text);
  // This works as a check because neither the ledger rebuild in AuthorTree nor a dry run creates
  // the audit log: if it exists here, the refused apply wrote it.
  EXPECT_FALSE(t.exists("docs/.vorn/audit.jsonl"));
  EXPECT_EQ(t.read("docs/.vorn/workflow-ledger.json"), ledger_before);

  // A fresh dry run names the new token, and applying with it writes.
  auto again = run_vorn(args);
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string fresh = Json::parse(again.out)["confirmationToken"].get<std::string>();
  EXPECT_NE(fresh, token);
  // This reading and the one after the run enclose the apply. The comparisons further down allow
  // equality, since all three stamps can fall in the same millisecond.
  const std::string before_apply = utc_now_millis();
  auto applied = run_vorn(with(args, {"--apply", "--confirm", fresh}));
  const std::string after_apply = utc_now_millis();
  ASSERT_EQ(applied.status, 0) << applied.err << applied.out;
  EXPECT_EQ(Json::parse(applied.out)["result"], "applied");

  // Only the last line is read, so the record of this change has to be the last thing the apply
  // logs.
  Json audit = Json::parse(last_line(t.read("docs/.vorn/audit.jsonl")));
  EXPECT_EQ(audit["action"], c.action);
  EXPECT_EQ(audit["actor"], "cli");
  EXPECT_EQ(audit["confirmationToken"], fresh);
  EXPECT_EQ(audit["result"], "applied");

  const std::string written = t.read(c.target);
  Json doc = Json::parse(written);
  // Parsing the file and printing it again must give the same bytes, so other indentation or even
  // a trailing newline fails.
  EXPECT_EQ(written, doc.dump(2)) << "not canonical";
  EXPECT_EQ(doc["owner"], "someone-else");  // the edit in between survives
  EXPECT_TRUE(is_utc_millis(doc["updatedAt"])) << doc["updatedAt"];
  // Ends the case before get, which throws when the value is not a string. The expectation above
  // only records the failure.
  ASSERT_TRUE(doc["updatedAt"].is_string());
  // Text order equals time order here because the fields run from year to millisecond at fixed
  // width: 09:59:59.999Z sorts before 10:00:00.000Z.
  EXPECT_GE(doc["updatedAt"].get<std::string>(), before_apply);
  EXPECT_LE(doc["updatedAt"].get<std::string>(), after_apply);

  Json ledger = t.ledger();
  // With the flag off nothing is claimed either way: the ledger may be the same text or not.
  if (c.ledger_changes) {
    EXPECT_NE(t.read("docs/.vorn/workflow-ledger.json"), ledger_before);
  }
  // A missing entry must end the case here, as the check reads fields of it.
  ASSERT_TRUE(ledger["entries"].contains(c.entry)) << ledger.dump(2);
  // An ASSERT inside the check leaves only the lambda, so the validation below still runs.
  c.check(doc, ledger["entries"][c.entry]);

  std::string id = c.entry;
  auto valid = run_vorn({"workflow", "validate", "--id", id, "--root", t.root()});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
}

const char* kStep = "docs/.vorn/steps/S-VORN-0001-first.json";
// Both paths are plain C strings, so a message that starts with a literal has to wrap them in
// std::string before + can join the parts.
const char* kFeature = "docs/.vorn/draft/F-VORN-0001-login-flow.json";

}  // namespace

TEST(WorkflowAuthoringCmdsE2e, Set) {
  exercise({"set",
            {"workflow", "set", "--id", "S-VORN-0001", "--field", "status", "--value", "implement-in-progress"},
            kStep,
            "workflow.set",
            "S-VORN-0001",
            [](const Json& doc, const Json& entry) {
              EXPECT_EQ(doc["status"], "implement-in-progress");
              // The ledger holds its own copy of the status, so the refresh has to carry the
              // change over. A document changed without it would pass the line above and fail
              // here.
              EXPECT_EQ(entry["status"], "implement-in-progress");
            }});
}

// The value set is replaced by the time of the apply (exercise checks that it lies between
// the moments before and after the apply), whether it is in the past or the future.
TEST(WorkflowAuthoringCmdsE2e, SetOfUpdatedAtEndsWithTheCurrentTime) {
  for (const char* value : {"2020-02-02T02:02:02.000Z", "2999-12-31T23:59:59.999Z"}) {
    // The value doubles as the case name, so a failure tells which of the two was being set. A
    // stamp left in the past would fall below before_apply, and one left in the future above
    // after_apply, so each value tests one bound.
    exercise({value,
              {"workflow", "set", "--id", "S-VORN-0001", "--field", "updatedAt", "--value", value},
              kStep,
              "workflow.set",
              "S-VORN-0001",
              [value](const Json& doc, const Json&) {
                // The lambda runs after exercise has made the same check, but it reads the value
                // on its own and so guards its own get.
                ASSERT_TRUE(doc["updatedAt"].is_string()) << doc["updatedAt"];
                EXPECT_NE(doc["updatedAt"].get<std::string>(), value);
              },
              /*ledger_changes=*/false});
  }
}

TEST(WorkflowAuthoringCmdsE2e, SectionSet) {
  exercise({"section set",
            {"workflow", "section", "set", "--id", "F-VORN-0001", "--section", "step-breakdown", "--file",
             input("breakdown.json")},
            kFeature,
            "workflow.section-set",
            "F-VORN-0001",
            [](const Json& doc, const Json& entry) {
              const Json& sec = doc["sections"]["step-breakdown"];
              EXPECT_EQ(sec["sectionStatus"], "done");
              // The size has to hold before the next line reads index 1.
              ASSERT_EQ(sec["items"]["steps"].size(), 2u);
              EXPECT_EQ(sec["items"]["steps"][1]["stepId"], "S-VORN-0002");
              // The ledger derives its step plan from this section, so the ids must appear there
              // in the order of the items.
              EXPECT_EQ(entry["stepPlan"]["steps"], Json::array({"S-VORN-0001", "S-VORN-0002"}));
            }});
}

TEST(WorkflowAuthoringCmdsE2e, LinkSet) {
  exercise({"link set",
            {"workflow", "link", "set", "--id", "S-VORN-0001", "--rel", "sourceFeature", "--target", "F-VORN-0002"},
            kStep,
            "workflow.link-set",
            "S-VORN-0001",
            [](const Json& doc, const Json& entry) {
              // The command line gives only the id, and the href is worked out from where the
              // Feature file lies: one folder up from steps, then into draft. Comparing the dumped
              // text also fixes the order of id and href.
              EXPECT_EQ(doc["sourceFeature"].dump(),
                        R"({"id":"F-VORN-0002","href":"../draft/F-VORN-0002-audit-trail.json"})");
              // The ledger keeps the bare id of the link, without the href.
              EXPECT_EQ(entry["sourceFeatureId"], "F-VORN-0002");
            }});
}

TEST(WorkflowAuthoringCmdsE2e, Patch) {
  exercise({"patch",
            {"workflow", "patch", "--id", "S-VORN-0001", "--file", input("patch.json")},
            kStep,
            "workflow.patch",
            "S-VORN-0001",
            [](const Json& doc, const Json& entry) {
              EXPECT_EQ(doc["status"], "implement-done");
              EXPECT_EQ(doc["nextHandoff"], "review");
              EXPECT_FALSE(doc.contains("validationSummary"));
              // The removal closed the gap in order: no member was moved into its place.
              EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"schemaVersion", "kind", "stepId", "status", "title",
                                                                "sourceFeature", "owner", "createdAt", "updatedAt",
                                                                "supersedes", "nextHandoff", "sections"}));
              EXPECT_EQ(entry["status"], "implement-done");
              // A field removed from the document has to vanish from the ledger entry too, not
              // stay there with its old value.
              EXPECT_FALSE(entry.contains("validationSummary"));
            }});
}

TEST(WorkflowAuthoringCmdsE2e, IntentApply) {
  // There is no --id on this command line, so the Step to change can only come from the intent
  // file. The target and entry given below show which one it has to resolve to.
  exercise({"intent apply",
            {"workflow", "intent", "apply", "--file", input("intent.json")},
            kStep,
            "workflow.intent-apply",
            "S-VORN-0001",
            [](const Json& doc, const Json& entry) {
              EXPECT_EQ(doc["status"], "implement-in-progress");
              EXPECT_EQ(entry["status"], "implement-in-progress");
            }});
}

namespace {

// One row for exercise_proposal. The id serves as the name in the refusal text, as the ledger key
// and as the argument of validate, so it has to match the one in args.
struct ProposeCase {
  const char* name;
  std::vector<std::string> args;
  std::string target;
  std::string action;
  std::string id;
  std::string precondition;
  std::string rollback;
  std::function<void(const Json& doc)> check;
};

// A proposal creates a file, so "changed in between" means the file appeared meanwhile:
// the apply is then refused instead of replacing it.
void exercise_proposal(const ProposeCase& c) {
  SCOPED_TRACE(c.name);
  AuthorTree t;
  auto args = with(c.args, {"--root", t.root()});

  auto dry = run_vorn(args);
  ASSERT_EQ(dry.status, 0) << dry.err;
  Json proposal = Json::parse(dry.out);
  // Creating commands answer with the preview schema, not with the write schema that exercise
  // expects from the editing ones.
  EXPECT_EQ(proposal["schema"], "vorn-workflow-preview/v1");
  EXPECT_EQ(proposal["action"], c.action);
  EXPECT_EQ(proposal["targetPaths"], Json::array({c.target}));
  EXPECT_EQ(proposal["validationHandoff"], Json::array({"vorn validation run --scope workflow-json"}));
  // The text comparison fixes the key order and allows exactly one precondition. For the Feature
  // case it reads [{"id":"feature-id-provided","status":"passed"}].
  EXPECT_EQ(proposal["preconditions"].dump(), R"([{"id":")" + c.precondition + R"(","status":"passed"}])");
  EXPECT_EQ(proposal["rollbackNote"], c.rollback);
  const std::string token = proposal["confirmationToken"].get<std::string>();
  EXPECT_FALSE(t.exists(c.target));
  // No clock reading in the proposal: a second dry run names the same token.
  EXPECT_EQ(Json::parse(run_vorn(args).out)["confirmationToken"], token);

  auto no_token = run_vorn(with(args, {"--apply"}));
  EXPECT_EQ(no_token.status, 1);
  EXPECT_EQ(no_token.out, "");
  EXPECT_EQ(no_token.err, "--apply requires --confirm <token>; dry-run token is " + token + "\n");
  EXPECT_FALSE(t.exists(c.target));

  // The planted text is no workflow document, which shows that the mere presence of a file at the
  // target stops the apply, whatever it holds.
  t.dir.write(c.target, "{\"written\":\"meanwhile\"}");
  auto raced = run_vorn(with(args, {"--apply", "--confirm", token}));
  EXPECT_EQ(raced.status, 1);
  // This refusal differs from a token mismatch: stdout stays empty, and the message names the file
  // in the way.
  EXPECT_EQ(raced.out, "");
  EXPECT_NE(raced.err.find(c.id + " already exists: " + c.target), std::string::npos) << raced.err;
  EXPECT_EQ(t.read(c.target), "{\"written\":\"meanwhile\"}");
  // Takes the tree back to the state of the dry run. The steps below need the target absent, and
  // the first token has to fit again.
  fs::remove(t.dir.path() / c.target);

  // A token of other inputs does not apply this proposal.
  auto other = run_vorn(with(args, {"--owner", "someone-else", "--apply", "--confirm", token}));
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "[vorn-workflow] blocked-with-reason(confirmation-mismatch)\n");
  EXPECT_FALSE(t.exists(c.target));
  EXPECT_FALSE(t.exists("docs/.vorn/audit.jsonl"));

  const std::string before_apply = utc_now_millis();
  // Uses the token of the very first dry run: the refused attempts in between must not have used
  // it up.
  auto applied = run_vorn(with(args, {"--apply", "--confirm", token}));
  ASSERT_EQ(applied.status, 0) << applied.err << applied.out;
  EXPECT_EQ(Json::parse(applied.out)["result"], "applied");
  Json audit = Json::parse(last_line(t.read("docs/.vorn/audit.jsonl")));
  EXPECT_EQ(audit["action"], c.action);
  EXPECT_EQ(audit["confirmationToken"], token);

  const std::string written = t.read(c.target);
  Json doc = Json::parse(written);
  EXPECT_EQ(written, doc.dump(2)) << "not canonical";
  EXPECT_EQ(doc["schemaVersion"], 5);
  EXPECT_TRUE(is_utc_millis(doc["createdAt"])) << doc["createdAt"];
  EXPECT_TRUE(is_utc_millis(doc["updatedAt"])) << doc["updatedAt"];
  // The token repeats between dry runs, so the timestamps can't be part of what it covers. This
  // bound shows that they are set during the apply, not carried over from the dry run.
  EXPECT_GE(doc["createdAt"].get<std::string>(), before_apply);
  // No --owner was given in this run, so this is the default. It also shows that the refused run
  // with another owner left nothing behind.
  EXPECT_EQ(doc["owner"], "unknown");
  c.check(doc);

  Json ledger = t.ledger();
  ASSERT_TRUE(ledger["entries"].contains(c.id)) << ledger.dump(2);
  EXPECT_EQ(ledger["entries"][c.id]["path"], c.target);

  // The new document passes validation as soon as it is applied.
  auto valid = run_vorn({"workflow", "validate", "--id", c.id, "--root", t.root()});
  EXPECT_EQ(valid.status, 0) << valid.out << valid.err;

  // Proposing the same id again is refused; the document stays.
  auto dup = run_vorn(args);
  EXPECT_EQ(dup.status, 1);
  EXPECT_NE(dup.err.find("already exists"), std::string::npos) << dup.err;
  EXPECT_EQ(t.read(c.target), written);
}

}  // namespace

TEST(WorkflowAuthoringCmdsE2e, ProposeFeature) {
  exercise_proposal({"propose-feature",
                     {"workflow", "propose-feature", "--feature-id", "F-VORN-0003", "--title", "  Add OAuth2 / SSO login! "},
                     "docs/.vorn/draft/F-VORN-0003-add-oauth2-sso-login.json",
                     "workflow.propose-feature",
                     "F-VORN-0003",
                     "feature-id-provided",
                     "delete the proposed Draft file; or `git checkout -- docs/.vorn/draft/`",
                     [](const Json& doc) {
                       EXPECT_EQ(doc["kind"], "feature");
                       EXPECT_EQ(doc["status"], "draft");
                       EXPECT_EQ(doc["nextHandoff"], "design");
                       // The title keeps the text as typed, so three spaces follow the colon: one
                       // from the prefix and two from the argument. The file name is made from the
                       // same text in lower case, with each run of other characters turned into
                       // one hyphen and none at the ends, giving add-oauth2-sso-login.
                       EXPECT_EQ(doc["title"], "Feature F-VORN-0003:   Add OAuth2 / SSO login! ");
                       // A section not filled in yet holds one empty bullet, not an empty array.
                       EXPECT_EQ(doc["sections"]["background"]["items"]["bullets"], Json::array({""}));
                     }});
}

TEST(WorkflowAuthoringCmdsE2e, ProposeStep) {
  // The new id begins with S-VORN-0001, which the tree already has as a Step. It has to count as
  // an id of its own, so a lookup by mere prefix would refuse this proposal wrongly.
  exercise_proposal({"propose-step",
                     {"workflow", "propose-step", "--step-id", "S-VORN-0001-2", "--source-feature", "F-VORN-0001",
                      "--title", "Second half"},
                     "docs/.vorn/steps/S-VORN-0001-2-second-half.json",
                     "workflow.propose-step",
                     "S-VORN-0001-2",
                     "step-id-provided",
                     "delete the proposed Step file; or `git checkout -- docs/.vorn/steps/`",
                     [](const Json& doc) {
                       EXPECT_EQ(doc["kind"], "step");
                       EXPECT_EQ(doc["status"], "designed");
                       // A Step starts one stage further than a Feature: it is designed and goes
                       // to implement, where a new Feature is a draft that goes to design.
                       EXPECT_EQ(doc["nextHandoff"], "implement");
                       // The refresh points the link at the Feature file actually found.
                       EXPECT_EQ(doc["sourceFeature"].dump(),
                                 R"({"id":"F-VORN-0001","href":"../draft/F-VORN-0001-login-flow.json"})");
                     }});
}

TEST(WorkflowAuthoringCmdsE2e, ProposalIdsAreChecked) {
  AuthorTree t;
  // The rows cover too few digits, path parts around a valid id, the prefix of the other kind and
  // a suffix that is no number. The last two use ids that exist but with other titles, so the file
  // name would be new and only a search by id can find the clash.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"workflow", "propose-feature", "--feature-id", "F-VORN-12", "--title", "x"},
       "invalid Feature id: 'F-VORN-12' (expected F-VORN-####)\n"},
      {{"workflow", "propose-feature", "--feature-id", "../../etc/F-VORN-0009", "--title", "x"},
       "invalid Feature id: '../../etc/F-VORN-0009' (expected F-VORN-####)\n"},
      {{"workflow", "propose-feature", "--feature-id", "S-VORN-0009", "--title", "x"},
       "invalid Feature id: 'S-VORN-0009' (expected F-VORN-####)\n"},
      {{"workflow", "propose-step", "--step-id", "S-VORN-0009-x", "--source-feature", "F-VORN-0001", "--title", "x"},
       "invalid Step id: 'S-VORN-0009-x' (expected S-VORN-#### or S-VORN-####-N)\n"},
      {{"workflow", "propose-step", "--step-id", "S-VORN-0009/..", "--source-feature", "F-VORN-0001", "--title", "x"},
       "invalid Step id: 'S-VORN-0009/..' (expected S-VORN-#### or S-VORN-####-N)\n"},
      {{"workflow", "propose-feature", "--feature-id", "F-VORN-0001", "--title", "Other title"},
       "Feature F-VORN-0001 already exists: " + std::string(kFeature) + "\n"},
      {{"workflow", "propose-step", "--step-id", "S-VORN-0001", "--source-feature", "F-VORN-0001", "--title", "y"},
       "Step S-VORN-0001 already exists: " + std::string(kStep) + "\n"},
  };
  for (const auto& c : cases) {
    // The token is wrong on purpose. The expected text is still the one about the id, so the id
    // has to be checked before the token is compared.
    auto r = run_vorn(with(c.args, {"--root", t.root(), "--apply", "--confirm", "sha256:00"}));
    // Index 3 is the id given on the command line, which tells the rows apart.
    EXPECT_EQ(r.status, 1) << c.args[3];
    EXPECT_EQ(r.err, c.err) << c.args[3];
    EXPECT_EQ(r.out, "") << c.args[3];
  }
  // All rows share one tree, so a single look at the end covers them all.
  EXPECT_FALSE(t.exists("docs/.vorn/audit.jsonl"));
}

TEST(WorkflowAuthoringCmdsE2e, InputErrorsPrintNothing) {
  AuthorTree t;
  const std::string root = t.root();
  // This is valid JSON, but a single operation where the patch file has to hold an array of them.
  t.dir.write("one-op.json", R"({"op":"replace","path":"/status","value":"x"})");
  t.dir.write("broken.json", "{");
  const std::string one_op = (t.dir.path() / "one-op.json").string();
  const std::string broken = (t.dir.path() / "broken.json").string();
  const std::string missing = (t.dir.path() / "missing.json").string();
  // The rows fail at different depths: reading or parsing the input, finding the document,
  // checking the name of the link, and applying the patch. sourceFeature, for instance, is a known
  // link but no member of a Feature, so it gets as far as the patch.
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: any text
  } cases[] = {
      {{"workflow", "patch", "--id", "S-VORN-0001", "--file", one_op}, ""},
      {{"workflow", "patch", "--id", "S-VORN-0001", "--file", missing}, ""},
      {{"workflow", "intent", "apply", "--file", broken}, ""},
      {{"workflow", "section", "set", "--id", "S-VORN-0001", "--section", "goal", "--json", "{"}, ""},
      {{"workflow", "patch", "--id", "X-1", "--file", input("patch.json")}, "document not found: X-1\n"},
      {{"workflow", "set", "--id", "F-VORN-0001", "--field", "stepProfile", "--value", "x"},
       "patch failed: operation '/0' failed at path '/stepProfile': path is invalid\n"},
      {{"workflow", "section", "set", "--id", "F-VORN-0001", "--section", "goal", "--json", "{}"},
       "patch failed: operation '/0' failed at path '/sections/goal/items': path is invalid\n"},
      {{"workflow", "link", "set", "--id", "S-VORN-0001", "--rel", "dependsOn", "--target", "F-VORN-0002"},
       "unknown rel: dependsOn\n"},
      {{"workflow", "link", "set", "--id", "F-VORN-0001", "--rel", "sourceFeature", "--target", "F-VORN-0002"},
       "patch failed: operation '/0' failed at path '/sourceFeature': path is invalid\n"},
  };
  const std::string step_before = t.read(kStep);
  for (const auto& c : cases) {
    auto r = run_vorn(with(c.args, {"--root", root}));
    // Several rows share the same command word, so the last argument is printed as well to tell
    // them apart.
    EXPECT_EQ(r.status, 1) << c.args[1] << " " << c.args.back();
    EXPECT_EQ(r.out, "") << c.args[1];
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_FALSE(r.err.empty());
    }
  }
  EXPECT_EQ(t.read(kStep), step_before);
  // With --file the --json text is not read, even when it is not JSON.
  auto file_wins = run_vorn({"workflow", "section", "set", "--id", "F-VORN-0001", "--section", "step-breakdown",
                             "--file", input("breakdown.json"), "--json", "{", "--root", root});
  EXPECT_EQ(file_wins.status, 0) << file_wins.err;
}

TEST(WorkflowAuthoringCmdsE2e, SetValueIsJsonWhenItParses) {
  AuthorTree t;
  struct Case {
    const char* value;
    // The value after parsing: 5 becomes a number and "5" in quotes a string, while text that is
    // no JSON, such as designed, is stored as the string it is.
    Json stored;
  } cases[] = {
      {"designed", "designed"}, {"5", 5}, {"true", true}, {"null", nullptr}, {"\"5\"", "5"},
      {"not json", "not json"},
  };
  for (const auto& c : cases) {
    auto r = run_vorn({"workflow", "set", "--id", "S-VORN-0001", "--field", "stepProfile", "--value", c.value,
                       "--root", t.root()});
    // The fixture Step has no stepProfile: the field check passes, the patch fails.
    EXPECT_EQ(r.err, "patch failed: operation '/0' failed at path '/stepProfile': path is invalid\n");
    // The fixture Step does have this field, so the same values go through. These are dry runs, so
    // each row starts from the same file.
    auto ok = run_vorn({"workflow", "set", "--id", "S-VORN-0001", "--field", "validationSummary", "--value", c.value,
                        "--root", t.root()});
    ASSERT_EQ(ok.status, 0) << ok.err;
    Json proposal = Json::parse(ok.out);
    const std::string diff = proposal["unifiedDiff"].get<std::string>();
    // The match starts with the plus sign of the diff and the two spaces of indentation, and ends
    // with a comma because the field is not the last member. For the value 5 it is +
    // "validationSummary": 5, without quotes.
    EXPECT_NE(diff.find("+  \"validationSummary\": " + c.stored.dump() + ","), std::string::npos)
        << c.value << "\n" << diff;
  }
}
