#pragma once
// Machines: the kept computers of this desktop, in memory and in
// machines.json, with the device keys this desktop shows them.
//
// Every change writes the file first and changes the list in memory only
// once the file is in place, so a failed write leaves both as they were.
// Changes take the write lock on the blocking pool (the file is flushed to
// disk under it); the list's own lock is held only to read or swap the
// list, never across a write or an account request.
//
// The account signal moves when the account's computers are disconnected;
// a take that started before refuses to store. The connections cell wakes
// its readers at every store, removal and forgetting.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/mutex.hpp"
#include "base/watch.hpp"
#include "core/noise.hpp"
#include "desktop/src/account/account.hpp"
#include "desktop/src/account/secret_store.hpp"
#include "desktop/src/monitor/computers.hpp"
#include "desktop/src/turn/front.hpp"
#include "desktop/src/remote/machine.hpp"

namespace corvanel::desktop {

// A window's connection in the connections cell for as long as this lives.
class ConnectionEntry {
 public:
  ConnectionEntry(std::shared_ptr<base::WatchSender<OpenConnections>> cell, std::uint64_t serial)
      : cell_(std::move(cell)), serial_(serial) {}
  ConnectionEntry(ConnectionEntry&&) noexcept = default;
  ConnectionEntry& operator=(ConnectionEntry&&) = delete;
  ConnectionEntry(const ConnectionEntry&) = delete;
  ~ConnectionEntry();

  std::uint64_t serial() const { return serial_; }

 private:
  std::shared_ptr<base::WatchSender<OpenConnections>> cell_;
  std::uint64_t serial_;
};

// The account signal as one operation saw it at its start.
class AccountSubscription {
 public:
  // The account's computers were disconnected since, or the list is gone.
  bool moved() const { return signal_.closed() || signal_.borrow() != seen_; }
  // Returns once moved() holds.
  boost::asio::awaitable<void> until_moved();

 private:
  friend class Machines;
  explicit AccountSubscription(base::WatchReceiver<std::uint64_t> signal)
      : signal_(std::move(signal)), seen_(signal_.borrow()) {}
  base::WatchReceiver<std::uint64_t> signal_;
  std::uint64_t seen_;
};

class Machines {
 public:
  // The list is read from machines.json in `folder`; a file that is missing
  // or not a list of computers gives an empty list, silently. Without a
  // service name no secret store is used: keys live in files.
  Machines(std::filesystem::path folder, std::optional<std::string> service, std::shared_ptr<SecretStore> store);
  Machines(const Machines&) = delete;
  Machines& operator=(const Machines&) = delete;

  const std::filesystem::path& file_path() const { return file_; }

  AccountSubscription account_signal() const { return AccountSubscription(signal_.subscribe()); }
  base::WatchReceiver<OpenConnections> connections() const { return connections_->subscribe(); }
  // Enters a window's connection under the next serial; it leaves with the entry.
  ConnectionEntry add_connection(std::string id, device::SessionLink link);
  base::AsyncMutex& renew_lock() { return renew_lock_; }

  std::vector<Machine> kept() const;
  std::optional<Machine> find_machine(std::string_view id) const;
  // Paired computers always; account computers only to the account that added them.
  boost::asio::awaitable<std::vector<MachineEntry>> visible_machines(Account& account);

  // Keeps the computer in place of the first with its id, else at the end.
  boost::asio::awaitable<Result<void>> save_machine_key(Machine machine, std::optional<AccountSubscription> since,
                                                        std::optional<std::string> expected_dial_token);
  // The relays a connection found, kept in place of the computer's when
  // they differ; machines.json is rewritten then.
  boost::asio::awaitable<Result<void>> update_machine_relays(std::string id, std::vector<std::string> relays);
  // A computer added by pairing, with this desktop's private key for it.
  boost::asio::awaitable<Result<void>> store_paired_machine(Machine machine, Key private_key);
  // Forgets every kept computer with the id and its key; "machines-changed" follows.
  boost::asio::awaitable<Result<void>> remove_machine(EventSender& events, std::string id);
  // Moves the account signal and drops the account's computers.
  boost::asio::awaitable<Result<void>> forget_account_machines();
  // forget_account_machines, then "account-changed" to every window.
  boost::asio::awaitable<Result<void>> emit_account_changed(EventSender& events);

  // This desktop's key pair for the account's computers, made on first use:
  // only when the store says there is none, never when it cannot be read.
  boost::asio::awaitable<Result<noise::Keypair>> app_device_key();
  // The private key this desktop shows the computer.
  boost::asio::awaitable<Result<Key>> load_machine_key(Machine machine);

 private:
  Result<void> write_machines(const std::vector<Machine>& machines) const;
  // Under the write lock: the file gets `next`, then memory does.
  Result<void> commit(std::vector<Machine> next);
  Result<noise::Keypair> app_device_key_blocking();
  Result<void> prepare_folder() const;

  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::optional<std::string> service_;
  std::shared_ptr<SecretStore> store_;

  base::WatchSender<std::uint64_t> signal_;
  std::shared_ptr<base::WatchSender<OpenConnections>> connections_;
  base::AsyncMutex renew_lock_;

  std::mutex write_mutex_;
  std::mutex key_mutex_;
  mutable std::mutex list_mutex_;
  std::vector<Machine> kept_;
};

}  // namespace corvanel::desktop
