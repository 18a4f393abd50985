// Two ends' ways over a simulated network, across thousands of seeded
// schedules: the first carrier delays (keeping order), stalls and breaks; paths
// come and go, and on them messages are delayed, duplicated, reordered and
// lost. Whatever happens, each end delivers the peer's messages exactly once
// and in order, or the session ends with one of the reasons a lost carrier
// gives. A failing seed can be replayed alone with CORVANEL_WAYS_SEED.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <queue>
#include <random>
#include <set>
#include <sstream>

#include "net/ways.hpp"

namespace corvanel::net {
namespace {

using namespace std::chrono_literals;
using Kind = WaysAction::Kind;

constexpr const char* kBrokenText = "carrier broke";

struct SimPath {
  bool alive = true;
  bool frozen = false;
  std::uint64_t progress = 0;
  double loss = 0;
  double duplicate = 0;
  Duration max_delay = 1ms;
  Instant added_at[2];
};

class SimProbe : public PathProbe {
 public:
  explicit SimProbe(SimPath* path) : path_(path) {}
  std::uint64_t progress() override { return path_->progress; }

 private:
  SimPath* path_;
};

struct Outcome {
  bool ended[2] = {false, false};
  bool used_path = false;
  bool resent = false;
  bool went_path_alone = false;
  std::string failure;  // empty when every property held
};

class Schedule {
 public:
  Schedule(std::uint64_t seed, bool trace) : rng_(seed), trace_(trace) {}

  Outcome run() {
    plan();
    while (outcome_.failure.empty()) {
      Instant next = queue_.empty() ? end_ : queue_.top().at;
      int due = -1;
      for (int s = 0; s < 2; ++s) {
        if (side_[s].done) continue;
        const Instant deadline = std::max(now_, side_[s].ways->deadline());
        if (deadline <= next) {
          next = deadline;
          due = s;
        }
      }
      if (next > end_ || (due < 0 && queue_.empty())) break;
      now_ = std::max(now_, next);
      if (due >= 0) {
        step(due, side_[due].ways->tick(now_), "tick");
        continue;
      }
      auto run = queue_.top().run;
      queue_.pop();
      run();
    }
    if (outcome_.failure.empty()) check_end();
    return outcome_;
  }

 private:
  struct Event {
    Instant at;
    std::uint64_t order;
    std::function<void()> run;
    bool operator>(const Event& other) const { return at != other.at ? at > other.at : order > other.order; }
  };

  struct Side {
    std::shared_ptr<std::atomic<bool>> refused = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<Ways> ways;
    bool has_first = true;
    int path = -1;  // index into paths_ of the path this end holds
    bool done = false;
    std::string reason;
    std::vector<Bytes> sent;
    std::size_t got = 0;
    Instant first_last_arrival;  // arrivals on the first carrier towards this end keep order
    Instant stall_until;
  };

  // --- random helpers ---
  double chance() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  Duration between(Duration low, Duration high) {
    return Duration(std::uniform_int_distribution<Duration::rep>(low.count(), high.count())(rng_));
  }
  Instant at(Duration since_start) { return Instant{} + since_start; }

  void later(Instant when, std::function<void()> run) { queue_.push(Event{when, order_++, std::move(run)}); }

  void log(int s, const std::string& what) {
    if (trace_) {
      std::cerr << std::chrono::duration_cast<std::chrono::microseconds>(now_.time_since_epoch()).count()
                << "us "
                << "AB"[s] << ": " << what << "\n";
    }
  }

  void plan() {
    const Instant start{};
    now_ = start;
    for (auto& side : side_) side.ways = std::make_unique<Ways>(side.refused, start);
    const Duration active = between(5s, 40s);
    end_ = at(active + 240s);
    first_delay_ = between(100us, 60ms);

    for (int s = 0; s < 2; ++s) {
      const int count = std::uniform_int_distribution<int>(0, 300)(rng_);
      for (int i = 0; i < count; ++i) {
        later(at(between(0s, active)), [this, s] { app_send(s); });
      }
    }
    const int paths = std::uniform_int_distribution<int>(0, 4)(rng_);
    for (int p = 0; p < paths; ++p) plan_path(at(between(0s, active)), active);

    if (chance() < 0.3) {
      // A stall of the first carrier in one direction: short ones must be ridden out.
      const int towards = chance() < 0.5 ? 0 : 1;
      const Duration length = chance() < 0.5 ? between(1s, 30s) : between(65s, 100s);
      long_stall_ = length > 60s;
      later(at(between(0s, active)), [this, towards, length] {
        side_[towards].stall_until = now_ + length;
        log(towards, "first carrier stalls towards this end");
      });
    }
    if (chance() < 0.25) {
      cut_planned_ = true;
      const bool refuse = chance() < 0.3;
      later(at(between(0s, active + 30s)), [this, refuse] { cut_first(refuse); });
    }
    // Paths that lose or double messages die at the end, so that their gaps
    // are filled: a real path never does either, so nothing else would notice.
    later(at(active), [this] {
      for (std::size_t p = 0; p < paths_.size(); ++p) {
        const SimPath& path = *paths_[p];
        if (path.loss > 0 || path.duplicate > 0 || path.frozen) kill_path(static_cast<int>(p));
      }
    });
  }

  void plan_path(Instant up, Duration active) {
    const int p = static_cast<int>(paths_.size());
    auto path = std::make_unique<SimPath>();
    if (chance() < 0.5) path->loss = std::uniform_real_distribution<double>(0, 0.2)(rng_);
    if (chance() < 0.5) path->duplicate = std::uniform_real_distribution<double>(0, 0.1)(rng_);
    path->max_delay = between(1ms, 150ms);
    const int first_adder = chance() < 0.5 ? 0 : 1;
    path->added_at[first_adder] = up;
    path->added_at[1 - first_adder] = up + between(0ms, 200ms);
    const Duration threshold = between(1s, 3s);
    paths_.push_back(std::move(path));
    for (int s = 0; s < 2; ++s) {
      later(paths_[p]->added_at[s], [this, s, p, threshold] { add_path(s, p, threshold); });
    }
    const double fate = chance();
    if (fate < 0.3) {
      later(up + between(200ms, active), [this, p] { kill_path(p); });
    } else if (fate < 0.5) {
      later(up + between(200ms, active), [this, p] {
        paths_[p]->frozen = true;
        log(0, "path " + std::to_string(p) + " freezes");
      });
    }
  }

  // --- what happens to the ends ---
  void app_send(int s) {
    if (side_[s].done) return;
    std::ostringstream body;
    body << "AB"[s] << side_[s].sent.size() << ':';
    const int pad = std::uniform_int_distribution<int>(0, 40)(rng_);
    for (int i = 0; i < pad; ++i) body << char('a' + i % 26);
    const std::string text = body.str();
    Bytes message(text.begin(), text.end());
    side_[s].sent.push_back(message);
    step(s, side_[s].ways->send(std::move(message), now_), "send");
  }

  void add_path(int s, int p, Duration threshold) {
    Side& side = side_[s];
    if (side.done) return;
    if (!side.ways->add_path(std::make_unique<SimProbe>(paths_[p].get()), threshold, now_)) {
      log(s, "path " + std::to_string(p) + " refused");
      close_path(p, 1 - s);
      return;
    }
    side.path = p;
    outcome_.used_path = true;
    log(s, "path " + std::to_string(p) + " added");
    // A path that died before this end took it fails at once.
    if (!paths_[p]->alive) later(now_ + 1ms, [this, s, p] { path_fails(s, p); });
    step(s, Result<void>(), "add path");
  }

  void path_fails(int s, int p) {
    if (side_[s].done || side_[s].path != p) return;
    side_[s].path = -1;
    step(s, side_[s].ways->path_failed(), "path failed");
  }

  void cut_first(bool refuse) {
    if (first_cut_) return;
    first_cut_ = true;
    for (int s = 0; s < 2; ++s) {
      if (refuse) side_[s].refused->store(true);
      const std::string text = chance() < 0.5 ? kConnectionClosed : kBrokenText;
      later(now_ + between(0ms, 100ms), [this, s, text] { first_fails(s, text); });
    }
  }

  void first_fails(int s, const std::string& text) {
    Side& side = side_[s];
    if (side.done || !side.has_first) return;
    side.has_first = false;
    if (side.path >= 0) outcome_.went_path_alone = true;
    step(s, side.ways->first_failed(text, now_), "first carrier failed: " + text);
  }

  void kill_path(int p) {
    if (!paths_[p]->alive) return;
    log(0, "path " + std::to_string(p) + " dies");
    paths_[p]->alive = false;
    for (int s = 0; s < 2; ++s) {
      later(now_ + between(0ms, 50ms), [this, s, p] { path_fails(s, p); });
    }
  }

  // The path is closed from one end: the other end's receive fails.
  void close_path(int p, int other) {
    paths_[p]->alive = false;
    later(now_ + between(0ms, 50ms), [this, other, p] { path_fails(other, p); });
  }

  // The end's first carrier closes after what it already sent arrives.
  void close_first_towards(int other) {
    Side& peer = side_[other];
    const Instant when = std::max(now_, peer.first_last_arrival) + 1us;
    later(when, [this, other] { first_fails(other, kConnectionClosed); });
  }

  void first_arrives(int s, Bytes message) {
    Side& side = side_[s];
    if (side.done || !side.has_first) return;
    step(s, side.ways->first_received(std::move(message), now_), "first carrier message");
  }

  void path_arrives(int s, int p, Bytes message) {
    SimPath& path = *paths_[p];
    if (!path.alive || path.frozen) return;
    ++path.progress;
    if (side_[s].done || side_[s].path != p) return;
    step(s, side_[s].ways->path_received(std::move(message)), "path message");
  }

  void send_first(int s, Bytes message) {
    if (first_cut_) return;
    Side& peer = side_[1 - s];
    Instant arrival =
        std::max({now_ + first_delay_ + between(0us, 2ms), peer.first_last_arrival, peer.stall_until});
    peer.first_last_arrival = arrival;
    later(arrival,
          [this, s, message = std::move(message)]() mutable { first_arrives(1 - s, std::move(message)); });
  }

  void send_path(int s, Bytes message) {
    const int p = side_[s].path;
    if (p < 0) return;
    SimPath& path = *paths_[p];
    if (!path.alive || path.frozen || chance() < path.loss) return;
    const int copies = chance() < path.duplicate ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      const Instant arrival = std::max(now_, path.added_at[1 - s]) + between(100us, path.max_delay);
      later(arrival, [this, s, p, message] { path_arrives(1 - s, p, message); });
    }
  }

  // Runs the end's actions, collects what it delivered and ends it on an error.
  void step(int s, Result<void> result, const std::string& what) {
    Side& side = side_[s];
    Side& peer = side_[1 - s];
    log(s, what);
    for (auto& action : side.ways->take_actions()) {
      switch (action.kind) {
        case Kind::ToFirst:
          if (action.bytes.size() == kResumeSize && action.bytes[0] == kResumeMark) outcome_.resent = true;
          send_first(s, std::move(action.bytes));
          break;
        case Kind::ToPath:
          send_path(s, std::move(action.bytes));
          break;
        case Kind::DropFirst:
          side.has_first = false;
          close_first_towards(1 - s);
          break;
        case Kind::DropPath:
          if (side.path >= 0) close_path(side.path, 1 - s);
          side.path = -1;
          break;
        case Kind::Publish:
          if (action.status.on_path != side.ways->on_path() ||
              action.status.first_lost != !side.ways->has_first()) {
            return broken(s, "published a status that is not the ways' own");
          }
          break;
      }
    }
    while (auto message = side.ways->take_delivered()) {
      if (side.got >= peer.sent.size() || *message != peer.sent[side.got]) {
        return broken(s, "delivered a message out of order, twice or never sent: " +
                             std::string(message->begin(), message->end()));
      }
      ++side.got;
    }
    if (!result) end(s, result.error().message);
  }

  void end(int s, const std::string& reason) {
    Side& side = side_[s];
    log(s, "ends: " + reason);
    side.reason = reason;
    outcome_.ended[s] = true;
    static const std::set<std::string> allowed = {kConnectionClosed, kPeerStoppedResponding, kBrokenText};
    if (!allowed.contains(reason)) return broken(s, "ended with \"" + reason + "\"");
    // Like the session: what the path still owes goes over the first carrier,
    // then both carriers close.
    if (side.has_first) {
      (void)side.ways->drop_path();
      for (auto& action : side.ways->take_actions()) {
        if (action.kind == Kind::ToFirst) send_first(s, std::move(action.bytes));
      }
      side.has_first = false;
      close_first_towards(1 - s);
    }
    if (side.path >= 0) close_path(side.path, 1 - s);
    side.path = -1;
    side.done = true;
  }

  void check_end() {
    const bool must_survive = !cut_planned_ && !long_stall_;
    for (int s = 0; s < 2; ++s) {
      if (side_[s].done) {
        if (must_survive) return broken(s, "ended with \"" + side_[s].reason + "\" though its carrier held");
        continue;
      }
      if (side_[s].got != side_[1 - s].sent.size()) {
        return broken(s, "has " + std::to_string(side_[s].got) + " of " +
                             std::to_string(side_[1 - s].sent.size()) + " messages at the end");
      }
    }
  }

  void broken(int s, const std::string& what) {
    if (outcome_.failure.empty()) outcome_.failure = std::string("AB").substr(s, 1) + " " + what;
  }

  std::mt19937_64 rng_;
  bool trace_;
  Instant now_;
  Instant end_;
  Duration first_delay_{};
  std::uint64_t order_ = 0;
  std::priority_queue<Event, std::vector<Event>, std::greater<>> queue_;
  Side side_[2];
  std::vector<std::unique_ptr<SimPath>> paths_;
  bool first_cut_ = false;
  bool cut_planned_ = false;
  bool long_stall_ = false;
  Outcome outcome_;
};

TEST(WaysSchedules, EveryMessageArrivesOnceInOrderOrTheSessionEndsWithItsReason) {
  std::uint64_t first = 0;
  std::uint64_t count = 3000;
  const bool replay = std::getenv("CORVANEL_WAYS_SEED") != nullptr;
  if (replay) {
    first = std::strtoull(std::getenv("CORVANEL_WAYS_SEED"), nullptr, 10);
    count = 1;
  }
  int completed_over_paths = 0, resent = 0, path_alone = 0, ended = 0;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    const Outcome outcome = Schedule(seed, replay).run();
    if (!outcome.failure.empty()) {
      FAIL() << "seed " << seed << ": " << outcome.failure << " (replay with CORVANEL_WAYS_SEED=" << seed
             << ")";
    }
    const bool any_end = outcome.ended[0] || outcome.ended[1];
    completed_over_paths += outcome.used_path && !any_end;
    resent += outcome.resent;
    path_alone += outcome.went_path_alone;
    ended += any_end;
  }
  if (replay) return;
  // The schedules must reach the interesting states often, or they prove little.
  EXPECT_GT(completed_over_paths, 1000);
  EXPECT_GT(resent, 1000);
  EXPECT_GT(path_alone, 100);
  EXPECT_GT(ended, 300);
  std::cout << completed_over_paths << " completed over paths, " << resent << " with resends, " << path_alone
            << " went on over a path alone, " << ended << " ended\n";
}

}  // namespace
}  // namespace corvanel::net
