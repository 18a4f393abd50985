#pragma once
// Small pure text helpers shared by the agent modules and the tool: cuts
// counted in characters, the label check every model name and shown text
// passes, character filters and a few probes of JSON values and word lists.
// All texts are UTF-8; "character" is a code point.
//
// Two helpers live in core and are used from there: utf8::shorten_text (trim,
// then cut to n characters ending in "…") and shell_quote (core/shell_quote:
// the whole single-quoted /bin/sh word, quotes included).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "core/shell_quote.hpp"
#include "core/utf8.hpp"

namespace corvanel::daemon {

using utf8::shorten_text;

// The first n characters, or all of them.
std::string take_chars(std::string_view text, std::size_t n);

// Trimmed; accepted when 1 to 150 bytes, no control character, and not
// ending in "…" (a text the agent already cut on its screen).
std::optional<std::string> label_check(std::string_view text);

// Control characters removed except tab and line feed.
std::string strip_control_chars(std::string_view text);
// Control characters removed except line feed.
std::string strip_controls_keep_newline(std::string_view text);
// Every Unicode white-space character removed.
std::string strip_whitespace(std::string_view text);
// Only letters and digits of any script kept.
std::string keep_alphanumerics(std::string_view text);
std::string strip_hyphens(std::string_view text);
// The first n of the ASCII letters, digits and "-", all else skipped.
std::string keep_token_chars(std::string_view text, std::size_t n);

// The lines of a text: split at "\n", a "\r" before it dropped, no empty
// last line after a final line feed, none for the empty text.
std::vector<std::string_view> split_lines(std::string_view text);

// The words between runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);

// The member when the value is an object that has it.
std::optional<boost::json::value> json_member(const boost::json::value& value, std::string_view key);

// True when every text holds a line feed (and for none).
bool all_have_line_feed(const std::vector<std::string>& texts);
bool list_contains(const std::vector<std::string>& list, std::string_view text);

// A list's "↑ N more" or "↓ N more" line (blanks around it, N digits after
// at most one "+", below 2^32): its arrow, "" for any other line.
std::string_view list_more_arrow(std::string_view line);

// The first white-space-separated word reads as a decimal floating-point
// number (also inf, infinity and nan in any case).
bool first_word_is_number(std::string_view text);

// opencode's "patterns" strings joined with ", ", else its "resources".
std::string opencode_patterns_text(const boost::json::value& value);

// The one cleaning step for every text taken from an agent's records or
// screen: escapes, carriage returns and other control characters dropped
// (tab and line feed kept), trailing white space removed, and cut at a
// character boundary to at most `limit` bytes followed by "…".
std::string clean_and_cut(std::string_view text, std::size_t limit);

// A line, trimmed, longer than five bytes and starting with `start`.
bool has_long_line_starting(std::string_view text, std::string_view start);

// Trailing Unicode white space removed.
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);

}  // namespace corvanel::daemon
