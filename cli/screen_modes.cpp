#include "cli/screen_modes.hpp"

namespace corvanel::cli {
namespace {

constexpr char kEscape = 0x1b;
constexpr char kBell = 0x07;
constexpr char kCancel = 0x18;
constexpr char kSubstitute = 0x1a;
constexpr std::size_t kCsiLimit = 64;

// Normal keypad and cursor keys, a visible cursor, no mouse reporting of any
// kind nor focus events, no bracketed paste, plain attributes.
constexpr std::string_view kModesOff =
    "\x1b>\x1b[?1l\x1b[?25h"
    "\x1b[?9l\x1b[?1000l\x1b[?1001l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l"
    "\x1b[?1004l\x1b[?2004l\x1b[m";

bool is_alternate_screen(int mode) { return mode == 47 || mode == 1047 || mode == 1049; }

}  // namespace

void ScreenModes::see(std::string_view output) {
  for (char c : output) take(c);
}

void ScreenModes::take(char c) {
  // Anywhere, ESC starts a new sequence and CAN or SUB abandons the current one.
  if (c == kCancel || c == kSubstitute) {
    state_ = State::Ground;
    return;
  }
  if (c == kEscape) {
    state_ = State::Escape;
    return;
  }
  switch (state_) {
    case State::Ground:
      return;
    case State::Escape:
      if (c == '[') {
        state_ = State::Csi;
        csi_.clear();
        csi_long_ = false;
      } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
        state_ = State::String;
      } else if (c >= 0x20 && c <= 0x2f) {
        state_ = State::EscapeIntermediate;
      } else {
        if (c == 'c') alternate_ = 0;  // a full reset
        state_ = State::Ground;
      }
      return;
    case State::EscapeIntermediate:
      if (c >= 0x30 && c <= 0x7e) state_ = State::Ground;
      return;
    case State::Csi:
      if (c >= 0x20 && c <= 0x3f) {
        if (csi_.size() < kCsiLimit) {
          csi_ += c;
        } else {
          csi_long_ = true;
        }
      } else if (c >= 0x40 && c <= 0x7e) {
        finish_csi(c);
        state_ = State::Ground;
      }
      return;
    case State::String:
      if (c == kBell) state_ = State::Ground;
      return;
  }
}

void ScreenModes::finish_csi(char final_byte) {
  if (csi_long_ || (final_byte != 'h' && final_byte != 'l') || !csi_.starts_with('?')) return;
  std::string_view parameters = std::string_view(csi_).substr(1);
  if (parameters.find_first_not_of("0123456789;") != std::string_view::npos) return;
  int mode = 0;
  for (std::size_t i = 0; i <= parameters.size(); ++i) {
    if (i < parameters.size() && parameters[i] != ';') {
      mode = mode * 10 + (parameters[i] - '0');
      if (mode > 100000) mode = 100000;
      continue;
    }
    if (is_alternate_screen(mode)) alternate_ = final_byte == 'h' ? mode : 0;
    mode = 0;
  }
}

std::string ScreenModes::leaving() const {
  std::string out;
  if (state_ != State::Ground) out += kCancel;
  if (alternate_ != 0) out += "\x1b[?" + std::to_string(alternate_) + "l";
  out += kModesOff;
  return out;
}

}  // namespace corvanel::cli
