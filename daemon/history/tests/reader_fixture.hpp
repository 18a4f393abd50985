/*
 * Splits log text at newlines, parses the pieces as JSON and hands them in order to a reader that
 * changes one ConversationState, so a later line can build on what the earlier ones left there.
 */
#pragma once
// Helpers of the record reader tests: fixture files, rows as written on the
// chat stream, and lines applied one by one.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "daemon/history/conversation_state.hpp"
#include "tests/support/temp_folder.hpp"

namespace corvanel::history::testing {

// A fixture that cannot be opened reads as an empty string; no failure is raised here.
inline std::string fixture_text(const std::string& name) {
  std::ifstream in(std::string(HISTORY_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A newline at the very end adds no empty last entry: "a\nb\n" gives two lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> written(const std::vector<ChatRow>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string line;
    write_chat_row(row, line);
    out.push_back(line);
  }
  return out;
}

template <class Reader>
void apply_lines(Reader reader, const std::string& text, ConversationState& state) {
  for (const auto& line : lines_of(text)) {
    boost::system::error_code ec;
    auto value = boost::json::parse(line, ec);
    // Lines that do not parse, blank ones included, are passed over. apply_line has no error code
    // to fill and throws on such input.
    if (!ec) reader(value, state);
  }
}

inline void apply_line(void (*reader)(const boost::json::value&, ConversationState&), std::string_view line,
                       ConversationState& state) {
  reader(boost::json::parse(line), state);
}

using corvanel::testing::TempFolder;

}  // namespace corvanel::history::testing
