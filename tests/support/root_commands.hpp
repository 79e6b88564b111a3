#pragma once
// Every command that takes a root directory (`--root`, `--project`, `--plugin-root`), as
// the words of a command line that parses without its roots, and the names of its root
// options in grammar order. The grammar test checks that this table and the grammar
// tables agree (a new command with a root must be added here); the end-to-end test runs
// each line with each root set to something that is not a directory. Commands that can
// write carry --apply (and a --confirm token), so that the refusal is shown to come
// before any write. `hook` is not here: its roots fail open.
#include <string>
#include <vector>

namespace vorn::test {

struct RootCommand {
  std::vector<std::string> words;
  std::vector<std::string> roots;
};

inline const std::vector<RootCommand>& root_commands() {
  static const std::vector<RootCommand> table = {
      {{"route", "resolve", "--prompt", "docs tree"}, {"root"}},
      {{"route", "coverage-report"}, {"root"}},
      {{"bootstrap", "audit"}, {"project"}},
      {{"bootstrap", "repair"}, {"project", "plugin-root"}},
      {{"bootstrap", "emit-agents-index", "--apply"}, {"project", "plugin-root"}},
      {{"boundary", "check"}, {"root"}},
      {{"validation", "run", "--scope", "workflow-json"}, {"root"}},
      {{"docs", "build"}, {"root"}},
      {{"docs", "tree-report"}, {"root"}},
      {{"feedback", "check"}, {"root"}},
      {{"env", "preflight"}, {"root"}},
      {{"friction", "report"}, {"root"}},
      {{"friction", "merge", "--consume", "--apply", "--confirm", "sha256:x"}, {"root"}},
      {{"friction", "append", "--packet", "packet.json", "--apply", "--confirm", "sha256:x"}, {"root"}},
      {{"terminology", "report"}, {"root"}},
      {{"workflow", "promote", "--target", "S-VORN-0001", "--apply", "--confirm", "sha256:x"}, {"root"}},
      {{"workflow", "propose-feature", "--feature-id", "F-VORN-0001", "--title", "t", "--apply", "--confirm",
        "sha256:x"},
       {"root"}},
      {{"workflow", "propose-step", "--step-id", "S-VORN-0001", "--source-feature", "F-VORN-0001", "--title", "t",
        "--apply", "--confirm", "sha256:x"},
       {"root"}},
      {{"workflow", "migrate-design"}, {"root"}},
      {{"workflow", "parse", "--all", "--apply"}, {"root"}},
      {{"workflow", "fmt"}, {"root"}},
      {{"workflow", "validate"}, {"root"}},
      {{"workflow", "index", "--rebuild", "--apply"}, {"root"}},
      {{"workflow", "graph"}, {"root"}},
      {{"workflow", "get", "--id", "F-VORN-0001"}, {"root"}},
      {{"workflow", "get-section", "--id", "F-VORN-0001", "--section", "problem"}, {"root"}},
      {{"workflow", "list"}, {"root"}},
      {{"workflow", "ledger", "--rebuild", "--apply"}, {"root"}},
      {{"workflow", "migrate-layout", "--apply"}, {"root"}},
      {{"workflow", "migrate-layout-v3", "--apply"}, {"root"}},
      {{"workflow", "migrate-schema-v4", "--apply"}, {"root"}},
      {{"workflow", "migrate-schema-v5", "--apply"}, {"root"}},
      {{"workflow", "next"}, {"root"}},
      {{"workflow", "render-ledger", "--out", "ledger.md"}, {"root"}},
      {{"workflow", "intent", "apply", "--file", "intent.json", "--apply", "--confirm", "sha256:x"}, {"root"}},
      {{"workflow", "section", "set", "--id", "F-VORN-0001", "--section", "problem", "--json", "{}", "--apply",
        "--confirm", "sha256:x"},
       {"root"}},
      {{"workflow", "set", "--id", "F-VORN-0001", "--field", "title", "--value", "v", "--apply", "--confirm",
        "sha256:x"},
       {"root"}},
      {{"workflow", "link", "set", "--id", "S-VORN-0001", "--rel", "sourceFeature", "--target", "F-VORN-0001",
        "--apply", "--confirm", "sha256:x"},
       {"root"}},
      {{"workflow", "patch", "--id", "F-VORN-0001", "--file", "patch.json", "--apply", "--confirm", "sha256:x"},
       {"root"}},
      {{"workflow", "query"}, {"root"}},
      {{"workflow", "plan-read", "--id", "F-VORN-0001"}, {"root"}},
      {{"workflow", "next-id", "--kind", "feature"}, {"root"}},
      {{"workflow", "href", "fix", "--apply", "--confirm", "sha256:x"}, {"root"}},
      {{"workflow", "items", "audit", "--prose-blob"}, {"root"}},
      {{"workflow", "items", "migrate", "--apply", "--confirm", "sha256:x"}, {"root"}},
      {{"workflow", "migrate-schema", "--all", "--apply"}, {"root"}},
      {{"workflow", "registry", "emit", "--apply", "--confirm", "sha256:x"}, {"root"}},
      {{"workflow", "dogfood", "report", "--task", "t"}, {"root"}},
      {{"workflow", "render", "--id", "F-VORN-0001"}, {"root"}},
      {{"research", "ledger", "--rebuild", "--apply"}, {"root"}},
      {{"research", "render-ledger", "--out", "README.md"}, {"root"}},
      {{"intake", "validate"}, {"root"}},
  };
  return table;
}

}  // namespace vorn::test
