#include "core/secrets.hpp"

#include "core/secrets_escaped.hpp"
#include "core/secrets_pass.hpp"
#include "core/text.hpp"

namespace vorn::secrets {

using secrets_escaped::has_escape;
using secrets_escaped::placed;
using secrets_escaped::unescape;
using secrets_escaped::Unescaped;
using secrets_pass::joined;
using secrets_pass::Pass;

// A text is read as written and, when it holds escapes, once more with each escape read
// as the character it stands for (a document's JSON text in a diff: "key:\\n-----BEGIN"
// opens a key block, "\\tpassword: V" names a password); what either reading finds is
// masked.
std::vector<Finding> find_all(std::string_view text) {
  if (text.size() < 8) return {};
  std::vector<Finding> found = Pass(text).run();
  if (!has_escape(text)) return found;
  const Unescaped u = unescape(text);
  std::vector<Finding> more = placed(text, u, Pass(u.text).run());
  if (more.empty()) return found;
  for (Finding& f : more) found.push_back(std::move(f));
  return joined(std::move(found));
}

bool contains_secret(std::string_view raw) { return !find_all(raw).empty(); }

bool holds_secret(std::string_view value) {
  if (contains_secret(value)) return true;
  std::string quoted;
  text::append_quoted(quoted, value, text::QuotedForm::json);
  return quoted.size() != value.size() + 2 && contains_secret(quoted);
}

namespace {

// One pass: every span of find_all shown masked.
std::string mask_once(std::string_view text, const std::vector<Finding>& found) {
  std::string out;
  size_t pos = 0;
  for (const auto& f : found) {
    out.append(text.substr(pos, f.start - pos));
    out.append(f.kind == "url" ? std::string_view(f.shown) : kMask);
    pos = f.end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

// A mask that stands where a quote or a bracket stood may join what it parted (a value
// runs on into the next one, a URL into the text after it): the text is masked again until
// nothing more is found, so that what is shown is masked for good. Each further pass only
// masks more; the last is shown if the passes run out.
std::string mask_text(std::string_view text) {
  std::vector<Finding> found = find_all(text);
  if (found.empty()) return std::string(text);
  std::string out = mask_once(text, found);
  for (int pass = 0; pass < 8; ++pass) {
    found = find_all(out);
    if (found.empty()) break;
    std::string next = mask_once(out, found);
    if (next == out) break;
    out = std::move(next);
  }
  return out;
}

Json mask_json(const Json& v) {
  if (v.is_string()) return Json(mask_text(v.get_ref<const std::string&>()));
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(mask_json(e));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[mask_text(it.key())] = mask_json(it.value());
    return out;
  }
  return v;
}

size_t private_key_end(std::string_view text) { return Pass(text).key_end(0); }

size_t scanned_bytes() { return secrets_pass::scanned_bytes(); }

}  // namespace vorn::secrets
