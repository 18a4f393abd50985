#pragma once
// Diff texts and quoted answers that several record readers build: unified
// diff text appended to a diff, whole-file hunks, the diff of a Codex file
// change, an opencode user text without its system notices, and an answered
// question as a quote.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "daemon/history/conversation_state.hpp"

namespace corvanel::history {

// From the first line starting with "@@" to the end, each line with a line
// feed; "+" and "-" lines counted.
void append_unified_diff(Diff& diff, std::string_view text);
// mark '+' (the whole content added) or '-' (removed).
void whole_file_hunk(Diff& diff, char mark, std::string_view content);
// Paths of changed files go to `names` (at most 24).
Diff file_change_text(const boost::json::value& item, std::vector<std::string>& names);
// Nothing when the whole text is a notice of the system.
std::optional<std::string> opencode_user_text(std::string_view text);

// "> question's first line", ">", "> **answer**".
std::string answered_question_text(std::string_view question, std::string_view answer);
// A recorded choice, optionally with "user_note:" and a note, on one line.
std::string answer_line(std::string_view text);

}  // namespace corvanel::history
