#pragma once
// The body of a `term` stream once routing found its terminal: the
// terminal bridge, with the terminal's size hold and the notes of typed keys.

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "daemon/serving/services.hpp"

namespace corvanel::daemon {

using NoteInput = decltype(ServingServices::note_terminal_input);

// Every chunk the viewer types goes to `note_input` when there is one.
boost::asio::awaitable<void> serve_term_stream(OpenedStream opened, base::Clock& clock, NoteInput note_input = {});

}  // namespace corvanel::daemon
