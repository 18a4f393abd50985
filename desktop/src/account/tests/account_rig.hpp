#pragma once
// What the account tests share: the stand-in in this process, an Account on
// it over a fake secret store, and a runtime of two threads on which the
// tests run their calls, so a held reply does not stop the others.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>

#include "daemon/host/tests/home_fixture.hpp"
#include "desktop/src/account/account.hpp"
#include "desktop/src/account/fake_secret_store.hpp"
#include "tests/support/account_standin.hpp"

namespace corvanel::desktop::testing {

class Runtime {
 public:
  Runtime() {
    for (auto& run : runs_) run = std::async(std::launch::async, [this] { io_.run(); });
  }
  ~Runtime() {
    // What a test leaves running ends by itself once its objects are gone.
    // Rarely, on a loaded machine, a chain of hand-offs stays pending with
    // no socket, timer or wait behind it; the wait for it is bounded so that
    // it cannot hold the suite, and what is left is destroyed with the
    // io_context.
    work_.reset();
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    for (auto& run : runs_) {
      if (run.wait_until(deadline) == std::future_status::ready) continue;
      std::fprintf(stderr, "test runtime: work still pending %lld s after the test; stopped\n",
                   static_cast<long long>(kDrainLimit.count()));
      io_.stop();
      break;
    }
    // A handler that threw ends the tests here, as a thread of its own would.
    for (auto& run : runs_) run.get();
  }

  template <class T>
  std::future<T> start(boost::asio::awaitable<T> work) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    auto keep = [](boost::asio::awaitable<T> work, std::shared_ptr<std::promise<T>> promise) -> boost::asio::awaitable<void> {
      try {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(work);
          promise->set_value();
        } else {
          promise->set_value(co_await std::move(work));
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    };
    boost::asio::co_spawn(io_, keep(std::move(work), promise), boost::asio::detached);
    return future;
  }
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return start(std::move(work)).get();
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  static constexpr std::chrono::seconds kDrainLimit{30};

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::future<void> runs_[2];
};

struct AccountRig {
  corvanel::testing::AccountStandin standin;
  std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
  // As start-up finds it: trailing slashes go, and the store's entry is
  // then under the origin alone (stored() looks there).
  daemon::testing::ScopedEnv url{"CORVANEL_ACCOUNT_URL", standin.origin() + "//"};
  Account account{account_base_url(), store};
  std::atomic<int> hook_runs{0};
  Runtime runtime;

  AccountRig() {
    account.set_account_changed([this]() -> boost::asio::awaitable<Result<void>> {
      ++hook_runs;
      co_return Result<void>();
    });
  }

  std::optional<std::string> stored() const { return store->entry(kAppId, standin.origin()); }
};

}  // namespace corvanel::desktop::testing
