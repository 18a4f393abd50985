#pragma once
// The answer of `local_host`: this computer's key, for the page's handshake
// on a local pipe, and whether something accepts on attach.sock.

#include <string>
#include <string_view>
#include <tuple>

#include "daemon/records/fields.hpp"

namespace corvanel::desktop {

struct LocalHost {
  // 64 lower-case hex characters while running; empty otherwise.
  std::string host_key;
  bool running = false;

  friend bool operator==(const LocalHost&, const LocalHost&) = default;
  static constexpr std::string_view record_name = "LocalHost";
  static constexpr auto fields() {
    using records::field;
    return std::tuple{field("hostKey", &LocalHost::host_key), field("running", &LocalHost::running)};
  }
};

// {"hostKey":"…","running":true}
std::string serialize_local_host(const LocalHost& answer);

}  // namespace corvanel::desktop
