#pragma once
// Texts that hold no secret but have what a secret's form has (a credential's name, a
// separator, a marker's words): mask_text leaves each as it is and no record policy
// refuses it.
namespace vorn::test {

inline const char* const kSecretFree[] = {
    "key: value",
    "secret: true",
    "  secret: false",
    "token = None",
    "primary_key=True",
    "sorted(x, key=lambda v: v[0])",
    "self.token = token",
    "token = self.token",
    "password: str",
    "password: Optional[str] = None",
    "token: string;",
    R"({"password": {"type": "string", "minLength": 8}})",
    R"("password": {"type": "string"})",
    "token: ${{ secrets.GITHUB_TOKEN }}",
    "password: ${VAR}",
    "token: $VAR",
    "password=${DB_PASSWORD}",
    "api_key = os.getenv(\"API_KEY\")",
    "def login(user, password=None):",
    "if token == expected:",
    "Authorization: see section 3",
    "Key: the name of the route",
    "x-api-key: ${API_KEY}",
    "BEGIN PRIVATE KEY handling is described below.\nThe rest of the diff stays as it is.",
    "the begin private key marker opens a block",
    "curl -u $USER:$PASS https://h/",
    "mysql -u root -p app",
    "docker run -p 8080:80 img",
    "at 12:30:00 the job ran",
    "the key-value store",
    "SKU-12345 shipped",
    "see SG.example and dapi docs",
    "name: key\nvalue: token",
    "<add key=\"Theme\" value=\"dark\"/>",
    "| name | type |\n| password | string |",
    // A token's prefix before a run of another length than its family's.
    "glimt-nightly_mail_import_job_v2",
    "see glptt-pipeline-trigger-docs for the hook",
    "gloas-app-of-the-wrong-length-for-one",
    "glagent-build_runner_for_the_eu_west",
    // A chat-service token's prefix before a word, or a bot's before a short number.
    "the xoxb-my-team-bot setting",
    "xoxb-123-abcdefghij",
    "/images/2018-xoxo-party-photo.jpg",
    "xoxe.xoxp-1-first",
    // A key block with nothing between its markers.
    "-----BEGIN EC PRIVATE KEY-----\n\n-----END EC PRIVATE KEY-----",
    "template: -----BEGIN RSA PRIVATE KEY----------END RSA PRIVATE KEY-----",
};

}  // namespace vorn::test
