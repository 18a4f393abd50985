#include "daemon/app/run.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/blocking.hpp"
#include "core/hex.hpp"
#include "daemon/agent_io/terminal_list.hpp"
#include "daemon/agents/status_file.hpp"
#include "daemon/app/relay_places.hpp"
#include "daemon/host/account_device.hpp"
#include "daemon/host/devices.hpp"
#include "base/files.hpp"
#include "daemon/host/host_key.hpp"
#include "daemon/host/local_connect.hpp"
#include "base/log.hpp"
#include "daemon/host/log.hpp"
#include "daemon/push/push.hpp"
#include "daemon/requests/dispatch.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;

// For the long-lived tasks to end at a signal; what is left then ends with the runtime.
constexpr std::chrono::seconds kStopLimit{2};

bool is_team_token(std::string_view token) { return token.size() > 4 && token.substr(0, 5) == "team."; }

Result<void> check_config(const Config& config) {
  bool team_token = is_team_token(config.host_token);
  if (team_token != config.team_id.has_value()) return fail("team configuration and host token do not match");
  if (config.team_id) {
    bool account_key_ok = config.account_key && hex::decode_key(*config.account_key);
    if (config.team_id->empty() || !account_key_ok || config.dial_token) return fail("invalid team configuration");
  }
  return {};
}

// A damaged device list is moved aside; any other failure waits for the
// access checks, which read the file again anyway.
void check_devices(const HomePaths& paths) {
  auto devices = load_devices(paths);
  if (!devices && devices.error().damaged) {
    base::set_aside_damaged(paths.file("devices.json"), devices.error().message,
                      "phones that were paired here have to pair again");
  }
}

// Another daemon answers on the hook socket: stop. Otherwise take it.
asio::awaitable<Result<base::Task>> open_hook_socket(asio::any_io_executor executor, const HomePaths& paths,
                                                     std::shared_ptr<HostContext> ctx, base::Clock& clock,
                                                     const HostServices& services) {
  auto path = paths.file("corvaneld.sock");
  auto live = co_await connect_socket(executor, path);
  if (live) co_return already_running(paths);
  co_return start_local_listener(executor, path, hook_connection_server(services.take_agent_event(ctx), clock),
                                 clock, kHookConnectionLimit);
}

}  // namespace

HostServices default_host_services() {
  return {
      .serve_local =
          [](std::shared_ptr<HostContext>, const noise::StaticKey&, std::shared_ptr<const AdmitDevice>,
             base::Clock&) -> ServeLocal {
        return [](LocalStream, base::SilentQueue::Place&) -> asio::awaitable<Result<void>> { co_return Result<void>(); };
      },
      .take_relay_dials = [](asio::any_io_executor, std::shared_ptr<HostContext>, RelayHostLink,
                             std::shared_ptr<const AdmitDevice>, net::RelayDialer) -> net::RelayDial {
        return [](std::string, std::string) {};
      },
      .take_team_dials = [](asio::any_io_executor, std::shared_ptr<HostContext>, RelayHostLink,
                            std::shared_ptr<const TeamShared>, net::RelayDialer) -> net::RelayDial {
        return [](std::string, std::string) {};
      },
      .take_agent_event = [](std::shared_ptr<HostContext>) -> TakeAgentEvent {
        return [](records::HookMsg) -> asio::awaitable<void> { co_return; };
      },
      .tick = [](HostContext& ctx, records::Awake mode) -> asio::awaitable<void> {
        store_keep_awake_mode(ctx, mode);
        co_return;
      },
  };
}

Result<std::optional<FileLock>> lock_daemon_home(const HomePaths& paths) {
  return FileLock::try_acquire(paths.file("corvaneld.lock"));
}

Error already_running(const HomePaths& paths) {
  return fail("another corvaneld is already running (socket " + paths.file("corvaneld.sock").string() + " is live)");
}

asio::awaitable<Result<RunningHost>> start_host(asio::any_io_executor executor, HomePaths paths,
                                                std::optional<Config> config,
                                                std::optional<std::filesystem::path> program,
                                                base::Clock& clock, HostServices services) {
  if (config) {
    if (auto checked = check_config(*config); !checked) co_return std::move(checked).error();
  }
  // The start-up reads and writes files and runs tmux: all on the blocking pool.
  auto checked_devices = [paths] { check_devices(paths); };
  co_await base::run_blocking(std::move(checked_devices));
  auto opened = [paths, &clock] { return open_sessions(paths, clock); };
  auto sessions = co_await base::run_blocking(std::move(opened));
  if (!sessions) co_return to_error(sessions.error());
  std::vector<base::Task> tasks;
  (*sessions)->agent_setup_running().send(true);
  tasks.push_back(base::spawn(executor, prepare_agents(paths, std::move(program), *sessions, services.agents)));

  auto loaded = [path = paths.file("status.json")] { return load_agent_memory(path); };
  auto memory = co_await base::run_blocking(std::move(loaded));
  auto ctx = new_host_context(std::move(*sessions), std::move(memory));
  ctx->home.set(HomeSlot{paths, config && config->account_key.has_value()});

  // Stays on this thread: OpenSSL's per-thread state on a pool thread
  // would outlive its clean-up at exit.
  auto keys = load_host_key(paths);
  if (!keys) co_return std::move(keys).error();
  // One key object for every handshake of this run, local and relayed.
  auto host_key = noise::StaticKey::from_private(keys->private_key);
  if (!host_key) co_return fail(paths.file("keys/host.json").string() + ": the host key cannot be used");

  auto hooks = co_await open_hook_socket(executor, paths, ctx, clock, services);
  if (!hooks) co_return std::move(hooks).error();
  tasks.push_back(std::move(*hooks));

  tasks.push_back(base::spawn(executor, background_tick(ctx, clock, services.tick)));
  tasks.push_back(base::spawn(executor, publish_wanted_lists(ctx)));

  std::optional<Key> account_key;
  if (config && config->account_key) {
    account_key = hex::decode_key(*config->account_key);
    if (!account_key) co_return fail(paths.file("config.json").string() + ": account_key is not a key");
  }
  std::string host_id = config ? config->host_id : std::string();
  AdmitDevice::AccountPass account_pass;
  if (account_key) account_pass = account_pass_admission(paths, host_id, *account_key);
  auto admit = std::make_shared<const AdmitDevice>(paths, host_id, account_key, std::move(account_pass));
  auto local = start_local_listener(executor, paths.file("attach.sock"),
                                    services.serve_local(ctx, *host_key, admit, clock), clock);
  if (!local) co_return std::move(local).error();
  tasks.push_back(std::move(*local));

  if (config && config->direct) ctx->direct.set(false);

  std::shared_ptr<asio::ssl::context> relay_tls;
  std::optional<net::RelayHost> relay_loop;
  if (config) {
    relay_tls = net::system_relay_tls();
    net::RelayDialer dialer{.clock = &clock, .tls = relay_tls.get(), .resolve = net::resolve_with_system};
    auto read_places = [paths, config = *config] { return open_relay_places(paths, config, save_relays_callback(paths)); };
    auto places = co_await base::run_blocking(std::move(read_places));
    ctx->places.set(places);
    RelayHostLink link{config->host_id, config->host_token, *host_key};
    net::RelayHost relay{
        .places = places,
        .registration = net::registration_context(config->host_id, config->host_token, account_key),
        .dialer = dialer,
        .dial = {},
        .mailbox = std::nullopt,
    };
    if (config->team_id) {
      // The team link checks every member's access; its checks leave through
      // this relay connection and the relay's answers come back to it.
      TeamLink team = spawn_team_link(executor, TeamIdentity{*config->team_id, config->host_id, *account_key}, clock);
      tasks.push_back(std::move(team.task));
      relay.dial = services.take_team_dials(executor, ctx, std::move(link), team.shared, dialer);
      relay.mailbox = net::RelayMailbox{std::move(team.outgoing), std::move(team.incoming)};
    } else {
      // Notifications leave through this relay connection, and its answers come back here.
      std::string computer = co_await host_display_name();
      auto read_push = [paths, linked = account_key.has_value(), computer, &clock, presence = ctx->presence] {
        return load_push_state(paths, linked, computer, clock, presence);
      };
      LoadedPush push = co_await base::run_blocking(std::move(read_push));
      ctx->push_state.set(push.state);
      auto [results, results_in] = base::make_channel<boost::json::value>();
      tasks.push_back(base::spawn(executor, apply_push_results(push.state, std::move(results_in))));
      relay.dial = services.take_relay_dials(executor, ctx, std::move(link), admit, dialer);
      relay.mailbox = net::RelayMailbox{std::move(push.outbox), std::move(results)};
    }
    relay_loop.emplace(std::move(relay));
  }

  co_return RunningHost{std::move(relay_tls), std::move(tasks), std::move(ctx), std::move(*keys),
                        std::move(relay_loop)};
}

asio::awaitable<Result<void>> daemon_run(HomePaths paths, std::optional<Config> config,
                                         std::optional<std::filesystem::path> program, base::Clock& clock,
                                         HostServices services) {
  auto executor = co_await asio::this_coro::executor;
  asio::signal_set signals(executor);
  boost::system::error_code code;
  for (int signal : {SIGTERM, SIGINT}) {
    signals.add(signal, code);
    if (code) co_return fail(code.message());
  }
  bool no_relay = !config;
  auto started = co_await start_host(executor, paths, std::move(config), std::move(program), clock, std::move(services));
  if (!started) co_return std::move(started).error();
  auto write_pid = [path = paths.file("corvaneld.pid")] {
    return base::write_atomic(path, std::to_string(::getpid()), 0644);
  };
  auto pid = co_await base::run_blocking(std::move(write_pid));
  if (!pid) co_return std::move(pid).error();
  log_line("corvaneld running; public key " + hex::encode(started->keys.public_key) +
           (no_relay ? " (no relay configured: local access only)" : ""));
  if (started->relay_loop) {
    started->tasks.push_back(base::spawn(executor, net::relay_host_loop(std::move(*started->relay_loop))));
  }
  co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  // The relay loop first, then the others, newest first: each drops the
  // queue ends it holds while the runtime still runs, so the tasks at their
  // other ends are woken and end rather than being torn down mid-wake.
  auto stop_tasks = [](std::vector<base::Task>& tasks) -> asio::awaitable<void> {
    for (auto task = tasks.rbegin(); task != tasks.rend(); ++task) co_await task->stop();
  };
  (void)co_await base::timeout(clock, kStopLimit, stop_tasks(started->tasks));
  // The agent states saved last reach the disk before the daemon ends.
  if (started->ctx->memory) co_await started->ctx->memory->settled();
  co_return Result<void>();
}

}  // namespace corvanel::daemon
