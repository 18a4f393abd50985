#pragma once
// Which thread a Codex terminal's own app-server has loaded, asked at most
// once per 4 seconds for the same folder and agent run.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

// Drops the terminal's remembered answer, so the next lookup asks afresh.
void forget_codex_live(HostContext& host, std::string_view term);

// None when the socket is gone, the server gives no thread, or it does not
// answer within 2 seconds (that outcome is not remembered).
boost::asio::awaitable<std::optional<std::string>> live_codex_thread(std::shared_ptr<HostContext> host,
                                                                    std::filesystem::path socket, std::string term,
                                                                    std::string cwd, std::uint64_t since);

}  // namespace corvanel::daemon
