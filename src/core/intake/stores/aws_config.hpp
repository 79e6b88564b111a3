#pragma once
// The S3 client's configuration: region, endpoint and credentials, found through the
// standard chain of sources. Everything that needs the network (role assumption, single
// sign-on, container and instance metadata) goes through a Fetch callback, so the chain
// is tested without sockets and the HTTP layer is loaded only when a source needs it.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/intake/stores/sigv4.hpp"
#include "core/result.hpp"

namespace vorn::intake_stores_aws_config {

using Env = std::function<std::optional<std::string>(const std::string& name)>;
// The process environment.
Env process_env();

using Headers = std::vector<std::pair<std::string, std::string>>;
struct Answer {
  long status = 0;
  std::string body;
};
// One HTTP exchange; an error text when no answer arrived.
using Fetch = std::function<Result<Answer>(const std::string& method, const std::string& url, const Headers& headers,
                                           const std::string& body)>;

// One INI file: section name → key → value (keys lower-cased, values trimmed).
using Ini = std::map<std::string, std::map<std::string, std::string>>;
Ini parse_ini(const std::string& text);

struct SharedFiles {
  Ini config;       // sections "default", "profile NAME", "sso-session NAME"
  Ini credentials;  // sections NAME
};
// Reads AWS_CONFIG_FILE / AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/config and ~/.aws/credentials.
SharedFiles load_shared_files(const Env& env);
// AWS_PROFILE, else "default".
std::string profile_name(const Env& env);
// The merged settings of a profile: the config file's section, then the credentials file's.
std::map<std::string, std::string> profile(const SharedFiles& files, const std::string& name);

// AWS_REGION, AWS_DEFAULT_REGION, the profile's `region`; nullopt when none (instance
// metadata is asked by resolve_region, below).
std::optional<std::string> region_from_env_and_profile(const Env& env, const SharedFiles& files);
std::optional<std::string> resolve_region(const Env& env, const SharedFiles& files, const Fetch& fetch);

// AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL, the profile's `endpoint_url`; nullopt: the
// service's own endpoint.
std::optional<std::string> resolve_s3_endpoint(const Env& env, const SharedFiles& files);

// Instance metadata is off when AWS_EC2_METADATA_DISABLED is "true" (any case).
bool metadata_disabled(const Env& env);
// AWS_EC2_METADATA_SERVICE_ENDPOINT, else the link-local service address.
std::string metadata_endpoint(const Env& env);

// A container credentials URL may be plain HTTP only towards loopback or the container
// hosts; HTTPS may go anywhere.
bool container_url_allowed(const std::string& url);

// The first source that has credentials, in order: environment, the profile (static
// keys, role assumption, web identity, single sign-on token cache), web identity from
// the environment, container, instance metadata. nullopt: no source has any. An error:
// a source was selected but failed (its text).
Result<std::optional<intake_stores_sigv4::Credentials>> resolve_credentials(const Env& env, const SharedFiles& files,
                                                                            const Fetch& fetch, long long now_unix);

// The text between <Tag> and </Tag>, for the STS answers.
std::optional<std::string> xml_text(const std::string& xml, const std::string& tag);

}  // namespace vorn::intake_stores_aws_config
