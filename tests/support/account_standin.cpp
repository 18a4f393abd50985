/*
 * Serves fixed and built-in HTTP answers from one thread that runs an io_context, while the test
 * changes the served state from outside under one mutex. listen() starts a serve() coroutine for
 * each connection; serve() reads a single request, records it, waits on a timer if its method and
 * path are held, then asks serve_own() for the answer and writes it. Connect requests go on to
 * way_to() or team_way_to(), which sign a grant with the personal or the team key. team_access()
 * bypasses HTTP: its caller hands in the text of a check and gets the reply as text.
 */
#include "tests/support/account_standin.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/team_signing.hpp"

namespace corvanel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace {

const std::string kSessionName = "__Secure-corvanel.session_token";

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The session token of a cookie header, either name.
std::string cookie_token(const std::string& cookie) {
  // The prefixed name is tried first because the plain name is also its tail: in a header with
  // both, a search for the plain one could stop at either. From "x=1;
  // corvanel.session_token=token-3; y=2" the text between the '=' and the next ';' is "token-3";
  // without a ';' it runs to the end.
  for (const std::string& name : {kSessionName, std::string("corvanel.session_token")}) {
    std::size_t at = cookie.find(name + "=");
    if (at == std::string::npos) continue;
    std::size_t begin = at + name.size() + 1;
    std::size_t end = cookie.find(';', begin);
    return cookie.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }
  return "";
}

// What GET /v1/me shows for one e-mail. Both members are JSON texts pasted into the answer
// unparsed, so they must be valid JSON; without team_hosts the answer has no teamHosts member at
// all.
struct Rows {
  std::string hosts = "[]";
  std::optional<std::string> team_hosts;
};

std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A member of a JSON body that is a text; "" otherwise.
std::string body_text(const std::string& body, const char* name) {
  // The error_code overload reports bad JSON in ec instead of throwing, so a malformed body, a
  // body that is no object and a missing member all end as "".
  boost::system::error_code ec;
  json::value parsed = json::parse(body, ec);
  const json::object* object = ec ? nullptr : parsed.if_object();
  const json::value* value = object == nullptr ? nullptr : object->if_contains(name);
  return value != nullptr && value->is_string() ? std::string(value->get_string()) : "";
}

// The H of /v1/hosts/H/connect; "" for any other path.
std::string connect_host(const std::string& path) {
  const std::string prefix = "/v1/hosts/";
  const std::string suffix = "/connect";
  // Prefix and suffix can share a slash: "/v1/hosts/connect" (17 characters) matches both, and 17
  // - 10 - 8 would wrap below zero. Demanding more than 18 characters rules that out, and an empty
  // H too; "/v1/hosts/H/connect" has 19 and gives "H".
  if (!path.starts_with(prefix) || !path.ends_with(suffix) || path.size() <= prefix.size() + suffix.size()) return "";
  return path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
}

}  // namespace

// The state shared by the io thread and the test. In here Key is a method and path pair, not the
// device key that the public methods take.
struct AccountStandin::Impl {
  using Key = std::pair<std::string, std::string>;

  test::AccountSigner team;
  test::AccountSigner personal;
  std::map<std::string, StandinComputer> computers;
  std::map<std::string, std::pair<StandinComputer, StandinTeam>> team_computers;
  unsigned connections = 0;
  std::map<std::string, std::string> device_names;  // key (hex) -> name
  std::chrono::seconds grant_length{30 * 86400};
  asio::io_context io;
  // Without this guard io.run() would return once nothing is pending; with it the thread lives
  // until the destructor stops the context.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  // Port 0 lets the system choose a free port, which origin() reads back. The acceptor listens as
  // soon as it is constructed.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};

  // Guards the maps, sets, counters and lengths here, those declared above it included. serve()
  // lets go of it before each co_await: the io thread runs all the coroutines, so a lock kept over
  // a suspension could make that thread wait for itself.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<Key, AccountAnswer> answers;
  std::vector<AccountRequest> requests;
  std::map<std::string, std::string> codes;
  std::map<std::string, Rows> rows;
  std::map<std::string, std::string> sessions;  // token -> e-mail
  std::map<std::string, std::string> cookies;   // e-mail -> its latest cookie
  std::uint64_t issued = 0;
  std::set<Key> holding;
  std::map<Key, std::vector<std::shared_ptr<asio::steady_timer>>> held;
  std::chrono::seconds lease_length{30};
  std::set<std::string> revoked;
  std::set<std::string> unrenewed;
  std::thread thread;

  // What the service itself answers; under the lock.
  AccountAnswer serve_own(const AccountRequest& request) {
    const Key key{request.method, request.path};
    bool enrollment = request.path.starts_with("/v1/team-enrollment/");
    std::string email;
    if (request.path.starts_with("/v1/") && !enrollment) {
      auto session = sessions.find(cookie_token(request.header("cookie")));
      if (session == sessions.end()) return {401, R"({"code":"UNAUTHORIZED","message":"not signed in"})"};
      email = session->second;
    }
    if (auto found = answers.find(key); found != answers.end()) return found->second;
    if (key == Key{"POST", "/api/auth/email-otp/send-verification-otp"}) return {200, "{}"};
    if (key == Key{"POST", "/api/auth/sign-in/email-otp"}) {
      boost::system::error_code ec;
      json::value body = json::parse(request.body, ec);
      const json::object* object = ec ? nullptr : body.if_object();
      auto text = [&](const char* name) -> std::string {
        const json::value* v = object == nullptr ? nullptr : object->if_contains(name);
        return v != nullptr && v->is_string() ? std::string(v->get_string()) : "";
      };
      // A code stays good after use, so one set_code() serves several sign-ins. An address with no
      // code set and a wrong code get the same 400.
      auto code = codes.find(text("email"));
      if (code == codes.end() || code->second != text("otp"))
        return {400, R"({"code":"INVALID_OTP","message":"the code is not right"})"};
      // Counted up before use, so the first token is "token-1". Each sign-in adds a session beside
      // the earlier ones, while cookies keeps just the newest for the address.
      std::string token = "token-" + std::to_string(++issued);
      sessions[token] = code->first;
      cookies[code->first] = kSessionName + "=" + token;
      return {200, "{}", false, {{"Set-Cookie", kSessionName + "=" + token + "; Path=/; HttpOnly; Secure"}}};
    }
    if (key == Key{"POST", "/api/auth/sign-out"}) {
      sessions.erase(cookie_token(request.header("cookie")));
      return {200, "{}"};
    }
    if (key == Key{"GET", "/v1/me"}) {
      // operator[] makes a default row for an account that set_hosts() never touched, so it gets
      // {"hosts":[]} rather than an error.
      const Rows& mine = rows[email];
      std::string body = "{\"hosts\":" + mine.hosts;
      if (mine.team_hosts) body += ",\"teamHosts\":" + *mine.team_hosts;
      return {200, body + "}"};
    }
    if (key == Key{"POST", "/v1/devices"}) {
      device_names[body_text(request.body, "key")] = body_text(request.body, "name");
      return {200, "{}"};
    }
    if (auto computer = computers.find(connect_host(request.path)); request.method == "POST" && computer != computers.end())
      return way_to(computer->first, computer->second, body_text(request.body, "key"));
    if (request.method == "POST")
      for (const auto& [host_id, team] : team_computers)
        if (request.path == "/v1/teams/" + team.second.team_id + "/hosts/" + host_id + "/connect")
          return team_way_to(host_id, team.first, team.second, body_text(request.body, "key"));
    return {404, R"({"error":"not found"})"};
  }

  // A way with a grant for the device key of the request.
  AccountAnswer way_to(const std::string& host_id, const StandinComputer& computer, const std::string& device) {
    auto key = hex::decode_key(device);
    if (!key) return {400, R"({"code":"BAD_KEY","message":"no device key"})"};
    // With the starting length this is 2592000 s (30 days) from now. A negative length works as
    // well: -10 wraps when cast, the sum wraps back, and the grant ended 10 s ago.
    std::uint64_t until = now_seconds() + static_cast<std::uint64_t>(grant_length.count());
    auto named = device_names.find(device);
    std::string name = named == device_names.end() ? "device" : named->second;
    Bytes pass = personal.pass(host_id, *key, until, name);
    json::object way{{"relays", json::array{json::value(computer.relay)}}, {"hostKey", computer.host_key},
                     {"hostName", computer.name},  {"dialToken", computer.dial_token},
                     {"grant", hex::encode(pass)}, {"grantUntil", until}};
    return {200, json::serialize(way)};
  }

  // A team member's way: the scope, the connection and a team pass for the key.
  AccountAnswer team_way_to(const std::string& host_id, const StandinComputer& computer, const StandinTeam& team,
                            const std::string& device) {
    auto key = hex::decode_key(device);
    if (!key) return {400, R"({"code":"BAD_KEY","message":"no device key"})"};
    // A team grant is a lease's first span: a computer takes none longer than 60 s.
    std::uint64_t until = now_seconds() + 30;
    std::string connection = test::connection_id(++connections);
    // The role in the pass may be overridden, while permission and readOnly in the way follow
    // team.permission: "operator" with a pass_permission of "viewer" gives readOnly false beside a
    // viewer's pass.
    Bytes pass = test::team_pass(this->team, test::grant_json(team.team_id, host_id, *key, connection, until,
                                                              team.pass_permission.value_or(team.permission)));
    json::object way{{"teamId", team.team_id},
                     {"memberId", "m1"},
                     {"teamName", "Team"},
                     {"permission", team.permission},
                     {"version", 1},
                     {"readOnly", team.permission == "viewer"},
                     {"hostId", host_id},
                     {"connectionId", connection},
                     {"relays", json::array{json::value(computer.relay)}},
                     {"hostKey", computer.host_key},
                     {"hostName", computer.name},
                     {"dialToken", "team." + computer.dial_token},
                     {"grant", hex::encode(pass)},
                     {"grantUntil", until}};
    return {200, json::serialize(way)};
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // A body over 1 MiB makes the read fail; such a request, like any unreadable one, is neither
    // recorded nor answered.
    parser.body_limit(1 << 20);
    beast::error_code ec;
    co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto& request = parser.get();
    AccountRequest seen{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
    for (const auto& field : request) seen.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
    const Key key{seen.method, seen.path};
    std::shared_ptr<asio::steady_timer> wait;
    {
      std::lock_guard lock(mutex);
      requests.push_back(seen);
      if (holding.contains(key)) {
        // This timer does not expire by itself: what ends the wait is the cancel() that release()
        // posts.
        wait = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
        held[key].push_back(wait);
      }
      changed.notify_all();
    }
    // A cancelled wait leaves an error in ec; the writes below overwrite it before it is tested.
    if (wait) co_await wait->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    AccountAnswer answer;
    {
      std::lock_guard lock(mutex);
      answer = serve_own(seen);
    }
    http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
    response.set(http::field::content_type, "application/json");
    // insert() adds where set() would replace, so two Set-Cookie headers both reach the client.
    for (const auto& [name, value] : answer.headers) response.insert(name, value);
    if (answer.endless) {
      response.chunked(true);
      // The serializer sends the header alone, Transfer-Encoding: chunked included; the chunks are
      // then written by hand until a write fails.
      http::response_serializer<http::string_body> head{response};
      co_await http::async_write_header(socket, head, asio::redirect_error(asio::use_awaitable, ec));
      // A chunk of size zero ends a chunked body, so an empty answer body is replaced by 64 KiB of
      // spaces.
      const std::string piece = answer.body.empty() ? std::string(64 * 1024, ' ') : answer.body;
      while (!ec) {
        co_await asio::async_write(socket, http::make_chunk(asio::buffer(piece)),
                                   asio::redirect_error(asio::use_awaitable, ec));
      }
      co_return;
    }
    response.body() = answer.body;
    if (answer.chunked) {
      response.chunked(true);
    } else {
      response.prepare_payload();
    }
    response.keep_alive(false);
    co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }

  asio::awaitable<void> listen() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

// The comparison is exact and serve() stores names in lower case, so ask for "cookie", not
// "Cookie".
std::string AccountRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return "";
}

AccountStandin::AccountStandin() : impl_(std::make_unique<Impl>()) {
  asio::co_spawn(impl_->io, impl_->listen(), asio::detached);
  impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

AccountStandin::~AccountStandin() {
  // Posted so that the acceptor is closed on the thread that uses it. stop() makes run() return
  // even with requests still held or endless answers under way, which get no further bytes; the
  // join must come before impl_ is destroyed.
  asio::post(impl_->io, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    impl->io.stop();
  });
  impl_->thread.join();
}

std::string AccountStandin::origin() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void AccountStandin::answer(const std::string& method, const std::string& path, AccountAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[{method, path}] = std::move(answer);
}

std::vector<AccountRequest> AccountStandin::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<AccountRequest> AccountStandin::requests(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<AccountRequest> out;
  for (const auto& request : impl_->requests)
    if (request.method == method && request.path == path) out.push_back(request);
  return out;
}

void AccountStandin::set_code(const std::string& email, const std::string& code) {
  std::lock_guard lock(impl_->mutex);
  impl_->codes[email] = code;
}

void AccountStandin::set_hosts(const std::string& email, std::string hosts_json,
                               std::optional<std::string> team_hosts_json) {
  std::lock_guard lock(impl_->mutex);
  impl_->rows[email] = Rows{std::move(hosts_json), std::move(team_hosts_json)};
}

// Ready to use as a Cookie header value, such as "__Secure-corvanel.session_token=token-1". It is
// kept after a sign-out or end_sessions(), when a /v1/ request that carries it gets the 401.
std::string AccountStandin::session_cookie(const std::string& email) const {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->cookies.find(email);
  return found == impl_->cookies.end() ? "" : found->second;
}

void AccountStandin::end_sessions() {
  std::lock_guard lock(impl_->mutex);
  impl_->sessions.clear();
}

void AccountStandin::hold(const std::string& method, const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->holding.insert({method, path});
}

void AccountStandin::release(const std::string& method, const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->holding.erase({method, path});
  // The list is taken out whole, so wait_held() counts from zero after a release.
  auto waiting = std::move(impl_->held[{method, path}]);
  impl_->held.erase({method, path});
  // A request may have queued its timer under the lock but not yet begun to wait on it, and a
  // cancel at that point would be lost. Posted to the io thread, the cancel runs after serve() has
  // suspended in its wait.
  asio::post(impl_->io, [waiting = std::move(waiting)] {
    for (const auto& timer : waiting) timer->cancel();
  });
}

bool AccountStandin::wait_held(const std::string& method, const std::string& path, std::size_t count,
                               std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // The predicate is tested before sleeping too, so requests held earlier count. The mutex is free
  // during the sleep, which serve() needs to queue a timer.
  return impl_->changed.wait_for(lock, limit, [&] {
    auto found = impl_->held.find({method, path});
    return found != impl_->held.end() && found->second.size() >= count;
  });
}

void AccountStandin::add_computer(const std::string& host_id, StandinComputer computer) {
  std::lock_guard lock(impl_->mutex);
  impl_->computers[host_id] = std::move(computer);
}

void AccountStandin::add_team_computer(const std::string& host_id, StandinComputer computer, StandinTeam team) {
  std::lock_guard lock(impl_->mutex);
  impl_->team_computers[host_id] = {std::move(computer), std::move(team)};
}

void AccountStandin::set_grant_length(std::chrono::seconds length) {
  std::lock_guard lock(impl_->mutex);
  impl_->grant_length = length;
}

const test::AccountSigner& AccountStandin::account_key() const { return impl_->personal; }

std::string AccountStandin::account_key_hex() const { return hex::encode(impl_->personal.public_key()); }

const test::AccountSigner& AccountStandin::team_key() const { return impl_->team; }

std::string AccountStandin::team_key_hex() const { return hex::encode(impl_->team.public_key()); }

Bytes AccountStandin::team_pass(const std::string& team_id, const std::string& host_id, const Key& device,
                                const std::string& connection_id, const std::string& permission,
                                std::uint64_t ahead) const {
  // Signs directly, without a request, a session or an added computer; an ahead of 0 gives a pass
  // that ends at the current second.
  return test::team_pass(impl_->team,
                         test::grant_json(team_id, host_id, device, connection_id, now_seconds() + ahead, permission));
}

void AccountStandin::set_lease_length(std::chrono::seconds length) {
  std::lock_guard lock(impl_->mutex);
  impl_->lease_length = length;
}

void AccountStandin::revoke(const std::string& id) {
  std::lock_guard lock(impl_->mutex);
  impl_->revoked.insert(id);
}

void AccountStandin::stop_renewing(const std::string& id) {
  std::lock_guard lock(impl_->mutex);
  impl_->unrenewed.insert(id);
}

std::optional<std::string> AccountStandin::team_access(const std::string& host_id, const std::string& text) const {
  boost::system::error_code ec;
  json::value check = json::parse(text, ec);
  const json::object* object = ec ? nullptr : check.if_object();
  if (object == nullptr || !object->contains("t") || object->at("t") != "teamCheck") return std::nullopt;
  const json::string* nonce = object->at("nonce").if_string();
  const json::array* ids = object->at("ids").if_array();
  if (nonce == nullptr || ids == nullptr) return std::nullopt;
  json::array leases;
  json::array revoked;
  std::lock_guard lock(impl_->mutex);
  // Revocation wins over the other outcomes, an id in unrenewed is left out of both lists, and any
  // other id gets a proof. With ids a, b and c, where a is revoked and b is not renewed, leases
  // holds c alone and revoked holds a.
  for (const json::value& id_value : *ids) {
    std::string id(id_value.as_string());
    if (impl_->revoked.contains(id)) {
      revoked.emplace_back(id);
    } else if (!impl_->unrenewed.contains(id)) {
      std::uint64_t until = now_seconds() + static_cast<std::uint64_t>(impl_->lease_length.count());
      leases.push_back(json::object{{"id", id}, {"proof", test::lease_proof(impl_->team, host_id, id, *nonce, until)}});
    }
  }
  json::object answer{{"t", "teamAccess"}, {"nonce", *nonce}, {"leases", std::move(leases)}, {"revoked", std::move(revoked)}};
  return json::serialize(answer);
}

}  // namespace corvanel::testing
