#pragma once
// Numbered choice lists read from an agent's captured screen: the question
// above the list, the text block it stands in, and the choices with their
// marks, measured in terminal columns.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/agents/question.hpp"

namespace corvanel::daemon {

struct ChoiceLine {
  std::uint32_t number = 0;
  std::string label;
  std::string description;
  bool two_columns = false;
  bool marked = false;
  std::size_t label_column = 0;
  std::size_t description_column = 0;
};

struct ScreenChoices {
  Question question;
  // The screen line just above the question's block; empty at the top.
  std::string line_above;
};

std::size_t display_width(std::string_view text);
void append_word(std::string& text, std::string_view word);
std::string clean_screen_line(std::string_view line);
std::optional<ChoiceLine> parse_choice_line(std::string_view line);
std::optional<ScreenChoices> question_choices(std::string_view screen);

}  // namespace corvanel::daemon
