#pragma once
// The control operations over a terminal's workspace: its folder's git
// changes, the diff and text of one path, and the web servers that listen
// in it; and the `port` and `upload` stream bodies.

#include <cstdint>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "daemon/records/request.hpp"
#include "daemon/serving/reply.hpp"
#include "daemon/serving/services.hpp"
#include "daemon/workspace/listening_ports.hpp"
#include "daemon/workspace/preview_probe.hpp"
#include "daemon/workspace/process_list.hpp"

namespace corvanel::daemon {

struct HostContext;

boost::asio::awaitable<OpResult> changes_op(const records::Request& request, std::shared_ptr<HostContext> host);
boost::asio::awaitable<OpResult> diff_op(const records::Request& request, std::shared_ptr<HostContext> host);
boost::asio::awaitable<OpResult> file_op(const records::Request& request, std::shared_ptr<HostContext> host);
boost::asio::awaitable<OpResult> ports_op(const records::Request& request, std::shared_ptr<HostContext> host);

// The rows of the daemon itself and of agents go: by program name or by a
// command line that runs an agent.
std::vector<workspace::PortEntry> drop_agent_ports(std::vector<workspace::PortEntry> entries,
                                                   const workspace::ProcessTable& processes);

// What a terminal's preview list keeps: ports of its own process tree, and,
// when it has a folder, of processes working inside that folder; ordered by
// port, one each, at most 20.
std::vector<workspace::PortEntry> terminal_ports(std::vector<workspace::PortEntry> entries,
                                                 const std::set<std::int32_t>& tree, const std::string& folder,
                                                 const std::map<std::uint32_t, std::string>& folders);

StreamBody port_stream_body();
StreamBody upload_stream_body();

}  // namespace corvanel::daemon
