/*
 * Runs QUIC endpoints against each other over loopback UDP sockets, with one separate check of the
 * client's GnuTLS priority string. In the endpoint tests a server is built from a fresh
 * certificate, and clients connect with that certificate's DER bytes as their pin. The echo tests
 * move the server into a background coroutine, while the others keep it in the test so they can
 * decide when a waiting connection is accepted. The test bodies run as coroutines on one
 * io_context under real-time limits, so a stall shows up as a failed expectation.
 */
#include "net/quic.hpp"

#include <gtest/gtest.h>
#include <gnutls/gnutls.h>

#include <boost/asio/io_context.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "net/tests/run_async.hpp"

namespace corvanel::net {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace std::chrono_literals;

// Port 0 lets the system choose a free port, so a test reads the real address from
// local_endpoint() before it connects.
udp::socket loopback_socket(asio::io_context& io) { return udp::socket(io, udp::endpoint(asio::ip::address_v4::loopback(), 0)); }

// Repeats write_some on what is left, since one call may take part of the view: if 1000 of 16384
// bytes are taken, the next call gets the last 15384. An empty view succeeds without a call. The
// bytes are borrowed, so the caller keeps them alive until this finishes.
asio::awaitable<Result<void>> write_all(ByteWriter& writer, ByteView bytes) {
  while (!bytes.empty()) {
    auto n = co_await writer.write_some(bytes);
    if (!n.ok()) co_return n.error();
    // A writer that takes nothing would leave the view unchanged and the loop spinning, so zero is
    // turned into an error.
    if (*n == 0) co_return Error("took nothing");
    bytes = bytes.subspan(*n);
  }
  co_return Result<void>{};
}

// Serves one connection at a time: every stream's bytes come back.
asio::awaitable<void> echo_server(QuicEndpoint server) {
  for (;;) {
    auto incoming = co_await server.accept();
    if (!incoming) co_return;
    QuicConnection connection = std::move(*incoming);
    // A failed handshake ends this connection but not the server. The refusal test depends on
    // that, because its three clients dial the same server in turn.
    if (!(co_await connection.handshake()).ok()) continue;
    auto stream = co_await connection.accept_stream();
    if (!stream.ok()) continue;
    auto reader = stream->reader();
    auto writer = stream->writer();
    Bytes buffer(16384);
    for (;;) {
      auto n = co_await reader->read_some(buffer);
      // Zero bytes means the end of the stream. Leaving the inner loop destroys the connection at
      // the end of this pass, before the next accept.
      if (!n.ok() || *n == 0) break;
      if (!(co_await write_all(*writer, ByteView(buffer.data(), *n))).ok()) break;
    }
  }
}

struct Fixture {
  asio::io_context io;
  base::SystemClock clock;
  PathCertificate certificate = make_certificate().value();
};

TEST(Quic, PinnedClientWithTheProtocolEchoesOneMebibyte) {
  Fixture f;
  Bytes sent(1 << 20);
  // i * 7 alone repeats after 256 bytes; adding i >> 12 changes the pattern at each 4096-byte
  // block. Byte 0 is 0 and byte 4096 is 1, so a block lost, repeated or swapped shows in the
  // comparison.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
  Bytes echoed;
  testing::run_async(f.io, [&]() -> asio::awaitable<void> {
    // The endpoints end inside, so the context runs out of work.
    auto server = QuicEndpoint::server(loopback_socket(f.io), f.certificate);
    // The ASSERT macros contain a plain return, which a coroutine may not have, so the check is an
    // EXPECT followed by co_return.
    EXPECT_TRUE(server.ok());
    auto client = QuicEndpoint::client(loopback_socket(f.io));
    if (!server.ok() || !client.ok()) co_return;
    auto executor = co_await asio::this_coro::executor;
    // Must be read before the next line moves the server into the echo coroutine.
    const udp::endpoint address = server->local_endpoint();
    base::Task serving = base::spawn(executor, echo_server(std::move(*server)));
    auto body = [&]() -> asio::awaitable<void> {
      auto connection = co_await client->connect(address, f.certificate.cert_der);
      EXPECT_TRUE(connection.ok()) << (connection.ok() ? "" : connection.error().message);
      if (!connection.ok()) co_return;
      auto stream = co_await connection->open_stream();
      EXPECT_TRUE(stream.ok());
      if (!stream.ok()) co_return;
      auto writer = stream->writer();
      // Writing runs beside the reading below. The echo server does not read on while its own
      // write waits, so a client that sent the whole mebibyte before reading could stall both
      // sides through flow control. The writer and the bytes are passed as parameters because
      // captures would live in a temporary closure that is gone when the coroutine resumes.
      base::Task writing = base::spawn(executor, [](ByteWriter& w, ByteView bytes) -> asio::awaitable<void> {
        auto done = co_await write_all(w, bytes);
        EXPECT_TRUE(done.ok());
      }(*writer, sent));
      auto reader = stream->reader();
      Bytes buffer(65536);
      while (echoed.size() < sent.size()) {
        auto n = co_await reader->read_some(buffer);
        EXPECT_TRUE(n.ok());
        if (!n.ok() || *n == 0) break;
        echoed.insert(echoed.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
      }
      EXPECT_GT(connection->datagrams_received(), 0u);
      EXPECT_GT(connection->round_trip().count(), 0);
      // The writing task borrows the writer and the data, so it has to finish before this frame
      // ends.
      co_await writing.join();
    };
    // An early co_return in the body also counts as finishing in time; those failures are reported
    // by the expectations inside it.
    EXPECT_TRUE(co_await base::timeout(f.clock, 20s, body()));
  });
  // Also catches a short echo, since the read loop stops on an error or on zero bytes.
  EXPECT_TRUE(echoed == sent);
}

TEST(Quic, ClientWithoutTheProtocolOrWithAPinOffByOneByteIsRefused) {
  Fixture f;
  Bytes off_by_one = f.certificate.cert_der;
  // Flips the lowest bit of the middle byte and keeps the length, so the pin differs in content
  // alone.
  off_by_one[off_by_one.size() / 2] ^= 1;
  struct Case {
    const char* name;
    std::string alpn;
    Bytes pin;
  };
  // The first two rows carry the right pin and the third the protocol kPathAlpn, so each refusal
  // has a single cause.
  std::vector<Case> cases{{"no protocol", "", f.certificate.cert_der},
                          {"other protocol", "corvanel/2", f.certificate.cert_der},
                          {"pin one byte off", kPathAlpn, off_by_one}};
  testing::run_async(f.io, [&]() -> asio::awaitable<void> {
    auto server = QuicEndpoint::server(loopback_socket(f.io), f.certificate);
    EXPECT_TRUE(server.ok());
    if (!server.ok()) co_return;
    auto executor = co_await asio::this_coro::executor;
    const udp::endpoint address = server->local_endpoint();
    base::Task serving = base::spawn(executor, echo_server(std::move(*server)));
    for (const Case& c : cases) {
      QuicSettings settings;
      settings.alpn = c.alpn;
      auto client = QuicEndpoint::client(loopback_socket(f.io), settings);
      auto attempt = [&]() -> asio::awaitable<bool> {
        auto connection = co_await client->connect(address, c.pin);
        co_return connection.ok();
      };
      // The outcome has three states: empty when 10 s pass without an answer, false for a refusal,
      // true for a connection. Silence must not pass for a refusal, so the empty case fails
      // separately.
      auto outcome = co_await base::timeout(f.clock, 10s, attempt());
      EXPECT_TRUE(outcome.has_value()) << c.name << ": no answer";
      if (outcome) {
        EXPECT_FALSE(*outcome) << c.name;
      }
    }
  });
}

}  // namespace
}  // namespace corvanel::net

namespace corvanel::net {
namespace {

// The client's hello offers the nine schemes of the pinned verifier in
// their order, not the library's default list.
TEST(Quic, ThePinnedClientOffersTheNineSignatureSchemesInOrder) {
  gnutls_priority_t priority = nullptr;
  ASSERT_EQ(gnutls_priority_init(&priority, kPinnedClientPriority, nullptr), GNUTLS_E_SUCCESS);
  const unsigned* list = nullptr;
  const int count = gnutls_priority_sign_list(priority, &list);
  // The list belongs to the priority object, so it is copied before the deinit. The max turns a
  // negative error count into an empty vector instead of an invalid range.
  std::vector<unsigned> offered(list, list + std::max(count, 0));
  gnutls_priority_deinit(priority);
  const std::vector<unsigned> nine{GNUTLS_SIGN_ECDSA_SECP384R1_SHA384, GNUTLS_SIGN_ECDSA_SECP256R1_SHA256,
                                   GNUTLS_SIGN_EDDSA_ED25519,          GNUTLS_SIGN_RSA_PSS_RSAE_SHA512,
                                   GNUTLS_SIGN_RSA_PSS_RSAE_SHA384,    GNUTLS_SIGN_RSA_PSS_RSAE_SHA256,
                                   GNUTLS_SIGN_RSA_SHA512,             GNUTLS_SIGN_RSA_SHA384,
                                   GNUTLS_SIGN_RSA_SHA256};
  EXPECT_EQ(offered, nine);
}

}  // namespace
}  // namespace corvanel::net

namespace corvanel::net {
namespace {

// Eight incoming connections that nobody takes hold every place: a ninth is
// not answered, and gets in once one of them is taken.
TEST(Quic, ANinthIncomingConnectionWaitsWhileEightAreHeld) {
  Fixture f;
  testing::run_async(f.io, [&]() -> asio::awaitable<void> {
    auto server = QuicEndpoint::server(loopback_socket(f.io), f.certificate);
    if (!server.ok()) co_return;
    const udp::endpoint address = server->local_endpoint();
    auto executor = co_await asio::this_coro::executor;
    std::vector<QuicEndpoint> clients;
    std::vector<QuicConnection> held;
    // The server does not accept during this loop, yet each connect is expected to complete.
    // Keeping the client ends in held stops them from being closed when the pass ends.
    for (int i = 0; i < 8; ++i) {
      clients.push_back(QuicEndpoint::client(loopback_socket(f.io)).value());
      auto connection = co_await base::timeout(f.clock, 10s, clients.back().connect(address, f.certificate.cert_der));
      EXPECT_TRUE(connection && connection->ok()) << "held connection " << i;
      if (connection && connection->ok()) held.push_back(std::move(**connection));
    }
    clients.push_back(QuicEndpoint::client(loopback_socket(f.io)).value());
    // Empty means no answer yet, which differs from an answer carrying an error. Shared ownership
    // keeps the slot valid for the dialling task even if this coroutine leaves first.
    auto ninth = std::make_shared<std::optional<Result<QuicConnection>>>();
    // The task holds a reference to the last element of clients, so the vector must not grow from
    // here on.
    base::Task dialling = base::spawn(executor, [](QuicEndpoint& client, udp::endpoint to, Bytes pin,
                                                   std::shared_ptr<std::optional<Result<QuicConnection>>> out)
                                                    -> asio::awaitable<void> {
      out->emplace(co_await client.connect(to, std::move(pin)));
    }(clients.back(), address, f.certificate.cert_der, ninth));
    co_await f.clock.sleep_for(1500ms);
    EXPECT_FALSE(ninth->has_value()) << "the ninth was answered while eight were held";
    auto taken = co_await server->accept();
    EXPECT_TRUE(taken.has_value());
    co_await base::timeout(f.clock, 15s, dialling.join());
    EXPECT_TRUE(ninth->has_value() && (*ninth)->ok()) << "the ninth did not get in after one was taken";
  });
}

// A held connection takes at most its share of datagram bytes; what its
// peer sent past it comes again once the connection is taken, and none of
// it is lost.
TEST(Quic, AHeldConnectionTakesOnlyItsShareUntilItIsTaken) {
  Fixture f;
  // 307200 bytes, well above the 65536 that the first read may return.
  constexpr std::size_t kSent = 300 * 1024;
  Bytes sent(kSent);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 13);
  testing::run_async(f.io, [&]() -> asio::awaitable<void> {
    auto server = QuicEndpoint::server(loopback_socket(f.io), f.certificate);
    auto client = QuicEndpoint::client(loopback_socket(f.io));
    if (!server.ok() || !client.ok()) co_return;
    auto executor = co_await asio::this_coro::executor;
    auto body = [&]() -> asio::awaitable<void> {
      auto connection = co_await client->connect(server->local_endpoint(), f.certificate.cert_der);
      EXPECT_TRUE(connection.ok());
      if (!connection.ok()) co_return;
      auto stream = co_await connection->open_stream();
      if (!stream.ok()) co_return;
      auto writer = stream->writer();
      base::Task writing = base::spawn(executor, [](ByteWriter& w, ByteView bytes) -> asio::awaitable<void> {
        (void)co_await write_all(w, bytes);
      }(*writer, sent));
      // Unheld, the stream's whole window would be sent and taken by now.
      for (int i = 0; i < 30 && connection->bytes_sent() < 250 * 1024; ++i) co_await f.clock.sleep_for(100ms);
      // Accepting has to come after the wait, which lasts at most 30 times 100 ms, so that data
      // reaches the connection while it is still held.
      auto incoming = co_await server->accept();
      EXPECT_TRUE(incoming.has_value());
      if (!incoming) co_return;
      auto taken = co_await incoming->accept_stream();
      EXPECT_TRUE(taken.ok());
      if (!taken.ok()) co_return;
      auto reader = taken->reader();
      // Room for everything sent, so the size of the first read is not limited by the buffer.
      Bytes buffer(kSent);
      auto first = co_await reader->read_some(buffer);
      EXPECT_TRUE(first.ok());
      if (!first.ok()) co_return;
      EXPECT_LE(*first, 64u * 1024) << "more than a held connection's share was taken";
      Bytes got(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*first));
      while (got.size() < kSent) {
        auto n = co_await reader->read_some(buffer);
        if (!n.ok() || *n == 0) break;
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
      }
      // Counts the equal leading bytes for the failure message; the smaller size keeps the index
      // inside both buffers.
      std::size_t differs = 0;
      while (differs < std::min(got.size(), sent.size()) && got[differs] == sent[differs]) ++differs;
      EXPECT_TRUE(got == sent) << "got " << got.size() << " bytes, first " << *first << ", differing at " << differs;
      co_await writing.join();
    };
    EXPECT_TRUE(co_await base::timeout(f.clock, 30s, body()));
  });
}

// The idle limit closes a connection whose peer sends nothing; one whose
// peer keeps it alive stays open past that limit.
TEST(Quic, AnIdleConnectionIsClosedAndAKeptAliveOneIsNot) {
  for (bool kept_alive : {false, true}) {
    SCOPED_TRACE(kept_alive ? "kept alive" : "silent");
    Fixture f;
    testing::run_async(f.io, [&]() -> asio::awaitable<void> {
      QuicSettings server_settings;
      server_settings.idle_timeout = 1000ms;
      QuicSettings client_settings;
      // Sixty seconds lies beyond the 20 s limit of the test, so no keep-alive falls due in the
      // silent pass.
      client_settings.keep_alive = kept_alive ? 200ms : 60s;
      auto server = QuicEndpoint::server(loopback_socket(f.io), f.certificate, server_settings);
      auto client = QuicEndpoint::client(loopback_socket(f.io), client_settings);
      if (!server.ok() || !client.ok()) co_return;
      auto body = [&]() -> asio::awaitable<void> {
        auto connection = co_await client->connect(server->local_endpoint(), f.certificate.cert_der);
        EXPECT_TRUE(connection.ok());
        if (!connection.ok()) co_return;
        auto incoming = co_await server->accept();
        if (!incoming) co_return;
        // Counting from here leaves out the datagrams of the handshake.
        const std::uint64_t start = incoming->datagrams_received();
        // Kept alive: fifteen keep-alives take three times the idle limit.
        while (!incoming->closed() && incoming->datagrams_received() < start + 15) co_await f.clock.sleep_for(50ms);
        // The loop ends on a close or on the fifteenth datagram, and this tells which. If neither
        // happens, the timeout below fails the test.
        EXPECT_EQ(incoming->closed(), !kept_alive);
      };
      EXPECT_TRUE(co_await base::timeout(f.clock, 20s, body()));
    });
  }
}

}  // namespace
}  // namespace corvanel::net

