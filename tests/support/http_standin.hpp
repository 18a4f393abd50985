#pragma once
// A tiny web server on a loopback address for tests: each connection reads
// a request head and gets the fixed answer, or is held silent, or closed at
// once. Runs on a thread of its own; stops when dropped.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace corvanel::testing {

class HttpStandIn {
 public:
  enum class Mode { Answer, Silent, Close };

  // `ipv6` listens on ::1 only, else on 127.0.0.1 only. The same port on
  // the other loopback address is held too, bound and not listening, so it
  // refuses: a client that tries both addresses of localhost (as the
  // daemon's port streams do) can never reach another test's server there.
  HttpStandIn(std::string answer, bool ipv6 = false, Mode mode = Mode::Answer)
      : answer_(std::move(answer)), mode_(mode) {
    for (int attempt = 0; attempt < 100 && port_ == 0; ++attempt) {
      int listening = open_on(ipv6, 0, true);
      if (listening < 0) continue;
      std::uint16_t port = bound_port(listening);
      int twin = open_on(!ipv6, port, false);
      if (twin >= 0) {
        fd_ = listening;
        twin_ = twin;
        port_ = port;
      } else {
        ::close(listening);
      }
    }
    thread_ = std::thread([this] { serve(); });
  }
  HttpStandIn(const HttpStandIn&) = delete;
  HttpStandIn& operator=(const HttpStandIn&) = delete;
  ~HttpStandIn() {
    stop_ = true;
    thread_.join();
    for (int held : held_) ::close(held);
    ::close(fd_);
    ::close(twin_);
  }

  std::uint16_t port() const { return port_; }
  // The request heads received so far.
  int requests() const { return requests_; }

 private:
  // A socket bound to `port` (0: any) on a loopback address, listening or not; -1 when the port is taken.
  static int open_on(bool ipv6, std::uint16_t port, bool listen) {
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Only the listening one may share its port with sockets left waiting from earlier runs.
    if (listen) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int bound = -1;
    if (ipv6) {
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      address.sin6_port = htons(port);
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || (listen && ::listen(fd, 16) != 0)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  static std::uint16_t bound_port(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  }

  void serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (mode_ == Mode::Close) {
        ::close(client);
        continue;
      }
      if (mode_ == Mode::Silent) {
        held_.push_back(client);
        continue;
      }
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd readable{client, POLLIN, 0};
        if (stop_ || ::poll(&readable, 1, 2000) <= 0) break;
        ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      ++requests_;
      std::size_t sent = 0;
      while (sent < answer_.size()) {
        ssize_t n = ::send(client, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(client);
    }
  }

  std::string answer_;
  Mode mode_;
  int fd_ = -1;
  int twin_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// An HTTP/1.1 answer with a text/html body.
inline std::string html_answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace corvanel::testing
