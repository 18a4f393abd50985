/*
 * Keeps the list of computers in memory and in machines.json, and private keys in a secret store
 * when a service name is given, else in files. Changes to the list run as blocking jobs: each
 * takes write_mutex_, copies the list, edits the copy and hands it to commit, which writes the
 * file and then replaces kept_ under list_mutex_. Readers take only list_mutex_ and so do not wait
 * for the disk. Two watches tell others what happened: signal_ counts account changes,
 * connections_ holds the open connections and is also sent when the list changes.
 */
#include "desktop/src/remote/machines.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <system_error>

#include <boost/json/value.hpp>

#include "base/blocking.hpp"
#include "core/hex.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "desktop/src/account/records.hpp"

namespace corvanel::desktop {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAccountKeyUser = "computer account";
constexpr const char* kKeyFile = "account-device.key";
constexpr unsigned kFileMode = 0600;

std::string computer_user(std::string_view id) { return "computer " + std::string(id); }

// A team computer is kept without a grant, so its id has to tell.
bool has_account_kind(const Machine& machine) { return machine.grant || split_machine_id(machine.id); }

std::string key_text(const noise::Keypair& pair) {
  return hex::encode(ByteView(pair.private_key)) + " " + hex::encode(ByteView(pair.public_key));
}

Result<noise::Keypair> parse_key_text(std::string_view text) {
  std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return fail("the app's key is damaged");
  auto private_key = hex::decode_key(text.substr(0, space));
  auto public_key = hex::decode_key(text.substr(space + 1));
  if (!private_key || !public_key) return fail("the app's key is damaged");
  noise::Keypair pair;
  pair.private_key = *private_key;
  pair.public_key = *public_key;
  return pair;
}

// Takes away what the group and others may do with `path`, saying so.
void make_private(const fs::path& path, mode_t mode, mode_t wanted) {
  // A mode of 0644 has 044 under the mask and is changed; 0600 and 0700 have nothing there and
  // pass without a log line.
  if ((mode & 077) == 0) return;
  char was[8];
  std::snprintf(was, sizeof was, "%04o", static_cast<unsigned>(mode & 07777));
  if (::chmod(path.c_str(), wanted) != 0) {
    base::log_line("could not make " + path.string() + " private: " + std::error_code(errno, std::generic_category()).message());
    return;
  }
  base::log_line("made " + path.string() + " private: others could read it (mode " + was + ")");
}

// The list holds private keys of paired computers when there is no
// keychain: a file of another user's is not used, and one others may read
// is made private with its folder.
std::vector<Machine> read_kept(const fs::path& file) {
  // A missing, foreign or unreadable file gives an empty list, not an error.
  struct stat info{};
  if (::stat(file.c_str(), &info) != 0) return {};
  if (info.st_uid != ::geteuid()) {
    base::log_line("not using " + file.string() + ": it belongs to another user");
    return {};
  }
  auto text = base::read_text_file(file);
  if (!text.ok()) return {};
  auto machines = read_machines_text(text.text);
  if (!machines) return {};
  // Only a list with keys in it is tightened; with the keys in a keychain the modes stay as found.
  if (std::any_of(machines->begin(), machines->end(), [](const Machine& m) { return m.deviceKey.has_value(); })) {
    make_private(file, info.st_mode, kFileMode);
    const fs::path folder = file.parent_path();
    struct stat folder_info{};
    if (::stat(folder.c_str(), &folder_info) == 0) make_private(folder, folder_info.st_mode, 0700);
  }
  return std::move(*machines);
}

// The blocking job's result, or the text for a job that threw.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_pool(F job) {
  auto result = co_await base::run_blocking_or_fail(std::move(job), "the list of computers could not be changed");
  if (!result) co_return result.error();
  co_return std::move(*result);
}

}  // namespace

asio::awaitable<void> AccountSubscription::until_moved() {
  while (!moved()) {
    bool more = co_await signal_.changed();
    if (!more) co_return;
  }
}

ConnectionEntry::~ConnectionEntry() {
  if (!cell_) return;
  // Erases by serial, so another connection to the same computer keeps its row.
  cell_->send_modify([serial = serial_](OpenConnections& open) { open.table.erase(serial); });
}

ConnectionEntry Machines::add_connection(std::string id, device::SessionLink link) {
  std::uint64_t serial = 0;
  connections_->send_modify([&](OpenConnections& open) {
    serial = ++open.counter;
    open.table.emplace(serial, OpenConnection{serial, std::move(id), std::move(link)});
  });
  // The entry shares the watch, so it can still take its row out after Machines is gone.
  return ConnectionEntry(connections_, serial);
}

// file_ is made from folder_ and kept_ from file_, so the members must stay declared in that
// order. The list is read from disk right here, on the calling thread.
Machines::Machines(fs::path folder, std::optional<std::string> service, std::shared_ptr<SecretStore> store)
    : folder_(std::move(folder)),
      file_(folder_ / "machines.json"),
      service_(std::move(service)),
      store_(std::move(store)),
      signal_(base::make_watch<std::uint64_t>(0).first),
      connections_(std::make_shared<base::WatchSender<OpenConnections>>(base::make_watch(OpenConnections{}).first)),
      kept_(read_kept(file_)) {}

std::vector<Machine> Machines::kept() const {
  std::lock_guard lock(list_mutex_);
  return kept_;
}

std::optional<Machine> Machines::find_machine(std::string_view id) const {
  std::lock_guard lock(list_mutex_);
  for (const Machine& machine : kept_)
    if (machine.id == id) return machine;
  return std::nullopt;
}

asio::awaitable<std::vector<MachineEntry>> Machines::visible_machines(Account& account) {
  bool ask = false;
  {
    // The lock ends with this block because the account is awaited next. When no kept computer
    // came from an account, the account is not asked at all.
    std::lock_guard lock(list_mutex_);
    ask = std::any_of(kept_.begin(), kept_.end(), has_account_kind);
  }
  std::optional<std::string> owner;
  if (ask) owner = co_await account.account_owner();
  std::vector<MachineEntry> out;
  // Locked and read afresh: the list may have changed during the await.
  std::lock_guard lock(list_mutex_);
  for (const Machine& machine : kept_) {
    bool paired = !machine.grant && !split_machine_id(machine.id);
    // Both owners must be there and equal. With a paired A and a computer B added by one account,
    // another account sees A alone, and so does a desktop where nobody is signed in.
    bool owned = owner && machine.owner && *owner == *machine.owner;
    if (paired || owned) out.push_back(MachineEntry{machine.id, machine.name});
  }
  co_return out;
}

Result<void> Machines::prepare_folder() const {
  std::error_code error;
  fs::create_directories(folder_, error);
  // Keys in files are for test homes: nobody else may look into the folder.
  if (!error && !service_) fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return fail(error.message());
  return {};
}

Result<void> Machines::write_machines(const std::vector<Machine>& machines) const {
  const std::string prefix = "the list of computers could not be saved: ";
  if (auto ready = prepare_folder(); !ready) return fail(prefix + ready.error().message);
  auto written = base::write_atomic(file_, machines_text(machines), kFileMode);
  if (!written) return fail(prefix + written.error().message);
  return {};
}

// Call it with write_mutex_ held. The file goes first: if writing fails, kept_ still shows the old
// list.
Result<void> Machines::commit(std::vector<Machine> next) {
  if (auto written = write_machines(next); !written) return written;
  {
    std::lock_guard lock(list_mutex_);
    kept_ = std::move(next);
  }
  // Changes nothing in the table; it is sent to wake those who watch it, as the list is new.
  connections_->send_modify([](OpenConnections&) {});
  return {};
}

asio::awaitable<Result<void>> Machines::save_machine_key(Machine machine, std::optional<AccountSubscription> since,
                                                        std::optional<std::string> expected_dial_token) {
  auto job = [this, machine, since, expected = expected_dial_token]() -> Result<void> {
    // Held from the copy to the commit, or two changes at once would start from the same list and
    // the later would drop the earlier.
    std::lock_guard writing(write_mutex_);
    std::vector<Machine> next = kept();
    // Asked under write_mutex_, under which forget_account_machines also moves the signal: a save
    // either comes first, and its account computer is then forgotten, or comes after and fails
    // here.
    if (since && since->moved()) return fail("signed out while adding the computer");
    if (expected) {
      // A renewal begun with token t1 finds t2 when another renewal was faster, and gives up; so
      // it does when the computer is gone or now has no grant.
      bool still = std::any_of(next.begin(), next.end(), [&](const Machine& kept) {
        return kept.id == machine.id && kept.grant && kept.dialToken == *expected;
      });
      if (!still) return fail("the computer was removed or replaced");
    }
    if (machine.grant) {
      // A record with a grant may not overwrite one without, nor one with another host key. A
      // different owner may replace the old one when taking, but not when renewing. With nothing
      // kept under the id, the loop lets it pass.
      for (const Machine& kept : next) {
        if (kept.id != machine.id) continue;
        if (!kept.grant || kept.hostKey != machine.hostKey || (expected && kept.owner != machine.owner))
          return fail("the computer was paired or replaced");
      }
    }
    auto same = std::find_if(next.begin(), next.end(), [&](const Machine& kept) { return kept.id == machine.id; });
    if (same != next.end()) {
      *same = machine;
    } else {
      next.push_back(machine);
    }
    return commit(std::move(next));
  };
  co_return co_await on_pool(std::move(job));
}

asio::awaitable<Result<void>> Machines::update_machine_relays(std::string id, std::vector<std::string> relays) {
  auto job = [this, id, relays]() -> Result<void> {
    std::lock_guard writing(write_mutex_);
    std::vector<Machine> next = kept();
    auto same = std::find_if(next.begin(), next.end(), [&](const Machine& kept) { return kept.id == id; });
    // Equal relays save a write, and a computer removed meanwhile is not brought back.
    if (same == next.end() || same->relays == relays) return {};
    same->relays = relays;
    return commit(std::move(next));
  };
  co_return co_await on_pool(std::move(job));
}

asio::awaitable<Result<void>> Machines::store_paired_machine(Machine machine, Key private_key) {
  std::string key = hex::encode(ByteView(private_key));
  if (service_) {
    // The key is stored before the record, so a failure here leaves no listed computer without its
    // key.
    std::string service = *service_;
    std::string user = computer_user(machine.id);
    auto job = [store = store_, service, user, key] { return store->store(service, user, key); };
    auto kept = co_await on_pool(std::move(job));
    if (!kept) co_return fail("the key could not be kept in the keychain: " + kept.error().message);
  } else {
    machine.deviceKey = key;
  }
  co_return co_await save_machine_key(std::move(machine), std::nullopt, std::nullopt);
}

asio::awaitable<Result<void>> Machines::remove_machine(EventSender& events, std::string id) {
  auto job = [this, id]() -> Result<void> {
    std::lock_guard writing(write_mutex_);
    std::vector<Machine> next = kept();
    std::erase_if(next, [&](const Machine& kept) { return kept.id == id; });
    // The record goes first: if that fails, the key is still there for it.
    if (auto done = commit(std::move(next)); !done) return done;
    // A missing entry or a store that cannot be reached changes nothing here.
    if (service_) (void)store_->clear(*service_, computer_user(id));
    return {};
  };
  auto removed = co_await on_pool(std::move(job));
  if (!removed) co_return removed;
  events.send_event_to_all("machines-changed", nullptr);
  co_return Result<void>();
}

asio::awaitable<Result<void>> Machines::forget_account_machines() {
  auto job = [this]() -> Result<void> {
    std::lock_guard writing(write_mutex_);
    // Moved before the list is written, so adds under way are refused even when the write fails.
    signal_.send_modify([](std::uint64_t& version) { ++version; });
    std::vector<Machine> next = kept();
    std::erase_if(next, [](const Machine& kept) { return has_account_kind(kept) && kept.owner; });
    return commit(std::move(next));
  };
  co_return co_await on_pool(std::move(job));
}

asio::awaitable<Result<void>> Machines::emit_account_changed(EventSender& events) {
  auto forgot = co_await forget_account_machines();
  // Sent even when forgetting failed; the caller gets that failure as the result.
  events.send_event_to_all("account-changed", nullptr);
  co_return forgot;
}

Result<noise::Keypair> Machines::app_device_key_blocking() {
  // One critical section, so two first uses make one key between them.
  std::lock_guard lock(key_mutex_);
  const fs::path file = folder_ / kKeyFile;
  if (service_) {
    auto read = store_->lookup(*service_, kAccountKeyUser);
    // A failed lookup is not the same as no entry: making a key now could replace one already in
    // use.
    if (!read) return fail("the key could not be read from the keychain: " + read.error().message);
    if (read->has_value()) return parse_key_text(**read);
  } else {
    struct stat info{};
    if (::stat(file.c_str(), &info) == 0) {
      // Unlike the list, a key file with group or other bits, such as 0640, is refused, not
      // repaired.
      if ((info.st_mode & 077) != 0) return fail("the app's key file may be read by others: " + file.string());
      auto text = base::read_text_file(file);
      if (!text.ok()) return fail(text.error.message);
      return parse_key_text(text.text);
    }
    // errno is still that of stat; only a file that does not exist leads on to a new key.
    if (errno != ENOENT) return fail(file.string() + ": " + std::error_code(errno, std::generic_category()).message());
  }
  auto made = noise::Keypair::generate();
  if (!made) return fail(made.error().message());
  std::string text = key_text(*made);
  // Kept before it is returned, so a key that could not be stored is never handed out.
  if (service_) {
    auto kept = store_->store(*service_, kAccountKeyUser, text);
    if (!kept) return fail("the key could not be kept in the keychain: " + kept.error().message);
  } else {
    if (auto ready = prepare_folder(); !ready) return ready.error();
    if (auto written = base::write_atomic(file, text, kFileMode); !written) return written.error();
  }
  return std::move(*made);
}

asio::awaitable<Result<noise::Keypair>> Machines::app_device_key() {
  auto job = [this] { return app_device_key_blocking(); };
  co_return co_await on_pool(std::move(job));
}

asio::awaitable<Result<Key>> Machines::load_machine_key(Machine machine) {
  // A computer with a grant was registered with the app's own key by take_machine; a paired one
  // has a key of its own.
  if (machine.grant) {
    auto pair = co_await app_device_key();
    if (!pair) co_return pair.error();
    co_return pair->private_key;
  }
  std::string text;
  if (service_) {
    std::string service = *service_;
    std::string user = computer_user(machine.id);
    auto job = [store = store_, service, user] { return store->lookup(service, user); };
    auto read = co_await on_pool(std::move(job));
    if (!read) co_return fail("the key could not be read from the keychain: " + read.error().message);
    if (!read->has_value()) co_return fail("the key could not be read from the keychain: no entry");
    text = **read;
  } else {
    if (!machine.deviceKey) co_return fail("no key is kept for this computer");
    text = *machine.deviceKey;
  }
  auto key = hex::decode_key(text);
  if (!key) co_return fail("the key kept for this computer is damaged");
  co_return *key;
}

}  // namespace corvanel::desktop
