#pragma once
// SessionError: the one error set of terminals and tmux, with the texts a
// person sees. Callers that answer devices tell a few kinds apart (a closed
// terminal, a lapsed sign-in), so the kind travels with the text instead of
// being flattened into a plain Error.

#include <string>
#include <utility>
#include <variant>

#include "base/result.hpp"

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

// A value or a SessionError; the same shape as Result, keeping the kind.
template <class T>
class [[nodiscard]] SessionResult {
 public:
  SessionResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  SessionResult(SessionError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const SessionError& error() const& { return std::get<1>(state_); }
  SessionError&& error() && { return std::get<1>(std::move(state_)); }

  Result<T> to_result() && {
    if (ok()) return std::move(*this).value();
    return to_error(error());
  }

 private:
  std::variant<T, SessionError> state_;
};

template <>
class [[nodiscard]] SessionResult<void> {
 public:
  SessionResult() = default;
  SessionResult(SessionError error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const SessionError& error() const& { return error_; }
  SessionError&& error() && { return std::move(error_); }

  Result<void> to_result() const {
    if (ok_) return {};
    return to_error(error_);
  }

 private:
  SessionError error_;
  bool ok_ = true;
};

}  // namespace corvanel::daemon
