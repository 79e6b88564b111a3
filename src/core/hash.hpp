#pragma once
// Content digests: the SHA-256 of a byte string as lower-case hex, the form stored in
// ledgers, audit records and request signatures.
#include <string>
#include <string_view>

namespace vorn::hash {

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace vorn::hash
