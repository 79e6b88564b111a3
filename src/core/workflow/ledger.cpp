#include "core/workflow/ledger.hpp"

#include <optional>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "core/atomic_write.hpp"
#include "core/hash.hpp"
#include "core/paths.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/workflow/doc.hpp"
#include "core/doc_lookup.hpp"
#include "core/json_scan.hpp"
#include "core/workflow/parse.hpp"
#include "core/workflow/time.hpp"
#include "core/workflow/selective_parse.hpp"

namespace vorn::workflow_ledger {

using regex::Regex;
using workflow_doc::DocKind;

// ---- discovery -----------------------------------------------------------------

std::optional<std::string> id_from_basename(std::string_view name) {
  static const auto re = Regex::must(R"(^((?:F|S)-VORN-[0-9]{4}(?:-[0-9]+)?))");
  auto m = re.find(name);
  if (!m) return std::nullopt;
  return std::string(m->str(1));
}

namespace {

// The document files of one directory as the listing of workflow_doc gives them (names
// of the directory's kind that are regular files, a Markdown file left out when a JSON
// file of the same name is beside it), sorted by name. Reads the directory once and
// stats each candidate once.
std::vector<std::string> list_doc_names(const fs::path& dir, DocKind kind) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() < 8 || name[0] != (kind == DocKind::Feature ? 'F' : 'S')) continue;
    if (!text::is_valid_utf8(name) || workflow_doc::classify_basename(name) != kind) continue;
    if (e->d_type != DT_REG) {
      struct stat st;
      if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
      if (::stat((dir / std::string(name)).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    }
    names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    if (text::ends_with(n, ".md")) {
      std::string json = n.substr(0, n.size() - 3) + ".json";
      if (std::binary_search(names.begin(), names.end(), json)) continue;
    }
    out.push_back(n);
  }
  return out;
}

}  // namespace

DocumentMap collect_document_paths(const fs::path& root) {
  std::unordered_map<std::string, std::pair<bool, fs::path>> found;
  const std::pair<const char*, DocKind> dirs[] = {{"docs/.vorn/draft", DocKind::Feature},
                                                  {"docs/.vorn/steps", DocKind::Step}};
  for (const auto& [sub, kind] : dirs) {
    fs::path dir = root / sub;
    for (auto& name : list_doc_names(dir, kind)) {
      auto id = id_from_basename(name);
      if (!id) continue;
      bool is_json = text::ends_with(name, ".json");
      auto it = found.find(*id);
      if (it == found.end()) {
        found.emplace(std::move(*id), std::make_pair(is_json, dir / name));
      } else if (is_json && !it->second.first) {
        it->second = {is_json, dir / name};
      }
    }
  }
  DocumentMap out;
  out.reserve(found.size());
  for (auto& [id, v] : found) out.emplace(id, std::move(v.second));
  return out;
}

// ---- small readers -------------------------------------------------------------

std::optional<Json> read_json_doc(const fs::path& path) {
  auto bytes = workspace::read_bytes(path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return parse_json(*bytes);
}

namespace {

// Status of a Markdown document: the backquoted status bullet, else the bullet field as
// the Markdown parser reads it, so every reader agrees on an unquoted value.
std::optional<std::string> md_status(std::string_view text) {
  if (auto s = workflow_doc::extract_status(text)) return s;
  return doc_lookup::parse_field(text, "status");
}

std::string_view first_line(std::string_view text) {
  size_t nl = text.find('\n');
  std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::optional<std::string> md_title(std::string_view text) {
  std::string_view line = first_line(text);
  if (!text::starts_with(line, "# ")) return std::nullopt;
  std::string_view t = text::trim(line.substr(2));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::pair<std::string, std::string> read_md_metadata(std::string_view text, std::string_view file_name, bool is_step) {
  std::string status = md_status(text).value_or("unknown");
  std::optional<std::string> id = doc_lookup::parse_field(text, is_step ? "stepId" : "featureId");
  if (!id) id = id_from_basename(file_name);
  if (!id) id = is_step ? "S-VORN-0000" : "F-VORN-0000";
  return {std::move(*id), std::move(status)};
}

std::optional<std::string> step_id_from_text(std::string_view text) {
  if (text.find("S-VORN-") == std::string_view::npos) return std::nullopt;
  static const auto re = Regex::must(R"((S-VORN-[0-9]{4}(?:-[0-9]+)?))");
  auto m = re.find(text);
  if (!m) return std::nullopt;
  return std::string(m->str(1));
}

// ---- one pass over a JSON document -------------------------------------------------

namespace {

// What the build needs of one JSON file, collected while the file is parsed once. The
// rules of duplicate keys follow a full parse: a later member replaces an earlier one,
// together with everything collected below it.
struct JsonFacts {
  bool top_object = false;
  std::optional<std::string> kind, featureId, stepId, status, title, validationSummary, updatedAt, supersedes;
  std::optional<std::string> sourceFeatureId;
  std::optional<std::string> rootMount;
  std::vector<std::string> steps;      // /sections/step-breakdown/items/steps/*/stepId
  std::vector<std::string> prevSteps;  // step ids read from /sections/dependencies/items/previousSteps
};

enum class Loc : uint8_t {
  Other,
  Root,
  Kind, FeatureId, StepId, Status, Title, ValidationSummary, UpdatedAt, Supersedes,
  SourceFeature, SourceFeatureId,
  Sections,
  Pre, PreItems, RootMount,
  Sb, SbItems, SbSteps, SbElem, SbElemStepId,
  Dep, DepItems, DepPrev,
};

class FactsSax {
 public:
  using J = Json;
  explicit FactsSax(JsonFacts& f) : f_(f) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool) { return scalar(nullptr); }
  bool number_integer(J::number_integer_t) { return scalar(nullptr); }
  bool number_unsigned(J::number_unsigned_t) { return scalar(nullptr); }
  bool number_float(J::number_float_t, const J::string_t&) { return scalar(nullptr); }
  bool binary(J::binary_t&) { return scalar(nullptr); }
  bool string(J::string_t& s) { return scalar(&s); }

  bool start_object(std::size_t) {
    Loc at = value_loc();
    if (stack_.empty()) {
      f_.top_object = true;
      at = Loc::Root;
    }
    if (at == Loc::SourceFeature || at == Loc::Sections || at == Loc::Pre || at == Loc::PreItems || at == Loc::Sb ||
        at == Loc::SbItems || at == Loc::Dep || at == Loc::DepItems || at == Loc::Root) {
      // keeps `at`
    } else if (at == Loc::SbElem) {
      elem_step_.reset();
    } else {
      at = Loc::Other;
    }
    stack_.push_back({at, true, Loc::Other});
    return true;
  }
  bool end_object() {
    if (stack_.back().loc == Loc::SbElem && elem_step_) f_.steps.push_back(*elem_step_);
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Loc at = value_loc();
    if (at != Loc::SbSteps && at != Loc::DepPrev) at = Loc::Other;
    stack_.push_back({at, false, Loc::Other});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool key(J::string_t& k) {
    Frame& fr = stack_.back();
    fr.pending = child(fr.loc, k);
    reset(fr.pending);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    Loc loc;
    bool object;
    Loc pending;  // location of the value after the last key
  };
  JsonFacts& f_;
  std::vector<Frame> stack_;
  std::optional<std::string> elem_step_;

  Loc value_loc() const {
    if (stack_.empty()) return Loc::Other;
    const Frame& fr = stack_.back();
    if (fr.object) return fr.pending;
    if (fr.loc == Loc::SbSteps) return Loc::SbElem;
    if (fr.loc == Loc::DepPrev) return Loc::DepPrev;
    return Loc::Other;
  }

  static Loc child(Loc parent, const std::string& k) {
    switch (parent) {
      case Loc::Root:
        if (k == "kind") return Loc::Kind;
        if (k == "featureId") return Loc::FeatureId;
        if (k == "stepId") return Loc::StepId;
        if (k == "status") return Loc::Status;
        if (k == "title") return Loc::Title;
        if (k == "validationSummary") return Loc::ValidationSummary;
        if (k == "updatedAt") return Loc::UpdatedAt;
        if (k == "supersedes") return Loc::Supersedes;
        if (k == "sourceFeature") return Loc::SourceFeature;
        if (k == "sections") return Loc::Sections;
        return Loc::Other;
      case Loc::SourceFeature: return k == "id" ? Loc::SourceFeatureId : Loc::Other;
      case Loc::Sections:
        if (k == "promoted-registry-entry") return Loc::Pre;
        if (k == "step-breakdown") return Loc::Sb;
        if (k == "dependencies") return Loc::Dep;
        return Loc::Other;
      case Loc::Pre: return k == "items" ? Loc::PreItems : Loc::Other;
      case Loc::PreItems: return k == "rootMount" ? Loc::RootMount : Loc::Other;
      case Loc::Sb: return k == "items" ? Loc::SbItems : Loc::Other;
      case Loc::SbItems: return k == "steps" ? Loc::SbSteps : Loc::Other;
      case Loc::SbElem: return k == "stepId" ? Loc::SbElemStepId : Loc::Other;
      case Loc::Dep: return k == "items" ? Loc::DepItems : Loc::Other;
      case Loc::DepItems: return k == "previousSteps" ? Loc::DepPrev : Loc::Other;
      default: return Loc::Other;
    }
  }

  // A member that is set again replaces what was collected from its earlier value.
  void reset(Loc at) {
    switch (at) {
      case Loc::Kind: f_.kind.reset(); break;
      case Loc::FeatureId: f_.featureId.reset(); break;
      case Loc::StepId: f_.stepId.reset(); break;
      case Loc::Status: f_.status.reset(); break;
      case Loc::Title: f_.title.reset(); break;
      case Loc::ValidationSummary: f_.validationSummary.reset(); break;
      case Loc::UpdatedAt: f_.updatedAt.reset(); break;
      case Loc::Supersedes: f_.supersedes.reset(); break;
      case Loc::SourceFeature:
      case Loc::SourceFeatureId: f_.sourceFeatureId.reset(); break;
      case Loc::Sections:
        f_.rootMount.reset();
        f_.steps.clear();
        f_.prevSteps.clear();
        break;
      case Loc::Pre:
      case Loc::PreItems:
      case Loc::RootMount: f_.rootMount.reset(); break;
      case Loc::Sb:
      case Loc::SbItems:
      case Loc::SbSteps: f_.steps.clear(); break;
      case Loc::SbElemStepId: elem_step_.reset(); break;
      case Loc::Dep:
      case Loc::DepItems:
      case Loc::DepPrev: f_.prevSteps.clear(); break;
      default: break;
    }
  }

  bool scalar(J::string_t* s) {
    Loc at = value_loc();
    if (!s) return true;
    switch (at) {
      case Loc::Kind: f_.kind = std::move(*s); break;
      case Loc::FeatureId: f_.featureId = std::move(*s); break;
      case Loc::StepId: f_.stepId = std::move(*s); break;
      case Loc::Status: f_.status = std::move(*s); break;
      case Loc::Title: f_.title = std::move(*s); break;
      case Loc::ValidationSummary: f_.validationSummary = std::move(*s); break;
      case Loc::UpdatedAt: f_.updatedAt = std::move(*s); break;
      case Loc::Supersedes: f_.supersedes = std::move(*s); break;
      case Loc::SourceFeatureId: f_.sourceFeatureId = std::move(*s); break;
      case Loc::RootMount: f_.rootMount = std::move(*s); break;
      case Loc::SbElemStepId: elem_step_ = std::move(*s); break;
      case Loc::DepPrev:
        if (auto id = step_id_from_text(*s)) f_.prevSteps.push_back(std::move(*id));
        break;
      default: break;
    }
    return true;
  }
};

// nullopt when the text is not one JSON value.
std::optional<JsonFacts> scan_json(std::string_view text) {
  JsonFacts facts;
  FactsSax sax(facts);
  bool ok = false;
  try {
    ok = json_scan::sax_parse(text, sax);
  } catch (const Json::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return facts;
}

// Everything the build takes from one file of the document map.
struct FileFacts {
  fs::path path;
  bool parsed = false;      // the file reads and parses as JSON
  bool json_meta = false;   // the JSON reading gave a DocMeta
  DocMeta meta;
  std::vector<LedgerEdge> doc_edges;
  std::vector<std::string> steps;
  std::vector<std::string> prevSteps;
};

bool ascii_ieq(std::string_view a, std::string_view b) { return text::ascii_lower(a) == b; }

FileFacts read_file_facts(const WorkspaceReader& fs, const fs::path& root, const fs::path& path) {
  FileFacts ff;
  ff.path = path;
  std::string name = path.filename().string();
  std::string rel_path = paths::rel(root, path);
  if (text::ends_with(name, ".json")) {
    std::optional<JsonFacts> jf;
    if (auto bytes = workspace::read_bytes(path); bytes && text::is_valid_utf8(*bytes)) jf = scan_json(*bytes);
    if (jf) {
      ff.parsed = true;
      ff.steps = std::move(jf->steps);
      ff.prevSteps = std::move(jf->prevSteps);
      if (jf->kind) {
        DocMeta m;
        m.kind = *jf->kind;
        m.path = rel_path;
        bool ok = false;
        if (m.kind == "feature") {
          if (jf->featureId && jf->status) {
            ok = true;
            m.id = *jf->featureId;
            m.status = *jf->status;
            m.title = jf->title;
          }
        } else if (jf->stepId && jf->status) {
          ok = true;
          m.id = *jf->stepId;
          m.status = *jf->status;
          m.title = jf->title;
          m.validationSummary = jf->validationSummary;
          m.sourceFeatureId = jf->sourceFeatureId;
          if (jf->updatedAt && m.status == "promoted") m.promotedAt = workflow_time::normalize_to_utc_millis(*jf->updatedAt);
          if (jf->rootMount) m.rootMount = ascii_ieq(*jf->rootMount, "true") || ascii_ieq(*jf->rootMount, "yes");
        }
        if (ok) {
          ff.json_meta = true;
          if (jf->sourceFeatureId) ff.doc_edges.push_back({m.id, *jf->sourceFeatureId, "sourceFeature", std::nullopt});
          if (jf->supersedes && !jf->supersedes->empty() && *jf->supersedes != "N/A")
            ff.doc_edges.push_back({m.id, *jf->supersedes, "supersedes", std::nullopt});
          ff.meta = std::move(m);
          return ff;
        }
      }
    }
  }
  // Markdown reading: a Markdown document, or a JSON file whose JSON reading gave up.
  bool is_step = workflow_doc::classify_basename(name) == DocKind::Step;
  std::string body = fs.read_text(path).value_or(std::string());
  auto [id, status] = read_md_metadata(body, name, is_step);
  ff.meta.id = std::move(id);
  ff.meta.status = std::move(status);
  ff.meta.kind = is_step ? "step" : "feature";
  ff.meta.path = std::move(rel_path);
  ff.meta.title = md_title(body);
  return ff;
}

bool edge_less(const LedgerEdge& a, const LedgerEdge& b) {
  if (int c = a.from.compare(b.from)) return c < 0;
  if (int c = a.rel.compare(b.rel)) return c < 0;
  return a.to < b.to;
}

// The plan of one Feature (see the build): steps, hard and default-sequence edges,
// computed order.
StepPlan derive_plan(const FileFacts* plan_file, const std::unordered_map<std::string, const FileFacts*>& by_id) {
  StepPlan plan;
  if (!plan_file || !plan_file->parsed) return plan;
  plan.steps = plan_file->steps;
  const auto& steps = plan.steps;
  auto in_plan = [&](const std::string& id) { return std::find(steps.begin(), steps.end(), id) != steps.end(); };
  std::unordered_set<std::string> has_hard;
  for (const auto& s : steps) {
    auto it = by_id.find(s);
    if (it == by_id.end() || !it->second->parsed) continue;
    for (const auto& p : it->second->prevSteps) {
      if (!in_plan(p)) continue;
      plan.edges.push_back({s, p, "hard"});
      has_hard.insert(s);
    }
  }
  for (size_t i = 1; i < steps.size(); ++i) {
    if (has_hard.count(steps[i])) continue;
    plan.edges.push_back({steps[i], steps[i - 1], "defaultSeq"});
  }
  // Kahn's method; ties among the first ready ids broken by byte order, later ones by
  // the order of the edges.
  std::vector<std::string> nodes;
  std::unordered_map<std::string, size_t> index;
  for (const auto& s : steps) {
    if (index.emplace(s, nodes.size()).second) nodes.push_back(s);
  }
  std::vector<size_t> indeg(nodes.size(), 0);
  std::vector<std::vector<size_t>> succ(nodes.size());
  for (const auto& e : plan.edges) {
    auto f = index.find(e.from), t = index.find(e.to);
    if (f == index.end() || t == index.end()) continue;
    succ[t->second].push_back(f->second);
    ++indeg[f->second];
  }
  std::vector<size_t> ready0;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (indeg[i] == 0) ready0.push_back(i);
  std::sort(ready0.begin(), ready0.end(), [&](size_t a, size_t b) { return nodes[a] < nodes[b]; });
  std::deque<size_t> ready(ready0.begin(), ready0.end());
  std::vector<std::string> order;
  while (!ready.empty()) {
    size_t n = ready.front();
    ready.pop_front();
    order.push_back(nodes[n]);
    for (size_t m : succ[n]) {
      if (--indeg[m] == 0) ready.push_back(m);
    }
  }
  plan.computedOrder = order.size() == steps.size() ? std::move(order) : steps;
  return plan;
}

// Appends a member to an object whose keys are known to be distinct, without the linear
// key search of a keyed insert.
void append_member(Json& obj, std::string key, Json value) {
  auto& vec = static_cast<std::vector<std::pair<const std::string, Json>>&>(obj.get_ref<Json::object_t&>());
  vec.emplace_back(std::move(key), std::move(value));
}

}  // namespace

// ---- build ---------------------------------------------------------------------

namespace {

using Visit = std::vector<std::pair<std::string, fs::path>>;

// The document map in id order, so which of two files of one id wins is fixed.
Visit visit_order(const fs::path& root) {
  DocumentMap map = collect_document_paths(root);
  Visit visit;
  visit.reserve(map.size());
  for (auto& [id, path] : map) visit.emplace_back(id, std::move(path));
  // Ids are unique in the map: ordering by id alone is a total order.
  std::sort(visit.begin(), visit.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return visit;
}

LedgerData assemble(const Visit& visit, const std::vector<FileFacts>& files) {
  std::unordered_map<std::string, const FileFacts*> by_map_id;
  by_map_id.reserve(visit.size());
  for (size_t i = 0; i < visit.size(); ++i) by_map_id.emplace(visit[i].first, &files[i]);

  LedgerData data;
  size_t edge_guess = 0;
  for (const auto& f : files) edge_guess += f.doc_edges.size() + f.steps.size();
  data.edges.reserve(edge_guess);
  for (const auto& f : files)
    for (const auto& e : f.doc_edges) data.edges.push_back(e);
  for (const auto& f : files) {
    if (f.meta.kind != "step") continue;
    data.entries.insert_or_assign(f.meta.id, entry_to_json(f.meta, nullptr, false));
  }
  for (const auto& f : files) {
    if (f.meta.kind != "feature") continue;
    auto pf = by_map_id.find(f.meta.id);
    StepPlan plan = derive_plan(pf == by_map_id.end() ? nullptr : pf->second, by_map_id);
    bool delivery = !plan.steps.empty();
    for (const auto& s : plan.steps) {
      auto it = data.entries.find(s);
      const std::string* st = nullptr;
      if (it != data.entries.end()) {
        auto m = it->second.find("status");
        if (m != it->second.end() && m->is_string()) st = &m->get_ref<const std::string&>();
      }
      if (!st || *st != "promoted") {
        delivery = false;
        break;
      }
    }
    for (const auto& e : plan.edges) data.edges.push_back({e.from, e.to, "dependsOn", e.kind});
    data.entries.insert_or_assign(f.meta.id, entry_to_json(f.meta, &plan, delivery));
  }
  std::stable_sort(data.edges.begin(), data.edges.end(), edge_less);
  return data;
}

// Reads the facts of every visited file, in visit order.
std::vector<FileFacts> gather(const WorkspaceReader& fs, const fs::path& root, const Visit& visit) {
  std::vector<FileFacts> files;
  files.reserve(visit.size());
  for (const auto& [id, path] : visit) files.push_back(read_file_facts(fs, root, path));
  return files;
}

}  // namespace

LedgerData build_ledger_data(const WorkspaceReader& fs, const fs::path& root) {
  Visit visit = visit_order(root);
  return assemble(visit, gather(fs, root, visit));
}

// ---- file format ---------------------------------------------------------------

Json entry_to_json(const DocMeta& m, const StepPlan* plan, bool delivery_complete) {
  Json e = Json::object();
  e.get_ref<Json::object_t&>().reserve(8);
  if (m.kind == "feature") {
    e["kind"] = "feature";
    e["status"] = m.status;
    e["path"] = m.path;
    e["deliveryComplete"] = delivery_complete;
    if (m.title) e["title"] = *m.title;
    Json sp = Json::object();
    sp["steps"] = plan ? Json(plan->steps) : Json::array();
    sp["computedOrder"] = plan ? Json(plan->computedOrder) : Json::array();
    e["stepPlan"] = std::move(sp);
  } else {
    e["kind"] = "step";
    e["status"] = m.status;
    e["path"] = m.path;
    e["sourceFeatureId"] = m.sourceFeatureId.value_or("");
    if (m.title) e["title"] = *m.title;
    if (m.validationSummary) e["validationSummary"] = *m.validationSummary;
    if (m.promotedAt) e["promotedAt"] = *m.promotedAt;
    if (m.rootMount) e["rootMount"] = *m.rootMount;
  }
  return e;
}

namespace {
Json edge_to_json(const LedgerEdge& e) {
  Json o = Json::object();
  o["from"] = e.from;
  o["to"] = e.to;
  o["rel"] = e.rel;
  if (e.kind) o["kind"] = *e.kind;
  return o;
}
}  // namespace

Json ledger_to_json(const Entries& entries, const std::vector<LedgerEdge>& edges) {
  // Room for all five members up front: growing an object copies its members, and the
  // entries are large.
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(5);
  out["schemaVersion"] = 3;
  Json ents = Json::object();
  ents.get_ref<Json::object_t&>().reserve(entries.size());
  for (const auto& [id, entry] : entries) append_member(ents, id, entry);
  Json arr = Json::array();
  arr.get_ref<Json::array_t&>().reserve(edges.size());
  for (const auto& e : edges) arr.push_back(edge_to_json(e));
  out["entries"] = std::move(ents);
  out["edges"] = std::move(arr);
  return out;
}

namespace {

// JSON string with the minimal escaping of the hash text.
void put_string(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string content_hash(const Entries& entries, const std::vector<LedgerEdge>& edges) {
  std::string t;
  t.reserve(64 * (entries.size() + edges.size()) + 32);
  t += "{\"entries\":[";
  bool first = true;
  for (const auto& [id, entry] : entries) {
    if (!first) t.push_back(',');
    first = false;
    t += "{\"id\":";
    put_string(t, text::sanitize_utf8(id));
    t += ",\"path\":";
    auto p = entry.is_object() ? entry.find("path") : entry.end();
    if (p == entry.end()) t += "null";
    else if (p->is_string()) put_string(t, text::sanitize_utf8(p->get_ref<const std::string&>()));
    else t += dump_compact(*p);
    t.push_back('}');
  }
  t += "],\"edges\":[";
  first = true;
  for (const auto& e : edges) {
    if (!first) t.push_back(',');
    first = false;
    t += "{\"from\":";
    put_string(t, text::sanitize_utf8(e.from));
    t += ",\"to\":";
    put_string(t, text::sanitize_utf8(e.to));
    t += ",\"rel\":";
    put_string(t, text::sanitize_utf8(e.rel));
    t.push_back('}');
  }
  t += "]}";
  return "sha256:" + hash::sha256_hex(t);
}

// ---- rebuild and incremental update ----------------------------------------------

namespace {
Status write_owned(const fs::path& root, Json ledger) {
  // The ledger is rewritten under the project lock, never between the renames of an apply.
  auto lock = atomic_write::lock_project(root);
  if (!lock) {
    if (lock.error() == "path-outside-root")
      return err("blocked-with-reason(path-outside-root): " + std::string(atomic_write::kLockRelPath));
    return err("lock " + std::string(atomic_write::kLockRelPath) + ": " + lock.error());
  }
  if (ledger.is_object()) ledger["generatedAt"] = workflow_time::utc_millis_now();
  return atomic_write::write_file(root, fs::path(std::string(kLedgerRelPath)), dump_pretty(ledger));
}
}  // namespace

Status write_ledger(const fs::path& root, const Json& ledger) { return write_owned(root, ledger); }

namespace {

// The ledger object, taking the entries over from `data` instead of copying them.
Json full_object(LedgerData&& data, const std::string& hash) {
  Json obj = Json::object();
  obj.get_ref<Json::object_t&>().reserve(5);
  obj["schemaVersion"] = 3;
  Json ents = Json::object();
  auto& vec = static_cast<std::vector<std::pair<const std::string, Json>>&>(ents.get_ref<Json::object_t&>());
  vec.reserve(data.entries.size());
  while (!data.entries.empty()) {
    auto node = data.entries.extract(data.entries.begin());
    vec.emplace_back(std::move(node.key()), std::move(node.mapped()));
  }
  Json arr = Json::array();
  arr.get_ref<Json::array_t&>().reserve(data.edges.size());
  for (const auto& e : data.edges) arr.push_back(edge_to_json(e));
  obj["entries"] = std::move(ents);
  obj["edges"] = std::move(arr);
  obj["generatedAt"] = workflow_time::utc_millis_now();
  obj["contentHash"] = hash;
  return obj;
}

// Marks a report as failed when the ledger could not be written.
void note_write_failure(Json& report, const Status& st) {
  report["status"] = "fail";
  report["written"] = false;
  report["error"] = st.error();
}

// With `apply`, the project lock is held from the first read of the documents to the
// write, so the ledger written matches the documents as no apply is changing them.
std::optional<atomic_write::ProjectLock> hold_lock(const fs::path& root, bool apply) {
  if (!apply) return std::nullopt;
  auto l = atomic_write::lock_project(root);
  if (!l) return std::nullopt;  // the write reports why the lock could not be taken
  return std::move(*l);
}

}  // namespace

Json rebuild_ledger(const WorkspaceReader& fs, const fs::path& root, bool apply) {
  auto held = hold_lock(root, apply);
  Visit visit = visit_order(root);
  LedgerData data = assemble(visit, gather(fs, root, visit));
  std::string hash = content_hash(data.entries, data.edges);
  Json report = Json::object();
  report["report"] = "workflow-ledger";
  report["status"] = "ok";
  report["entryCount"] = data.entries.size();
  report["edgeCount"] = data.edges.size();
  report["contentHash"] = hash;
  report["written"] = apply;
  report["path"] = std::string(kLedgerRelPath);
  if (apply) {
    Status st = write_owned(root, full_object(std::move(data), hash));
    if (!st) note_write_failure(report, st);
  }
  return report;
}

namespace {

// The `generatedAt` text of a ledger file in canonical form, found without parsing it.
std::optional<std::string> stored_generated_at(std::string_view file) {
  static constexpr std::string_view kKey = "\n  \"generatedAt\": \"";
  size_t at = file.rfind(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + kKey.size();
  size_t end = file.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(file.substr(start, end - start));
}

// Validates a ledger text as JSON and picks the top-level `contentHash` string, without
// building the document.
class HashSax {
 public:
  using J = Json;
  std::optional<std::string> hash;
  bool top_object = false;

  bool null() { return value(nullptr); }
  bool boolean(bool) { return value(nullptr); }
  bool number_integer(J::number_integer_t) { return value(nullptr); }
  bool number_unsigned(J::number_unsigned_t) { return value(nullptr); }
  bool number_float(J::number_float_t, const J::string_t&) { return value(nullptr); }
  bool binary(J::binary_t&) { return value(nullptr); }
  bool string(J::string_t& s) { return value(&s); }
  bool start_object(std::size_t) {
    if (depth_ == 0) top_object = true;
    value(nullptr);
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    value(nullptr);
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(J::string_t& k) {
    if (depth_ == 1) at_hash_ = k == "contentHash";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  int depth_ = 0;
  bool at_hash_ = false;
  bool value(J::string_t* s) {
    if (depth_ == 1 && at_hash_) {
      // A later member of the same name replaces an earlier one.
      if (s) hash = std::move(*s);
      else hash.reset();
      at_hash_ = false;
    }
    return true;
  }
};

std::optional<std::string> stored_content_hash(std::string_view file) {
  HashSax sax;
  bool ok = false;
  try {
    ok = Json::sax_parse(file.begin(), file.end(), &sax);
  } catch (const Json::exception&) {
    ok = false;
  }
  if (!ok || !sax.top_object) return std::nullopt;
  return sax.hash;
}

}  // namespace

Json update_ledger_incremental(const WorkspaceReader& fs, const fs::path& root, bool apply) {
  auto held = hold_lock(root, apply);
  std::optional<std::string> file_text;
  if (auto bytes = workspace::read_bytes(root / std::string(kLedgerRelPath)); bytes && text::is_valid_utf8(*bytes))
    file_text = std::move(bytes);

  Visit visit = visit_order(root);
  LedgerData data = assemble(visit, gather(fs, root, visit));
  std::string hash = content_hash(data.entries, data.edges);
  const size_t entry_count = data.entries.size(), edge_count = data.edges.size();
  Json obj = full_object(std::move(data), hash);

  // The file is current when it is exactly what would be written, up to the time of
  // writing. The hash covers only ids, paths and edges: a changed status, title or plan
  // must reach the file as well.
  std::optional<std::string> previous;
  bool same_content = false;
  if (file_text) {
    if (auto stamp = stored_generated_at(*file_text)) {
      Json now_stamp = obj["generatedAt"];
      obj["generatedAt"] = *stamp;
      same_content = dump_pretty(obj) == *file_text;
      obj["generatedAt"] = std::move(now_stamp);
    }
    if (same_content) {
      previous = hash;
    } else {
      previous = stored_content_hash(*file_text);
      if (previous && *previous == hash) {
        // Same structure but not the same text: compare the content itself, so a file
        // that differs only in layout is left alone.
        if (auto prev = parse_json(*file_text); prev && prev->is_object()) {
          if (prev->contains("generatedAt")) (*prev)["generatedAt"] = obj["generatedAt"];
          same_content = *prev == obj;
        }
      }
    }
  }
  bool changed = !previous || *previous != hash || !same_content;

  Json report = Json::object();
  report["report"] = "workflow-ledger";
  report["mode"] = "incremental";
  report["status"] = "ok";
  report["entryCount"] = entry_count;
  report["edgeCount"] = edge_count;
  report["contentHash"] = hash;
  report["previousContentHash"] = previous ? Json(*previous) : Json(nullptr);
  report["changed"] = changed;
  report["written"] = apply && changed;
  report["path"] = std::string(kLedgerRelPath);
  if (apply && changed) {
    Status st = write_owned(root, std::move(obj));
    if (!st) note_write_failure(report, st);
  }
  return report;
}

// ---- views and queries ----------------------------------------------------------

namespace {
const std::string* str_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}
}  // namespace

std::string render_ledger(const WorkspaceReader& fs, const fs::path& root) {
  LedgerData data = build_ledger_data(fs, root);
  std::string out;
  out += "# Workflow Ledger (derived)\n\n";
  out += "> Auto-generated by `vorn workflow render-ledger`. Do not hand-edit.\n\n";
  out += "## Features\n\n| Feature | Status | Delivery | Steps |\n|---------|--------|----------|-------|\n";
  for (const auto& [id, e] : data.entries) {
    const std::string* kind = str_member(e, "kind");
    if (!kind || *kind != "feature") continue;
    const std::string* status = str_member(e, "status");
    std::string delivery = "?";
    if (auto it = e.find("deliveryComplete"); it != e.end() && it->is_boolean()) delivery = it->get<bool>() ? "yes" : "no";
    size_t steps = 0;
    if (auto sp = e.find("stepPlan"); sp != e.end() && sp->is_object()) {
      if (auto st = sp->find("steps"); st != sp->end() && st->is_array()) steps = st->size();
    }
    out += "| " + id + " | `" + (status ? *status : "?") + "` | " + delivery + " | " + std::to_string(steps) + " |\n";
  }
  out += "\n## Steps\n\n| Step | Status | Feature | Path |\n|------|--------|---------|------|\n";
  for (const auto& [id, e] : data.entries) {
    const std::string* kind = str_member(e, "kind");
    if (!kind || *kind != "step") continue;
    const std::string* status = str_member(e, "status");
    const std::string* feature = str_member(e, "sourceFeatureId");
    const std::string* path = str_member(e, "path");
    out += "| " + id + " | `" + (status ? *status : "?") + "` | " + (feature ? *feature : "") + " | `" +
           (path ? *path : "") + "` |\n";
  }
  return out;
}

Json list_nodes(const WorkspaceReader& fs, const fs::path& root, const std::optional<std::string>& status) {
  LedgerData data = build_ledger_data(fs, root);
  Json nodes = Json::array();
  auto member = [](const Json& e, const char* key) {
    auto it = e.find(key);
    return it == e.end() ? Json(nullptr) : *it;
  };
  for (const auto& [id, e] : data.entries) {
    if (status) {
      const std::string* s = str_member(e, "status");
      if (!s || *s != *status) continue;
    }
    Json n = Json::object();
    n["id"] = id;
    n["kind"] = member(e, "kind");
    n["status"] = member(e, "status");
    n["path"] = member(e, "path");
    nodes.push_back(std::move(n));
  }
  Json report = Json::object();
  report["report"] = "workflow-list";
  report["status"] = "ok";
  report["count"] = nodes.size();
  report["nodes"] = std::move(nodes);
  return report;
}

Json graph(const WorkspaceReader& fs, const fs::path& root) {
  LedgerData data = build_ledger_data(fs, root);
  Json n = Json::array();
  for (const auto& [id, e] : data.entries) {
    Json row = Json::array();
    row.push_back(id);
    const std::string* s = str_member(e, "status");
    row.push_back(s ? *s : "?");
    const std::string* kind = str_member(e, "kind");
    if (kind && *kind == "feature") {
      if (auto dc = e.find("deliveryComplete"); dc != e.end() && dc->is_boolean()) row.push_back(dc->get<bool>() ? "dc" : "");
    }
    n.push_back(std::move(row));
  }
  Json edges = Json::array();
  for (const auto& e : data.edges) {
    std::string code = e.rel;
    if (e.rel == "dependsOn") code = "dep";
    else if (e.rel == "sourceFeature") code = "sf";
    else if (e.rel == "supersedes") code = "sup";
    else if (e.rel == "explanationRef") code = "ex";
    Json row = Json::array({e.from, e.to, code});
    if (e.kind) row.push_back(*e.kind);
    edges.push_back(std::move(row));
  }
  Json report = Json::object();
  report["report"] = "workflow-graph";
  report["v"] = 2;
  report["n"] = std::move(n);
  report["e"] = std::move(edges);
  return report;
}

namespace {
bool is_json_path(const fs::path& p) { return p.extension() == ".json"; }
std::string read_or_empty(const fs::path& p) { return workspace::read_bytes(p).value_or(std::string()); }
}  // namespace

Json get_meta(const fs::path& root, const std::string& id) {
  Json report = Json::object();
  report["report"] = "workflow-get";
  auto path = doc_lookup::find_document_path(root, id);
  if (!path) {
    report["status"] = "not-found";
    report["id"] = id;
    return report;
  }
  std::string body = read_or_empty(*path);
  if (is_json_path(*path)) {
    Json doc = parse_json(body).value_or(Json::object());
    if (doc.is_object()) swap_remove(doc, "sections");
    Json ledger_entry = nullptr;
    if (auto led = read_json_doc(root / std::string(kLedgerRelPath)); led && led->is_object()) {
      auto ents = led->find("entries");
      if (ents != led->end() && ents->is_object()) {
        auto it = ents->find(id);
        if (it != ents->end()) ledger_entry = *it;
      }
    }
    report["status"] = "ok";
    report["id"] = id;
    report["path"] = paths::rel(root, *path);
    report["document"] = std::move(doc);
    report["ledger"] = std::move(ledger_entry);
    return report;
  }
  std::string name = path->filename().string();
  if (!text::is_valid_utf8(name)) name.clear();
  bool is_step = workflow_doc::classify_basename(name) != DocKind::Feature;
  auto [doc_id, status] = read_md_metadata(body, name, is_step);
  Json title = nullptr;
  if (!body.empty()) {
    std::string_view line = first_line(body);
    if (line.size() >= 2 && text::starts_with(line, "# ")) title = std::string(line.substr(2));
  }
  Json doc = Json::object();
  doc["kind"] = !id.empty() && id[0] == 'F' ? "feature" : "step";
  doc["status"] = status;
  doc["title"] = std::move(title);
  doc["format"] = "markdown";
  report["status"] = "ok";
  report["id"] = doc_id;
  report["path"] = paths::rel(root, *path);
  report["document"] = std::move(doc);
  return report;
}

Json get_section(const fs::path& root, const std::string& id, const std::string& section_id) {
  Json report = Json::object();
  report["report"] = "workflow-get-section";
  auto not_found = [&](bool with_message) {
    report["status"] = "not-found";
    report["id"] = id;
    report["section"] = section_id;
    if (with_message) report["message"] = "section slot not in document";
    return report;
  };
  auto found = [&](Json value, bool selective) {
    report["status"] = "ok";
    report["id"] = id;
    report["sectionId"] = section_id;
    report["section"] = std::move(value);
    if (selective) report["parseMode"] = "selective";
    return report;
  };
  auto path = doc_lookup::find_document_path(root, id);
  if (!path) return not_found(false);
  std::string body = read_or_empty(*path);
  if (is_json_path(*path)) {
    if (auto sec = workflow_selective_parse::extract_section_text(body, section_id)) return found(std::move(*sec), true);
    Json doc = parse_json(body).value_or(Json::object());
    if (doc.is_object()) {
      auto secs = doc.find("sections");
      if (secs != doc.end() && secs->is_object()) {
        auto it = secs->find(section_id);
        if (it != secs->end()) return found(*it, false);
      }
    }
    return not_found(true);
  }
  if (auto doc = workflow_parse::parse_md_content(body, *path, root); doc.ok() && doc->is_object()) {
    auto secs = doc->find("sections");
    if (secs != doc->end() && secs->is_object()) {
      auto it = secs->find(section_id);
      if (it != secs->end()) return found(*it, false);
    }
  }
  return not_found(false);
}

}  // namespace vorn::workflow_ledger
