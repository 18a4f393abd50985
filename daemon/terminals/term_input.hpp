#pragma once
// What a viewer sends into a terminal: telling the person's own typing from
// the automatic answers of the viewer's terminal emulator (the typing
// decides who holds the window size), and collecting the parts of a paste.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/bytes.hpp"

namespace corvanel::daemon {

// False for empty input, string replies (ESC P, ESC ]), focus reports,
// pointer motion in SGR mouse reports and reports such as a cursor
// position or device attributes; true for everything else.
bool counts_as_typing(ByteView input);

inline constexpr std::size_t kMaxPaste = 4194304;

class PasteBuffer {
 public:
  // Adds a part; false when the paste grows beyond kMaxPaste bytes.
  bool append(ByteView part);
  // The whole paste as UTF-8 (ill-formed bytes replaced, NULs removed); the buffer empties.
  std::string take_text();

 private:
  Bytes bytes_;
};

// The number of the next paste's tmux buffer, one more per paste in the daemon.
std::uint64_t next_paste_buffer();

}  // namespace corvanel::daemon
