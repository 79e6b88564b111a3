// The ledger file's text written straight from its entries against the JSON library's
// own two-space print of the same value, and its content hash against the hash of that
// value's entries, for ledgers whose every string comes from the input: byte for byte the
// same, whatever the bytes (escapes, control characters, invalid UTF-8).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/workflow/ledger.hpp"

namespace {

namespace wl = vorn::workflow_ledger;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "ledger text: %s\ninput (%zu bytes)\n", what, input.size());
  std::abort();
}

// The input cut at each 0xFF byte: the strings of the ledger, in turn; the first byte of
// each also chooses what the next entry or edge holds.
class Strings {
 public:
  explicit Strings(std::string_view in) {
    size_t start = 0;
    for (size_t i = 0; i <= in.size(); ++i)
      if (i == in.size() || static_cast<unsigned char>(in[i]) == 0xFF) {
        parts_.emplace_back(in.substr(start, i - start));
        start = i + 1;
      }
  }
  bool more() const { return next_ < parts_.size(); }
  std::string take() { return more() ? std::string(parts_[next_++]) : std::string(); }
  unsigned bits() { return more() && !parts_[next_].empty() ? static_cast<unsigned char>(parts_[next_][0]) : 0; }

 private:
  std::vector<std::string_view> parts_;
  size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  Strings in(input);
  wl::Built built;
  while (in.more() && built.entries.size() < 16) {
    const unsigned b = in.bits();
    if (b & 0x80) {
      wl::LedgerEdge e;
      e.from = in.take();
      e.to = in.take();
      e.rel = in.take();
      if (b & 1) e.kind = in.take();
      built.edges.push_back(std::move(e));
      continue;
    }
    wl::Entry e;
    e.meta.kind = b & 1 ? "feature" : "step";
    e.meta.id = in.take();
    e.meta.status = in.take();
    e.meta.path = in.take();
    if (b & 2) e.meta.title = in.take();
    if (b & 4) e.meta.validationSummary = in.take();
    if (b & 8) e.meta.sourceFeatureId = in.take();
    if (b & 16) e.meta.promotedAt = in.take();
    if (b & 32) e.meta.rootMount = (b & 64) != 0;
    if (b & 1) {
      for (unsigned k = b % 3; k > 0; --k) e.steps.push_back(in.take());
      for (unsigned k = (b / 3) % 3; k > 0; --k) e.computedOrder.push_back(in.take());
      e.deliveryComplete = (b & 64) != 0;
    }
    built.entries.push_back(std::move(e));
  }
  // The same ledger as the JSON value of its file (entries keyed by id: a repeated id
  // keeps its first entry there, so the ledger keeps only the first too).
  wl::LedgerData data;
  std::vector<wl::Entry> kept;
  for (auto& e : built.entries) {
    wl::StepPlan plan;
    plan.steps = e.steps;
    plan.computedOrder = e.computedOrder;
    if (data.entries.emplace(e.meta.id, wl::entry_to_json(e.meta, e.meta.kind == "feature" ? &plan : nullptr,
                                                          e.deliveryComplete))
            .second)
      kept.push_back(std::move(e));
  }
  built.entries.clear();
  for (const auto& [id, entry] : data.entries)
    for (auto& e : kept)
      if (e.meta.id == id) built.entries.push_back(std::move(e));
  data.edges = built.edges;
  const std::string hash = wl::content_hash(built), stamp = in.take();
  if (hash != wl::content_hash(data.entries, data.edges)) fail("the content hash differs", input);
  const std::string text = wl::ledger_text(built, hash, stamp);
  const std::string library =
      wl::ledger_to_json(std::move(data), hash, stamp).dump(2, ' ', false, vorn::Json::error_handler_t::replace);
  if (text != library) fail("the text differs from the library's print", input);
  return 0;
}
