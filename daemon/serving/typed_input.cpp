#include "daemon/serving/typed_input.hpp"

#include <mutex>
#include <string>

#include "daemon/context/host_context.hpp"
#include "daemon/terminals/term_input.hpp"

namespace corvanel::daemon {

void note_typed_input(HostContext& host, std::string_view term, ByteView chunk, const base::Clock& clock) {
  if (!counts_as_typing(chunk)) return;
  std::lock_guard lock(host.typed_at.mutex);
  host.typed_at.value[std::string(term)] = clock.now();
}

}  // namespace corvanel::daemon
