#pragma once
// open_link: a web address handed to the desktop's opener program, so that
// it opens in the person's browser. Only http and https addresses pass, and
// the program gets the text as typed, as its only argument, never through
// a shell.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvanel::desktop {

inline constexpr std::string_view kNotWebAddress = "not a web address";

// Success once xdg-open has started; it is not waited for.
Result<void> open_link_body(const std::string& url);

}  // namespace corvanel::desktop
