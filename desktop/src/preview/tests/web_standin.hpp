/*
 * Answers plain HTTP and WebSocket requests with canned replies and remembers what the client
 * sent. The constructor queues the accept loop before it starts the thread; from then on
 * accept_loop and the serve coroutine of each connection take turns on that one thread. The list
 * of request heads is shared with the test's thread: serve appends to it, heads() and count() read
 * it, under mutex_. The destructor stops the context and joins the thread.
 */
#pragma once
// The far computer's development web server for the preview tests, on
// 127.0.0.1 with a runtime and a thread of its own: /page answers with its
// own policy and alt-svc headers, /redirect sends the request's x-location
// back as its location, /late answers after `late`, /ws echoes a WebSocket
// after a greeting, /switch answers 101 to anything, /block is a page of one
// colour (rgb(0,160,80)), /cookie sets the cookie seen=1, /download answers
// bytes no page shows. Every request head is kept as it came.

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace corvanel::desktop::testing {

class WebStandin {
 public:
  explicit WebStandin(std::chrono::milliseconds late = std::chrono::seconds(4)) : late_(late) {
    namespace asio = boost::asio;
    // The acceptor member is already listening when this body runs, so its port is known and a
    // client may connect as soon as the constructor returns.
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    // Started last: with no work queued, run() would return at once and the thread would end.
    thread_ = std::thread([this] { io_.run(); });
  }
  WebStandin(const WebStandin&) = delete;
  WebStandin& operator=(const WebStandin&) = delete;
  ~WebStandin() {
    // The accept loop keeps work pending, so without stop() run() would not return and join()
    // would hang.
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }
  std::size_t count(const std::string& target) const {
    std::size_t n = 0;
    // The space before the target and the " HTTP/" after it make it match whole: /late counts "GET
    // /late HTTP/1.1" but not "GET /late?x=1 HTTP/1.1".
    for (const auto& head : heads())
      if (head.find(" " + target + " HTTP/") != std::string::npos) ++n;
    return n;
  }

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  boost::asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      boost::asio::co_spawn(io_, serve(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket) {
    namespace http = boost::beast::http;
    using boost::asio::use_awaitable;
    // Outlives a single request, since a read may take in bytes of the next one.
    boost::beast::flat_buffer buffer;
    for (;;) {
      Request request;
      // A closed or broken connection throws here, which ends this coroutine and, as it is
      // detached, nothing else.
      co_await http::async_read(socket, buffer, request, use_awaitable);
      {
        std::ostringstream head;
        head << request.base();
        // The lock is gone before the next co_await, so it is never held while the coroutine is
        // suspended.
        std::lock_guard lock(mutex_);
        heads_.push_back(head.str());
      }
      std::string target(request.target());
      // A plain request for /ws falls through to the ordinary page.
      if (target == "/ws" && boost::beast::websocket::is_upgrade(request)) {
        // The socket is moved away, and the loop below leaves only by an exception, so the code
        // after this block never sees the emptied socket.
        boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
        co_await ws.async_accept(request, use_awaitable);
        co_await ws.async_write(boost::asio::buffer(std::string("hello from far")), use_awaitable);
        for (;;) {
          boost::beast::flat_buffer message;
          co_await ws.async_read(message, use_awaitable);
          ws.text(ws.got_text());
          co_await ws.async_write(message.data(), use_awaitable);
        }
      }
      if (target == "/switch") {
        std::string raw = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
        co_await boost::asio::async_write(socket, boost::asio::buffer(raw), use_awaitable);
        co_return;
      }
      Response response(http::status::ok, request.version());
      response.set(http::field::content_type, "text/html");
      if (target == "/late") {
        boost::asio::steady_timer timer(io_, late_);
        co_await timer.async_wait(use_awaitable);
      } else if (target == "/redirect") {
        response.result(http::status::found);
        response.set(http::field::location, request["x-location"]);
      } else {
        response.set("content-security-policy", "default-src *");
        response.set("alt-svc", "h3=\":443\"");
        response.set("x-served", "yes");
      }
      response.body() = "<title>far page</title>" + target;
      if (target == "/cookie") response.set(http::field::set_cookie, "seen=1; Path=/");
      if (target == "/download") response.set(http::field::content_type, "application/octet-stream");
      if (target == "/block") {
        response.body() = "<title>far page</title><body style=\"margin:0;height:100vh;background:rgb(0,160,80)\">"
                          "<p id=\"text\">served from far</p></body>";
      }
      response.keep_alive(request.keep_alive());
      // Sets the content length from the body, so it has to follow the last change of the body; a
      // client on a kept connection finds the end of the answer by it.
      response.prepare_payload();
      co_await http::async_write(socket, response, use_awaitable);
      if (!request.keep_alive()) co_return;
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::chrono::milliseconds late_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

}  // namespace corvanel::desktop::testing
