/*
 * Finds AWS credentials, the region and the S3 endpoint from environment variables, the shared
 * config files, token services and metadata services. resolve_credentials tries the credential
 * sources in a fixed order: credentials or an error end the search, while an empty optional hands
 * it to the next source. A profile can itself lead to a role, whose source credentials are
 * resolved first and then exchanged at STS. Environment lookups and HTTP exchanges go through the
 * Env and Fetch passed in, and the current time is an argument; shared files and token files are
 * read from disk.
 */
#include "core/intake/stores/aws_config.hpp"

#include <openssl/sha.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "core/file_read.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace vorn::intake_stores_aws_config {
namespace sig = intake_stores_sigv4;
using Creds = sig::Credentials;
using MaybeCreds = Result<std::optional<Creds>>;

namespace {

std::string trim_copy(std::string_view s) { return std::string(text::trim_ascii(s)); }

// The bytes of a shared file or token file; nullopt when it cannot be read (missing, not
// a regular file, over the read cap): a FIFO or device at the path never stalls the chain.
std::optional<std::string> read_file(const std::string& path) {
  auto r = file_read::read_file(path);
  if (!r.ok()) return std::nullopt;
  return std::move(r.bytes);
}

// Treats an empty variable as unset, so a blank setting falls through to the next source or
// default instead of being used as a value.
std::optional<std::string> nonempty(const Env& env, const std::string& name) {
  auto v = env(name);
  if (v && !v->empty()) return v;
  return std::nullopt;
}

std::string get(const std::map<std::string, std::string>& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? std::string() : it->second;
}

std::string home(const Env& env) { return env("HOME").value_or(""); }

// Only the caller's own home is expanded: with HOME=/home/u, "~/x" becomes "/home/u/x", while
// "~other/x" stays as it is.
std::string expand_home(const Env& env, const std::string& path) {
  if (path == "~" || text::starts_with(path, "~/")) return home(env) + path.substr(1);
  return path;
}

struct Url {
  std::string scheme, host, port, path;
};

std::optional<Url> parse_url(const std::string& url) {
  auto p = url.find("://");
  if (p == std::string::npos) return std::nullopt;
  Url u;
  u.scheme = text::ascii_lower(url.substr(0, p));
  std::string rest = url.substr(p + 3);
  auto slash = rest.find('/');
  // Without a slash, find answers npos and substr takes the whole rest as the authority. The colon
  // lookup for the host below relies on the same behaviour.
  std::string authority = rest.substr(0, slash);
  u.path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (authority.empty()) return std::nullopt;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    u.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') u.port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) u.port = authority.substr(colon + 1);
  }
  u.host = text::ascii_lower(u.host);
  return u;
}

// Puts back the brackets parse_url removed, since the colons of an IPv6 host would otherwise run
// into the port. assume_role uses this one form for both the signed host header and the URL it
// calls, so the two agree.
std::string host_header(const Url& u) {
  std::string h = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  if (!u.port.empty()) h += ":" + u.port;
  return h;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out.push_back('&');
    out += sig::uri_encode(k, false) + "=" + sig::uri_encode(v, false);
  }
  return out;
}

// The profile's name wins over the environment's. With neither, the name is made from the time:
// now = 1700000000 gives "vorn-1700000000". Callers without a profile pass an empty map and start
// at the environment.
std::string session_name(const Env& env, const std::map<std::string, std::string>& prof, long long now) {
  std::string n = get(prof, "role_session_name");
  if (n.empty()) n = env("AWS_ROLE_SESSION_NAME").value_or("");
  if (n.empty()) n = "vorn-" + std::to_string(now);
  return n;
}

// An endpoint override is used as it stands. The us-east-1 default must match the one assume_role
// signs with, because the signature is bound to a region.
std::string sts_endpoint(const Env& env, const std::string& region) {
  if (auto e = nonempty(env, "AWS_ENDPOINT_URL_STS")) return *e;
  return "https://sts." + (region.empty() ? std::string("us-east-1") : region) + ".amazonaws.com";
}

// Picks the fields out of the body by tag name, without parsing the XML as a whole. The key ID and
// the secret are required; a missing session token becomes an empty string.
MaybeCreds sts_answer(const Result<Answer>& r, const std::string& what) {
  if (!r) return err(what + ": " + r.error());
  if (r->status != 200) return err(what + ": HTTP " + std::to_string(r->status));
  auto id = xml_text(r->body, "AccessKeyId");
  auto secret = xml_text(r->body, "SecretAccessKey");
  if (!id || !secret) return err(what + ": answer without credentials");
  return std::optional<Creds>(Creds{*id, *secret, xml_text(r->body, "SessionToken").value_or("")});
}

// Exchanges the source credentials for those of the role through a signed STS call. The order
// matters: the body is built, then hashed, then the request is signed, and only then are the
// headers copied for sending.
MaybeCreds assume_role(const Env& env, const Fetch& fetch, const Creds& source, const std::string& role_arn,
                       const std::string& session, const std::string& region, long long now) {
  auto url = parse_url(sts_endpoint(env, region));
  if (!url) return err("role assumption: invalid STS endpoint");
  std::string body = form_encode(
      {{"Action", "AssumeRole"}, {"Version", "2011-06-15"}, {"RoleArn", role_arn}, {"RoleSessionName", session}});
  sig::Request req;
  req.method = "POST";
  req.path = url->path.empty() ? "/" : url->path;
  req.headers = {{"host", host_header(*url)}, {"content-type", "application/x-www-form-urlencoded"}};
  // The signature covers the body through this hash, so the body must stay unchanged from here
  // until it is sent.
  req.payload_hash = hash::sha256_hex(body);
  sig::sign(req, {region.empty() ? "us-east-1" : region, "sts", sig::amz_date(now)}, source);
  // Copied after signing so that the headers added by it go out too. The host header is left out
  // because the URL below carries the same value.
  Headers hs;
  for (auto& [k, v] : req.headers)
    if (k != "host") hs.emplace_back(k, v);
  std::string full = url->scheme + "://" + host_header(*url) + req.path;
  return sts_answer(fetch("POST", full, hs, body), "role assumption");
}

// The call is not signed: the token itself proves the identity, so no earlier keys are needed. The
// token file is read anew on each call, and blanks around its content, such as a final newline,
// are trimmed before encoding.
MaybeCreds web_identity(const Env& env, const Fetch& fetch, const std::string& token_file, const std::string& role_arn,
                        const std::string& session, const std::string& region) {
  auto token = read_file(expand_home(env, token_file));
  if (!token) return err("web identity: cannot read token file " + token_file);
  std::string body = form_encode({{"Action", "AssumeRoleWithWebIdentity"},
                                  {"Version", "2011-06-15"},
                                  {"RoleArn", role_arn},
                                  {"RoleSessionName", session},
                                  {"WebIdentityToken", trim_copy(*token)}});
  return sts_answer(fetch("POST", sts_endpoint(env, region), {{"content-type", "application/x-www-form-urlencoded"}}, body),
                    "web identity");
}

// Both halves are needed: a key ID without a secret, or the reverse, counts as no credentials and
// lets the search go on. The session token is optional.
std::optional<Creds> env_creds(const Env& env) {
  auto id = nonempty(env, "AWS_ACCESS_KEY_ID");
  auto secret = nonempty(env, "AWS_SECRET_ACCESS_KEY");
  if (!id || !secret) return std::nullopt;
  return Creds{*id, *secret, env("AWS_SESSION_TOKEN").value_or("")};
}

// Gives the lower-case hex digest from which sso() builds the name of the cached token file.
std::string sha1_hex(const std::string& s) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : md) {
    // High half first, then the low half: the byte 0xa7 becomes "a7".
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// "2024-01-02T03:04:05Z" (fraction and "UTC" suffixes tolerated) to Unix seconds.
std::optional<long long> parse_iso(const std::string& s) {
  int y, mo, d, h, mi, se;
  // All six numbers must be read. Scanning ends at the seconds, so a fraction or suffix after them
  // is ignored and the time is taken as UTC.
  if (std::sscanf(s.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &se) != 6) return std::nullopt;
  using namespace std::chrono;
  // Whole days since 1970 come from the calendar and the time of day is added on top:
  // "1970-01-02T00:01:05Z" gives 86400 + 60 + 5 = 86465.
  auto days = sys_days(year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)});
  return duration_cast<seconds>(days.time_since_epoch()).count() + h * 3600LL + mi * 60LL + se;
}

// Trades a token cached by an earlier login for role credentials at the portal. It never logs in
// itself, so a missing or expired token ends in an error that asks for a new login.
MaybeCreds sso(const Env& env, const SharedFiles& files, const std::map<std::string, std::string>& prof,
               const Fetch& fetch, long long now) {
  std::string session = get(prof, "sso_session");
  std::string start_url = get(prof, "sso_start_url");
  std::string sso_region = get(prof, "sso_region");
  // The cache file is named after the start URL for a profile that holds its settings directly,
  // and after the session name when it refers to an sso-session section; the wrong key would look
  // for a different file.
  std::string cache_key = start_url;
  if (!session.empty()) {
    auto it = files.config.find("sso-session " + session);
    if (it == files.config.end()) return err("single sign-on: no sso-session " + session);
    start_url = get(it->second, "sso_start_url");
    // A region set in the profile itself wins over the one in the session section.
    if (sso_region.empty()) sso_region = get(it->second, "sso_region");
    cache_key = session;
  }
  std::string account = get(prof, "sso_account_id"), role = get(prof, "sso_role_name");
  if (account.empty() || role.empty() || sso_region.empty()) return err("single sign-on: incomplete profile");
  std::string path = home(env) + "/.aws/sso/cache/" + sha1_hex(cache_key) + ".json";
  auto text = read_file(path);
  if (!text) return err("single sign-on: no cached token; log in again");
  auto j = parse_json(*text);
  if (!j || !j->is_object() || !(*j)["accessToken"].is_string()) return err("single sign-on: cached token unreadable");
  // A token whose expiry is absent or unreadable is still tried, leaving the decision to the
  // portal. One that expires exactly now already counts as expired.
  if ((*j)["expiresAt"].is_string()) {
    auto exp = parse_iso((*j)["expiresAt"].get<std::string>());
    if (exp && *exp <= now) return err("single sign-on: cached token expired; log in again");
  }
  std::string portal = nonempty(env, "AWS_ENDPOINT_URL_SSO").value_or("https://portal.sso." + sso_region + ".amazonaws.com");
  while (!portal.empty() && portal.back() == '/') portal.pop_back();
  std::string url = portal + "/federation/credentials?account_id=" + sig::uri_encode(account, false) +
                    "&role_name=" + sig::uri_encode(role, false);
  auto r = fetch("GET", url, {{"x-amz-sso_bearer_token", (*j)["accessToken"].get<std::string>()}}, "");
  if (!r) return err("single sign-on: " + r.error());
  if (r->status != 200) return err("single sign-on: HTTP " + std::to_string(r->status));
  auto a = parse_json(r->body);
  if (!a || !a->is_object() || !(*a)["roleCredentials"].is_object()) return err("single sign-on: answer without credentials");
  const Json& rc = (*a)["roleCredentials"];
  // rc is const, so a key has to be known to exist before [] may be used on it; each contains test
  // must stay ahead of its lookup.
  if (!rc.contains("accessKeyId") || !rc["accessKeyId"].is_string() || !rc.contains("secretAccessKey") ||
      !rc["secretAccessKey"].is_string())
    return err("single sign-on: answer without credentials");
  return std::optional<Creds>(Creds{rc["accessKeyId"].get<std::string>(), rc["secretAccessKey"].get<std::string>(),
                                    rc.contains("sessionToken") && rc["sessionToken"].is_string()
                                        ? rc["sessionToken"].get<std::string>()
                                        : ""});
}

// Reads the JSON form shared by the container and instance metadata services, where the session
// token is named Token. Any failure is an error and not an empty result, so callers come here only
// once a source is known to be configured.
MaybeCreds json_creds(const Result<Answer>& r, const std::string& what) {
  if (!r) return err(what + ": " + r.error());
  if (r->status != 200) return err(what + ": HTTP " + std::to_string(r->status));
  auto j = parse_json(r->body);
  if (!j || !j->is_object()) return err(what + ": answer is not JSON");
  auto str = [&](const char* k) { return string_member_or(*j, k); };
  if (str("AccessKeyId").empty() || str("SecretAccessKey").empty()) return err(what + ": answer without credentials");
  return std::optional<Creds>(Creds{str("AccessKeyId"), str("SecretAccessKey"), str("Token")});
}

// The relative URI wins over the full one and is bound to a fixed host. With neither set the
// answer is an empty optional, which lets the search go on to the instance metadata.
MaybeCreds container(const Env& env, const Fetch& fetch) {
  std::string url;
  if (auto rel = nonempty(env, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
    url = "http://169.254.170.2" + *rel;
  } else if (auto full = nonempty(env, "AWS_CONTAINER_CREDENTIALS_FULL_URI")) {
    // Checked before the authorization token is read, so a refused URL never gets a request or a
    // token.
    if (!container_url_allowed(*full)) return err("container credentials: URL not allowed: " + secrets::mask_text(*full));
    url = *full;
  } else {
    return std::optional<Creds>();
  }
  Headers hs;
  // The token file takes precedence over the token variable. If the file is named but cannot be
  // read, that is an error; the variable is not tried instead.
  if (auto f = nonempty(env, "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    auto t = read_file(*f);
    if (!t) return err("container credentials: cannot read token file");
    hs.emplace_back("Authorization", trim_copy(*t));
  } else if (auto t = nonempty(env, "AWS_CONTAINER_AUTHORIZATION_TOKEN")) {
    hs.emplace_back("Authorization", *t);
  }
  return json_creds(fetch("GET", url, hs, ""), "container credentials");
}

// The metadata session token; nullopt when the service does not answer.
std::optional<std::string> imds_token(const Env& env, const Fetch& fetch) {
  // The session token is asked for with a lifetime of 21600 seconds, which is six hours.
  auto r = fetch("PUT", metadata_endpoint(env) + "/latest/api/token", {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}}, "");
  if (!r || r->status != 200) return std::nullopt;
  return r->body;
}

// Until a role name is known, each failure gives an empty optional, since the machine may have no
// metadata service or no role attached. Once a role is named, failing to read its credentials is
// an error.
MaybeCreds instance(const Env& env, const Fetch& fetch) {
  if (metadata_disabled(env)) return std::optional<Creds>();
  auto token = imds_token(env, fetch);
  if (!token) return std::optional<Creds>();
  Headers hs{{"X-aws-ec2-metadata-token", *token}};
  std::string base = metadata_endpoint(env) + "/latest/meta-data/iam/security-credentials/";
  auto r = fetch("GET", base, hs, "");
  if (!r || r->status != 200) return std::optional<Creds>();
  // Only the first line of the role listing is used; without a newline, find answers npos and the
  // whole body is kept.
  std::string role = trim_copy(r->body.substr(0, r->body.find('\n')));
  if (role.empty()) return std::optional<Creds>();
  return json_creds(fetch("GET", base + role, hs, ""), "instance metadata");
}

// Resolves one profile, and its source profiles by recursion. Within a profile role_arn is
// considered first, then single sign-on, then static keys; a profile with none of them, or one
// that does not exist, gives an empty optional.
MaybeCreds from_profile(const Env& env, const SharedFiles& files, const std::string& name, const Fetch& fetch,
                        long long now, int depth) {
  // Depth starts at 0, so up to nine profiles in a chain are read and a tenth is refused. This is
  // also what ends a loop of two profiles that name each other as source.
  if (depth > 8) return err("profile " + name + ": source_profile chain too long");
  auto prof = profile(files, name);
  std::string region = get(prof, "region");
  // The fallback looks at the environment and the active profile, which may differ from the
  // profile being resolved here.
  if (region.empty()) region = region_from_env_and_profile(env, files).value_or("");
  std::string role_arn = get(prof, "role_arn");
  if (!role_arn.empty()) {
    if (!get(prof, "web_identity_token_file").empty())
      return web_identity(env, fetch, get(prof, "web_identity_token_file"), role_arn, session_name(env, prof, now), region);
    MaybeCreds source = std::optional<Creds>();
    std::string src = get(prof, "source_profile"), cs = get(prof, "credential_source");
    if (!src.empty()) {
      // A profile that names itself as its source uses its own static keys.
      if (src == name) {
        // Handled here because recursion would meet role_arn again and run until the depth limit.
        if (get(prof, "aws_access_key_id").empty()) return err("profile " + name + ": no static keys");
        source = std::optional<Creds>(Creds{get(prof, "aws_access_key_id"), get(prof, "aws_secret_access_key"),
                                            get(prof, "aws_session_token")});
      } else {
        source = from_profile(env, files, src, fetch, now, depth + 1);
      }
    } else if (cs == "Environment") {
      source = std::optional<Creds>(env_creds(env));
    } else if (cs == "EcsContainer") {
      source = container(env, fetch);
    } else if (cs == "Ec2InstanceMetadata") {
      source = instance(env, fetch);
    } else {
      return err("profile " + name + ": role_arn without source_profile or credential_source");
    }
    if (!source) return source;
    // An empty source becomes an error at this point: the profile asked for a role, and passing
    // the empty result on would let the search continue and settle on another identity.
    if (!*source) return err("profile " + name + ": the role's source has no credentials");
    return assume_role(env, fetch, **source, role_arn, session_name(env, prof, now), region, now);
  }
  // Any one of these keys selects single sign-on. An incomplete set then fails inside sso() and
  // does not fall back to static keys in the same profile.
  if (!get(prof, "sso_session").empty() || !get(prof, "sso_start_url").empty() || !get(prof, "sso_account_id").empty())
    return sso(env, files, prof, fetch, now);
  if (!get(prof, "aws_access_key_id").empty()) {
    if (get(prof, "aws_secret_access_key").empty()) return err("profile " + name + ": aws_secret_access_key missing");
    return std::optional<Creds>(
        Creds{get(prof, "aws_access_key_id"), get(prof, "aws_secret_access_key"), get(prof, "aws_session_token")});
  }
  return std::optional<Creds>();
}

}  // namespace

// A variable that is set but empty comes back as an empty string, not as nullopt; nonempty() is
// what treats the two alike.
Env process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

// Keys are lower-cased while section names keep their case. A section that appears twice is
// merged, and the later value of a repeated key wins. Comments are recognised only at the start of
// a line, so a "#" further on stays part of the value.
Ini parse_ini(const std::string& text) {
  Ini ini;
  std::string section;
  bool in_section = false;
  for (std::string_view raw : text::lines(text)) {
    std::string line = trim_copy(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      auto close = line.find(']');
      if (close == std::string::npos) {
        // Keys after a broken header are dropped until the next good one; otherwise they would
        // land in the section before it.
        in_section = false;
        continue;
      }
      // "[profile  name]" and "[ name ]" fold their blanks like the reference loaders.
      std::string inner = trim_copy(line.substr(1, close - 1));
      auto sp = inner.find_first_of(" \t");
      if (sp != std::string::npos) inner = inner.substr(0, sp) + " " + trim_copy(inner.substr(sp));
      section = inner;
      in_section = true;
      // Creates the section even if no key follows, so a lookup can tell an empty section from a
      // missing one.
      ini[section];
      continue;
    }
    if (!in_section) continue;
    // Splits at the first "=", so a value may contain more of them: "a = b=c" gives key "a" and
    // value "b=c".
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = text::ascii_lower(trim_copy(line.substr(0, eq)));
    std::string value = trim_copy(line.substr(eq + 1));
    if (!key.empty()) ini[section][key] = value;
  }
  return ini;
}

// A file that cannot be read leaves its part empty and is not an error, since credentials may come
// from elsewhere.
SharedFiles load_shared_files(const Env& env) {
  SharedFiles f;
  std::string cfg = nonempty(env, "AWS_CONFIG_FILE").value_or(home(env) + "/.aws/config");
  std::string cred = nonempty(env, "AWS_SHARED_CREDENTIALS_FILE").value_or(home(env) + "/.aws/credentials");
  if (auto t = read_file(expand_home(env, cfg))) f.config = parse_ini(*t);
  if (auto t = read_file(expand_home(env, cred))) f.credentials = parse_ini(*t);
  return f;
}

std::string profile_name(const Env& env) { return nonempty(env, "AWS_PROFILE").value_or("default"); }

// Merges the two files key by key, with the credentials file winning; a key found only in the
// config file, such as region, is kept. The section names differ: profile dev is "profile dev" in
// the config file and plain "dev" in the credentials file.
std::map<std::string, std::string> profile(const SharedFiles& files, const std::string& name) {
  std::map<std::string, std::string> out;
  auto it = files.config.find(name == "default" ? "default" : "profile " + name);
  // "[profile default]" is read only when there is no "[default]" section; the two are never
  // merged.
  if (it == files.config.end() && name == "default") it = files.config.find("profile default");
  if (it != files.config.end()) out = it->second;
  auto c = files.credentials.find(name);
  if (c != files.credentials.end())
    for (const auto& [k, v] : c->second) out[k] = v;
  return out;
}

std::optional<std::string> region_from_env_and_profile(const Env& env, const SharedFiles& files) {
  if (auto r = nonempty(env, "AWS_REGION")) return r;
  if (auto r = nonempty(env, "AWS_DEFAULT_REGION")) return r;
  std::string r = get(profile(files, profile_name(env)), "region");
  if (!r.empty()) return r;
  return std::nullopt;
}

// Asks the metadata service only after the environment and the profile gave nothing. Every failure
// there gives nullopt, so the caller decides what a missing region means.
std::optional<std::string> resolve_region(const Env& env, const SharedFiles& files, const Fetch& fetch) {
  if (auto r = region_from_env_and_profile(env, files)) return r;
  if (metadata_disabled(env)) return std::nullopt;
  auto token = imds_token(env, fetch);
  if (!token) return std::nullopt;
  auto r = fetch("GET", metadata_endpoint(env) + "/latest/meta-data/placement/region",
                 {{"X-aws-ec2-metadata-token", *token}}, "");
  if (!r || r->status != 200) return std::nullopt;
  std::string region = trim_copy(r->body);
  if (region.empty()) return std::nullopt;
  return region;
}

// The variable meant for S3 alone wins over the general one, and both win over the active
// profile's endpoint_url.
std::optional<std::string> resolve_s3_endpoint(const Env& env, const SharedFiles& files) {
  if (auto e = nonempty(env, "AWS_ENDPOINT_URL_S3")) return e;
  if (auto e = nonempty(env, "AWS_ENDPOINT_URL")) return e;
  std::string e = get(profile(files, profile_name(env)), "endpoint_url");
  if (!e.empty()) return e;
  return std::nullopt;
}

// Only the word "true", in any letter case, switches the metadata service off; "1" does not.
bool metadata_disabled(const Env& env) { return text::ascii_lower(env("AWS_EC2_METADATA_DISABLED").value_or("")) == "true"; }

// Callers append paths that begin with "/latest", so trailing slashes are removed to avoid a
// double slash.
std::string metadata_endpoint(const Env& env) {
  std::string e = nonempty(env, "AWS_EC2_METADATA_SERVICE_ENDPOINT").value_or("http://169.254.169.254");
  while (!e.empty() && e.back() == '/') e.pop_back();
  return e;
}

// Any https URL passes. Plain http is limited to loopback hosts and a short list of fixed
// addresses, because the request may carry an authorization token in clear text.
bool container_url_allowed(const std::string& url) {
  auto u = parse_url(url);
  if (!u) return false;
  if (u->scheme == "https") return true;
  if (u->scheme != "http") return false;
  const std::string& h = u->host;
  if (h == "localhost" || h == "::1" || h == "169.254.170.2" || h == "169.254.170.23" || h == "fd00:ec2::23") return true;
  // 127.0.0.0/8
  int a, b, c, d;
  char tail;
  if (std::sscanf(h.c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &tail) == 4)
    return a == 127 && b >= 0 && b < 256 && c >= 0 && c < 256 && d >= 0 && d < 256;
  return false;
}

// The order is environment keys, active profile, web identity, container, instance metadata.
// Changing it can change which identity the program runs as.
MaybeCreds resolve_credentials(const Env& env, const SharedFiles& files, const Fetch& fetch, long long now_unix) {
  if (auto c = env_creds(env)) return std::optional<Creds>(*c);
  auto p = from_profile(env, files, profile_name(env), fetch, now_unix, 0);
  // Stops on an error as well as on credentials; only an empty optional lets the later sources be
  // tried.
  if (!p || *p) return p;
  // Both variables are needed for this source; with just one of them set it is passed over without
  // an error.
  auto token_file = nonempty(env, "AWS_WEB_IDENTITY_TOKEN_FILE");
  auto role = nonempty(env, "AWS_ROLE_ARN");
  if (token_file && role)
    return web_identity(env, fetch, *token_file, *role, session_name(env, {}, now_unix),
                        region_from_env_and_profile(env, files).value_or(""));
  auto c = container(env, fetch);
  if (!c || *c) return c;
  return instance(env, fetch);
}

// Returns the text of the first element with this name. The opening tag must match exactly, so an
// element with attributes or a namespace prefix is not found.
std::optional<std::string> xml_text(const std::string& xml, const std::string& tag) {
  std::string open = "<" + tag + ">", close = "</" + tag + ">";
  auto a = xml.find(open);
  if (a == std::string::npos) return std::nullopt;
  a += open.size();
  auto b = xml.find(close, a);
  if (b == std::string::npos) return std::nullopt;
  std::string v = xml.substr(a, b - a);
  // The few entities an STS answer can carry in a key or token.
  v = text::replace_all(v, "&lt;", "<");
  v = text::replace_all(v, "&gt;", ">");
  v = text::replace_all(v, "&quot;", "\"");
  v = text::replace_all(v, "&apos;", "'");
  // Has to come last: "&amp;lt;" stands for the text "&lt;", and decoding the ampersand first
  // would turn it into "<".
  v = text::replace_all(v, "&amp;", "&");
  return v;
}

}  // namespace vorn::intake_stores_aws_config
