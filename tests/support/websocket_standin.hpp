#pragma once
// A WebSocket server on loopback that stands in for the relay in tests:
// plain (ws) or TLS (wss) with a certificate made when it starts. Each
// accepted connection comes to the test with its request target, and the
// test plays the relay's side on it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "net/websocket.hpp"
#include "tests/support/test_certificate.hpp"

namespace corvanel::testing {

// A client TLS setting that trusts only `certificate`.
std::unique_ptr<boost::asio::ssl::context> client_tls_trusting(const TestCertificate& certificate);

// A server TLS setting that presents `certificate`.
std::unique_ptr<boost::asio::ssl::context> server_tls_presenting(const TestCertificate& certificate);

class WebSocketStandin {
 public:
  enum class Security { Plain, Tls };

  // Listens on `address` (127.0.0.1 or ::1) and a free port.
  WebSocketStandin(boost::asio::any_io_executor executor, Security security, std::string_view address = "127.0.0.1");

  // The address of `target` ("/v1/..."), on this server's address and port.
  std::string url(std::string_view target) const;
  const TestCertificate& certificate() const { return certificate_; }

  // The next connection that completed its opening handshake.
  boost::asio::awaitable<Result<net::AcceptedWebSocket>> accept();

  // Both ends of one new connection: a client that opened `target`, and the
  // stand-in's side of it.
  struct Connected {
    net::WebSocket client;
    net::AcceptedWebSocket server;
  };
  boost::asio::awaitable<Result<Connected>> connect(std::string_view target, boost::asio::ssl::context* tls);

  // The next connection: TLS and the opening handshake answered as a good
  // relay would, then `bytes` sent as they stand (framing of the test's
  // making), then the connection held open, what comes read and dropped,
  // until the other end closes it.
  boost::asio::awaitable<void> accept_then_send_raw(Bytes bytes);

 private:
  Security security_;
  TestCertificate certificate_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
  boost::asio::ip::tcp::acceptor listener_;
};

}  // namespace corvanel::testing
