// A document cut inside a credential: every command that reports the reader's message
// names the error and its position and quotes nothing of the document.
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

using vorn::e2e::run_vorn;
using vorn::e2e::TempDir;

// Runs the reader-facing workflow commands over one step document whose token string never closes,
// and checks how each of them fails. Each case says whether its message is expected on stdout or
// on stderr, and both streams are then searched for leaked text.
TEST(WorkflowJsonErrorE2e, MessagesQuoteNoInput) {
  TempDir t;
  const std::string cut = R"({"kind":"step","stepId":"S-VORN-0003","status":"draft","token":"sk-secret123)";
  t.write("docs/.vorn/steps/S-VORN-0003-a.json", cut);
  const std::string root = t.path().string();
  // The reader meets the end of input one place after the last character: the 76 characters of the
  // document give column 77.
  const std::string message =
      "syntax error while parsing value - invalid string: missing closing quote at line 1 column " +
      std::to_string(cut.size() + 1);
  struct Case {
    std::vector<std::string> args;
    bool on_stdout;
  };
  const Case cases[] = {
      {{"workflow", "validate", "--root", root}, true},
      {{"workflow", "fmt", "--root", root}, false},
      {{"workflow", "fmt", "--check", "--root", root}, false},
      {{"workflow", "set", "--id", "S-VORN-0003", "--field", "status", "--value", "designed", "--root", root}, false},
  };
  for (const auto& c : cases) {
    auto r = run_vorn(c.args);
    const std::string& text = c.on_stdout ? r.out : r.err;
    EXPECT_NE(r.status, 0) << c.args[1];
    EXPECT_NE(text.find(message), std::string::npos) << c.args[1] << ": " << r.out << r.err;
    for (const auto* s : {&r.out, &r.err}) {
      EXPECT_EQ(s->find("secret"), std::string::npos) << c.args[1] << ": " << *s;
      // The JSON library starts its own exception texts with this bracketed tag, so finding it
      // would mean the raw text was passed on.
      EXPECT_EQ(s->find("[json.exception"), std::string::npos) << c.args[1] << ": " << *s;
    }
  }
}
