#pragma once
// The modes a remote full-screen program turns on in the local terminal by
// the bytes shown there (the alternate screen, keypad, mouse reporting,
// bracketed paste, a hidden cursor), turned off again when the showing ends,
// the way a detaching tmux client leaves its terminal to the shell.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvanel::cli {

class ScreenModes {
 public:
  // Follows the output as the local terminal reads it, a chunk at a time.
  void see(std::string_view output);
  // What to write to put the local terminal back: an unfinished sequence
  // cancelled, the alternate screen left the way it was entered (leaving it
  // when not in it would move the cursor), then every mode turned off.
  std::string leaving() const;

 private:
  enum class State : std::uint8_t { Ground, Escape, EscapeIntermediate, Csi, String };
  void take(char c);
  void finish_csi(char final_byte);

  State state_ = State::Ground;
  std::string csi_;        // parameter and intermediate bytes so far
  bool csi_long_ = false;  // more of them than any mode takes: ignored
  int alternate_ = 0;      // the private mode that entered the alternate screen; 0 on the normal one
};

}  // namespace corvanel::cli
