#include "daemon/serving/error_texts.hpp"

namespace corvanel::daemon {

std::string session_error_reply_text(const SessionError& error) {
  switch (error.kind) {
    case SessionError::Kind::NoSuchTerm: return "the terminal was closed";
    case SessionError::Kind::SignIn: return "sign in again from the conversation";
    default: return display_session_error(error);
  }
}

bool input_is_codex_placeholder(std::optional<std::string_view> text) {
  if (!text) return true;
  std::string_view rest = *text;
  for (auto feed = rest.find('\n'); feed != std::string_view::npos; feed = rest.find('\n')) {
    std::string_view line = rest.substr(0, feed);
    if (!line.empty()) return line.rfind("Ask anything", 0) == 0;
    rest.remove_prefix(feed + 1);
  }
  return true;
}

}  // namespace corvanel::daemon
