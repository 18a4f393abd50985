/*
 * Answers HTTP or HTTPS requests on a loopback port from in-memory files, and runs minisign and
 * libarchive to make the signatures and archives a test can serve. One thread accepts; each client
 * gets a thread that reads a single request, copies the body and rule for its path under the
 * mutex, and sends without the lock. Because of that copy, files and rules set later affect only
 * later requests. A single condition variable announces recorded requests, held answers, releases
 * and ended connections, which is what the wait functions sleep on.
 */
#include "tests/support/update_standin.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/test_certificate.hpp"

#ifndef MINISIGN_PROGRAM
// Goes into the shell command as it stands, so a definition from the build must already be valid
// shell text.
#define MINISIGN_PROGRAM "minisign"
#endif

namespace corvanel::testing {

namespace fs = std::filesystem;

namespace {

// For Hold and Cut, `bytes` is how much of the body goes out before the stop; for Pace it is the
// size of each piece and must be above 0, or the sending would never advance. Only Pace uses
// `every`.
struct Rule {
  enum class Kind { Hold, Cut, Pace };
  Kind kind;
  std::size_t bytes;
  std::chrono::milliseconds every{0};
};

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Makes one shell word of any text: a single quote closes the quoted part, is added escaped, and
// opens the next part, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Input comes from /dev/null, so a program that asks there meets end of file instead of waiting
// for someone to type.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

}  // namespace

// The mutex guards the files, rules, requests and the three counts, and also `connections` while
// the acceptor runs. `fd`, `port` and `tls` need no lock: they are set before the acceptor starts
// and stay unchanged until all threads are joined.
struct UpdateStandin::Impl {
  int fd = -1;
  std::uint16_t port = 0;
  SSL_CTX* tls = nullptr;
  std::atomic<bool> stop{false};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, std::string> files;
  std::map<std::string, Rule> rules;
  std::vector<std::string> requests;
  std::size_t held = 0;
  std::size_t open = 0;
  // A count instead of a flag, so holds can be used again after a release: a request that saw 0
  // goes on when this becomes 1, while a later one sees 1 and waits for 2.
  std::uint64_t released = 0;
  std::thread acceptor;
  std::vector<std::thread> connections;

  // One connection: plain or TLS.
  struct Conn {
    int fd;
    SSL* ssl;
    // One call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
    // client into a false result, where SIGPIPE would end the whole test program.
    bool send(const char* data, std::size_t size) const {
      while (size > 0) {
        long n = ssl != nullptr ? SSL_write(ssl, data, static_cast<int>(size))
                                : ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
      }
      return true;
    }
    long read(char* into, std::size_t size) const {
      return ssl != nullptr ? SSL_read(ssl, into, static_cast<int>(size)) : ::read(fd, into, size);
    }
  };

  // Each way out must pass through end() exactly once, since that closes the socket and lowers
  // `open`.
  void serve(int client) {
    SSL* ssl = nullptr;
    if (tls != nullptr) {
      ssl = SSL_new(tls);
      SSL_set_fd(ssl, client);
      // A client that fails the handshake leaves no trace in `requests`.
      if (SSL_accept(ssl) != 1) {
        end(client, ssl);
        return;
      }
    }
    Conn conn{client, ssl};
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd readable{client, POLLIN, 0};
      // Polling is for plain connections only: bytes OpenSSL has already taken from the socket
      // would not show up in poll(). A plain client silent for two seconds ends the loop, and the
      // head is used as far as it came.
      if (stop || (ssl == nullptr && ::poll(&readable, 1, 2000) <= 0)) break;
      long n = conn.read(buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    // From "GET /a.json HTTP/1.1" the path is "/a.json" and the recorded request "GET /a.json". A
    // query string stays part of the path and so of the lookup.
    std::string line = head.substr(0, head.find("\r\n"));
    std::string path = line.substr(line.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    std::optional<std::string> body;
    std::optional<Rule> rule;
    std::uint64_t round = 0;
    {
      // Rule and round are read under one lock. With a release() between the two, the answer would
      // follow the old rule but remember the new count, and wait for a second release.
      std::lock_guard lock(mutex);
      requests.push_back(line.substr(0, line.rfind(' ')));
      if (auto found = files.find(path); found != files.end()) body = found->second;
      if (auto found = rules.find(path); found != rules.end()) rule = found->second;
      round = released;
    }
    changed.notify_all();
    if (!body) {
      const std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      conn.send(missing.data(), missing.size());
      end(client, ssl);
      return;
    }
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                         std::to_string(body->size()) + "\r\nConnection: close\r\n\r\n";
    if (!conn.send(answer.data(), answer.size())) return end(client, ssl);
    std::size_t sent = 0;
    // A body of 10 bytes in pieces of 4 goes out as 4, 4 and 2. The stop flag is looked at between
    // pieces, so a long body does not keep the destructor waiting to its end.
    if (rule && rule->kind == Rule::Kind::Pace) {
      while (sent < body->size() && !stop) {
        std::size_t n = std::min(rule->bytes, body->size() - sent);
        if (!conn.send(body->data() + sent, n)) return end(client, ssl);
        sent += n;
        std::this_thread::sleep_for(rule->every);
      }
      return end(client, ssl);
    }
    // A rule that asks for more than the body has is capped at its size; a hold then still holds,
    // with the whole body already sent.
    std::size_t first = rule ? std::min(rule->bytes, body->size()) : body->size();
    if (!conn.send(body->data(), first)) return end(client, ssl);
    sent = first;
    if (rule && rule->kind == Rule::Kind::Cut) return end(client, ssl);
    if (rule && rule->kind == Rule::Kind::Hold) {
      std::unique_lock lock(mutex);
      ++held;
      changed.notify_all();
      // A client that gives up while held ends the connection here.
      bool gone = false;
      // Wakes every 20 ms to look at the client. The lock is held during that look, so neither
      // call may block: poll() has no timeout and recv() does not wait, and it only peeks, leaving
      // the bytes unread.
      while (!changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return stop || released != round; })) {
        pollfd peer{client, POLLIN | POLLRDHUP, 0};
        char byte;
        if (::poll(&peer, 1, 0) > 0 && ::recv(client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
          gone = true;
          break;
        }
      }
      --held;
      if (gone) {
        // end() takes the same mutex, so keeping it here would deadlock.
        lock.unlock();
        return end(client, ssl);
      }
    }
    // Reached after a release or a stop; without a rule nothing is left and 0 bytes are sent.
    conn.send(body->data() + sent, body->size() - sent);
    end(client, ssl);
  }

  // The socket is closed before `open` falls, so once wait_quiet() succeeds the counted
  // connections really are closed.
  void end(int client, SSL* ssl) {
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::close(client);
    std::lock_guard lock(mutex);
    --open;
    changed.notify_all();
  }

  void accept_loop() {
    while (!stop) {
      pollfd waiting{fd, POLLIN, 0};
      // The short timeout is what lets the loop notice `stop` when no client comes.
      if (::poll(&waiting, 1, 20) <= 0) continue;
      int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // `open` is raised before the thread exists; raised later, a quick end() could lower it
      // first and wrap it below 0.
      std::lock_guard lock(mutex);
      ++open;
      connections.emplace_back([this, client] { serve(client); });
    }
  }
};

UpdateStandin::UpdateStandin(bool tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    TestCertificate made = make_test_certificate();
    impl_->tls = SSL_CTX_new(TLS_server_method());
    BIO* cert = BIO_new_mem_buf(made.certificate_pem.data(), static_cast<int>(made.certificate_pem.size()));
    BIO* key = BIO_new_mem_buf(made.private_key_pem.data(), static_cast<int>(made.private_key_pem.size()));
    X509* x509 = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(impl_->tls, x509);
    SSL_CTX_use_PrivateKey(impl_->tls, pkey);
    // The context keeps its own references to the certificate and key, so these can go.
    X509_free(x509);
    EVP_PKEY_free(pkey);
    BIO_free(cert);
    BIO_free(key);
  }
  impl_->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one, which getsockname() then reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(impl_->fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(impl_->fd, 16);
  socklen_t length = sizeof address;
  ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&address), &length);
  impl_->port = ntohs(address.sin_port);
  // Started last, because the thread reads the fields above without a lock. The socket already
  // listens, so origin() can be used as soon as the constructor returns.
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

// The acceptor is joined first because it appends to `connections`; only then can that list be
// walked without the lock. A held answer that misses the notice sees `stop` within 20 ms.
UpdateStandin::~UpdateStandin() {
  impl_->stop = true;
  impl_->changed.notify_all();
  impl_->acceptor.join();
  for (auto& connection : impl_->connections) connection.join();
  ::close(impl_->fd);
  if (impl_->tls != nullptr) SSL_CTX_free(impl_->tls);
}

std::string UpdateStandin::origin() const {
  return std::string(impl_->tls != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

void UpdateStandin::put(const std::string& path, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path] = std::move(body);
}

// A path has one rule at a time: a new one, of whichever kind, replaces the old.
void UpdateStandin::hold_after(const std::string& path, std::size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->rules[path] = Rule{Rule::Kind::Hold, bytes};
}

void UpdateStandin::cut_after(const std::string& path, std::size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->rules[path] = Rule{Rule::Kind::Cut, bytes};
}

void UpdateStandin::pace(const std::string& path, std::size_t bytes, std::chrono::milliseconds every) {
  std::lock_guard lock(impl_->mutex);
  impl_->rules[path] = Rule{Rule::Kind::Pace, bytes, every};
}

// Drops the rules of all paths, cuts and paces included. An answer already being paced works from
// its own copy and stays slow.
void UpdateStandin::release() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->rules.clear();
    ++impl_->released;
  }
  impl_->changed.notify_all();
}

std::vector<std::string> UpdateStandin::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// The count falls again after a release, so wait for the hold before calling release().
bool UpdateStandin::wait_held(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->held > 0; });
}

// Counts accepted connections only, so it is true at once when no client has been accepted yet.
bool UpdateStandin::wait_quiet(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->open == 0; });
}

// -W makes the key without a password, which would have to be typed, and -f replaces a pair
// already in the folder.
MinisignKey::MinisignKey(const fs::path& folder, bool make) : folder_(folder) {
  if (!make) return;
  fs::create_directories(folder_);
  run(std::string(MINISIGN_PROGRAM) + " -G -W -f -p " + quoted((folder_ / "key.pub").string()) + " -s " +
      quoted((folder_ / "key.sec").string()));
}

// The first line of the file is a comment; the key is on the second.
std::string MinisignKey::public_line() const {
  std::istringstream lines(read_file(folder_ / "key.pub"));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  return line;
}

// Works through fixed file names in the key's folder, overwritten at each call, so two signatures
// in the same folder must not be made at the same time.
std::string MinisignKey::sign(const std::string& bytes, const std::string& trusted, bool prehashed) const {
  const fs::path file = folder_ / "signed";
  write_file(file, bytes);
  run(std::string(MINISIGN_PROGRAM) + " -S" + (prehashed ? "" : " -l") + " -s " + quoted((folder_ / "key.sec").string()) +
      " -m " + quoted(file.string()) + " -x " + quoted((folder_ / "signed.minisig").string()) + " -t " + quoted(trusted));
  return read_file(folder_ / "signed.minisig");
}

std::string tar_of(const std::vector<TarEntry>& entries) {
  // Declared before the archive so that it is destroyed after it: freeing an archive that is still
  // open may write through the callback once more.
  std::string bytes;
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(), &archive_write_free);
  archive_write_set_format_pax_restricted(out.get());
  archive_write_add_filter_none(out.get());
  // Captures nothing, so that it converts to the plain function pointer libarchive takes; the
  // string arrives through `into`.
  auto append = [](archive*, void* into, const void* data, std::size_t size) -> la_ssize_t {
    static_cast<std::string*>(into)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  };
  bool ok = archive_write_open(out.get(), &bytes, nullptr, append, nullptr) == ARCHIVE_OK;
  for (const TarEntry& e : entries) {
    if (!ok) break;
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The header carries the size, so it must be set before the header is written. Folders and
        // links have no data, and for links the body is the target.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.body.size()));
        break;
      case TarEntry::Kind::Folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::Kind::Link:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.body.c_str());
        break;
      case TarEntry::Kind::HardLink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.body.c_str());
        break;
    }
    ok = archive_write_header(out.get(), entry.get()) == ARCHIVE_OK;
    if (ok && e.kind == TarEntry::Kind::File) {
      ok = archive_write_data(out.get(), e.body.data(), e.body.size()) == static_cast<la_ssize_t>(e.body.size());
    }
  }
  // Closing writes the end of the archive, so `bytes` is complete only after it.
  if (!ok || archive_write_close(out.get()) != ARCHIVE_OK) throw std::runtime_error("the tar file could not be made");
  return bytes;
}

}  // namespace corvanel::testing
