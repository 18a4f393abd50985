/*
 * Keeps the table of open pipes and moves bytes both ways. Registering a pipe spawns a reader task
 * that forwards each read to the page's channel, while sends look the writer up in the table and
 * write outside the table's lock. Closing moves entries out under that lock and destroys them
 * after it. A per-window epoch, raised at each window clean-up, lets registration refuse a pipe
 * whose connecting began before the clean-up.
 */
#include "desktop/src/local/pipes.hpp"

#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/mutex.hpp"
#include "base/task.hpp"
#include "net/frame.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;

namespace {

// Shared between the table entry and the sends under way, so a send that already found its pipe
// keeps a valid stream when the entry is erased.
struct Writer {
  base::AsyncMutex lock;
  std::unique_ptr<net::ByteWriter> stream;
};

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// One read, one message; a read error ends the pipe like its end. Stopped,
// it sends nothing more.
asio::awaitable<void> pipe_reader(std::unique_ptr<net::ByteReader> reader, ChannelPtr bytes) {
  std::vector<std::uint8_t> buffer(kPipeReadSize);
  for (;;) {
    auto read = co_await reader->read_some(buffer);
    // Asked before the result is looked at: a stopped reader must not take its aborted read for
    // the far end's close and send the final empty message.
    if (co_await cancelled()) co_return;
    if (!read || *read == 0) break;
    bytes->send_bytes(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read)));
  }
  bytes->send_bytes({});
}

}  // namespace

struct Pipes::Entry {
  std::string window;
  std::optional<RemotePipe> remote;
  std::shared_ptr<Writer> writer;
  base::Task reader;
};

Pipes::Pipes(asio::any_io_executor executor) : executor_(std::move(executor)) {}

// Defined here because Entry is incomplete in the header, and destroying the table needs the whole
// type.
Pipes::~Pipes() = default;

std::uint64_t Pipes::page_epoch(std::string_view window) const {
  std::lock_guard lock(mutex_);
  auto it = epochs_.find(window);
  return it != epochs_.end() ? it->second : 0;
}

Result<std::uint32_t> Pipes::register_pipe(std::string window, std::optional<RemotePipe> remote,
                                           std::unique_ptr<net::ByteReader> reader,
                                           std::unique_ptr<net::ByteWriter> writer, ChannelPtr bytes,
                                           std::optional<std::uint64_t> since) {
  auto entry = std::make_unique<Entry>();
  entry->reader = base::spawn(executor_, pipe_reader(std::move(reader), std::move(bytes)));
  entry->window = std::move(window);
  entry->remote = std::move(remote);
  entry->writer = std::make_shared<Writer>();
  entry->writer->stream = std::move(writer);
  for (;;) {
    // The count wraps from 4294967295 to 0. If 0 is still open, the insert below fails and the
    // next round tries 1. A refused pipe uses up its number too.
    std::uint32_t number = ++last_number_;
    std::lock_guard lock(mutex_);
    // Checked under the lock that close_window_pipes takes: no clean-up can
    // come between the check and the entry. The entry, refused, is dropped
    // after the lock.
    if (since) {
      auto it = epochs_.find(entry->window);
      // A window never cleaned up counts as epoch 0. With `since` 0 and one clean-up meanwhile, 1
      // != 0 refuses the pipe.
      if ((it != epochs_.end() ? it->second : 0) != *since) return fail(std::string(kConnectionClosed));
    }
    // try_emplace leaves the entry alone when the number is still open.
    if (table_.try_emplace(number, std::move(entry)).second) return number;
  }
}

asio::awaitable<Result<void>> Pipes::send(std::string window, std::uint32_t number, std::string body) {
  std::shared_ptr<Writer> writer;
  {
    std::lock_guard lock(mutex_);
    auto it = table_.find(number);
    if (it != table_.end() && it->second->window == window) writer = it->second->writer;
  }
  // An unknown number and another window's number get the same answer.
  if (!writer) co_return fail(std::string(kConnectionClosed));
  Bytes bytes(body.begin(), body.end());
  body.clear();
  std::size_t position = 0;
  // Held until the whole body is written, so bodies sent to one pipe at the same time cannot
  // interleave.
  auto held = co_await writer->lock.lock();
  co_return co_await net::write_all_bytes(*writer->stream, bytes, position);
}

void Pipes::close_pipe(std::string_view window, std::uint32_t number) {
  std::unique_ptr<Entry> closed;
  {
    std::lock_guard lock(mutex_);
    auto it = table_.find(number);
    if (it == table_.end() || it->second->window != window) return;
    closed = std::move(it->second);
    table_.erase(it);
  }
  // Dropped outside the lock: this may close the socket.
}

void Pipes::close_window_pipes(std::string_view window) {
  // Declared outside the locked block so that the entries are destroyed only after the mutex is
  // released.
  std::vector<std::unique_ptr<Entry>> closed;
  {
    std::lock_guard lock(mutex_);
    // Raised even when the window has no open pipe, since one may still be connecting.
    ++epochs_[std::string(window)];
    for (auto it = table_.begin(); it != table_.end();) {
      if (it->second->window == window) {
        closed.push_back(std::move(it->second));
        it = table_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::shared_ptr<RemoteSession> Pipes::pipe_for_preview(std::string_view window, std::string_view computer_id,
                                                       std::uint32_t number) const {
  std::lock_guard lock(mutex_);
  auto it = table_.find(number);
  if (it == table_.end()) return nullptr;
  const Entry& entry = *it->second;
  if (!entry.remote || entry.window != window || entry.remote->computer_id != computer_id) return nullptr;
  // is_open runs with mutex_ held, so an implementation must not call back into this table: the
  // mutex is not recursive.
  if (!entry.remote->session || !entry.remote->session->is_open()) return nullptr;
  return entry.remote->session;
}

}  // namespace corvanel::desktop
