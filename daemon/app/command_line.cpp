#include "daemon/app/command_line.hpp"

#include <sys/random.h>
#include <sys/resource.h>
#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/clock.hpp"
#include "core/hex.hpp"
#include "corvanel/version.hpp"
#include "daemon/host/config.hpp"
#include "daemon/host/host_key.hpp"
#include "daemon/host/local_connect.hpp"
#include "daemon/host/log.hpp"
#include "daemon/app/relay_places.hpp"
#include "net/relay_link.hpp"
#include "base/system_error.hpp"
#include "daemon/app/run.hpp"
#include "daemon/app/stdio_bridge.hpp"
#include "daemon/service/service_manager.hpp"
#include "daemon/team/team_init.hpp"

namespace corvanel::daemon {

const std::string_view kDaemonUsage =
    "usage:\n"
    "  corvaneld init --relay <url> --token <host token> [--dial-token <token>] [--host-id <id>]\n"
    "                 [--account-key <key>]\n"
    "        write the configuration (the host id is generated when omitted;\n"
    "        the dial token is what `corvanel pair` hands to new devices).\n"
    "        With --account-key, phones signed in to your account connect\n"
    "        without scanning a code: this computer then trusts the account\n"
    "        service to say which phones are yours. Run init again without it\n"
    "        to go back to scanned codes only.\n"
    "  corvaneld team-init --account <origin> --code <one-time code> [--direct]\n"
    "                      enroll a dedicated OS account in a team, after confirmation\n"
    "  corvaneld info      print this computer's id and public key\n"
    "  corvaneld [run]     run the daemon (without `init`: no relay, local access only)\n"
    "  corvaneld stdio     join standard input and output to the daemon, starting it\n"
    "                      if needed. This is what a client runs over SSH:\n"
    "                      ssh user@host corvaneld stdio\n"
    "  corvaneld service install | uninstall | status\n"
    "                      start the daemon at login and keep it running (a launchd\n"
    "                      agent on macOS, a systemd user unit on Linux). Run\n"
    "                      `install` again after moving or updating the binary.\n"
    "  corvaneld --version\n";

namespace {

namespace asio = boost::asio;

Error with_usage(std::string message) { return fail(std::move(message) + "\n" + std::string(kDaemonUsage)); }

// The element after the first one equal to `name`; none when it is last.
std::optional<std::string> option(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
  }
  return std::nullopt;
}

// Without random bytes there is no safe host id: stop as after a fault.
std::string new_host_id() {
  std::uint8_t bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    got += static_cast<std::size_t>(n);
  }
  return hex::encode(ByteView(bytes, sizeof bytes));
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A handler rather than SIG_IGN, so that programs started later get the
// default back: writes to a closed pipe or socket fail instead.
void write_errors_instead_of_sigpipe() {
  struct sigaction action{};
  action.sa_handler = [](int) {};
  ::sigaction(SIGPIPE, &action, nullptr);
}

// Every terminal, connection and agent watch holds descriptors; the soft
// limit many systems start programs with (1024) is soon reached, while the
// hard one is there for the taking.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    log_line("cannot raise the descriptor limit: " + base::system_text(errno));
  }
}

Result<void> run_command(const HomePaths& paths, HostServices services) {
  raise_descriptor_limit();
  if (auto made = ensure_home_folders(paths); !made) return made;
  auto lock = lock_daemon_home(paths);
  if (!lock) return std::move(lock).error();
  if (!*lock) return already_running(paths);
  auto config = load_config_if_present(paths);
  if (!config) return std::move(config).error();
  std::error_code code;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) return base::file_error("/proc/self/exe", code);
  std::optional<std::filesystem::path> tool;
  if (exe.has_parent_path()) tool = exe.parent_path() / "corvanel";

  write_errors_instead_of_sigpipe();
  base::SystemClock clock;
  // One thread runs the daemon: a second carried no more through a session
  // than one (one stream through two sessions: 0.89 to 0.99 of one thread),
  // while every hop of a keystroke (socket, session, bridge, tmux and back)
  // woke the other; with one, a device's keystroke to echo through
  // `corvaneld stdio` took a quarter less. Slow work goes to the blocking
  // pool either way. The io_context gets no one-thread hint: with it, Asio
  // runs what the running thread posts from that thread's own queue, a
  // carrier's writer then found one frame queued where it otherwise finds
  // several, and one stream through a session carried a tenth less; a
  // keystroke took the same either way.
  asio::io_context io;
  std::optional<Result<void>> outcome;
  asio::co_spawn(io, daemon_run(paths, std::move(*config), std::move(tool), clock, std::move(services)),
                 [&](std::exception_ptr failure, Result<void> result) {
                   outcome = failure ? Result<void>(fail("the daemon stopped on an internal fault")) : std::move(result);
                   io.stop();
                 });
  io.run();
  return outcome ? std::move(*outcome) : Result<void>();
}

[[noreturn]] void stdio_command(const HomePaths& paths) {
  write_errors_instead_of_sigpipe();
  base::SystemClock clock;
  asio::io_context io;
  std::optional<Result<void>> outcome;
  asio::co_spawn(io, stdio_attach(paths, clock), [&](std::exception_ptr failure, Result<void> result) {
    outcome = failure ? Result<void>(fail("the bridge stopped on an internal fault")) : std::move(result);
  });
  io.run();
  if (outcome && !outcome->ok()) {
    std::fprintf(stderr, "corvaneld: %s\n", outcome->error().message.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  // At once: a read of standard input may still be pending.
  std::_Exit(0);
}

Result<void> start_command(const HomePaths& paths) {
  if (daemon_answers(paths.home)) return {};
  return start_daemon_background(paths);
}

Result<void> service_command(const HomePaths& paths, const std::vector<std::string>& args) {
  std::string step = args.size() > 1 ? args[1] : "";
  if (step != "install" && step != "uninstall" && step != "status") {
    return fail("usage: corvaneld service install | uninstall | status");
  }
  std::error_code code;
  auto program = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) return base::file_error("/proc/self/exe", code);
  auto service = service_file_of(paths, program);
  if (!service) return std::move(service).error();
  if (step == "install") {
    if (auto installed = service_install(*service, paths); !installed) return installed;
    print("corvaneld now starts when you log in, and is running.\n");
    if (auto advice = linger_advice(*service)) print(*advice + "\n");
  } else if (step == "uninstall") {
    auto removed = service_uninstall(*service, paths);
    if (!removed) return std::move(removed).error();
    print(*removed ? "removed; corvaneld no longer starts at login. Open terminals and your data were left alone.\n"
                   : "it was not installed\n");
  } else {
    print(service_status_text(*service, paths) + "\n");
  }
  return {};
}

}  // namespace

Result<void> init_command(const HomePaths& paths, const std::vector<std::string>& args) {
  auto existing = load_config_if_present(paths);
  if (!existing) return std::move(existing).error();
  if (*existing && (*existing)->team_id) return fail("this computer belongs to a team; cannot overwrite its configuration");
  auto relay = option(args, "--relay");
  if (!relay) return with_usage("--relay is required");
  // The run would refuse it at every try, for good.
  if (auto refused = net::cleartext_relay_refusal(*relay)) return fail(*refused);
  auto token = option(args, "--token");
  if (!token) return with_usage("--token is required");
  if (token->substr(0, 5) == "team.") return fail("team computers require team-init");
  auto given_id = option(args, "--host-id");
  std::string host_id = given_id ? *given_id : new_host_id();
  auto account_key = option(args, "--account-key");
  if (account_key && !hex::decode_key(*account_key)) return fail("--account-key takes 64 hex characters");
  Config config{
      .relay = *relay,
      .host_id = host_id,
      .host_token = *token,
      .dial_token = option(args, "--dial-token"),
      .account_key = account_key,
      .direct = *existing && (*existing)->direct,
  };
  if (auto saved = save_config(paths, config); !saved) return saved;
  auto keys = load_host_key(paths);
  if (!keys) return std::move(keys).error();
  print("host id:    " + host_id + "\npublic key: " + hex::encode(keys->public_key) + "\n");
  if (account_key) print("phones signed in to your account can connect without scanning a code\n");
  return {};
}

Result<void> info_command(const HomePaths& paths) {
  auto config = load_config(paths);
  if (!config) return std::move(config).error();
  auto keys = load_host_key(paths);
  if (!keys) return std::move(keys).error();
  print("host id:    " + config->host_id + "\npublic key: " + hex::encode(keys->public_key) +
        "\nrelay:      " + open_relay_places(paths, *config, {})->best_place() + "\n");
  return {};
}

int corvaneld_main(const std::vector<std::string>& args, HostServices services) {
  HomePaths paths = resolve_paths();
  std::string command = args.empty() ? "run" : args[0];
  Result<void> result;
  if (command == "run") {
    result = run_command(paths, std::move(services));
  } else if (command == "init") {
    result = init_command(paths, args);
  } else if (command == "team-init") {
    result = team_init(paths, args);
  } else if (command == "info") {
    result = info_command(paths);
  } else if (command == "stdio") {
    stdio_command(paths);
  } else if (command == "start") {
    result = start_command(paths);
  } else if (command == "service") {
    result = service_command(paths, args);
  } else if (command == "--version") {
    print(std::string("corvaneld ") + kVersion + "\n");
  } else if (command == "-h" || command == "--help" || command == "help") {
    print(kDaemonUsage);
  } else {
    result = with_usage("unknown command " + command);
  }
  std::fflush(stdout);
  if (result) return 0;
  std::fprintf(stderr, "corvaneld: %s\n", result.error().message.c_str());
  return 1;
}

}  // namespace corvanel::daemon
