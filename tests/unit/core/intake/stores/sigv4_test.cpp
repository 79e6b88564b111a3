// Signature version 4 against the published signing examples: the S3 request examples
// (GET object with a range, PUT object, bucket sub-resource, list with a query) and the
// generic "get-vanilla" and query-ordering cases of the signing test suite.
#include "core/intake/stores/sigv4.hpp"

#include <gtest/gtest.h>

#include "core/hash.hpp"

namespace sig = vorn::intake_stores_sigv4;

namespace {

const sig::Credentials kS3Creds{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};
const sig::Scope kS3Scope{"us-east-1", "s3", "20130524T000000Z"};
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

sig::Request s3_get(std::string path, std::vector<std::pair<std::string, std::string>> query,
                    std::vector<std::pair<std::string, std::string>> extra = {}) {
  sig::Request r;
  r.method = "GET";
  r.path = std::move(path);
  r.query = std::move(query);
  r.headers = {{"Host", "examplebucket.s3.amazonaws.com"}};
  for (auto& h : extra) r.headers.push_back(h);
  r.headers.emplace_back("x-amz-content-sha256", kEmptyHash);
  r.headers.emplace_back("x-amz-date", "20130524T000000Z");
  r.payload_hash = kEmptyHash;
  return r;
}

}  // namespace

TEST(SigV4, S3GetObjectWithRange) {
  auto r = s3_get("/test.txt", {}, {{"Range", "bytes=0-9"}});
  EXPECT_EQ(sig::canonical_request(r),
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:" + kEmptyHash + "\nx-amz-date:20130524T000000Z\n\n"
            "host;range;x-amz-content-sha256;x-amz-date\n" + kEmptyHash);
  EXPECT_EQ(sig::signature(r, kS3Scope, kS3Creds), "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(sig::authorization(r, kS3Scope, kS3Creds),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4, S3PutObjectEncodesTheKey) {
  const std::string body = "Welcome to Amazon S3.";
  sig::Request r;
  r.method = "PUT";
  r.path = sig::uri_encode("/test$file.text", true);
  EXPECT_EQ(r.path, "/test%24file.text");
  r.payload_hash = vorn::hash::sha256_hex(body);
  EXPECT_EQ(r.payload_hash, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  r.headers = {{"Host", "examplebucket.s3.amazonaws.com"},
               {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
               {"x-amz-date", "20130524T000000Z"},
               {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
               {"x-amz-content-sha256", r.payload_hash}};
  EXPECT_EQ(sig::signature(r, kS3Scope, kS3Creds), "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
}

TEST(SigV4, S3BucketSubresourceAndQueryList) {
  EXPECT_EQ(sig::signature(s3_get("/", {{"lifecycle", ""}}), kS3Scope, kS3Creds),
            "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");
  // Parameters are sorted by name whatever order they come in.
  EXPECT_EQ(sig::signature(s3_get("/", {{"prefix", "J"}, {"max-keys", "2"}}), kS3Scope, kS3Creds),
            "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST(SigV4, GenericGetVanilla) {
  sig::Request r;
  r.method = "GET";
  r.path = "/";
  r.headers = {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}};
  r.payload_hash = kEmptyHash;
  const sig::Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  const sig::Scope scope{"us-east-1", "service", "20150830T123600Z"};
  EXPECT_EQ(sig::canonical_request(r),
            "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" + kEmptyHash);
  EXPECT_EQ(sig::string_to_sign(r, scope),
            "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
            "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63");
  EXPECT_EQ(sig::signature(r, scope, creds), "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

TEST(SigV4, HeaderValuesAreTrimmedAndFolded) {
  sig::Request r;
  r.method = "GET";
  r.path = "/";
  r.headers = {{"Host", "h"}, {"My-Header1", "  a   b   c  "}};
  r.payload_hash = kEmptyHash;
  EXPECT_NE(sig::canonical_request(r).find("my-header1:a b c\n"), std::string::npos);
}

TEST(SigV4, KeyEncodingKeepsSlashesOnly) {
  EXPECT_EQ(sig::uri_encode("a b/c+d/..//é~_-.", true), "a%20b/c%2Bd/..//%C3%A9~_-.");
  EXPECT_EQ(sig::uri_encode("a/b", false), "a%2Fb");
}

TEST(SigV4, SignAddsSessionTokenAndDate) {
  sig::Request r;
  r.method = "GET";
  r.path = "/k";
  r.headers = {{"host", "h"}};
  r.payload_hash = kEmptyHash;
  sig::sign(r, {"eu-west-1", "s3", "20240101T000000Z"}, {"AK", "SK", "TOKEN"});
  std::string auth;
  bool token = false, sha = false;
  for (auto& [k, v] : r.headers) {
    if (k == "Authorization") auth = v;
    if (k == "x-amz-security-token") token = v == "TOKEN";
    if (k == "x-amz-content-sha256") sha = v == kEmptyHash;
  }
  EXPECT_TRUE(token);
  EXPECT_TRUE(sha);
  EXPECT_NE(auth.find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"), std::string::npos);
  EXPECT_EQ(sig::amz_date(0), "19700101T000000Z");
}
