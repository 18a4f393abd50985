#pragma once
// `corvaneld run`: checks the configuration, builds the one host state,
// takes the two local sockets, starts the long-lived tasks, writes the pid
// file, announces itself and waits for SIGTERM or SIGINT. Only one daemon
// runs per home folder: the run holds an exclusive lock on corvaneld.lock
// from before it reads any file until it ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "core/result.hpp"
#include "base/task.hpp"
#include "core/noise.hpp"
#include "daemon/agents/agent_setup.hpp"
#include "daemon/agents/hook_socket.hpp"
#include "daemon/app/background_tick.hpp"
#include "daemon/host/config.hpp"
#include "daemon/host/file_lock.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/host/local_listener.hpp"
#include "daemon/host/pairing.hpp"
#include "daemon/host/paths.hpp"
#include "daemon/serving/relay_hello.hpp"
#include "daemon/team/team_link.hpp"
#include "net/relay_host.hpp"

namespace corvanel::daemon {

// What the run hands each long-lived task; filled in by the parts that serve
// connections, take agent events and do the once-a-second work.
struct HostServices {
  // Serves one attach.sock connection with the host state, the host's
  // private key, the admission check and the run's clock.
  std::function<ServeLocal(std::shared_ptr<HostContext>, const noise::StaticKey& host_key,
                           std::shared_ptr<const AdmitDevice>,
                           base::Clock& clock)>
      serve_local;
  // Takes the dials of the relay connection: what they need of this computer
  // and the dialer that opens their links.
  std::function<net::RelayDial(boost::asio::any_io_executor, std::shared_ptr<HostContext>, RelayHostLink,
                               std::shared_ptr<const AdmitDevice>, net::RelayDialer)>
      take_relay_dials;
  // The same on a team computer, whose dials are checked by the team link.
  std::function<net::RelayDial(boost::asio::any_io_executor, std::shared_ptr<HostContext>, RelayHostLink,
                               std::shared_ptr<const TeamShared>, net::RelayDialer)>
      take_team_dials;
  // Takes the events of corvaneld.sock.
  std::function<TakeAgentEvent(std::shared_ptr<HostContext>)> take_agent_event;
  // The once-a-second work, given the keep-awake mode read for this tick,
  // which it stores in the host state.
  BackgroundStep tick;
  // The agents the set-up at start writes files for and records.
  std::vector<AgentInstaller> agents;
};

// What the daemon does until those parts exist: local connections and
// relay dials are closed unserved, hook messages are checked and dropped,
// the tick only stores the keep-awake mode.
HostServices default_host_services();

struct RunningHost {
  // The relay links' certificate check; outlives the tasks that use it.
  std::shared_ptr<boost::asio::ssl::context> relay_tls;
  std::vector<base::Task> tasks;
  std::shared_ptr<HostContext> ctx;
  noise::Keypair keys;
  // The standing relay connection, started once the daemon runs for sure.
  std::optional<net::RelayHost> relay_loop;
};

// The exclusive lock of one home folder's daemon: nothing when another
// daemon holds it.
Result<std::optional<FileLock>> lock_daemon_home(const HomePaths& paths);

// "another corvaneld is already running (socket {corvaneld.sock} is live)"
Error already_running(const HomePaths& paths);

// The start-up, from the configuration checks to the relay side.
boost::asio::awaitable<Result<RunningHost>> start_host(boost::asio::any_io_executor executor, HomePaths paths,
                                                       std::optional<Config> config,
                                                       std::optional<std::filesystem::path> program,
                                                       base::Clock& clock, HostServices services);

// The whole run: success once a signal arrived, else the first fatal error.
// The signal handlers are in place before any task starts.
boost::asio::awaitable<Result<void>> daemon_run(HomePaths paths, std::optional<Config> config,
                                                std::optional<std::filesystem::path> program, base::Clock& clock,
                                                HostServices services);

}  // namespace corvanel::daemon
