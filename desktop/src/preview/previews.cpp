/*
 * Opens preview windows and ends them again. preview_open checks the address, the session and the
 * computer's consent, starts a loopback listener, records the preview in the table, has the window
 * built and then spawns run_preview_proxy. The table's entry holds the stop sender, so erasing an
 * entry is itself the stop signal; no value is sent. Once stopped, the proxy task closes its port,
 * removes its entry and asks its window to close.
 */
#include "desktop/src/preview/previews.hpp"

#include <openssl/rand.h>

#include <array>

#include <boost/asio/ip/tcp.hpp>
#include <boost/json/string.hpp>

#include "core/hex.hpp"
#include "desktop/src/preview/link.hpp"
#include "desktop/src/preview/preview_url.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// 16 random bytes become 32 hex digits. RAND_bytes answers 1 on success; any other answer is a
// failure, so the zeroed array never becomes a label or token.
Result<std::string> random_hex() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return fail("the random source failed");
  return hex::encode(ByteView(bytes.data(), bytes.size()));
}

asio::awaitable<void> until_stopped(base::WatchReceiver<bool> stop) {
  // Not a while on the awaited condition: g++ 12 miscompiles that form.
  for (;;) {
    // changed() turns false once the sender is gone, which is what erasing the entry brings about.
    bool more = co_await stop.changed();
    if (!more) co_return;
  }
}

asio::awaitable<void> serve_until_session_ends(tcp::acceptor& listener, std::shared_ptr<const PreviewProxy> proxy) {
  // Bound before proxy is moved from; the serving coroutine's copy keeps the session alive.
  const RemoteSession& session = *proxy->session;
  (void)co_await base::race(session.ended(), serve_preview_connections(listener, std::move(proxy)));
}

// Ends with the first of the stop signal, the session's end and a failed
// accept.
asio::awaitable<void> run_preview_proxy(PreviewWindows& windows, Previews& previews, std::string label,
                                        tcp::acceptor listener, base::WatchReceiver<bool> stop,
                                        std::shared_ptr<const PreviewProxy> proxy) {
  (void)co_await base::race(until_stopped(std::move(stop)), serve_until_session_ends(listener, std::move(proxy)));
  // The port is closed before the window is asked to go.
  boost::system::error_code ignored;
  listener.close(ignored);
  previews.forget_preview(label);
  windows.close_window(label);
}

Answer text_failure(std::string_view text) { return Answer::failure(boost::json::string(text)); }

}  // namespace

void Previews::insert(std::string label, std::string window, base::WatchSender<bool> stop) {
  std::lock_guard lock(mutex_);
  table_.insert_or_assign(std::move(label), Entry{std::move(window), std::move(stop)});
}

void Previews::forget_preview(std::string_view label) {
  std::lock_guard lock(mutex_);
  table_.erase(std::string(label));
}

std::vector<std::string> Previews::take_window_previews(std::string_view window) {
  std::vector<std::string> labels;
  std::lock_guard lock(mutex_);
  for (auto it = table_.begin(); it != table_.end();) {
    if (it->second.window == window) {
      labels.push_back(it->first);
      // Erasing destroys the entry's sender, which stops that proxy. erase answers the next entry,
      // so only the other branch steps forward.
      it = table_.erase(it);
    } else {
      ++it;
    }
  }
  return labels;
}

std::size_t Previews::size() const {
  std::lock_guard lock(mutex_);
  return table_.size();
}

void close_window_previews(Previews& previews, PreviewWindows& windows, std::string_view window) {
  // Closed once the lock is given back.
  for (const auto& label : previews.take_window_previews(window)) windows.close_window(label);
}

asio::awaitable<Answer> PreviewCommandBodies::preview_open(std::string window, std::uint32_t pipe, std::string host,
                                                           std::string url) {
  auto address = check_preview_url(url);
  if (!address) co_return text_failure(address.error().message);
  std::shared_ptr<RemoteSession> session = s_.pipes.pipe_for_preview(window, host, pipe);
  if (!session) co_return text_failure(kDisconnected);
  std::optional<bool> allowed = co_await base::timeout(s_.clock, kPreviewCheckLimit, preview_allowed(*session));
  if (!allowed.value_or(false)) co_return text_failure(kPreviewUnavailable);

  boost::system::error_code error;
  tcp::acceptor listener(s_.runtime);
  // Port 0 lets the system pick a free port, which local_endpoint then reports.
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  listener.open(loopback.protocol(), error);
  if (!error) listener.bind(loopback, error);
  if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
  const std::uint16_t proxy_port = error ? 0 : listener.local_endpoint(error).port();
  if (error) co_return text_failure(error.message());
  // Only the URL changes; address->port keeps the target. With target 5173 and proxy port 41000,
  // the window loads from 41000 and the proxy forwards to 5173.
  address->url.set_port_number(proxy_port);

  auto label = random_hex();
  if (!label) co_return text_failure(label.error().message);
  auto [stop_sender, stop] = base::make_watch(false);
  auto token = random_hex();
  if (!token) co_return text_failure(token.error().message);
  PreviewWindowPlan plan{.label = std::string(kPreviewPrefix) + *label,
                         .url = std::string(address->url.buffer()),
                         .title = "Corvanel · " + host + " · localhost:" + std::to_string(address->port),
                         .user_agent = "Mozilla/5.0 CorvanelPreview/" + *token,
                         .proxy_port = proxy_port};
  auto proxy = std::make_shared<const PreviewProxy>(
      PreviewProxy{plan.user_agent, session, proxy_port, address->port, &s_.clock, s_.limits});

  // Each awaited on a line of its own: g++ 12 mishandles co_await inside a condition.
  bool still_there = s_.pipes.pipe_for_preview(window, host, pipe) != nullptr;
  // Checked again because the hello was awaited: the pipe or the window may have gone meanwhile.
  if (still_there) still_there = co_await s_.windows.window_visible(window);
  if (!still_there) co_return text_failure(kDisconnected);
  // Entered before the window is built: if the opening window closes during that wait, the entry
  // goes with it and the proxy task spawned below finds its sender gone.
  s_.previews.insert(plan.label, window, std::move(stop_sender));
  Result<void> built = co_await s_.windows.open_preview_window(plan);
  if (!built) {
    s_.previews.forget_preview(plan.label);
    co_return text_failure(built.error().message);
  }
  // The socket has been listening since before the window was built, so a page that connects
  // before this task runs waits in the backlog and is not refused.
  proxies_.spawn(s_.runtime, run_preview_proxy(s_.windows, s_.previews, plan.label, std::move(listener),
                                               std::move(stop), std::move(proxy)));
  co_return Answer::success();
}

}  // namespace corvanel::desktop
