#include "tests/support/account_standin.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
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

struct AccountStandin::Impl {
  test::AccountSigner team;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};

  mutable std::mutex mutex;
  std::map<std::string, AccountAnswer> answers;
  std::vector<AccountRequest> requests;
  std::chrono::seconds lease_length{30};
  std::set<std::string> revoked;
  std::set<std::string> unrenewed;
  std::thread thread;

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    beast::error_code ec;
    co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto& request = parser.get();
    std::string target(request.target());
    const std::string prefix = "/v1/team-enrollment/";
    std::string step = target.starts_with(prefix) ? target.substr(prefix.size()) : target;
    AccountAnswer answer{404, R"({"error":"not found"})"};
    {
      std::lock_guard lock(mutex);
      requests.push_back(AccountRequest{step, request.body()});
      if (request.method() == http::verb::post) {
        if (auto found = answers.find(step); found != answers.end()) answer = found->second;
      }
    }
    http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
    response.set(http::field::content_type, "application/json");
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

AccountStandin::AccountStandin() : impl_(std::make_unique<Impl>()) {
  asio::co_spawn(impl_->io, impl_->listen(), asio::detached);
  impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

AccountStandin::~AccountStandin() {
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

void AccountStandin::answer(const std::string& step, AccountAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[step] = std::move(answer);
}

std::vector<AccountRequest> AccountStandin::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

const test::AccountSigner& AccountStandin::team_key() const { return impl_->team; }

std::string AccountStandin::team_key_hex() const { return hex::encode(impl_->team.public_key()); }

namespace {
std::uint64_t now_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}
}  // namespace

Bytes AccountStandin::team_pass(const std::string& team_id, const std::string& host_id, const Key& device,
                                const std::string& connection_id, const std::string& permission,
                                std::uint64_t ahead) const {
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
