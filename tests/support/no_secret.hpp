#pragma once
// The check that an output shows no secret: no piece of six or more characters of it, so
// that neither a masked head nor a cut tail can pass for masking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::test {

inline constexpr size_t kSecretFragment = 6;

// A test failure naming `what` when any six-character piece of a secret shows in `shown`
// (a shorter secret is not looked for: it would be found in any text).
inline void expect_no_secret(const std::string& shown, const std::vector<std::string>& secrets,
                             const std::string& what) {
  for (const auto& secret : secrets) {
    for (size_t i = 0; i + kSecretFragment <= secret.size(); ++i) {
      std::string piece = secret.substr(i, kSecretFragment);
      if (shown.find(piece) != std::string::npos) {
        ADD_FAILURE() << what << ": '" << piece << "' of a secret shows in:\n" << shown;
        break;
      }
    }
  }
}

}  // namespace vorn::test
