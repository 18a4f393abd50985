#pragma once
// What connection serving hands on to the parts that serve operations and
// streams: the request dispatcher and the body of every stream kind besides
// `control` and `term`, which serving runs itself. The run fills what exists; an empty dispatcher answers every
// operation "unknown op", and a stream kind without a body is refused as
// unknown.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/semaphore.hpp"
#include "core/bytes.hpp"
#include "daemon/records/request.hpp"
#include "daemon/records/streams.hpp"
#include "daemon/serving/reply.hpp"
#include "net/session.hpp"

namespace corvanel::daemon {

struct HostContext;

// A conversation view's size in bytes, as its readers last measured it.
using ViewBytes = std::atomic<std::size_t>;

// The conversation views one connection's chat streams hold, each counted
// once however many of the connection's streams share it.
class HeldViews {
 public:
  // Takes `view` for one more stream, unless with it the connection would
  // hold more than `limit` bytes; a view it holds already is always taken.
  bool take(const std::shared_ptr<const ViewBytes>& view, std::size_t limit) {
    std::lock_guard lock(mutex_);
    if (auto held = streams_.find(view); held != streams_.end()) {
      ++held->second;
      return true;
    }
    if (total() + view->load() > limit) return false;
    streams_.emplace(view, 1);
    return true;
  }
  void give_back(const std::shared_ptr<const ViewBytes>& view) {
    std::lock_guard lock(mutex_);
    auto held = streams_.find(view);
    if (held != streams_.end() && --held->second == 0) streams_.erase(held);
  }
  // Whether the views held come to at most `limit` bytes.
  bool within(std::size_t limit) {
    std::lock_guard lock(mutex_);
    return total() <= limit;
  }

  // A stream whose view may still grow by a whole record reads it only
  // with this turn: chats opened at once read one after another, each
  // knowing what the ones before it came to, so that the connection holds
  // at most its limit and one view more at any moment.
  base::Semaphore reads{1};

 private:
  std::size_t total() const {
    std::size_t sum = 0;
    for (const auto& [view, streams] : streams_) sum += view->load();
    return sum;
  }

  std::mutex mutex_;
  std::map<std::shared_ptr<const ViewBytes>, std::size_t> streams_;
};

// One stream the device opened, with what its body may rely on.
struct OpenedStream {
  std::shared_ptr<HostContext> host;
  records::Open open;
  net::SessionStream stream;
  // The connection only watches (a team viewer).
  bool read_only = false;
  // Not this computer's own client.
  bool remote = false;
  // The connection's one permit of a `direct` stream, held for its life.
  std::optional<base::Semaphore::Permit> direct_permit;
  // One of the connection's few upload permits, held for an upload's life.
  std::optional<base::Semaphore::Permit> upload_permit;
  // For a `direct` stream: the session, to add a path to, and the clock.
  std::optional<net::Opener> session;
  base::Clock* clock = nullptr;
  // For a `chat` stream: the views the connection's chat streams hold.
  std::shared_ptr<HeldViews> held_views;
};

using StreamBody = std::function<boost::asio::awaitable<void>(OpenedStream)>;

struct ServingServices {
  // Runs an operation the control loop does not answer itself; `read_only`
  // is set for a team viewer.
  std::function<boost::asio::awaitable<OpResult>(const records::Request&, std::shared_ptr<HostContext>,
                                                 bool read_only)>
      dispatch_op;
  // Whether a team member of that role (operator or viewer) may use the
  // operation; without a table a team connection may use none.
  std::function<bool(bool is_operator, std::string_view op)> team_op_allowed;
  // The `queue` operation, with the key of the connection's device.
  std::function<boost::asio::awaitable<OpResult>(records::Request, std::shared_ptr<HostContext>, std::optional<Key>)>
      queue_op;
  // Saves every terminal's agent state after a change.
  std::function<void(HostContext&)> save_agent_memory;
  // What keys typed into a terminal tell of its agent; never waits.
  std::function<void(const boost::asio::any_io_executor&, std::shared_ptr<HostContext>, std::string_view term,
                     ByteView keys)>
      note_terminal_input;
  // Builds the terminal list anew and publishes it, after a status change.
  std::function<boost::asio::awaitable<void>(std::shared_ptr<HostContext>)> refresh_attention;
  StreamBody chat;
  StreamBody port;
  StreamBody upload;
  StreamBody direct;
};

}  // namespace corvanel::daemon
