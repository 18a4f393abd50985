#pragma once
// A question an agent asks, as every agent's question reader, the chat page
// and the request layer take it: the asking line, the text it is about, its
// offered answers (the highlighted one marked).

#include <cstdint>
#include <string>
#include <vector>

namespace corvanel::daemon {

struct Choice {
  std::uint32_t n = 0;
  std::string label;
  bool marked = false;
  friend bool operator==(const Choice&, const Choice&) = default;
};

struct Question {
  std::string asks;
  std::string about;
  std::vector<Choice> choices;
  bool more = false;  // more choices than the screen shows
  // Never sent: the whole question was read, so a phone can answer it.
  bool answerable = false;
  friend bool operator==(const Question&, const Question&) = default;
};

}  // namespace corvanel::daemon
