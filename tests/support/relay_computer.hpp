#pragma once
// A small computer for tests of the device side: it keeps a standing
// connection at the relay's /v1/host, takes each dial at /v1/accept,
// answers the Noise handshake with its own key (or, Hangs, closes the link
// after the first message; Silent, holds it without a word) and answers each stream the device opens with
// its own opening payload, holding the stream open after. It never answers
// a control request. It runs on a thread of its own; what it saw is safe to
// read from any thread.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "core/bytes.hpp"
#include "core/noise.hpp"
#include "net/session.hpp"

namespace boost::asio::ssl {
class context;
}

namespace corvanel::testing {

// What the computer saw of a dial that reached it.
struct ComputerSaw {
  std::string conn;
  Key device{};
  Bytes payload;
};

enum class Answering { Echo, Hangs, Silent };

class TestComputer {
 public:
  TestComputer(base::Clock& clock, std::string relay, std::string host_id, Answering answering = Answering::Echo,
               boost::asio::ssl::context* tls = nullptr);
  ~TestComputer();
  TestComputer(const TestComputer&) = delete;
  TestComputer& operator=(const TestComputer&) = delete;

  const Key& public_key() const { return keys_.public_key; }
  std::vector<ComputerSaw> seen() const;
  // Streams the devices opened that are held now.
  std::size_t streams() const;

 private:
  static boost::asio::awaitable<void> stand(TestComputer* self);
  static boost::asio::awaitable<void> take(TestComputer* self, std::string conn);

  // First: what runs on it goes before it.
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  boost::asio::ssl::context* tls_;
  noise::Keypair keys_;
  base::Clock& clock_;
  std::string relay_;
  std::string host_id_;
  Answering answering_;
  mutable std::mutex mutex_;
  std::vector<ComputerSaw> seen_;
  std::vector<net::SessionStream> held_;
  base::TaskSet dials_;
  base::Task standing_;
  std::thread thread_;
};

}  // namespace corvanel::testing
