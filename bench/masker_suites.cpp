// The places that show or store a text of the user's, for bench/peer-suites.py: each line
// of standard input is a JSON string; each line of the output says, per place, what the
// place shows of it and whether it was masked or refused there. Run by hand; not a test.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

#include "core/apply.hpp"
#include "core/hooks/friction.hpp"
#include "core/text.hpp"
#include "core/json.hpp"
#include "core/secrets.hpp"

using namespace vorn;

namespace {

Json place(std::string shown, bool touched) {
  Json o = Json::object();
  o["shown"] = std::move(shown);
  o["touched"] = touched;
  return o;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("vorn-masker-suites-" + std::to_string(::getpid()));
  fs::create_directories(root / "docs");
  const std::string before = "{\n  \"note\": \"draft\"\n}\n";
  std::ofstream(root / "docs/a.json") << before;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_string()) return 1;
    const std::string text = parsed->get<std::string>();
    Json out = Json::object();
    // The masking function itself.
    const std::string masked = secrets::mask_text(text);
    out["mask_text"] = place(masked, masked != text);
    // A document's value in the preview of a change: the diff shows it JSON-escaped.
    {
      apply::ControlledChange c;
      c.action = "workflow.set";
      c.project_root = root;
      Json doc = Json::object();
      doc["note"] = text;
      c.writes.push_back({"docs/a.json", doc.dump(2) + "\n"});
      auto raw = c.unified_diff();
      auto proposal = c.to_proposal_json();
      if (!raw || !proposal) return 1;
      const std::string shown = (*proposal)["unifiedDiff"].get<std::string>();
      out["diff"] = place(shown, shown != *raw);
    }
    // A friction packet: refused, or the line it would store.
    {
      Json packet = Json::object();
      packet["packetVersion"] = 1;
      packet["typeKey"] = "bench";
      packet["fingerprint"] = "bench";
      packet["summary"] = text;
      auto r = hooks_friction::packet_to_merge_line(packet);
      if (!r) {
        out["friction"] = place(r.error(), true);
      } else {
        // The packet's summary is kept trimmed of white space at its ends: that is no mask.
        const std::string stored = (*r)["summary"].get<std::string>();
        const std::string_view kept = text::trim(text);
        out["friction"] = place(dump_compact(*r), stored != kept.substr(0, stored.size()));
      }
    }
    // A hook's answer: its strings masked, as printed.
    {
      Json answer = Json::object();
      answer["additionalContext"] = text;
      const Json shown = secrets::mask_json(answer);
      out["hook"] = place(dump_compact(shown), shown != answer);
    }
    std::cout << dump_compact(out) << "\n";
  }
  fs::remove_all(root);
  return 0;
}
