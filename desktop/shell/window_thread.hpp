#pragma once
// The hop from the asynchronous runtime's threads to the window system's:
// runs the function on the main context's thread (at once when called
// there), since every window call must be made on that thread.

#include <functional>

namespace corvanel::desktop {

void invoke_on_window_thread(std::function<void()> fn);

}  // namespace corvanel::desktop
