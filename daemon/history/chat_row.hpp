#pragma once
// The rows of a conversation shown as a chat, the agent's turn in progress
// and the question it asks, with their JSON forms on the chat stream.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "daemon/agents/agent_text.hpp"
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
using daemon::clean_and_cut;
using daemon::is_blank;
using daemon::trim_end;

boost::json::value chat_row_to_value(const ChatRow& row);
// Appends the row as compact JSON, keys in the same order as the value form.
void write_chat_row(const ChatRow& row, std::string& out);
boost::json::value turn_to_value(const Turn& turn);
boost::json::value question_to_value(const Question& question);
boost::json::value choice_to_value(const Choice& choice);

// Equal once every Unicode white-space character is removed from both.
bool same_ignoring_whitespace(std::string_view a, std::string_view b);
// Same length expected; the caller compares lengths first.
bool same_choices(const std::vector<Choice>& a, const std::vector<Choice>& b);

}  // namespace corvanel::history
