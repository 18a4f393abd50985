#pragma once
// The note of the last real keystroke per terminal; the answers a terminal
// sends by itself (mouse motion, focus, cursor and status reports, control
// strings) are not typing.

#include <string_view>

#include "base/clock.hpp"
#include "core/bytes.hpp"

namespace corvanel::daemon {

struct HostContext;

void note_typed_input(HostContext& host, std::string_view term, ByteView chunk, const base::Clock& clock);

}  // namespace corvanel::daemon
