#pragma once
// The recogniser's judgement of words: whether a name reads as a credential's (a word of
// it, its case, its separators), and whether a value stands for no secret of its own (a
// reference, a literal, a placeholder, code, a path, a type).
#include <string_view>

namespace vorn::secrets_words {

// Whether `n` ends in a credential word after one of `seps`, or is one.
bool ends_in_word(std::string_view n, std::string_view seps);
// Whether `n` is a credential word itself.
bool is_word(std::string_view n);
// "...password", "DBPASSWORD", "mysecret": glued to anything.
bool glued(std::string_view n);
// A name written in camel case: "clientSecret", "authToken", "dbPassword"; a "Key" only
// after a word that makes it one ("AccountKey", "apiKey", "privateKey"): "typeKey",
// "sortKey" and "primaryKey" name no secret.
bool camel(std::string_view n);
// The head of a name whose credential word is followed by words that qualify it
// ("password_super_secure", "my_password_sec", "apikey_myservice", "db_pass_secure"): the
// name through that word; empty when the name is none such, or when a word after it names
// something about the credential rather than the credential ("password_length",
// "secret_name", "api_key_header").
std::string_view qualified_head(std::string_view n);
// Whether `n` is one of the names read as a credential's whole.
bool whole_name(std::string_view n);
// A name that is a credential's wherever it stands before "=", and before ":" where a name
// starts a line or stands quoted.
bool name_any(std::string_view n);
// A header name of words joined with "-": capitalised ("X-Auth-Token"), a custom one
// ("x-api-key"), or ending in a pair that names a credential ("api-key", "client-secret").
bool header_name(std::string_view n);
// A name that is a credential's before ":" anywhere in a line: joined with "_"
// (client_secret), written in camel case, glued to "password" or "secret" (DBPASSWORD), or
// a header's ("X-Auth-Token", "x-api-key"); a word of prose joined with "-" ("stale-token:
// refused") is not one.
bool name_before_colon(std::string_view n);
// The credential word a name ends in, the part of it that may be named; else the name.
std::string_view name_word(std::string_view name);
// A value written the way keys are: eight characters or more, letters and digits mixed.
bool random_looking(std::string_view v);
// Whether a value is only references to variables ("${env:NAME}", "${NAME}", "$NAME") or
// an expression of the workflow runner ("${{ secrets.X }}").
bool references(std::string_view v);
// A JSON literal or number, with the punctuation that closes a member after it.
bool json_literal(std::string_view v);
// `v` without the punctuation that closes a member, a call or a sentence after it.
std::string_view trim_punct(std::string_view v);
// The head of a call cut at its first quote: "os.getenv(", "getpass(".
bool call(std::string_view v);
// Literals and placeholders that stand for no secret of their own.
bool literal(std::string_view v);
// Values that stand in for a secret: "<your-token-here>", "YOUR_API_KEY", "REDACTED",
// "xxxxxxxx", the documented example keys ending in "EXAMPLE", a variable's name in capitals
// ("API_TOKEN").
bool placeholder(std::string_view v);
// Code that yields a value: a member or an item of an object ("os.environ['KEY']",
// "var.db_password", "process.env.TOKEN"), a call ("getpass()", "tokenizer.encode(text)",
// cut at its first quote: "get_secret(").
bool code(std::string_view v);
// A path on this machine: "/home/alice/project", "~/.config", "./build".
bool path_value(std::string_view v);
// A name whose only credential word is a plain "key" ("sort_key", "foreign_key",
// "cache-key"): the key of a map or a table, whose value is a name.
bool plain_key_name(std::string_view n);
// A name in the program's own words: lower-case letters and "_", no digit.
bool identifier_word(std::string_view v);
// Words in their ordinary case and numbers, parted by "-", "_" or "." ("SalesResults-1.2",
// "user_id", "Orders_2024"): a name, with no part mixing letters and digits or changing
// case at random.
bool worded(std::string_view v);
// Punctuation alone: no letter or digit, the signs of Latin-1 (U+00A1 to U+00BF, "×",
// "÷") counted as punctuation and every other letter outside ASCII as a letter.
bool punctuation_only(std::string_view v);
// A credential name and its operator, blanks around it, nothing after: "token:",
// "api_token = ".
bool assignment_head(std::string_view v);
// A chat-service token's prefix and numbers alone ("xoxp-5723...-5723...-"): the ids of a
// token whose secret part was cut or written over, none of it secret.
bool chat_ids(std::string_view v);
// A token's body that stands in for one: runs of "x", "...Here", the documented example keys,
// which carry the word in capitals ("AKIAIOSFODNN7EXAMPLE"), a unit of two to four
// characters repeated ("12312312..."). One character repeated is still a key: encodings in
// which a letter stands for zero write the zero key that way.
bool stand_in_token(std::string_view body);
// Type names, as a declaration gives them ("password: str", "token: Optional[str]").
bool type_name(std::string_view v);
// An element's name that names a credential: <password>, <api_key>, <db-pwd>.
bool xml_name(std::string_view n);

}  // namespace vorn::secrets_words
