#pragma once
// Reading tmux's printed answers: words between Unicode white space, and
// decimal numbers in the strict form (optional sign, digits only, no
// overflow) that the answers are judged by.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvanel::daemon {

// The text without trailing white space (leading white space stays).
std::string_view trim_space_end(std::string_view text);

// The words between runs of white space; no empty words.
std::vector<std::string_view> split_space(std::string_view text);

// An optional "+", then one or more digits, within the type's range.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint16_t> parse_u16(std::string_view text);
// An optional "+" or "-", then one or more digits, within range.
std::optional<std::int32_t> parse_i32(std::string_view text);

}  // namespace corvanel::daemon
