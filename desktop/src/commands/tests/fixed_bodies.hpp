/*
 * Stands in for the account, host, preview, update and pairing interfaces with classes that ignore
 * their arguments and hand back the same failure answer from one helper. None of them holds state,
 * so a test may call the bodies in any order and as often as it likes. The overrides that return
 * an awaitable build their answer only once awaited; the plain ones have it ready when the call
 * returns.
 */
#pragma once
// Bodies for the command-table tests: every body answers one fixed text, so
// a test sees that the table read the arguments and reached the body.

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/src/commands/later.hpp"

namespace corvanel::desktop::testing {

inline constexpr std::string_view kFixedAnswer = "fixed answer";

// Builds a new Answer on each call and copies the text into a JSON string, so no two answers share
// a value a test could change.
inline Answer fixed_answer() { return Answer::failure(boost::json::string(kFixedAnswer)); }

// The parameters are unnamed because nothing reads them: an empty string gets the same answer as a
// real one.
class FixedAccountBodies final : public AccountBodies {
 public:
  asio::awaitable<Answer> account_check() override { co_return fixed_answer(); }
  asio::awaitable<Answer> account_state() override { co_return fixed_answer(); }
  asio::awaitable<Answer> send_code(std::string) override { co_return fixed_answer(); }
  asio::awaitable<Answer> sign_in(std::string, std::string) override { co_return fixed_answer(); }
  asio::awaitable<Answer> sign_out() override { co_return fixed_answer(); }
  // Returns a plain Answer, not an awaitable, so it uses return where its neighbours need
  // co_return.
  Answer open_account_page() override { return fixed_answer(); }
  asio::awaitable<Answer> remote_list() override { co_return fixed_answer(); }
  asio::awaitable<Answer> remote_add(std::string) override { co_return fixed_answer(); }
  asio::awaitable<Answer> remote_remove(std::string) override { co_return fixed_answer(); }
  asio::awaitable<Answer> remote_account() override { co_return fixed_answer(); }
  asio::awaitable<Answer> remote_take(std::string) override { co_return fixed_answer(); }
  // Nothing is ever sent on either channel, so a test must not wait for a message on them.
  asio::awaitable<Answer> remote_open(std::string, std::string, ChannelPtr, ChannelPtr) override {
    co_return fixed_answer();
  }
};

// Mixes both kinds: the first five overrides must be awaited, the other six answer at the call.
class FixedHostBodies final : public HostBodies {
 public:
  asio::awaitable<Answer> shell_state() override { co_return fixed_answer(); }
  asio::awaitable<Answer> agents_here() override { co_return fixed_answer(); }
  asio::awaitable<Answer> enable(bool) override { co_return fixed_answer(); }
  asio::awaitable<Answer> reregister() override { co_return fixed_answer(); }
  asio::awaitable<Answer> take_over() override { co_return fixed_answer(); }
  Answer local_host() override { return fixed_answer(); }
  Answer device_remove(std::string) override { return fixed_answer(); }
  Answer set_awake(records::Awake) override { return fixed_answer(); }
  Answer login_item() override { return fixed_answer(); }
  Answer set_login_item(bool) override { return fixed_answer(); }
  Answer open_link(std::string) override { return fixed_answer(); }
};

class FixedPreviewBodies final : public PreviewBodies {
 public:
  // The number is not range-checked here; 0 is answered like any other.
  asio::awaitable<Answer> preview_open(std::string, std::uint32_t, std::string, std::string) override {
    co_return fixed_answer();
  }
};

// Nothing restarts: update_restart completes with the fixed answer, and the test process goes on.
class FixedUpdateBodies final : public UpdateBodies {
 public:
  Answer update_state() override { return fixed_answer(); }
  Answer update_check() override { return fixed_answer(); }
  asio::awaitable<Answer> update_restart() override { co_return fixed_answer(); }
};

// The string views are not kept, so the caller's text need not outlive the call.
class FixedPairingBodies final : public PairingBodies {
 public:
  Answer pair_begin(std::string_view) override { return fixed_answer(); }
  Answer pair_current(std::string_view) override { return fixed_answer(); }
  Answer pair_renew(std::string_view) override { return fixed_answer(); }
  Answer pair_revoke(std::string_view, std::string) override { return fixed_answer(); }
  Answer pair_end(std::string_view) override { return fixed_answer(); }
};

}  // namespace corvanel::desktop::testing
