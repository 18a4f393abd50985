#include "net/quic.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/notify.hpp"
#include "base/task.hpp"
#include "base/watch.hpp"
#include "core/crypto.hpp"

namespace corvanel::net {

namespace asio = boost::asio;
using asio::ip::udp;

namespace quic_detail {

namespace {

constexpr std::size_t kCidLength = 16;
constexpr std::size_t kDatagramSize = 1500;
constexpr std::uint64_t kStreamWindow = 256 * 1024;
constexpr std::uint64_t kConnectionWindow = 1024 * 1024;
constexpr std::uint64_t kMostStreams = 16;
// What a writer may have waiting for acknowledgement on one stream.
constexpr std::size_t kMostUnacked = 256 * 1024;

ngtcp2_tstamp timestamp() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string key_of(const std::uint8_t* data, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

void fill_random(std::uint8_t* out, std::size_t length) {
  if (!crypto::provider().random(std::span<std::uint8_t>(out, length))) std::memset(out, 0, length);
}

}  // namespace

// What a stream sent or is to send, kept until acknowledged. The library
// resends lost data from where it first took it, so bytes never move once
// buffered: each write is a piece of its own, freed whole once acknowledged.
class SendBuffer {
 public:
  // Bytes not yet acknowledged.
  std::size_t size() const { return size_; }
  bool has_unsent() const { return sent_ < size_; }
  void append(ByteView bytes) {
    pieces_.emplace_back(bytes.begin(), bytes.end());
    size_ += bytes.size();
  }
  // The unsent bytes, in at most `most` ranges.
  std::size_t unsent(ngtcp2_vec* out, std::size_t most) {
    std::size_t count = 0;
    std::size_t skip = acked_in_front_ + sent_;
    for (Bytes& piece : pieces_) {
      if (count == most) break;
      if (skip >= piece.size()) {
        skip -= piece.size();
        continue;
      }
      out[count++] = ngtcp2_vec{piece.data() + skip, piece.size() - skip};
      skip = 0;
    }
    return count;
  }
  void sent(std::size_t n) { sent_ += n; }
  void acked(std::size_t n) {
    n = std::min(n, sent_);
    sent_ -= n;
    size_ -= n;
    acked_in_front_ += n;
    while (!pieces_.empty() && acked_in_front_ >= pieces_.front().size()) {
      acked_in_front_ -= pieces_.front().size();
      pieces_.pop_front();
    }
  }

 private:
  std::deque<Bytes> pieces_;
  std::size_t acked_in_front_ = 0;  // of the first piece
  std::size_t sent_ = 0;            // past the acknowledged bytes
  std::size_t size_ = 0;
};

struct StreamState {
  Bytes received;             // not yet read
  std::size_t read_at = 0;    // into received
  bool ended = false;         // the peer finished it
  std::optional<std::string> failure;
  SendBuffer unacked;         // sent or waiting to be, not yet acknowledged
  bool blocked = false;       // no flow-control room in this round
};

struct Endpoint;

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(std::shared_ptr<Endpoint> owner, udp::endpoint peer, bool server_role)
      : endpoint(std::move(owner)), remote(peer), server(server_role) {}
  ~Connection();

  std::shared_ptr<Endpoint> endpoint;
  std::shared_ptr<struct EndpointLife> life;  // keeps the endpoint's tasks for the connection's life
  udp::endpoint remote;
  udp::endpoint first_remote = remote;
  bool server;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t client_credentials = nullptr;
  ngtcp2_crypto_conn_ref conn_ref{};
  udp::endpoint local;
  std::vector<std::string> ids;  // our connection ids, as the endpoint knows them
  std::map<std::int64_t, StreamState> streams;
  std::deque<std::int64_t> peer_streams;  // opened by the peer, not yet taken
  bool handshake_done = false;
  std::optional<std::string> failure;  // closed, and why
  Bytes pin;                            // a client's pinned certificate
  std::optional<std::string> refusal;   // why the handshake refused the peer
  std::uint64_t datagrams = 0;
  std::uint64_t bytes_sent = 0;  // UDP payload handed to the socket
  // Incoming, not yet taken by the program, and the datagram bytes taken so.
  bool held = false;
  std::size_t held_bytes = 0;

  // All below with the endpoint's lock held.
  void fail(std::string text);
  void close_with(const ngtcp2_connection_close_error& error);
  void flush();
  void send_datagram(const std::uint8_t* data, std::size_t size);
  ngtcp2_path path();
};

struct Endpoint {
  using Watch = std::pair<base::WatchSender<std::uint64_t>, base::WatchReceiver<std::uint64_t>>;
  Endpoint(udp::socket s, QuicSettings config) : Endpoint(std::move(s), std::move(config), base::make_watch<std::uint64_t>(0)) {}
  Endpoint(udp::socket s, QuicSettings config, Watch w)
      : socket(std::move(s)), settings(std::move(config)), changes(std::move(w.first)), watch(std::move(w.second)) {
    boost::system::error_code ec;
    local = socket.local_endpoint(ec);
  }
  ~Endpoint() {
    if (credentials != nullptr) gnutls_certificate_free_credentials(credentials);
  }

  udp::socket socket;
  udp::endpoint local;
  QuicSettings settings;
  bool server = false;
  bool accepting = false;
  gnutls_certificate_credentials_t credentials = nullptr;
  std::string alpn;
  // Recursive: a connection's last holder may drop it inside the library's work.
  std::recursive_mutex mutex;
  std::map<std::string, std::weak_ptr<Connection>> by_id;
  std::vector<std::weak_ptr<Connection>> all;
  std::deque<std::shared_ptr<Connection>> incoming;
  std::uint64_t change_count = 0;
  // The datagram bytes taken for every held connection.
  std::size_t held_bytes = 0;
  base::WatchSender<std::uint64_t> changes;
  base::WatchReceiver<std::uint64_t> watch;
  std::weak_ptr<EndpointLife> life;

  // With the lock held: wakes every waiter.
  void changed() { changes.send(++change_count); }
  void receive_datagram(const std::uint8_t* data, std::size_t size, const udp::endpoint& from);
  std::shared_ptr<Connection> new_incoming(const ngtcp2_pkt_hd& header, const udp::endpoint& from);
  std::optional<ngtcp2_tstamp> next_expiry();
  void handle_expiries();
  void forget(Connection& connection);
  // Counts a datagram for a held connection; false when it must be dropped.
  bool take_held(Connection& connection, std::size_t size);
  void release_held(Connection& connection);
};

// What keeps an endpoint's tasks running: the handle and every connection.
struct EndpointLife {
  std::shared_ptr<Endpoint> endpoint;
  base::Task receiver;
  base::Task timer;
  ~EndpointLife() {
    std::deque<std::shared_ptr<Connection>> dropped;
    {
      std::lock_guard lock(endpoint->mutex);
      endpoint->accepting = false;
      dropped.swap(endpoint->incoming);
    }
  }
};

namespace {

Connection* of(void* user_data) { return static_cast<Connection*>(user_data); }

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return of(ref->user_data)->conn; }

void rand_cb(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) { fill_random(dest, length); }

int new_id_cb(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void* user_data) {
  Connection* connection = of(user_data);
  fill_random(cid->data, length);
  cid->datalen = length;
  fill_random(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  std::string key = key_of(cid->data, cid->datalen);
  connection->ids.push_back(key);
  connection->endpoint->by_id[key] = connection->weak_from_this();
  return 0;
}

int remove_id_cb(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  Connection* connection = of(user_data);
  std::string key = key_of(cid->data, cid->datalen);
  connection->endpoint->by_id.erase(key);
  std::erase(connection->ids, key);
  return 0;
}

int recv_stream_data_cb(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                        std::size_t length, void* user_data, void*) {
  StreamState& stream = of(user_data)->streams[id];
  stream.received.insert(stream.received.end(), data, data + length);
  if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) stream.ended = true;
  of(user_data)->endpoint->changed();
  return 0;
}

int acked_cb(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t length, void* user_data, void*) {
  auto found = of(user_data)->streams.find(id);
  if (found == of(user_data)->streams.end()) return 0;
  found->second.unacked.acked(static_cast<std::size_t>(length));
  of(user_data)->endpoint->changed();
  return 0;
}

int stream_open_cb(ngtcp2_conn*, std::int64_t id, void* user_data) {
  Connection* connection = of(user_data);
  if (!ngtcp2_is_bidi_stream(id)) return 0;
  connection->streams.try_emplace(id);
  connection->peer_streams.push_back(id);
  connection->endpoint->changed();
  return 0;
}

int stream_close_cb(ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t, void* user_data, void*) {
  auto found = of(user_data)->streams.find(id);
  if (found != of(user_data)->streams.end() && !found->second.ended) {
    found->second.failure = "the other side reset the stream";
  }
  of(user_data)->endpoint->changed();
  return 0;
}

int stream_reset_cb(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* user_data, void*) {
  of(user_data)->streams[id].failure = "the other side reset the stream";
  of(user_data)->endpoint->changed();
  return 0;
}

int wake_cb(ngtcp2_conn*, std::uint64_t, void* user_data) {
  of(user_data)->endpoint->changed();
  return 0;
}

int stream_window_cb(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* user_data, void*) {
  auto found = of(user_data)->streams.find(id);
  if (found != of(user_data)->streams.end()) found->second.blocked = false;
  of(user_data)->endpoint->changed();
  return 0;
}

int handshake_completed_cb(ngtcp2_conn*, void* user_data) {
  Connection* connection = of(user_data);
  if (connection->server) {
    // Only peers that speak the one protocol get a connection.
    gnutls_datum_t chosen{};
    if (gnutls_alpn_get_selected_protocol(connection->session, &chosen) != 0 ||
        key_of(chosen.data, chosen.size) != connection->endpoint->alpn) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
  }
  connection->handshake_done = true;
  connection->endpoint->changed();
  return 0;
}

// A server refuses, inside the handshake, a client that offers no protocol
// it speaks.
int check_protocol(gnutls_session_t session, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  Connection* connection = of(ref->user_data);
  gnutls_datum_t chosen{};
  if (gnutls_alpn_get_selected_protocol(session, &chosen) != 0 ||
      key_of(chosen.data, chosen.size) != connection->endpoint->alpn) {
    return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  }
  return 0;
}

// A client accepts exactly the pinned certificate, names and dates unread.
int verify_pin(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  Connection* connection = of(ref->user_data);
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  // Only the end-entity certificate counts; intermediates are not read.
  if (chain == nullptr || count == 0) {
    connection->refusal = kOtherCertificate;
    return -1;
  }
  // An empty pin matches no certificate, since none is empty.
  if (chain[0].size != connection->pin.size() ||
      std::memcmp(chain[0].data, connection->pin.data(), connection->pin.size()) != 0) {
    connection->refusal = kOtherCertificate;
    return -1;
  }
  return 0;
}

ngtcp2_callbacks callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = new_id_cb;
  cb.remove_connection_id = remove_id_cb;
  cb.recv_stream_data = recv_stream_data_cb;
  cb.acked_stream_data_offset = acked_cb;
  cb.stream_open = stream_open_cb;
  cb.stream_close = stream_close_cb;
  cb.stream_reset = stream_reset_cb;
  cb.extend_max_local_streams_bidi = wake_cb;
  cb.extend_max_stream_data = stream_window_cb;
  cb.handshake_completed = handshake_completed_cb;
  return cb;
}

void fill_params(ngtcp2_settings& settings, ngtcp2_transport_params& params, const QuicSettings& config) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = timestamp();
  ngtcp2_transport_params_default(&params);
  params.initial_max_streams_bidi = kMostStreams;
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = kStreamWindow;
  params.initial_max_data = kConnectionWindow;
  params.max_idle_timeout = static_cast<ngtcp2_duration>(config.idle_timeout.count()) * NGTCP2_MILLISECONDS;
}

Error tls_error(const char* what, int code) {
  return Error(std::string("the QUIC endpoint could not be made (") + what + ": " + gnutls_strerror(code) + ")");
}

// The TLS session of one connection, tied to it for the library.
Result<void> set_up_session(Connection& connection, const std::string& alpn) {
  unsigned flags = (connection.server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_ENABLE_EARLY_DATA |
                   GNUTLS_NO_END_OF_EARLY_DATA;
  int rc = gnutls_init(&connection.session, flags);
  if (rc < 0) return tls_error("session", rc);
  const char* priority = connection.server ? kServerPriority : kPinnedClientPriority;
  if ((rc = gnutls_priority_set_direct(connection.session, priority, nullptr)) < 0) return tls_error("priority", rc);
  rc = connection.server ? ngtcp2_crypto_gnutls_configure_server_session(connection.session)
                         : ngtcp2_crypto_gnutls_configure_client_session(connection.session);
  if (rc != 0) return Error("the QUIC endpoint could not be made (crypto set-up)");
  gnutls_certificate_credentials_t credentials =
      connection.server ? connection.endpoint->credentials : connection.client_credentials;
  if ((rc = gnutls_credentials_set(connection.session, GNUTLS_CRD_CERTIFICATE, credentials)) < 0) {
    return tls_error("credentials", rc);
  }
  if (!alpn.empty()) {
    gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                            static_cast<unsigned>(alpn.size())};
    rc = gnutls_alpn_set_protocols(connection.session, &protocol, 1, connection.server ? GNUTLS_ALPN_MANDATORY : 0);
    if (rc < 0) return tls_error("protocols", rc);
  }
  if (connection.server) {
    gnutls_handshake_set_hook_function(connection.session, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST,
                                       check_protocol);
  } else {
    gnutls_server_name_set(connection.session, GNUTLS_NAME_DNS, kPathServerName, std::strlen(kPathServerName));
  }
  connection.conn_ref.get_conn = get_conn;
  connection.conn_ref.user_data = &connection;
  gnutls_session_set_ptr(connection.session, &connection.conn_ref);
  ngtcp2_conn_set_tls_native_handle(connection.conn, connection.session);
  return {};
}

}  // namespace

Connection::~Connection() {
  if (conn != nullptr) ngtcp2_conn_del(conn);
  if (session != nullptr) gnutls_deinit(session);
  if (client_credentials != nullptr) gnutls_certificate_free_credentials(client_credentials);
}

ngtcp2_path Connection::path() {
  ngtcp2_path p{};
  p.local.addr = const_cast<ngtcp2_sockaddr*>(reinterpret_cast<const ngtcp2_sockaddr*>(local.data()));
  p.local.addrlen = static_cast<ngtcp2_socklen>(local.size());
  p.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(remote.data());
  p.remote.addrlen = static_cast<ngtcp2_socklen>(remote.size());
  return p;
}

void Connection::send_datagram(const std::uint8_t* data, std::size_t size) {
  // Never waits: a datagram the socket cannot take now is lost, and QUIC
  // sends again what matters.
  boost::system::error_code ignored;
  bytes_sent += endpoint->socket.send_to(asio::buffer(data, size), remote, 0, ignored);
}

void Connection::fail(std::string text) {
  if (failure) return;
  failure = std::move(text);
  endpoint->changed();
}

void Connection::close_with(const ngtcp2_connection_close_error& error) {
  if (failure || conn == nullptr) return;
  if (!ngtcp2_conn_is_in_closing_period(conn) && !ngtcp2_conn_is_in_draining_period(conn)) {
    std::array<std::uint8_t, kDatagramSize> buffer{};
    ngtcp2_path p = path();
    ngtcp2_pkt_info info{};
    ngtcp2_ssize n =
        ngtcp2_conn_write_connection_close(conn, &p, &info, buffer.data(), buffer.size(), &error, timestamp());
    if (n > 0) send_datagram(buffer.data(), static_cast<std::size_t>(n));
  }
  fail(refusal ? *refusal : "the connection was closed");
}

void Connection::flush() {
  if (failure || conn == nullptr) return;
  std::array<std::uint8_t, kDatagramSize> buffer{};
  for (auto& [id, stream] : streams) stream.blocked = false;
  for (;;) {
    std::int64_t id = -1;
    StreamState* sending = nullptr;
    for (auto& [sid, stream] : streams) {
      if (!stream.blocked && stream.unacked.has_unsent()) {
        id = sid;
        sending = &stream;
        break;
      }
    }
    std::array<ngtcp2_vec, 16> data{};
    const std::size_t count = sending != nullptr ? sending->unacked.unsent(data.data(), data.size()) : 0;
    ngtcp2_path p = path();
    ngtcp2_pkt_info info{};
    ngtcp2_ssize taken = -1;
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn, &p, &info, buffer.data(), buffer.size(), &taken,
                                               sending != nullptr ? NGTCP2_WRITE_STREAM_FLAG_MORE : 0, id, data.data(),
                                               count, timestamp());
    if (n < 0) {
      if (n == NGTCP2_ERR_WRITE_MORE) {
        sending->unacked.sent(static_cast<std::size_t>(taken));
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        sending->blocked = true;
        continue;
      }
      ngtcp2_connection_close_error error{};
      ngtcp2_connection_close_error_set_transport_error_liberr(&error, static_cast<int>(n), nullptr, 0);
      close_with(error);
      return;
    }
    if (sending != nullptr && taken > 0) sending->unacked.sent(static_cast<std::size_t>(taken));
    if (n == 0) return;
    send_datagram(buffer.data(), static_cast<std::size_t>(n));
  }
}

bool Endpoint::take_held(Connection& connection, std::size_t size) {
  if (!connection.held) return true;
  if (connection.held_bytes + size > settings.held_bytes || held_bytes + size > settings.held_bytes_total) return false;
  connection.held_bytes += size;
  held_bytes += size;
  return true;
}

void Endpoint::release_held(Connection& connection) {
  if (!connection.held) return;
  held_bytes -= connection.held_bytes;
  connection.held_bytes = 0;
  connection.held = false;
}

void Endpoint::forget(Connection& connection) {
  for (const std::string& id : connection.ids) by_id.erase(id);
  connection.ids.clear();
}

std::shared_ptr<Connection> Endpoint::new_incoming(const ngtcp2_pkt_hd& header, const udp::endpoint& from) {
  auto connection = std::make_shared<Connection>(nullptr, from, true);
  connection->local = local;
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  fill_params(settings, params, this->settings);
  params.original_dcid = header.dcid;
  ngtcp2_cid scid{};
  scid.datalen = kCidLength;
  fill_random(scid.data, kCidLength);
  ngtcp2_callbacks cb = callbacks(true);
  ngtcp2_path p = connection->path();
  if (ngtcp2_conn_server_new(&connection->conn, &header.scid, &scid, &p, header.version, &cb, &settings, &params,
                             nullptr, connection.get()) != 0) {
    return nullptr;
  }
  ngtcp2_conn_set_keep_alive_timeout(connection->conn,
                                     static_cast<ngtcp2_duration>(this->settings.keep_alive.count()) * NGTCP2_MILLISECONDS);
  return connection;
}

void Endpoint::receive_datagram(const std::uint8_t* data, std::size_t size, const udp::endpoint& from) {
  ngtcp2_version_cid ids{};
  if (ngtcp2_pkt_decode_version_cid(&ids, data, size, kCidLength) != 0) return;
  std::shared_ptr<Connection> connection;
  if (server) {
    auto found = by_id.find(key_of(ids.dcid, ids.dcidlen));
    if (found != by_id.end()) connection = found->second.lock();
    if (!connection) {
      if (!accepting || incoming.size() >= settings.most_incoming) return;
      ngtcp2_pkt_hd header{};
      if (ngtcp2_accept(&header, data, size) != 0) return;
      connection = new_incoming(header, from);
      if (!connection) return;
      auto held = life.lock();
      if (!held) return;
      connection->endpoint = held->endpoint;
      if (!set_up_session(*connection, alpn).ok()) return;
      // The client's first destination id and ours both lead here.
      std::string original = key_of(header.dcid.data, header.dcid.datalen);
      connection->ids.push_back(original);
      by_id[original] = connection;
      ngtcp2_cid own[4];
      std::size_t own_count = ngtcp2_conn_get_scid(connection->conn, own);
      for (std::size_t i = 0; i < own_count && i < 4; ++i) {
        std::string key = key_of(own[i].data, own[i].datalen);
        connection->ids.push_back(key);
        by_id[key] = connection;
      }
      all.push_back(connection);
      connection->held = true;
      incoming.push_back(connection);
      changed();
    }
    if (!take_held(*connection, size)) return;
  } else {
    for (auto& weak : all) {
      if (auto held = weak.lock()) connection = held;
    }
    if (!connection) return;
  }
  if (connection->failure) return;
  ++connection->datagrams;
  connection->remote = from;
  ngtcp2_path p = connection->path();
  ngtcp2_pkt_info info{};
  int rc = ngtcp2_conn_read_pkt(connection->conn, &p, &info, data, size, timestamp());
  if (rc != 0) {
    if (rc == NGTCP2_ERR_DRAINING || rc == NGTCP2_ERR_DROP_CONN) {
      connection->fail("the connection was closed");
    } else {
      ngtcp2_connection_close_error error{};
      ngtcp2_connection_close_error_set_transport_error_liberr(&error, rc, nullptr, 0);
      connection->close_with(error);
    }
    forget(*connection);
    return;
  }
  connection->flush();
}

std::optional<ngtcp2_tstamp> Endpoint::next_expiry() {
  std::optional<ngtcp2_tstamp> earliest;
  std::erase_if(all, [](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
  for (auto& weak : all) {
    auto connection = weak.lock();
    if (!connection || connection->failure || connection->conn == nullptr) continue;
    ngtcp2_tstamp at = ngtcp2_conn_get_expiry(connection->conn);
    if (!earliest || at < *earliest) earliest = at;
  }
  return earliest;
}

void Endpoint::handle_expiries() {
  ngtcp2_tstamp now = timestamp();
  for (auto& weak : all) {
    auto connection = weak.lock();
    if (!connection || connection->failure || connection->conn == nullptr) continue;
    if (ngtcp2_conn_get_expiry(connection->conn) > now) continue;
    int rc = ngtcp2_conn_handle_expiry(connection->conn, now);
    if (rc != 0) {
      // The idle limit and the handshake limit end a connection silently.
      connection->fail(rc == NGTCP2_ERR_IDLE_CLOSE ? "the connection was idle too long" : "the connection was closed");
      forget(*connection);
      continue;
    }
    connection->flush();
  }
}

namespace {

asio::awaitable<void> receive_loop(std::shared_ptr<Endpoint> endpoint) {
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    udp::endpoint from;
    auto [ec, size] =
        co_await endpoint->socket.async_receive_from(asio::buffer(buffer), from, asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec) continue;
    std::lock_guard lock(endpoint->mutex);
    endpoint->receive_datagram(buffer.data(), size, from);
  }
}

asio::awaitable<void> timer_loop(std::shared_ptr<Endpoint> endpoint) {
  auto watch = endpoint->watch;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    std::optional<ngtcp2_tstamp> expiry;
    {
      std::lock_guard lock(endpoint->mutex);
      endpoint->handle_expiries();
      expiry = endpoint->next_expiry();
    }
    auto wait = [&]() -> asio::awaitable<void> {
      if (!expiry || *expiry == UINT64_MAX) {
        co_await base::never();
      } else {
        ngtcp2_tstamp now = timestamp();
        timer.expires_after(std::chrono::nanoseconds(*expiry > now ? *expiry - now : 0));
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      }
    };
    co_await base::race(wait(), watch.changed());
  }
}

}  // namespace

}  // namespace quic_detail

using quic_detail::Connection;
using quic_detail::Endpoint;
using quic_detail::EndpointLife;

namespace {

// Waits until `ready` holds, re-checking after every change of the endpoint.
template <class Ready>
asio::awaitable<void> wait_until(Endpoint& endpoint, Ready ready) {
  auto watch = endpoint.watch;
  for (;;) {
    {
      std::lock_guard lock(endpoint.mutex);
      if (ready()) co_return;
    }
    if (!co_await watch.changed()) co_return;
  }
}

std::shared_ptr<EndpointLife> start_endpoint(asio::any_io_executor executor, std::shared_ptr<Endpoint> endpoint) {
  auto life = std::make_shared<EndpointLife>();
  life->endpoint = endpoint;
  endpoint->life = life;
  life->receiver = base::spawn(executor, quic_detail::receive_loop(endpoint));
  life->timer = base::spawn(executor, quic_detail::timer_loop(endpoint));
  return life;
}

}  // namespace

Result<QuicEndpoint> QuicEndpoint::server(udp::socket socket, const PathCertificate& certificate,
                                          QuicSettings settings) {
  auto executor = socket.get_executor();
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  auto endpoint = std::make_shared<Endpoint>(std::move(socket), std::move(settings));
  endpoint->server = true;
  endpoint->accepting = true;
  endpoint->alpn = endpoint->settings.alpn;
  int rc = gnutls_certificate_allocate_credentials(&endpoint->credentials);
  if (rc < 0) return quic_detail::tls_error("credentials", rc);
  gnutls_datum_t cert{const_cast<unsigned char*>(certificate.cert_der.data()),
                      static_cast<unsigned>(certificate.cert_der.size())};
  gnutls_datum_t key{const_cast<unsigned char*>(certificate.key_der.data()),
                     static_cast<unsigned>(certificate.key_der.size())};
  rc = gnutls_certificate_set_x509_key_mem2(endpoint->credentials, &cert, &key, GNUTLS_X509_FMT_DER, nullptr,
                                            GNUTLS_PKCS_PLAIN);
  if (rc < 0) return quic_detail::tls_error("certificate", rc);
  return QuicEndpoint(start_endpoint(executor, std::move(endpoint)));
}

Result<QuicEndpoint> QuicEndpoint::client(udp::socket socket, QuicSettings settings) {
  auto executor = socket.get_executor();
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  auto endpoint = std::make_shared<Endpoint>(std::move(socket), std::move(settings));
  return QuicEndpoint(start_endpoint(executor, std::move(endpoint)));
}

QuicEndpoint::~QuicEndpoint() = default;

udp::endpoint QuicEndpoint::local_endpoint() const { return life_->endpoint->local; }

asio::awaitable<std::optional<QuicConnection>> QuicEndpoint::accept() {
  Endpoint& e = *life_->endpoint;
  co_await wait_until(e, [&e] { return !e.incoming.empty() || !e.accepting; });
  std::lock_guard lock(e.mutex);
  if (e.incoming.empty()) co_return std::nullopt;
  std::shared_ptr<Connection> connection = std::move(e.incoming.front());
  e.incoming.pop_front();
  e.release_held(*connection);
  connection->life = life_;
  co_return QuicConnection(std::move(connection));
}

void QuicEndpoint::stop_accepting() {
  std::deque<std::shared_ptr<Connection>> dropped;
  {
    Endpoint& e = *life_->endpoint;
    std::lock_guard lock(e.mutex);
    e.accepting = false;
    dropped.swap(e.incoming);
    for (auto& connection : dropped) {
      e.release_held(*connection);
      ngtcp2_connection_close_error error{};
      ngtcp2_connection_close_error_set_application_error(&error, 0, nullptr, 0);
      connection->close_with(error);
      e.forget(*connection);
    }
    e.changed();
  }
}

asio::awaitable<Result<QuicConnection>> QuicEndpoint::connect(udp::endpoint remote, Bytes pin) {
  Endpoint& e = *life_->endpoint;
  auto connection = std::make_shared<Connection>(life_->endpoint, remote, false);
  connection->life = life_;
  connection->local = e.local;
  connection->pin = std::move(pin);
  {
    std::lock_guard lock(e.mutex);
    int rc = gnutls_certificate_allocate_credentials(&connection->client_credentials);
    if (rc < 0) co_return quic_detail::tls_error("credentials", rc);
    gnutls_certificate_set_verify_function(connection->client_credentials, quic_detail::verify_pin);
    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    quic_detail::fill_params(settings, params, e.settings);
    ngtcp2_cid dcid{};
    dcid.datalen = 18;
    quic_detail::fill_random(dcid.data, dcid.datalen);
    ngtcp2_cid scid{};
    scid.datalen = quic_detail::kCidLength;
    quic_detail::fill_random(scid.data, scid.datalen);
    ngtcp2_callbacks cb = quic_detail::callbacks(false);
    ngtcp2_path p = connection->path();
    rc = ngtcp2_conn_client_new(&connection->conn, &dcid, &scid, &p, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                                nullptr, connection.get());
    if (rc != 0) co_return Error(std::string("the QUIC connection could not be made (") + ngtcp2_strerror(rc) + ")");
    ngtcp2_conn_set_keep_alive_timeout(connection->conn,
                                       static_cast<ngtcp2_duration>(e.settings.keep_alive.count()) * NGTCP2_MILLISECONDS);
    auto session = quic_detail::set_up_session(*connection, e.settings.alpn);
    if (!session.ok()) co_return session.error();
    e.all.push_back(connection);
    connection->flush();
    e.changed();
  }
  QuicConnection handle(std::move(connection));
  auto done = co_await handle.handshake();
  if (!done.ok()) co_return done.error();
  co_return handle;
}

QuicConnection::QuicConnection(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

QuicConnection::~QuicConnection() {
  if (!connection_) return;
  std::lock_guard lock(connection_->endpoint->mutex);
  ngtcp2_connection_close_error error{};
  ngtcp2_connection_close_error_set_application_error(&error, 0, nullptr, 0);
  connection_->close_with(error);
  connection_->endpoint->forget(*connection_);
}

asio::awaitable<Result<void>> QuicConnection::handshake() {
  Connection& c = *connection_;
  co_await wait_until(*c.endpoint, [&c] { return c.handshake_done || c.failure.has_value(); });
  std::lock_guard lock(c.endpoint->mutex);
  if (c.failure) co_return Error(*c.failure);
  co_return Result<void>{};
}

asio::awaitable<Result<QuicStream>> QuicConnection::accept_stream() {
  Connection& c = *connection_;
  co_await wait_until(*c.endpoint, [&c] { return !c.peer_streams.empty() || c.failure.has_value(); });
  std::lock_guard lock(c.endpoint->mutex);
  if (!c.peer_streams.empty()) {
    std::int64_t id = c.peer_streams.front();
    c.peer_streams.pop_front();
    co_return QuicStream(connection_, id);
  }
  co_return Error(*c.failure);
}

asio::awaitable<Result<QuicStream>> QuicConnection::open_stream() {
  Connection& c = *connection_;
  co_await wait_until(*c.endpoint, [&c] {
    return c.failure.has_value() || (c.handshake_done && ngtcp2_conn_get_streams_bidi_left(c.conn) > 0);
  });
  std::lock_guard lock(c.endpoint->mutex);
  if (c.failure) co_return Error(*c.failure);
  std::int64_t id = -1;
  int rc = ngtcp2_conn_open_bidi_stream(c.conn, &id, nullptr);
  if (rc != 0) co_return Error(std::string("the stream could not be opened (") + ngtcp2_strerror(rc) + ")");
  c.streams.try_emplace(id);
  co_return QuicStream(connection_, id);
}

std::chrono::nanoseconds QuicConnection::round_trip() const {
  std::lock_guard lock(connection_->endpoint->mutex);
  ngtcp2_conn_stat stat{};
  ngtcp2_conn_get_conn_stat(connection_->conn, &stat);
  // Before any sample the library reports its initial guess as smoothed.
  if (stat.smoothed_rtt == 0) return std::chrono::nanoseconds(stat.latest_rtt);
  return std::chrono::nanoseconds(stat.smoothed_rtt);
}

std::uint64_t QuicConnection::datagrams_received() const {
  std::lock_guard lock(connection_->endpoint->mutex);
  return connection_->datagrams;
}

std::uint64_t QuicConnection::bytes_sent() const {
  std::lock_guard lock(connection_->endpoint->mutex);
  return connection_->bytes_sent;
}

udp::endpoint QuicConnection::remote() const {
  std::lock_guard lock(connection_->endpoint->mutex);
  return connection_->first_remote;
}

bool QuicConnection::closed() const {
  std::lock_guard lock(connection_->endpoint->mutex);
  return connection_->failure.has_value();
}

namespace {

class QuicReader final : public ByteReader {
 public:
  QuicReader(std::shared_ptr<Connection> connection, std::int64_t id) : c_(std::move(connection)), id_(id) {}

  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    Connection& c = *c_;
    std::int64_t id = id_;
    co_await wait_until(*c.endpoint, [&c, id] {
      auto& s = c.streams[id];
      return s.read_at < s.received.size() || s.ended || s.failure || c.failure;
    });
    std::lock_guard lock(c.endpoint->mutex);
    auto& s = c.streams[id];
    if (s.read_at < s.received.size()) {
      std::size_t n = std::min(into.size(), s.received.size() - s.read_at);
      std::memcpy(into.data(), s.received.data() + s.read_at, n);
      s.read_at += n;
      if (s.read_at == s.received.size()) {
        s.received.clear();
        s.read_at = 0;
      }
      if (!c.failure) {
        // Credit for what was read, so the peer's window moves on.
        ngtcp2_conn_extend_max_stream_offset(c.conn, id, n);
        ngtcp2_conn_extend_max_offset(c.conn, n);
        c.flush();
      }
      co_return n;
    }
    if (s.ended) co_return std::size_t{0};
    if (s.failure) co_return Error(*s.failure);
    co_return Error(*c.failure);
  }

 private:
  std::shared_ptr<Connection> c_;
  std::int64_t id_;
};

class QuicWriter final : public ByteWriter {
 public:
  QuicWriter(std::shared_ptr<Connection> connection, std::int64_t id) : c_(std::move(connection)), id_(id) {}

  asio::awaitable<Result<std::size_t>> write_some(ByteView bytes) override {
    Connection& c = *c_;
    std::int64_t id = id_;
    co_await wait_until(*c.endpoint, [&c, id] {
      auto& s = c.streams[id];
      return s.unacked.size() < quic_detail::kMostUnacked || s.failure || c.failure;
    });
    std::lock_guard lock(c.endpoint->mutex);
    auto& s = c.streams[id];
    if (c.failure) co_return Error(*c.failure);
    if (s.failure) co_return Error(*s.failure);
    std::size_t n = std::min(bytes.size(), quic_detail::kMostUnacked - s.unacked.size());
    s.unacked.append(bytes.first(n));
    c.flush();
    co_return n;
  }

 private:
  std::shared_ptr<Connection> c_;
  std::int64_t id_;
};

}  // namespace

QuicStream::QuicStream(std::shared_ptr<Connection> connection, std::int64_t id)
    : connection_(std::move(connection)), id_(id) {}

std::unique_ptr<ByteReader> QuicStream::reader() const { return std::make_unique<QuicReader>(connection_, id_); }

std::unique_ptr<ByteWriter> QuicStream::writer() const { return std::make_unique<QuicWriter>(connection_, id_); }

}  // namespace corvanel::net
