#pragma once
// The one pairing offer of the whole app: a pending secret in the daemon's
// pairing.json that a phone claims, the windows that show it, and its end.
// Every body holds the offer's lock for its whole run, the reads and writes
// of pairing.json and the drawing included, so the pages' five pairing
// commands happen one after another. The daemon may remove pairing.json at
// any moment (a phone used the code): each decision reads the file again.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "core/pairing.hpp"
#include "core/result.hpp"
#include "daemon/host/paths.hpp"

namespace corvanel::desktop {

// An offer lives this long, and is not handed to another window once no
// more than kPairReuseLeftMs of it are left.
inline constexpr std::uint64_t kPairSeconds = 600;
inline constexpr std::uint64_t kPairReuseLeftMs = 60000;

inline constexpr std::string_view kTeamNotPaired = "Team computers require account access.";

struct OpenOffer {
  pairing::Offer offer;
  // Labels of the windows that show it, in the order they came, each once.
  std::vector<std::string> windows;
  // Milliseconds since the Unix epoch, a whole second.
  std::uint64_t until = 0;
};

// What pair_begin and pair_renew answer.
struct PairOffer {
  std::string url;
  std::string svg;
  std::uint64_t until = 0;
};

// {"url", "svg", "until"} in this order.
boost::json::value pair_offer_json(const PairOffer& offer);

// Wall-clock milliseconds since the Unix epoch; 0 before it.
std::uint64_t wall_clock_ms();

class Pairing {
 public:
  explicit Pairing(std::function<std::uint64_t()> now_ms = wall_clock_ms) : now_ms_(std::move(now_ms)) {}

  Result<PairOffer> start_pairing(const daemon::HomePaths& paths, std::string_view window);
  std::optional<std::string> current_pairing(const daemon::HomePaths& paths, std::string_view window);
  Result<PairOffer> renew_pairing(const daemon::HomePaths& paths, std::string_view window);
  // Withdraws the offer when this window shows it and `url` is still its
  // link; fails only when pairing.json holds the secret afterwards.
  Result<void> revoke_pairing(const daemon::HomePaths& paths, std::string_view window, std::string_view url);
  // The window no longer shows the offer; the last one withdraws it.
  void end_pairing(const daemon::HomePaths& paths, std::string_view window);

  // A copy of the open offer, if any.
  std::optional<OpenOffer> open_offer();

 private:
  Result<std::pair<OpenOffer, PairOffer>> make_pair_offer(const daemon::HomePaths& paths,
                                                          std::vector<std::string> windows);

  std::function<std::uint64_t()> now_ms_;
  std::mutex mutex_;
  std::optional<OpenOffer> open_;
};

}  // namespace corvanel::desktop
