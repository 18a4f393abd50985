#pragma once
// The one wait of tests on what other tasks or processes make true: polls
// `predicate` every 20 ms until it holds or `limit` passes, a limit long
// enough for a machine loaded by a whole test run, then looks once more.

#include <chrono>
#include <thread>

namespace corvanel::testing {

template <class Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return predicate();
}

}  // namespace corvanel::testing
