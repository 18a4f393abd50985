#pragma once
// Whether a chunk of a terminal viewer's input is real typing or one of the
// answers a terminal sends by itself (mouse motion, focus, cursor and status
// reports, control strings), and the note of the last real keystroke per
// terminal.

#include <string_view>

#include "base/clock.hpp"
#include "core/bytes.hpp"

namespace corvanel::daemon {

struct HostContext;

bool is_automatic_answer(ByteView chunk);

// Records the time of real typing on the terminal; automatic answers are
// not typing.
void note_typed_input(HostContext& host, std::string_view term, ByteView chunk, const base::Clock& clock);

}  // namespace corvanel::daemon
