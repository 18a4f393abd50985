#pragma once
// The rows of a conversation shown as a chat, the agent's turn in progress
// and the question it asks, with their JSON forms on the chat stream; and
// clean_and_cut, the one cleaning step for every text taken from an agent's
// records or screen.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "daemon/agents/question.hpp"

namespace corvanel::history {

struct ChatRow {
  std::string id;
  // "user", "agent", "tool" or "note".
  std::string_view kind;
  std::string text;
  std::string title;
  // "running", "ok", "failed" or empty.
  std::string_view state;
  std::vector<std::string> files;
  bool cut = false;
  // "login", "interrupted", "no-answer" or empty.
  std::string_view code;

  friend bool operator==(const ChatRow&, const ChatRow&) = default;
};

struct Turn {
  bool on = false;
  std::uint64_t secs = 0;
  std::string verb;
  std::string tokens;
};

using daemon::Choice;
using daemon::Question;

boost::json::value chat_row_to_value(const ChatRow& row);
// Appends the row as compact JSON, keys in the same order as the value form.
void write_chat_row(const ChatRow& row, std::string& out);
boost::json::value turn_to_value(const Turn& turn);
boost::json::value question_to_value(const Question& question);
boost::json::value choice_to_value(const Choice& choice);

// Escapes, carriage returns and other control characters dropped (tab and
// line feed kept), trailing white space removed, and cut at a character
// boundary to at most `limit` bytes followed by "…".
std::string clean_and_cut(std::string_view text, std::size_t limit);

// Trailing Unicode white space removed.
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);

// Equal once every Unicode white-space character is removed from both.
bool same_ignoring_whitespace(std::string_view a, std::string_view b);
// Same length expected; the caller compares lengths first.
bool same_choices(const std::vector<Choice>& a, const std::vector<Choice>& b);

}  // namespace corvanel::history
