#pragma once
// SessionError: the one error set of terminals and tmux, with the texts a
// person sees. Callers that answer devices tell a few kinds apart (a closed
// terminal, a lapsed sign-in), so the kind travels with the text instead of
// being flattened into a plain Error.

#include <string>
#include <type_traits>
#include <utility>

#include "core/result.hpp"

namespace corvanel::daemon {

struct SessionError {
  enum class Kind {
    NoTmux,
    BadDir,
    UnconfirmedSession,
    Launch,
    UnknownAgent,
    NoSuchTerm,
    Tmux,
    SignIn,
    Io,
  };

  Kind kind = Kind::Io;
  std::string detail;  // the folder, agent, id, tmux's complaint or the system's text

  static SessionError no_tmux() { return {Kind::NoTmux, {}}; }
  static SessionError bad_dir(std::string folder) { return {Kind::BadDir, std::move(folder)}; }
  static SessionError unconfirmed_session() { return {Kind::UnconfirmedSession, {}}; }
  static SessionError launch(std::string text) { return {Kind::Launch, std::move(text)}; }
  static SessionError unknown_agent(std::string agent) { return {Kind::UnknownAgent, std::move(agent)}; }
  static SessionError no_such_term(std::string id) { return {Kind::NoSuchTerm, std::move(id)}; }
  static SessionError tmux(std::string complaint) { return {Kind::Tmux, std::move(complaint)}; }
  static SessionError sign_in() { return {Kind::SignIn, {}}; }
  static SessionError io(std::string system_text) { return {Kind::Io, std::move(system_text)}; }

  friend bool operator==(const SessionError&, const SessionError&) = default;
};

// The person-facing text of every kind.
std::string display_session_error(const SessionError& error);

inline Error to_error(const SessionError& error) { return Error(display_session_error(error)); }

template <class T>
using SessionResult = Result<T, SessionError>;

// The same outcome with the error as its display text.
template <class T>
Result<T> to_result(SessionResult<T> result) {
  if (!result) return to_error(result.error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

}  // namespace corvanel::daemon
