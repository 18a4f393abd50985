/*
 * Turns everything that can happen to a connection into one queue of events and acts on them one
 * at a time. Two forwarders feed the queue, one with the end of access and one with opened
 * streams. For each stream the loop parses the open payload, picks a branch by its kind, and
 * either resets the stream with a reason or starts a task that owns it. The loop does not wait for
 * those tasks, so a long stream does not hold up the next one.
 */
#include "daemon/serving/routing.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "base/channel.hpp"
#include "base/inbox.hpp"
#include "base/task.hpp"
#include "daemon/agents/status_map.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/host/log.hpp"
#include "daemon/records/json.hpp"
#include "daemon/serving/control.hpp"
#include "daemon/serving/term_stream.hpp"
#include "daemon/terminals/registry.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kNotPermitted = "not allowed by your team computer permission";

struct AccessEnded {};
struct NoMoreStreams {};
// The routing loop's one inbox: the access watch and the streams the
// device opens, in the order they came.
using RoutingEvent = std::variant<AccessEnded, net::AcceptedStream, NoMoreStreams>;

// The result of the send is ignored, because the loop may already have returned and then nobody
// needs the event.
asio::awaitable<void> forward_access_end(asio::awaitable<void> watch, base::Sender<RoutingEvent> inbox) {
  co_await std::move(watch);
  (void)inbox.send(AccessEnded{});
}

asio::awaitable<void> forward_streams(net::StreamAcceptor acceptor, base::Sender<RoutingEvent> inbox) {
  // The acceptor moves into the closure, so it lives as long as the forwarding does; `mutable`
  // lets next_stream() change it.
  auto next = [acceptor = std::move(acceptor)]() mutable { return acceptor.next_stream(); };
  co_await base::forward_to_inbox(std::move(next), std::move(inbox), RoutingEvent(NoMoreStreams{}));
}

// A team stream task stops by itself when the member's lease ends.
asio::awaitable<void> race_with_stop(asio::awaitable<void> body, LeaseReceiver grant, base::Clock& clock) {
  co_await base::race(std::move(body), watch_team_grant(std::move(grant), clock));
}

// Without a grant the task is detached and nothing here keeps hold of it. With one it joins the
// connection's task set and races the lease watch, so either the body's end or the lease's end
// finishes it.
void spawn_stream_task(Connection& connection, asio::any_io_executor executor, asio::awaitable<void> body) {
  if (!connection.grant) {
    base::spawn(executor, std::move(body)).detach();
    return;
  }
  connection.tasks.spawn(executor, race_with_stop(std::move(body), *connection.grant, *connection.clock));
}

// Takes the body by value on purpose: the copy sits in this coroutine's frame, so whatever a
// coroutine lambda captured stays alive until the stream is done.
asio::awaitable<void> run_body(StreamBody body, OpenedStream opened) { co_await body(std::move(opened)); }

bool terminal_exists(HostContext& host, const std::string& term) {
  return !term.empty() && find_terminal(*host.sessions, term).has_value();
}

// A viewer opening a terminal whose agent finished has seen it: it goes
// back to idle, and every control stream gets the new list.
void acknowledge_seen(Connection& connection, asio::any_io_executor executor, const std::string& term) {
  // A read-only viewer looking at the terminal must not clear the finished mark for the people who
  // work with it.
  if (connection.read_only) return;
  if (!acknowledge_finished_status(connection.host->terminals, term)) return;
  if (connection.services->save_agent_memory) connection.services->save_agent_memory(*connection.host);
  if (connection.services->refresh_attention) {
    base::spawn(executor, connection.services->refresh_attention(connection.host)).detach();
  }
}

// Starts the body of a kind served elsewhere; a kind without one is unknown here.
void start_body(Connection& connection, asio::any_io_executor executor, const StreamBody& body,
                OpenedStream opened) {
  if (!body) {
    opened.stream.reset_stream("unknown stream kind");
    return;
  }
  spawn_stream_task(connection, executor, run_body(body, std::move(opened)));
}

void route_one(Connection& connection, asio::any_io_executor executor, net::AcceptedStream accepted) {
  // This view points into `accepted.payload`, which stays in place when `accepted.stream` is moved
  // out below.
  std::string_view payload(reinterpret_cast<const char*>(accepted.payload.data()), accepted.payload.size());
  auto open = records::read<records::Open>(payload);
  if (!open) {
    accepted.stream.reset_stream("bad open payload");
    return;
  }
  const ServingServices& services = *connection.services;
  // The two nullopt values are the direct and upload permits. The session, clock and held views
  // keep their defaults until the branch that needs them fills them in.
  OpenedStream opened{connection.host, std::move(*open), std::move(accepted.stream), connection.read_only,
                      connection.remote, std::nullopt, std::nullopt};
  const std::string& kind = opened.open.kind;
  if (kind == "control") {
    ControlContext control{connection.host, connection.services, *connection.clock, connection.role,
                           connection.remote, connection.device, connection.requests, connection.presence};
    spawn_stream_task(connection, executor, admit_request(std::move(control), std::move(opened.stream)));
  } else if (kind == "term" || kind == "chat") {
    // Checked for both kinds before anything else, so an empty or unknown terminal name never
    // reaches a body or changes a status.
    if (!terminal_exists(*connection.host, opened.open.term)) {
      opened.stream.reset_stream("no such terminal");
      return;
    }
    if (kind == "chat") {
      opened.held_views = connection.held_views;
      start_body(connection, executor, services.chat, std::move(opened));
      return;
    }
    acknowledge_seen(connection, executor, opened.open.term);
    spawn_stream_task(connection, executor,
                      serve_term_stream(std::move(opened), *connection.clock, services.note_terminal_input));
  } else if (kind == "port" || kind == "upload") {
    // Refused before a permit is tried, so a read-only connection cannot use up an upload slot.
    if (connection.read_only) {
      opened.stream.reset_stream(kNotPermitted);
      return;
    }
    if (kind == "upload") {
      // try_acquire does not wait, so a full set of uploads gets a prompt refusal instead of
      // blocking the routing loop. The permit travels inside `opened` to the body.
      opened.upload_permit = connection.upload_permits->try_acquire();
      if (!opened.upload_permit) {
        opened.stream.reset_stream("too many uploads at once");
        return;
      }
    }
    // Chosen before the call: `kind` lives in the stream that moves into it.
    const StreamBody& body = kind == "port" ? services.port : services.upload;
    start_body(connection, executor, body, std::move(opened));
  } else if (kind == "direct") {
    // Needs both the host's direct support and a remote connection; this computer's own client
    // gets the same refusal.
    if (connection.host->direct.get() == nullptr || !connection.remote) {
      opened.stream.reset_stream("not turned on at this computer");
      return;
    }
    opened.direct_permit = connection.direct_permit->try_acquire();
    if (!opened.direct_permit) {
      opened.stream.reset_stream("one at a time");
      return;
    }
    opened.session = connection.session.opener();
    opened.clock = connection.clock;
    start_body(connection, executor, services.direct, std::move(opened));
  } else {
    opened.stream.reset_stream("unknown stream kind");
  }
}

}  // namespace

asio::awaitable<void> route_streams(Connection& connection) {
  auto executor = co_await asio::this_coro::executor;
  auto [sender, inbox] = base::make_channel<RoutingEvent>();
  // The access watch keeps its own timer for the whole connection: a device
  // that opens streams often is re-checked all the same.
  base::TaskSet forwarders;
  forwarders.spawn(executor, forward_access_end(watch_access_end(connection), sender));
  forwarders.spawn(executor, forward_streams(connection.session.take_acceptor(), sender));
  for (;;) {
    // The loop keeps a sender: the inbox does not end while it runs.
    RoutingEvent event = std::move(*co_await inbox.recv());
    if (std::holds_alternative<AccessEnded>(event)) {
      log_line("device access ended");
      connection.session.revoke();
      co_return;
    }
    auto* accepted = std::get_if<net::AcceptedStream>(&event);
    if (accepted == nullptr) co_return;  // the session has ended
    // A stream may be queued ahead of the access-end event. Checking the lease again here keeps
    // such a stream from starting after the lease has run out.
    if (connection.grant && !access_lease_valid(*connection.grant, *connection.clock)) {
      connection.session.revoke();
      co_return;
    }
    route_one(connection, executor, std::move(*accepted));
  }
}

}  // namespace corvanel::daemon
