#include "daemon/terminals/session_error.hpp"

namespace corvanel::daemon {

std::string display_session_error(const SessionError& error) {
  using Kind = SessionError::Kind;
  switch (error.kind) {
    case Kind::NoTmux:
      return "tmux not found; install it first (macOS: brew install tmux)";
    case Kind::BadDir:
      return "not a directory: " + error.detail;
    case Kind::UnconfirmedSession:
      return "could not confirm the previous conversation; select it from history or start a new "
             "terminal";
    case Kind::Launch:
      return error.detail;
    case Kind::UnknownAgent:
      return "unknown agent: " + error.detail;
    case Kind::NoSuchTerm:
      return "no such terminal: " + error.detail;
    case Kind::Tmux:
      return "tmux: " + error.detail;
    case Kind::SignIn:
      return "a sign-in is started again from the phone";
    case Kind::Io:
      return error.detail;
  }
  return error.detail;
}

}  // namespace corvanel::daemon
