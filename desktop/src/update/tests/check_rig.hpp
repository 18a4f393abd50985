/*
 * Lets a test run update coroutines against a local server and look at what they did. A test
 * publishes a version, hands a coroutine to run, and then reads the state, the noted messages and
 * the noted events. The coroutines reach all of it through one UpdateContext that refers to the
 * rig's own members, so the rig must outlive any work started on it.
 */
#pragma once
// One check routine's world: the update stand-in, the real HTTP client, a
// manual clock, the state, and an application and windows that note what
// they are asked.

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/task.hpp"
#include "desktop/src/update/check.hpp"
#include "desktop/src/update/tests/update_rig.hpp"

namespace corvanel::desktop::testing {

// Notes calls as text such as "error: title | text", so a test can compare kind, title and text in
// one string. The getters copy under the lock and can be called while work goes on.
class NotedApp : public UpdateApp {
 public:
  void show_message(Kind kind, std::string title, std::string text) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::string(kind == Kind::Error ? "error: " : "information: ") + title + " | " + text);
  }
  void exit_for_restart() override {
    std::lock_guard lock(mutex_);
    ++exits_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  int exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  int exits_ = 0;
};

class NotedEvents : public EventSender {
 public:
  // Events to a single window are dropped, so seen() lists just those sent to all windows, as the
  // name, a space and the JSON payload.
  void send_event(std::string_view, std::string_view, const boost::json::value&) override {}
  void send_event_to_all(std::string_view name, const boost::json::value& payload) override {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::string(name) + " " + boost::json::serialize(payload));
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

struct CheckRig : UpdateRig {
  daemon::testing::ScopedEnv lang{"CORVANEL_LANG", "en"};
  daemon::testing::ScopedEnv channel{"CORVANEL_UPDATE_CHANNEL", std::nullopt};
  corvanel::testing::UpdateStandin server;
  std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
  base::ManualClock clock;
  Updates updates{update::Idle{}};
  NotedApp app;
  NotedEvents events;
  OneAtATime one;
  // Declared after the members it refers to: members are built in order of declaration, and the
  // settings already need the server's origin.
  UpdateContext context{updates, clock, http,
                        UpdateSettings{server.origin(), key.public_line(), "0.1.4", install, "corvanel-desktop"}, app,
                        events, one};
  asio::io_context io;

  explicit CheckRig(bool tls = false) : server(tls) { context.settings.base = server.origin(); }

  // Used for both the manifest's address and the served file, so the two cannot drift apart.
  static std::string archive_path(const std::string& version) { return "/files/corvanel-desktop-" + version + ".tar"; }

  // The manifest offering `version`, and its archive with `signature`.
  void publish(const std::string& version, const std::string& archive, const std::string& signature) {
    // The signature is not checked against the archive here, so a test can publish a pair that
    // does not match.
    boost::json::object manifest{{"version", version},
                                 {"url", server.origin() + archive_path(version)},
                                 {"signature", signature}};
    server.put("/linux/latest.json", boost::json::serialize(manifest));
    server.put(archive_path(version), archive);
  }
  void publish(const std::string& version) {
    // The version goes into the trusted comment because verification takes it from there and
    // compares it with the offer.
    std::string archive = big_archive(version);
    publish(version, archive, key.sign(archive, "version:" + version));
  }

  // Runs the io_context until `done` holds (false after 30 s).
  template <class F>
  bool run_until(F done) {
    // Real time, not the rig's manual clock, so the limit holds even when the manual clock stands
    // still.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      // An io_context that ran out of work stays stopped, and without the restart the next run_for
      // would return at once. The short slices let `done` be asked again even while a handler is
      // still awaited.
      io.restart();
      io.run_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Runs `work` to its end.
  bool run(asio::awaitable<void> work) {
    // The task is held here until it is done; false means it was still running at the limit.
    base::Task task = base::spawn(io.get_executor(), std::move(work));
    return run_until([&] { return task.done(); });
  }
  std::string state() const { return boost::json::serialize(update_state_json(updates.read())); }
  // The clock's time in the unit of Idle's `checked`, for building the expected state.
  std::uint64_t wall() const { return unix_seconds(clock.wall_now()); }
};

}  // namespace corvanel::desktop::testing
