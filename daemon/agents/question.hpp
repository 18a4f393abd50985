#pragma once
// A question an agent asks on its screen, as the chat page and the request
// layer take it from every agent's question reader: the asking line, the
// text it is about, its offered answers (the highlighted one marked).

#include <cstdint>
#include <string>
#include <vector>

namespace corvanel::daemon {

struct Choice {
  std::string label;
  std::uint32_t n = 0;
  bool marked = false;
  friend bool operator==(const Choice&, const Choice&) = default;
};

struct Question {
  std::string asks;
  std::string about;
  std::vector<Choice> choices;
  bool more = false;   // more choices than the screen shows
  bool whole = false;  // `about` is the dialog's complete content
  friend bool operator==(const Question&, const Question&) = default;
};

}  // namespace corvanel::daemon
