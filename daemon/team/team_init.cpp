#include "daemon/team/team_init.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "base/process.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "daemon/host/config.hpp"
#include "base/files.hpp"
#include "daemon/host/host_key.hpp"
#include "base/system_error.hpp"
#include "daemon/records/json.hpp"
#include "daemon/records/team.hpp"
#include "daemon/team/team_pass.hpp"
#include "net/relay_link.hpp"
#include "net/websocket.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kWarning =
    "This computer will trust team access granted by this account service. Viewers can read terminal and chat "
    "output. Operators may run shell commands, use files, credentials and agent accounts available to this system "
    "user. Use a dedicated system account.\n";
// The status line that --write-out appends: a line feed and three digits.
constexpr std::size_t kStatusLineLimit = 4;
constexpr std::size_t kConfirmationLimit = 4096;

std::optional<std::string> option(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
  }
  return std::nullopt;
}

bool is_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return false;
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool is_host_name(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

using utf8::shown;

void to_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

struct CurlOutcome {
  base::ExitStatus status;
  std::string output;
  bool over_limit = false;
};

asio::awaitable<Result<CurlOutcome>> run_curl(base::Child& child, std::string body) {
  boost::system::error_code ec;
  co_await asio::async_write(child.stdin_pipe(), asio::buffer(body), asio::redirect_error(asio::use_awaitable, ec));
  child.stdin_pipe().close();
  if (ec) co_return fail(ec.message());
  // curl's own --max-filesize does not hold for answers of unknown length:
  // the limit is kept here.
  CurlOutcome outcome;
  std::string chunk(4096, '\0');
  for (;;) {
    std::size_t got = co_await child.stdout_pipe().async_read_some(asio::buffer(chunk),
                                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    outcome.output.append(chunk, 0, got);
    if (outcome.output.size() > kEnrollmentAnswerLimit + kStatusLineLimit) {
      outcome.over_limit = true;
      child.kill();
      break;
    }
  }
  if (ec && ec != asio::error::eof) co_return fail(ec.message());
  auto waited = co_await child.wait();
  if (!waited) co_return std::move(waited).error();
  outcome.status = *waited;
  co_return outcome;
}

asio::awaitable<void> keep_outcome(asio::awaitable<Result<CurlOutcome>> work, std::optional<Result<CurlOutcome>>* out) {
  out->emplace(co_await std::move(work));
}

// One POST of `body` to <origin>/v1/team-enrollment/<step>; gives the answer body.
Result<std::string> account_step(const std::string& origin, const std::string& step, std::string body) {
  base::ProcessSpec plan{.argv = {"curl", "-q", "--globoff", "--fail", "--silent", "--show-error", "--max-time", "15",
                                  "--max-filesize", std::to_string(kEnrollmentAnswerLimit), "--header",
                                  "Content-Type: application/json", "--data-binary", "@-", "--write-out",
                                  "\n%{http_code}", "--url", origin + "/v1/team-enrollment/" + step}};
  asio::io_context io(1);
  auto child = base::Child::start(io.get_executor(), plan, base::ChildPipes{.in = true, .out = true, .err = false,
                                                                             .err_shared = true});
  if (!child) return fail("team enrollment needs curl (" + child.error().message + ")");
  std::optional<Result<CurlOutcome>> ran;
  asio::co_spawn(io, keep_outcome(run_curl(*child, std::move(body)), &ran), [](std::exception_ptr) {});
  io.run();
  if (!ran) return fail("curl could not be run to its end");
  if (!*ran) return std::move(*ran).error();
  CurlOutcome outcome = std::move(ran->value());
  if (outcome.over_limit) {
    return fail("team enrollment " + step + " answer from " + origin + " is larger than " +
                std::to_string(kEnrollmentAnswerLimit) + " bytes");
  }
  if (!outcome.status.success()) return fail("team enrollment " + step + " failed");
  if (!utf8::is_valid(outcome.output)) return fail("team enrollment " + step + " answer is not valid UTF-8");
  auto split = outcome.output.rfind('\n');
  if (split == std::string::npos) return fail("missing enrollment status");
  std::string status = outcome.output.substr(split + 1);
  if (status.empty() || status[0] != '2') {
    return fail("team enrollment " + step + " returned HTTP " + shown(status));
  }
  outcome.output.resize(split);
  return std::move(outcome.output);
}

template <class T>
Result<T> read_answer(const Result<std::string>& answer) {
  if (!answer) return answer.error();
  auto record = records::read<T>(*answer);
  if (!record) return fail("invalid team enrollment response (" + record.error().message + ")");
  return std::move(record.value());
}

Result<void> confirm(const std::vector<std::string>& args, const std::string& team_id) {
  if (auto given = option(args, "--confirm-team")) {
    if (*given != team_id) return fail("the team id does not match");
    return {};
  }
  if (::isatty(STDIN_FILENO) != 1) return fail("confirm enrollment in a terminal or provide --confirm-team <team id>");
  to_stderr("Enroll this computer? Type yes to confirm: ");
  std::string line;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::system_error(errno);
    if (n == 0 || c == '\n') break;
    // A line longer than any answer is no "yes".
    if (line.size() < kConfirmationLimit) line.push_back(c);
  }
  if (utf8::trim(line) != "yes") return fail("enrollment cancelled");
  return {};
}

std::string user_name() {
  const char* user = std::getenv("USER");
  if (user == nullptr || !utf8::is_valid(std::string_view(user))) return "";
  return shown(user);
}

}  // namespace

std::optional<std::string> account_origin(std::string_view given) {
  while (!given.empty() && given.back() == '/') given.remove_suffix(1);
  std::string origin(given);
  bool plain = false;
  if (given.starts_with("https://")) {
    given.remove_prefix(8);
  } else if (given.starts_with("http://")) {
    given.remove_prefix(7);
    plain = true;
  } else {
    return std::nullopt;
  }
  std::string_view host;
  std::string_view rest;
  if (given.starts_with("[")) {
    auto close = given.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string inside(given.substr(1, close - 1));
    in6_addr address{};
    if (::inet_pton(AF_INET6, inside.c_str(), &address) != 1) return std::nullopt;
    host = given.substr(0, close + 1);
    rest = given.substr(close + 1);
  } else {
    auto colon = given.find(':');
    host = given.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : given.substr(colon);
    if (!is_host_name(host)) return std::nullopt;
  }
  if (!rest.empty() && (rest[0] != ':' || !is_port(rest.substr(1)))) return std::nullopt;
  if (plain && host != "localhost" && host != "127.0.0.1" && host != "[::1]") return std::nullopt;
  return origin;
}

bool team_relay_allowed(std::string_view relay, std::string_view origin) {
  if (!net::ws_address(relay)) return false;
  if (relay.starts_with("wss://")) return true;
  // A plain relay carries the host token in the clear: only on this computer.
  return origin.starts_with("http://") && relay.starts_with("ws://") && !net::cleartext_relay_refusal(relay);
}

Result<void> team_init(const HomePaths& paths, const std::vector<std::string>& args) {
  std::error_code code;
  const auto config_path = paths.file("config.json");
  bool exists = std::filesystem::exists(config_path, code);
  if (code) return base::file_error(config_path, code);
  if (exists) return fail("already configured; use a dedicated system account for a team computer");

  auto account = option(args, "--account");
  if (!account) return fail("--account is required");
  auto origin = account_origin(*account);
  if (!origin) return fail("--account must be an HTTPS origin (HTTP only on localhost)");
  auto setup_code = option(args, "--code");
  if (!setup_code) return fail("--code is required");
  if (!is_lower_hex_id(*setup_code, 48)) return fail("invalid team setup code");

  json::object inspect_body{{"code", *setup_code}};
  auto target = read_answer<records::EnrollmentTarget>(account_step(*origin, "inspect", json::serialize(inspect_body)));
  if (!target) return std::move(target).error();
  if (target->team_id.empty() || !is_lower_hex_id(target->host_id, 16)) return fail("invalid team or host id");

  to_stderr("Team: " + shown(target->team_name) + " (" + shown(target->team_id) + ")\nComputer: " +
            shown(target->host_name) + " (" + target->host_id + ")\nAccount service: " + *origin +
            "\nSystem user: " + user_name() + "\n");
  to_stderr(kWarning);
  bool direct = std::find(args.begin(), args.end(), "--direct") != args.end();
  if (direct) to_stderr("Direct connections enabled: both endpoints may see each other's network addresses.\n");
  if (auto confirmed = confirm(args, target->team_id); !confirmed) return confirmed;

  if (auto made = ensure_home_folders(paths); !made) return made;
  auto keys = load_host_key(paths);
  if (!keys) return std::move(keys).error();
  json::object claim_body{{"code", *setup_code},
                          {"hostId", target->host_id},
                          {"hostKey", hex::encode(keys->public_key)},
                          {"teamId", target->team_id}};
  auto setup = read_answer<records::Setup>(account_step(*origin, "claim", json::serialize(claim_body)));
  if (!setup) return std::move(setup).error();
  bool token_ok = setup->host_token.size() == 69 && setup->host_token.starts_with("team.") &&
                  is_lower_hex_id(std::string_view(setup->host_token).substr(5), 64);
  if (setup->team_id != target->team_id || setup->host_id != target->host_id || !token_ok ||
      !hex::decode_key(setup->account_key)) {
    return fail("invalid team binding");
  }
  if (!team_relay_allowed(setup->relay, *origin)) return fail("invalid team relay URL");

  Config config{.relay = setup->relay,
                .host_id = setup->host_id,
                .host_token = setup->host_token,
                .account_key = setup->account_key,
                .team_id = setup->team_id,
                .direct = direct};
  auto created = base::write_new_file(config_path, records::write_pretty(config), 0600);
  if (!created) return fail("cannot create team configuration (" + created.error().message + ")");
  if (!*created) return fail("cannot create team configuration (" + config_path.string() + " exists)");
  std::fputs("Team enrollment complete. Start or restart corvaneld to connect.\n", stdout);
  return {};
}

}  // namespace corvanel::daemon
