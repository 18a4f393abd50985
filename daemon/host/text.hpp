#pragma once
// Small text checks the home files need.

#include <string_view>

namespace corvanel::daemon {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view bytes);

}  // namespace corvanel::daemon
