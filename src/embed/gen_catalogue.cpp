// Build-time generator of the embedded vorn:// catalogue.
//
//   vorn_gen_catalogue ASSETS_DIR CATALOGUE_LIST OUTPUT_CPP
//
// Reads the list of (URI, file) pairs, embeds every listed file of ASSETS_DIR as a
// constant byte array, derives the skills' reference table from skills/index.json, and
// writes the self-contained form of each schema validator (form_jobs: the workflow
// recipes, the intake and the HIR-QAP forms) with the place of each of its definitions,
// so that a run compiles one text instead of merging several, and only the parts it uses.
//
// A listed file that does not exist is left out of the catalogue with a warning: the
// documents are written by several people, and a missing one shows up as an
// unresolvable URI in the tests rather than as a broken build. A file that exists
// but cannot be read, an index that is not valid JSON, or an index that names a
// reference page the list does not carry, stops the build.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Item {
  std::string uri;
  std::string rel;
  std::string text;
};

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return !in.bad();
}

// A C++ string literal for arbitrary bytes. Lines are split after each line feed so
// that the generated file stays readable; bytes outside printable ASCII are written as
// three-digit octal escapes.
std::string literal(const std::string& s) {
  std::string out = "\"";
  size_t col = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\': out += "\\\\"; col += 2; break;
      case '"': out += "\\\""; col += 2; break;
      case '\n': out += "\\n\"\n\""; col = 0; break;
      case '\t': out += "\\t"; col += 2; break;
      case '?': out += "\\?"; col += 2; break;  // never forms a trigraph
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
          ++col;
        } else {
          // Octal escapes keep the bytes exact whatever the compiler's source and
          // execution character sets are (UTF-8 sequences included).
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
          col += 4;
        }
    }
    if (col > 400) {
      out += "\"\n\"";
      col = 0;
    }
  }
  out += "\"";
  return out;
}

std::string quote(const std::string& s) { return literal(s); }

using Json = nlohmann::ordered_json;

// How one validator's schema is made self-contained: the `$defs` of the definitions files
// merged in order (the first file's, then the schema's own when `own_defs`, then the
// others'; a later definition of a name replaces an earlier one in place) become the
// schema's `$defs`, and every reference `ref_prefix` + name is made local ("#/$defs/" +
// name). A form whose files are missing from the catalogue is left out (with a warning); a
// program that asks for it stops with an internal error.
struct SchemaRecipe {
  const char* name;     // what the program asks schema_form for
  const char* schema;   // file under assets/
  bool own_defs;
  std::vector<const char*> defs_files;  // under assets/, in merge order
  const char* ref_prefix;
};

const SchemaRecipe kSchemaRecipes[] = {
    {"workflow/feature-document", "schemas/workflow/feature-document.schema.v1.json", false,
     {"schemas/workflow/_defs.schema.v1.json", "schemas/workflow/section-items.schema.v1.json"},
     "_defs.schema.v1.json#/$defs/"},
    {"workflow/step-document", "schemas/workflow/step-document.schema.v1.json", false,
     {"schemas/workflow/_defs.schema.v1.json", "schemas/workflow/section-items.schema.v1.json"},
     "_defs.schema.v1.json#/$defs/"},
    {"workflow/workflow-ledger", "schemas/workflow/workflow-ledger.schema.v3.json", true,
     {"schemas/workflow/_defs.schema.v1.json", "schemas/workflow/section-items.schema.v1.json"},
     "_defs.schema.v1.json#/$defs/"},
};

void merge_defs(Json& merged, const Json& from) {
  auto defs = from.find("$defs");
  if (defs == from.end() || !defs->is_object()) return;
  for (auto it = defs->begin(); it != defs->end(); ++it) merged[it.key()] = it.value();
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The compact text of the recipe's self-contained schema; `texts` maps asset files to
// their bytes. Throws on a text that is not JSON.
std::string merge_schema(const SchemaRecipe& r, const std::map<std::string, std::string>& texts) {
  Json schema = Json::parse(texts.at(r.schema));
  if (schema.is_object()) {
    Json merged = Json::object();
    for (size_t i = 0; i < r.defs_files.size(); ++i) {
      const Json defs = Json::parse(texts.at(r.defs_files[i]));
      if (i == 0) {
        if (auto d = defs.find("$defs"); d != defs.end() && d->is_object()) merged = *d;
        if (r.own_defs) merge_defs(merged, schema);
      } else {
        merge_defs(merged, defs);
      }
    }
    schema["$defs"] = std::move(merged);
  }
  return replace_all(schema.dump(), r.ref_prefix, "#/$defs/");
}

// ---- intake: every form gets the shared definitions and three whole documents ----------

// The intake schemas refer to one another by absolute URI: into the shared definitions
// file, or to the record, index-line and list-response documents as a whole. Each form
// copies those into its own `$defs` (the three documents as `intakeRecord`,
// `intakeIndexLine`, `intakeListResponse`, their `$id` and `$schema` removed) and makes
// every reference local, depth first; the form itself loses its `$id` and `$schema`.
constexpr const char* kIntakeDir = "schemas/intake/";
constexpr const char* kIntakeDefsId = "https://vorn.example/schemas/intake/_defs.schema.v1.json";

struct IntakeForm {
  const char* name;  // "intake/" + name is what the program asks for
  const char* file;  // under schemas/intake/; nullptr for the submit input, which is
                     // the shared definitions' `submitInput`
};

const IntakeForm kIntakeForms[] = {
    {"record", "record.schema.v1.json"},
    {"submit-input", nullptr},
    {"get-response", "get-response.schema.v1.json"},
    {"list-response", "list-response.schema.v1.json"},
    {"list-report-response", "list-report-response.schema.v1.json"},
    {"submit-response", "submit-response.schema.v1.json"},
    {"export-response", "export-response.schema.v1.json"},
    {"triage-response", "triage-response.schema.v1.json"},
    {"mark-status-response", "mark-status-response.schema.v1.json"},
    {"upload-blob-response", "upload-blob-response.schema.v1.json"},
    {"validate-report", "validate-report.schema.v1.json"},
};

const std::pair<const char*, const char*> kIntakeWholeDocs[] = {
    {"record.schema.v1.json", "intakeRecord"},
    {"index-line.schema.v1.json", "intakeIndexLine"},
    {"list-response.schema.v1.json", "intakeListResponse"},
};

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void strip_ids(Json& doc) {
  if (!doc.is_object()) return;
  doc.erase("$id");
  doc.erase("$schema");
}

void rewrite_intake_refs(Json& v) {
  if (v.is_array()) {
    for (auto& e : v) rewrite_intake_refs(e);
    return;
  }
  if (!v.is_object()) return;
  auto ref = v.find("$ref");
  if (ref != v.end() && ref->is_string()) {
    const std::string s = ref->get<std::string>();
    const std::string prefix = std::string(kIntakeDefsId) + "#/";
    if (ends_with(s, "/record.schema.v1.json"))
      *ref = "#/$defs/intakeRecord";
    else if (ends_with(s, "/index-line.schema.v1.json"))
      *ref = "#/$defs/intakeIndexLine";
    else if (ends_with(s, "/list-response.schema.v1.json"))
      *ref = "#/$defs/intakeListResponse";
    else if (s.compare(0, prefix.size(), prefix) == 0)
      *ref = "#/" + s.substr(prefix.size());
  }
  for (auto it = v.begin(); it != v.end(); ++it) rewrite_intake_refs(it.value());
}

// The shared definitions with the three whole documents added.
Json intake_defs(const std::map<std::string, std::string>& texts, const Json& defs_doc) {
  Json defs = nullptr;
  if (auto d = defs_doc.find("$defs"); d != defs_doc.end()) defs = *d;
  if (!defs.is_object()) defs = Json::object();
  for (const auto& [file, name] : kIntakeWholeDocs) {
    Json doc = Json::parse(texts.at(std::string(kIntakeDir) + file));
    strip_ids(doc);
    rewrite_intake_refs(doc);
    defs[name] = std::move(doc);
  }
  return defs;
}

std::vector<std::string> intake_files(const IntakeForm& f) {
  std::vector<std::string> files{std::string(kIntakeDir) + "_defs.schema.v1.json"};
  for (const auto& [file, name] : kIntakeWholeDocs) files.push_back(std::string(kIntakeDir) + file);
  if (f.file) files.push_back(std::string(kIntakeDir) + f.file);
  return files;
}

std::string merge_intake(const IntakeForm& f, const std::map<std::string, std::string>& texts) {
  const Json defs_doc = Json::parse(texts.at(std::string(kIntakeDir) + "_defs.schema.v1.json"));
  if (!f.file) {
    Json input = nullptr;
    if (auto d = defs_doc.find("$defs"); d != defs_doc.end() && d->is_object() && d->contains("submitInput"))
      input = (*d)["submitInput"];
    Json defs = intake_defs(texts, defs_doc);
    if (input.is_object()) input["$defs"] = std::move(defs);
    rewrite_intake_refs(input);
    return input.dump();
  }
  Json doc = Json::parse(texts.at(std::string(kIntakeDir) + f.file));
  if (doc.is_object()) {
    doc["$defs"] = intake_defs(texts, defs_doc);
    strip_ids(doc);
  }
  rewrite_intake_refs(doc);
  return doc.dump();
}

// ---- HIR-QAP: the shared definitions and the whole question schema -------------------

// Each form gets the shared definitions as its `$defs`, with the question schema (its
// `$id` and `$schema` removed, the same definitions as its own `$defs`) added as
// `hirQapQuestion`; the form loses its `$id` and `$schema`.
const std::pair<const char*, const char*> kHirQapForms[] = {
    {"hir-qap/question", "schemas/hir-qap/question.schema.v1.json"},
    {"hir-qap/session", "schemas/hir-qap/session.schema.v1.json"},
    {"hir-qap/receipt", "schemas/hir-qap/receipt.schema.v1.json"},
};
constexpr const char* kHirQapDefs = "schemas/hir-qap/_defs.schema.v1.json";
constexpr const char* kHirQapQuestion = "schemas/hir-qap/question.schema.v1.json";

std::string merge_hirqap(const char* file, const std::map<std::string, std::string>& texts) {
  Json schema = Json::parse(texts.at(file));
  const Json shared = Json::parse(texts.at(kHirQapDefs));
  Json question = Json::parse(texts.at(kHirQapQuestion));
  if (!schema.is_object()) return schema.dump();
  Json defs = nullptr;
  if (auto d = shared.find("$defs"); d != shared.end()) defs = *d;
  if (question.is_object()) {
    question.erase("$id");
    question.erase("$schema");
    question["$defs"] = defs;
  }
  defs["hirQapQuestion"] = std::move(question);
  schema["$defs"] = std::move(defs);
  schema.erase("$id");
  schema.erase("$schema");
  return schema.dump();
}

// Every form of the build, in a fixed order: (name, files it is made of, how to make it).
struct FormJob {
  std::string name;
  std::vector<std::string> files;
  std::function<std::string(const std::map<std::string, std::string>&)> make;
};

std::vector<FormJob> form_jobs() {
  std::vector<FormJob> jobs;
  for (const auto& r : kSchemaRecipes) {
    std::vector<std::string> files{r.schema};
    for (const char* f : r.defs_files) files.emplace_back(f);
    jobs.push_back({r.name, files, [&r](const auto& texts) { return merge_schema(r, texts); }});
  }
  for (const auto& f : kIntakeForms)
    jobs.push_back({std::string("intake/") + f.name, intake_files(f),
                    [&f](const auto& texts) { return merge_intake(f, texts); }});
  for (const auto& [name, file] : kHirQapForms)
    jobs.push_back({name, {file, kHirQapDefs, kHirQapQuestion},
                    [file = file](const auto& texts) { return merge_hirqap(file, texts); }});
  return jobs;
}

// Where the members of a form's root `$defs` lie in its compact text, so that a run reads
// only the definitions its checks reach. The text is composed member by member exactly as
// the compact dump writes it; a mismatch stops the build.
struct FormIndex {
  std::string text;
  size_t defs_begin = 0, defs_end = 0;  // the `$defs` value; both 0 without one
  struct Def {
    std::string name;
    size_t begin, size;
  };
  std::vector<Def> defs;
};

FormIndex index_form(const std::string& form_text) {
  const Json form = Json::parse(form_text);
  FormIndex ix;
  const std::string whole = form.dump();
  auto defs = form.is_object() ? form.find("$defs") : form.end();
  if (defs == form.end() || !defs->is_object()) {
    ix.text = whole;
    return ix;
  }
  std::string& t = ix.text;
  t += '{';
  for (auto it = form.begin(); it != form.end(); ++it) {
    if (it != form.begin()) t += ',';
    t += Json(it.key()).dump();
    t += ':';
    if (it.key() != "$defs") {
      t += it.value().dump();
      continue;
    }
    ix.defs_begin = t.size();
    t += '{';
    for (auto d = it->begin(); d != it->end(); ++d) {
      if (d != it->begin()) t += ',';
      t += Json(d.key()).dump();
      t += ':';
      const std::string value = d.value().dump();
      ix.defs.push_back({d.key(), t.size(), value.size()});
      t += value;
    }
    t += '}';
    ix.defs_end = t.size();
  }
  t += '}';
  if (t != whole) throw std::runtime_error("the member-wise text differs from the compact dump");
  return ix;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: vorn_gen_catalogue ASSETS_DIR CATALOGUE_LIST OUTPUT_CPP\n";
    return 2;
  }
  const fs::path assets = argv[1];
  const fs::path list_path = argv[2];
  const fs::path out_path = argv[3];

  std::string list_text;
  if (!read_file(list_path, list_text)) {
    std::cerr << "vorn_gen_catalogue: cannot read " << list_path << "\n";
    return 1;
  }

  std::vector<Item> items;
  std::vector<std::string> missing;      // files
  std::vector<std::string> missing_uris;
  std::set<std::string> seen;
  std::istringstream lines(list_text);
  std::string line;
  int lineno = 0;
  while (std::getline(lines, line)) {
    ++lineno;
    if (line.empty() || line[0] == '#') continue;
    auto tab = line.find('\t');
    if (tab == std::string::npos) {
      std::cerr << list_path.string() << ":" << lineno << ": expected URI, tab, file\n";
      return 1;
    }
    Item it{line.substr(0, tab), line.substr(tab + 1), {}};
    if (!seen.insert(it.uri).second) {
      std::cerr << list_path.string() << ":" << lineno << ": duplicate URI " << it.uri << "\n";
      return 1;
    }
    const fs::path file = assets / it.rel;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      missing.push_back(it.rel);
      missing_uris.push_back(it.uri);
      continue;
    }
    if (!read_file(file, it.text)) {
      std::cerr << "vorn_gen_catalogue: cannot read " << file << "\n";
      return 1;
    }
    items.push_back(std::move(it));
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.uri < b.uri; });
  if (!missing.empty()) {
    std::cerr << "vorn_gen_catalogue: warning: " << missing.size() << " listed file(s) missing under "
              << assets.string() << ", their URIs are left out:";
    for (size_t i = 0; i < missing.size() && i < 8; ++i) std::cerr << " " << missing[i];
    std::cerr << (missing.size() > 8 ? " ...\n" : "\n");
  }

  // The reference table, from the skills index.
  struct Ref {
    std::string path, uri;
  };
  std::vector<std::pair<std::string, std::vector<Ref>>> skills;
  {
    std::string idx_text;
    const fs::path idx = assets / "skills" / "index.json";
    if (read_file(idx, idx_text)) {
      nlohmann::ordered_json j;
      try {
        j = nlohmann::ordered_json::parse(idx_text);
      } catch (const std::exception& e) {
        std::cerr << "vorn_gen_catalogue: skills/index.json: " << e.what() << "\n";
        return 1;
      }
      try {
        for (const auto& s : j.at("skills")) {
          std::vector<Ref> refs;
          for (const auto& r : s.at("references")) {
            Ref ref{r.at("path").get<std::string>(), r.at("uri").get<std::string>()};
            if (!seen.count(ref.uri)) {
              std::cerr << "vorn_gen_catalogue: skills/index.json names " << ref.uri
                        << ", which the catalogue list does not carry\n";
              return 1;
            }
            refs.push_back(std::move(ref));
          }
          if (!refs.empty()) skills.emplace_back(s.at("name").get<std::string>(), std::move(refs));
        }
      } catch (const std::exception& e) {
        std::cerr << "vorn_gen_catalogue: skills/index.json: unexpected shape: " << e.what() << "\n";
        return 1;
      }
    } else {
      std::cerr << "vorn_gen_catalogue: warning: skills/index.json missing; no reference table\n";
    }
  }
  std::sort(skills.begin(), skills.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::ostringstream o;
  o << "// Generated by vorn_gen_catalogue from assets/ and src/embed/catalogue.list. Do not edit.\n"
    << "#include \"embed/catalogue_data.hpp\"\n"
    << "#include \"embed/schema_forms.hpp\"\n\n"
    << "namespace vorn::assets::generated {\nnamespace {\n\n";
  for (size_t i = 0; i < items.size(); ++i) {
    o << "// " << items[i].uri << "\n";
    o << "constexpr char doc" << i << "[] =\n" << literal(items[i].text) << ";\n\n";
  }
  o << "}  // namespace\n\n";
  o << "constinit const CatalogueEntry kCatalogue[] = {\n";
  for (size_t i = 0; i < items.size(); ++i) {
    o << "    {" << quote(items[i].uri) << ", " << quote(items[i].rel) << ", {doc" << i << ", sizeof doc" << i
      << " - 1}},\n";
  }
  if (items.empty()) o << "    {\"\", \"\", {}},\n";
  o << "};\n";
  o << "const std::size_t kCatalogueSize = " << items.size() << ";\n\n";

  o << "const char* const kMissing[] = {\n";
  for (const auto& m : missing_uris) o << "    " << quote(m) << ",\n";
  o << "    nullptr};\n";
  o << "const std::size_t kMissingSize = " << missing.size() << ";\n\n";

  o << "namespace {\n";
  size_t k = 0;
  for (const auto& [name, refs] : skills) {
    o << "constexpr ReferencePair refs" << k++ << "[] = {\n";
    for (const auto& r : refs) o << "    {" << quote(r.path) << ", " << quote(r.uri) << "},\n";
    o << "};\n";
  }
  o << "}  // namespace\n\n";
  o << "constinit const SkillReferenceRow kSkillReferences[] = {\n";
  k = 0;
  for (const auto& [name, refs] : skills) {
    o << "    {" << quote(name) << ", refs" << k << ", " << refs.size() << "},\n";
    ++k;
  }
  if (skills.empty()) o << "    {\"\", nullptr, 0},\n";
  o << "};\n";
  o << "const std::size_t kSkillReferencesSize = " << skills.size() << ";\n\n";

  std::map<std::string, std::string> texts;
  for (const auto& it : items) texts[it.rel] = it.text;
  std::vector<std::pair<std::string, FormIndex>> built;
  for (const auto& job : form_jobs()) {
    bool present = true;
    for (const auto& f : job.files) present = present && texts.count(f) > 0;
    if (!present) {
      std::cerr << "vorn_gen_catalogue: warning: schema form " << job.name << " left out, a file is missing\n";
      continue;
    }
    try {
      built.emplace_back(job.name, index_form(job.make(texts)));
    } catch (const std::exception& e) {
      std::cerr << "vorn_gen_catalogue: schema form " << job.name << ": " << e.what() << "\n";
      return 1;
    }
  }
  o << "namespace {\n";
  for (size_t i = 0; i < built.size(); ++i) {
    const FormIndex& ix = built[i].second;
    o << "constexpr char form" << i << "[] =\n" << literal(ix.text) << ";\n";
    if (ix.defs.empty()) continue;
    o << "constexpr SchemaDef form" << i << "_defs[] = {\n";
    for (const auto& d : ix.defs) o << "    {" << quote(d.name) << ", " << d.begin << ", " << d.size << "},\n";
    o << "};\n";
  }
  o << "}  // namespace\n\n";
  o << "constinit const SchemaForm kSchemaForms[] = {\n";
  for (size_t i = 0; i < built.size(); ++i) {
    const FormIndex& ix = built[i].second;
    o << "    {" << quote(built[i].first) << ", {form" << i << ", sizeof form" << i << " - 1}, " << ix.defs_begin
      << ", " << ix.defs_end << ", ";
    if (ix.defs.empty()) o << "nullptr, 0},\n";
    else o << "form" << i << "_defs, " << ix.defs.size() << "},\n";
  }
  const size_t forms = built.size();
  if (forms == 0) o << "    {\"\", {}, 0, 0, nullptr, 0},\n";
  o << "};\n";
  o << "const std::size_t kSchemaFormsSize = " << forms << ";\n\n";
  o << "}  // namespace vorn::assets::generated\n";

  const std::string text = o.str();
  fs::create_directories(out_path.parent_path());
  const fs::path tmp = out_path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::cerr << "vorn_gen_catalogue: cannot write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, out_path);
  return 0;
}
