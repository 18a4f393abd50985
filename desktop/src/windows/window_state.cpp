/*
 * Turns the answer into compact JSON, with the fields in the order that fields() lists.
 */
#include "desktop/src/windows/window_state.hpp"

#include "daemon/records/codec.hpp"

namespace corvanel::desktop {

std::string serialize_window_state(const WindowState& answer) { return records::write_compact(answer); }

}  // namespace corvanel::desktop
