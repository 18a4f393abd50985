/*
 * Keeps one computer's attention list flowing to the monitor by running a retry loop around a
 * control stream. watch_machine gets an opener, from the given connection or from a session it
 * connects itself, and follow_machine reads lists from it and sends reports until the stream ends
 * or the inbox is gone. The StreamEnd that comes back decides whether the pause starts over and
 * whether the loop goes on.
 */
#include "desktop/src/monitor/watch_machine.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "device/local_daemon_view.hpp"
#include "device/term_list.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kControlOpen = R"({"kind":"control"})";
// {"id":1,"op":"list","parts":true}, sent again when an event says only that the list changed.
constexpr std::uint64_t kListId = 1;
constexpr std::chrono::seconds kFirstPause{1};
constexpr std::chrono::seconds kLongestPause{30};
constexpr std::chrono::seconds kOwnConnectionDelay{2};

// Gives 1, 2, 4, 8, 16, then 30 instead of 32, and stays there.
std::chrono::seconds doubled(std::chrono::seconds pause) { return std::min(pause * 2, kLongestPause); }

// "reported" means that at least one list, even an empty one, became a report on this stream; only
// that resets the pause.
enum class StreamEnd { nothing_reported, reported, monitor_gone };

// One control stream to its end.
asio::awaitable<StreamEnd> follow_machine(const net::Opener& opener, const std::string& machine,
                                          const base::BoundedSender<MonitorEvent>& reports, std::uint64_t generation) {
  auto opened = co_await opener.open_stream(Bytes(kControlOpen.begin(), kControlOpen.end()));
  if (!opened) co_return StreamEnd::nothing_reported;
  auto started = co_await device::start_term_list(std::move(*opened), kListId);
  if (!started) co_return StreamEnd::nothing_reported;
  device::TermListFollower follower = std::move(*started);
  // Unset until the first list, so that list is sent even when its attention terms are empty. It
  // belongs to one stream: after the empty report between streams, an unchanged list has to be
  // sent again.
  std::optional<std::vector<device::AttentionTerm>> last;
  for (;;) {
    auto item = co_await device::next_term_list(follower);
    if (!item) co_return last ? StreamEnd::reported : StreamEnd::nothing_reported;
    auto* list = std::get_if<device::TermList>(&*item);
    if (list == nullptr) continue;
    std::vector<device::AttentionTerm> attention = device::attention_terms(boost::json::value(std::move(list->terms)));
    // Compares the derived terms, not the raw list, so a change that leaves the attention terms
    // alone sends nothing.
    if (last && *last == attention) continue;
    // Has to copy before the report below moves the terms away.
    last = attention;
    // Reports are named before they are sent: g++ 12 copied a temporary
    // made in the await expression byte for byte, its text still pointing
    // into the copy it came from.
    MonitorEvent report(WatchReport{machine, generation, std::move(attention)});
    bool taken = co_await reports.send(std::move(report));
    if (!taken) co_return StreamEnd::monitor_gone;
  }
}

}  // namespace

asio::awaitable<void> watch_machine(std::shared_ptr<Computers> computers, std::string machine,
                                    base::BoundedSender<MonitorEvent> reports, std::uint64_t generation,
                                    std::optional<OpenConnection> given, base::Clock& clock) {
  std::chrono::seconds pause = kFirstPause;
  if (!given) co_await clock.sleep_for(kOwnConnectionDelay);
  for (;;) {
    std::optional<net::Session> own;
    std::optional<net::Opener> opener;
    if (given) {
      // Asked at the top of each round, so a connection that ended during the stream or the pause
      // stops the watcher here; it never falls back to one of its own.
      if (given->ended()) co_return;
      opener = given->link.opener;
    } else {
      own = co_await computers->connect_machine(machine);
      if (!own) {
        co_await clock.sleep_for(pause);
        // A failed connect sends no report: any entries of an earlier stream were already cleared
        // by the empty report after it.
        pause = doubled(pause);
        continue;
      }
      opener = own->opener();
    }
    StreamEnd end = co_await follow_machine(*opener, machine, reports, generation);
    // Reset before the sleep below, so the very next pause is the short one: two failed connects,
    // a stream with a list and another failure wait 1, 2, 1 and 2 s.
    if (end == StreamEnd::reported) pause = kFirstPause;
    // The computer's entries leave Seen until a stream delivers a list again.
    if (end == StreamEnd::monitor_gone) co_return;
    MonitorEvent report(WatchReport{machine, generation, {}});
    bool taken = co_await reports.send(std::move(report));
    if (!taken) co_return;
    co_await clock.sleep_for(pause);
    pause = doubled(pause);
    if (own) own->close_session();
  }
}

}  // namespace corvanel::desktop
