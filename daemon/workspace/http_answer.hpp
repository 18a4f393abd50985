#pragma once
// Reading what a local web server answered: whether it is a web page,
// another HTTP answer or no HTTP at all, and the page's title. Pure, so the
// answers of any local program can be fuzzed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel::daemon::workspace {

inline constexpr std::size_t kTitleLimit = 80;

enum class HttpHead : std::uint8_t { Answer = 0, Page = 1, NotHttp = 2 };

HttpHead classify_http_head(std::string_view answer);

// The page's title, entities decoded, blanks joined, at most 80 bytes
// (then "…"); nothing without a title element.
std::optional<std::string> html_title(std::string_view answer);

}  // namespace corvanel::daemon::workspace
