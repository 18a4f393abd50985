#pragma once
// What the kept-computer tests share: an app folder of their own, the
// account stand-in with an Account on it, a fake secret store, the events
// the windows would get, and Machines on all of it.

#include <mutex>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/account/tests/account_rig.hpp"
#include "desktop/src/turn/front.hpp"
#include "desktop/src/remote/machines.hpp"

namespace corvanel::desktop::testing {

// Events to every window, by name; one to a single window or with a
// payload is marked, since none is expected.
class RecordedEvents final : public EventSender {
 public:
  void send_event(std::string_view label, std::string_view name, const boost::json::value&) override {
    std::lock_guard lock(mutex_);
    sent_.push_back("(to " + std::string(label) + ") " + std::string(name));
  }
  void send_event_to_all(std::string_view name, const boost::json::value& payload) override {
    std::lock_guard lock(mutex_);
    if (!payload.is_null()) sent_.push_back("(payload)");
    sent_.emplace_back(name);
  }
  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
};

struct RemoteRig {
  daemon::testing::TempHome home;
  std::filesystem::path folder = home.root() / "app";
  RecordedEvents events;
  AccountRig account;
  std::optional<Machines> machines;

  // `service` nothing: keys in files, as with CORVANEL_HOME.
  explicit RemoteRig(std::optional<std::string> service = kAppId) { open(service); }

  void open(std::optional<std::string> service = kAppId) { machines.emplace(folder, service, account.store); }
  // The session hook as start-up sets it.
  void hook_to_machines() {
    account.account.set_account_changed([this]() { return machines->emit_account_changed(events); });
  }
  std::string file() const { return daemon::testing::read_file(folder / "machines.json"); }
  std::string owner(const std::string& email) const { return account.standin.origin() + "\n" + email; }

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return account.runtime.run(std::move(work));
  }
};

}  // namespace corvanel::desktop::testing
