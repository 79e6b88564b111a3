// The credential, region and endpoint chain of the S3 client, over a recording fake of
// the network and a temporary HOME with shared files.
#include "core/intake/stores/aws_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/temp_dir.hpp"

namespace cfg = vorn::intake_stores_aws_config;
namespace fs = std::filesystem;

namespace {

struct Call {
  std::string method, url, body;
  cfg::Headers headers;
};

// Stands in for the network. Answers are found by method and exact URL only, so headers and body
// have to be checked afterwards through calls.
struct Fake {
  std::vector<Call> calls;
  std::map<std::string, cfg::Answer> answers;  // "METHOD url" → answer; absent: no answer
  cfg::Fetch fetch() {
    // The function holds a pointer to this Fake, which must therefore outlive it and stay in
    // place. A call is recorded before its answer is looked up, so unanswered requests count too;
    // that is what lets a test prove that nothing was sent.
    return [this](const std::string& m, const std::string& u, const cfg::Headers& h,
                  const std::string& b) -> vorn::Result<cfg::Answer> {
      calls.push_back({m, u, b, h});
      auto it = answers.find(m + " " + u);
      if (it == answers.end()) return vorn::err("connection refused");
      return it->second;
    };
  }
};

// The temporary directory is made by the base class first, then dir takes its path, and only then
// does the body create the cache folder inside it.
struct Home : vorn::test::TempDir {
  Home() : TempDir("vorn-aws") { mkdir(".aws/sso/cache"); }
  fs::path dir = path();
};

cfg::Env env_of(std::map<std::string, std::string> m) {
  // The map is captured by value, so the lookup doesn't depend on the caller's map and never reads
  // the real process environment. A missing name gives nullopt, which is distinct from an empty
  // value.
  return [m](const std::string& k) -> std::optional<std::string> {
    auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

// The secret contains an XML entity on purpose: "role/secret&amp;x" has to come out as
// "role/secret&x".
const char* kStsAnswer =
    "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIAROLE</AccessKeyId>"
    "<SecretAccessKey>role/secret&amp;x</SecretAccessKey><SessionToken>tok</SessionToken></Credentials>"
    "</AssumeRoleResult></AssumeRoleResponse>";

}  // namespace

TEST(AwsConfig, EnvironmentComesBeforeProfile) {
  Home h;
  h.write(".aws/credentials", "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = FILESECRET\n");
  auto env = env_of({{"HOME", h.dir}, {"AWS_ACCESS_KEY_ID", "ENVKEY"}, {"AWS_SECRET_ACCESS_KEY", "ENVSECRET"},
                     {"AWS_SESSION_TOKEN", "T"}});
  Fake f;
  auto c = cfg::resolve_credentials(env, cfg::load_shared_files(env), f.fetch(), 0);
  // Two layers are tested: the result must not be an error, and the optional inside it must hold
  // credentials. An empty optional means that no source was configured, which is not a failure.
  ASSERT_TRUE(c && *c);
  EXPECT_EQ((*c)->access_key_id, "ENVKEY");
  EXPECT_EQ((*c)->session_token, "T");
  // Without the environment keys the profile's static keys are used; AWS_PROFILE picks it.
  h.write(".aws/credentials", "[default]\naws_access_key_id=D\naws_secret_access_key=DS\n[dev]\n"
                              "aws_access_key_id = DEV\naws_secret_access_key = DEVS\n");
  auto env2 = env_of({{"HOME", h.dir}, {"AWS_PROFILE", "dev"}});
  // The shared files are loaded again because the credentials file was rewritten above.
  c = cfg::resolve_credentials(env2, cfg::load_shared_files(env2), f.fetch(), 0);
  ASSERT_TRUE(c && *c);
  EXPECT_EQ((*c)->access_key_id, "DEV");
  // Covers both lookups: static keys, from the environment or a profile, need no request.
  EXPECT_TRUE(f.calls.empty());
}

TEST(AwsConfig, RoleAssumptionSignsWithTheSourceProfile) {
  Home h;
  // The app profile has no keys of its own. It names the role and the region, and base supplies
  // the keys that sign the request.
  h.write(".aws/config", "[profile app]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = base\nregion = eu-west-1\n");
  h.write(".aws/credentials", "[base]\naws_access_key_id = BASEKEY\naws_secret_access_key = BASESECRET\n");
  auto env = env_of({{"HOME", h.dir}, {"AWS_PROFILE", "app"}, {"AWS_ENDPOINT_URL_STS", "http://127.0.0.1:9/"}});
  Fake f;
  f.answers["POST http://127.0.0.1:9/"] = {200, kStsAnswer};
  auto c = cfg::resolve_credentials(env, cfg::load_shared_files(env), f.fetch(), 1700000000);
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(*c);
  EXPECT_EQ((*c)->access_key_id, "ASIAROLE");
  EXPECT_EQ((*c)->secret_access_key, "role/secret&x");
  EXPECT_EQ((*c)->session_token, "tok");
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_NE(f.calls[0].body.find("Action=AssumeRole&"), std::string::npos);
  // The ARN is percent-encoded in the form body: each ":" becomes %3A and the "/" becomes %2F.
  EXPECT_NE(f.calls[0].body.find("RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fr"), std::string::npos);
  std::string auth;
  for (auto& [k, v] : f.calls[0].headers)
    if (k == "Authorization") auth = v;
  // The scope shows where each part comes from: the key from base, the region from app, and the
  // date from the time passed in, as 1700000000 falls on 14 November 2023 in UTC.
  EXPECT_NE(auth.find("Credential=BASEKEY/20231114/eu-west-1/sts/aws4_request"), std::string::npos) << auth;
}

TEST(AwsConfig, SingleSignOnReadsTheTokenCacheWithoutRefresh) {
  Home h;
  h.write(".aws/config",
          "[default]\nsso_session = corp\nsso_account_id = 111\nsso_role_name = Dev\n"
          "[sso-session corp]\nsso_start_url = https://x.example/start\nsso_region = us-east-2\n");
  // The cache file is named by the SHA-1 of the session name.
  const std::string cache = ".aws/sso/cache/ee0bfd2552fbd840c02cc48b6e823320543c450f.json";
  auto env = env_of({{"HOME", h.dir}, {"AWS_ENDPOINT_URL_SSO", "http://127.0.0.1:9"}});
  Fake f;
  f.answers["GET http://127.0.0.1:9/federation/credentials?account_id=111&role_name=Dev"] = {
      200, R"({"roleCredentials":{"accessKeyId":"SSOKEY","secretAccessKey":"SSOS","sessionToken":"SSOT"}})"};
  // Loaded once and reused for all three lookups. The token cache isn't part of it: it is read
  // during each lookup, so the rewrites below take effect.
  auto files = cfg::load_shared_files(env);
  auto c = cfg::resolve_credentials(env, files, f.fetch(), 1700000000);
  // A configured sign-on without a token is an error, not an empty result.
  EXPECT_FALSE(c);  // no cached token yet
  h.write(cache, R"({"accessToken":"BEARER","expiresAt":"2099-01-01T00:00:00Z"})");
  c = cfg::resolve_credentials(env, files, f.fetch(), 1700000000);
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(*c);
  EXPECT_EQ((*c)->access_key_id, "SSOKEY");
  ASSERT_FALSE(f.calls.empty());
  // The token must be the first header, as at(0) looks nowhere else.
  EXPECT_EQ(f.calls.back().headers.at(0).second, "BEARER");
  h.write(cache, R"({"accessToken":"BEARER","expiresAt":"2020-01-01T00:00:00Z"})");
  c = cfg::resolve_credentials(env, files, f.fetch(), 1700000000);
  // The 2020 expiry lies before the time passed in, so the lookup fails instead of using the old
  // token.
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().find("expired"), std::string::npos);
}

TEST(AwsConfig, ContainerAndInstanceMetadata) {
  Home h;
  Fake f;
  // Plain HTTP to a host that is neither loopback nor a container host is refused unsent.
  auto env = env_of({{"HOME", h.dir}, {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://10.1.2.3/creds"},
                     {"AWS_EC2_METADATA_DISABLED", "true"}});
  auto c = cfg::resolve_credentials(env, cfg::load_shared_files(env), f.fetch(), 0);
  EXPECT_FALSE(c);
  EXPECT_TRUE(f.calls.empty());
  env = env_of({{"HOME", h.dir}, {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:7/c"},
                {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "ctok"}, {"AWS_EC2_METADATA_DISABLED", "true"}});
  f.answers["GET http://127.0.0.1:7/c"] = {200, R"({"AccessKeyId":"CK","SecretAccessKey":"CS","Token":"CT"})"};
  c = cfg::resolve_credentials(env, cfg::load_shared_files(env), f.fetch(), 0);
  ASSERT_TRUE(c && *c);
  EXPECT_EQ((*c)->access_key_id, "CK");
  // The token from the environment is sent unchanged, without a scheme such as "Bearer" in front.
  EXPECT_EQ(f.calls.back().headers.at(0), (std::pair<std::string, std::string>("Authorization", "ctok")));
  // Metadata disabled and nothing else: no credentials, nothing asked.
  f.calls.clear();
  // The switch ignores case: "TRUE" works here as "true" did above.
  env = env_of({{"HOME", h.dir}, {"AWS_EC2_METADATA_DISABLED", "TRUE"}});
  c = cfg::resolve_credentials(env, cfg::load_shared_files(env), f.fetch(), 0);
  ASSERT_TRUE(c);
  EXPECT_FALSE(*c);
  EXPECT_TRUE(f.calls.empty());
  // Version 2 only: a session token first, then the role, then its credentials.
  env = env_of({{"HOME", h.dir}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:8/"}});
  f.answers["PUT http://127.0.0.1:8/latest/api/token"] = {200, "IMDSTOKEN"};
  // The role name arrives with a newline, which must be cut off before the name goes into the next
  // URL. The endpoint's trailing slash must not be doubled either, or none of these keys would
  // match.
  f.answers["GET http://127.0.0.1:8/latest/meta-data/iam/security-credentials/"] = {200, "myrole\n"};
  f.answers["GET http://127.0.0.1:8/latest/meta-data/iam/security-credentials/myrole"] = {
      200, R"({"AccessKeyId":"IK","SecretAccessKey":"IS","Token":"IT"})"};
  f.answers["GET http://127.0.0.1:8/latest/meta-data/placement/region"] = {200, "ap-south-1"};
  c = cfg::resolve_credentials(env, cfg::load_shared_files(env), f.fetch(), 0);
  ASSERT_TRUE(c && *c);
  EXPECT_EQ((*c)->access_key_id, "IK");
  // No variable or profile sets a region here, so it comes from the metadata service.
  EXPECT_EQ(cfg::resolve_region(env, cfg::load_shared_files(env), f.fetch()), "ap-south-1");
  // Without a token answer the metadata service is not asked further (no version 1).
  f.answers.erase("PUT http://127.0.0.1:8/latest/api/token");
  f.calls.clear();
  c = cfg::resolve_credentials(env, cfg::load_shared_files(env), f.fetch(), 0);
  ASSERT_TRUE(c);
  EXPECT_FALSE(*c);
  // The one call is the unanswered token request; a second would mean the role was asked for
  // without a token.
  EXPECT_EQ(f.calls.size(), 1u);
}

TEST(AwsConfig, RegionAndEndpointOrder) {
  Home h;
  h.write(".aws/config", "[default]\nregion = eu-central-1\nendpoint_url = http://127.0.0.1:3\n");
  Fake f;
  // The rows add one source at a time. For the region, AWS_REGION beats AWS_DEFAULT_REGION, which
  // beats the profile; for the endpoint, the S3 variable beats the general one, which beats the
  // profile.
  struct Row {
    std::map<std::string, std::string> vars;
    std::optional<std::string> region, endpoint;
  } rows[] = {
      {{}, "eu-central-1", "http://127.0.0.1:3"},
      {{{"AWS_DEFAULT_REGION", "us-west-1"}}, "us-west-1", "http://127.0.0.1:3"},
      {{{"AWS_DEFAULT_REGION", "us-west-1"}, {"AWS_REGION", "us-west-2"}}, "us-west-2", "http://127.0.0.1:3"},
      {{{"AWS_ENDPOINT_URL", "http://127.0.0.1:4"}}, "eu-central-1", "http://127.0.0.1:4"},
      {{{"AWS_ENDPOINT_URL", "http://127.0.0.1:4"}, {"AWS_ENDPOINT_URL_S3", "http://127.0.0.1:5"}},
       "eu-central-1",
       "http://127.0.0.1:5"},
  };
  for (auto& r : rows) {
    r.vars["HOME"] = h.dir;
    // With metadata disabled, the region can come only from the variables and the file.
    r.vars["AWS_EC2_METADATA_DISABLED"] = "true";
    auto env = env_of(r.vars);
    auto files = cfg::load_shared_files(env);
    EXPECT_EQ(cfg::resolve_region(env, files, f.fetch()), r.region);
    EXPECT_EQ(cfg::resolve_s3_endpoint(env, files), r.endpoint);
  }
  // With no files, no variables and no metadata there is no built-in default region.
  auto env = env_of({{"HOME", "/nonexistent"}, {"AWS_EC2_METADATA_DISABLED", "true"}});
  EXPECT_EQ(cfg::resolve_region(env, cfg::load_shared_files(env), f.fetch()), std::nullopt);
}

TEST(AwsConfig, ContainerUrlRule) {
  struct {
    const char* url;
    bool ok;
  } rows[] = {{"http://127.0.0.1:80/x", true},     {"http://127.9.8.7/x", true},   {"http://localhost/x", true},
              {"http://[::1]:8/x", true},          {"http://169.254.170.2/x", true}, {"http://169.254.170.23/x", true},
              {"http://[fd00:ec2::23]/x", true},   {"https://anywhere.example/x", true},
              {"http://10.0.0.1/x", false},        {"http://127.0.0.1.evil/x", false}, {"ftp://127.0.0.1/x", false},
              {"http://192.168.1.1/x", false},     {"relative/x", false}};
  for (auto& r : rows) EXPECT_EQ(cfg::container_url_allowed(r.url), r.ok) << r.url;
}

TEST(AwsConfig, IniParsing) {
  // One text covers several rules: spaces in a section name are collapsed and trimmed, so
  // "[profile  a ]" is found as "profile a"; keys are lower-cased; a line is split at its first
  // "=", which leaves "v = w" as the value; and a line without "=" doesn't stop the parsing.
  auto ini = cfg::parse_ini("# c\n[profile  a ]\nKey = v = w\n; x\n[b]\nk=1\nbad line\n");
  EXPECT_EQ(ini["profile a"]["key"], "v = w");
  EXPECT_EQ(ini["b"]["k"], "1");
}

// The shared files and token files are read as the program reads every file: a FIFO (or
// a directory) at the path is not waited on but treated as unreadable.
TEST(AwsConfig, SpecialFilesAtTheConfiguredPathsAreNotRead) {
  Home h;
  const fs::path fifo = h.dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(h.dir / "dir");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // plain open would hang the test.
  for (const fs::path& p : {fifo, h.dir / "dir"}) {
    SCOPED_TRACE(p.string());
    // Unreadable shared files give empty sections, not an error, since they are optional.
    auto env = env_of({{"HOME", h.dir}, {"AWS_CONFIG_FILE", p}, {"AWS_SHARED_CREDENTIALS_FILE", p}});
    auto files = cfg::load_shared_files(env);
    EXPECT_TRUE(files.config.empty());
    EXPECT_TRUE(files.credentials.empty());

    env = env_of({{"HOME", h.dir}, {"AWS_WEB_IDENTITY_TOKEN_FILE", p}, {"AWS_ROLE_ARN", "arn:aws:iam::1:role/r"},
                  {"AWS_EC2_METADATA_DISABLED", "true"}});
    Fake f;
    auto c = cfg::resolve_credentials(env, cfg::load_shared_files(env), f.fetch(), 0);
    // A token file that was named explicitly is different: failing to read it is an error that
    // gives the path, and it comes before a request is sent.
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "web identity: cannot read token file " + p.string());
    EXPECT_TRUE(f.calls.empty());
  }
}
