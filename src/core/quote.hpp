#pragma once
// The quoted form in which error messages show names and paths.
#include <string>
#include <string_view>

namespace vorn::quote {

// The text in double quotes with quotes, backslashes and control characters escaped
// (\", \\, \t, \r, \n, other controls as \u{hex}).
std::string debug(std::string_view s);

}  // namespace vorn::quote
