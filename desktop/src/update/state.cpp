/*
 * Moves the update state by fixed rules and writes it as JSON. Updates::apply runs
 * update_transition on the state inside the watch cell, and a step that does not fit leaves the
 * state equal, so readers are not woken. A full run takes Ask, Found, Progress and Downloaded
 * through Checking and Downloading to Ready; Current or Fail ends it sooner. The pending archive,
 * the check times and the restart mark have their own locks outside the cell, so changing them
 * wakes no reader and is not atomic with a state change.
 */
#include "desktop/src/update/state.hpp"

#include <boost/json/object.hpp>

namespace corvanel::desktop {

namespace json = boost::json;
using namespace update;

namespace {

// Gathers the lambdas' call operators in one object, so std::visit picks the lambda by the
// alternative's type; an alternative left without a lambda does not compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// An absent number becomes JSON null, so the member is still there for the reader.
json::value optional_number(const std::optional<std::uint64_t>& n) {
  if (!n) return nullptr;
  return *n;
}

}  // namespace

// No step leads out of Off or Ready; leaving them takes Updates::replace.
UpdateState update_transition(const UpdateState& state, const UpdateStep& step) {
  return std::visit(
      Overload{
          [&](const Ask& ask) -> UpdateState {
            // An Ask during a check or download changes nothing: a manual Ask does not turn a
            // running automatic check into a manual one.
            if (std::holds_alternative<Idle>(state) || std::holds_alternative<Failed>(state)) return Checking{ask.manual};
            return state;
          },
          [&](const Current& current) -> UpdateState {
            if (std::holds_alternative<Checking>(state)) return Idle{current.at};
            return state;
          },
          [&](const Found& found) -> UpdateState {
            if (std::holds_alternative<Checking>(state)) return Downloading{found.version, 0, std::nullopt};
            return state;
          },
          [&](const Progress& progress) -> UpdateState {
            const auto* downloading = std::get_if<Downloading>(&state);
            if (downloading == nullptr) return state;
            // The chunk is added to what was counted before: got 262144 and chunk 300000 give
            // 562144. A step without a total keeps the one already known.
            return Downloading{downloading->version, downloading->got + progress.chunk,
                               progress.of ? progress.of : downloading->of};
          },
          [&](const Downloaded&) -> UpdateState {
            const auto* downloading = std::get_if<Downloading>(&state);
            if (downloading == nullptr) return state;
            return Ready{downloading->version};
          },
          [&](const Fail& failure) -> UpdateState {
            if (!std::holds_alternative<Checking>(state) && !std::holds_alternative<Downloading>(state)) return state;
            // A quiet failure drops its reason and ends in Idle with its time, just as a check
            // that found nothing new does.
            if (failure.loud) return Failed{failure.why};
            return Idle{failure.at};
          },
      },
      step);
}

std::optional<Progress> ProgressCounter::add(std::uint64_t piece, std::optional<std::uint64_t> total) {
  // Pieces of 200000 and 100000 bytes give nothing, then one step of 300000, and counting starts
  // again at 0.
  counted_ += piece;
  if (counted_ < kProgressBytes) return std::nullopt;
  return Progress{total, std::exchange(counted_, 0)};
}

json::value update_state_json(const UpdateState& state) {
  return std::visit(Overload{
                        [](const Off& s) -> json::value { return json::object{{"is", "Off"}, {"why", s.why}}; },
                        [](const Idle& s) -> json::value {
                          return json::object{{"is", "Idle"}, {"checked", optional_number(s.checked)}};
                        },
                        [](const Checking& s) -> json::value {
                          return json::object{{"is", "Checking"}, {"manual", s.manual}};
                        },
                        [](const Downloading& s) -> json::value {
                          return json::object{
                              {"is", "Downloading"}, {"version", s.version}, {"got", s.got}, {"of", optional_number(s.of)}};
                        },
                        [](const Ready& s) -> json::value {
                          return json::object{{"is", "Ready"}, {"version", s.version}};
                        },
                        [](const Failed& s) -> json::value { return json::object{{"is", "Failed"}, {"why", s.why}}; },
                    },
                    state);
}

json::value update_answer(const UpdateState& state, std::string_view version) {
  return json::object{{"state", update_state_json(state)}, {"version", version}};
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point when) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

UpdateState initial_update_state(const StartFacts& facts) {
  if (facts.disk_image) return Off{"DiskImage"};
  // A test home with an update address goes on to the key and server test like an ordinary start.
  if (facts.test_home && !facts.update_url) return Off{"TestHome"};
  if (!facts.have_key_and_server) return Off{"Debug"};
  return Idle{};
}

Updates::Updates(UpdateState initial) : cell_(base::make_watch(std::move(initial)).first) {}

bool Updates::apply(const UpdateStep& step) {
  return cell_.send_if_modified([&](UpdateState& state) {
    UpdateState next = update_transition(state, step);
    // Equal states end here too: a Progress of 0 bytes with the same total wakes nobody.
    if (next == state) return false;
    state = std::move(next);
    return true;
  });
}

void Updates::store_pending(VerifiedArchive archive) {
  std::lock_guard lock(pending_lock_);
  pending_ = std::move(archive);
}

std::optional<VerifiedArchive> Updates::take_pending() {
  std::lock_guard lock(pending_lock_);
  // Moving from an optional leaves it engaged with a moved-from value, so without the reset a
  // second call would hand out an emptied archive instead of none.
  auto taken = std::move(pending_);
  pending_.reset();
  return taken;
}

Updates::Times Updates::times() const {
  std::lock_guard lock(times_lock_);
  return times_;
}

void Updates::set_attempted(Time when) {
  std::lock_guard lock(times_lock_);
  times_.attempted = when;
}

void Updates::set_completed(Time when) {
  std::lock_guard lock(times_lock_);
  times_.completed = when;
}

void Updates::mark_restart() {
  std::lock_guard lock(restart_lock_);
  restart_ = true;
}

bool Updates::take_restart() {
  std::lock_guard lock(restart_lock_);
  return std::exchange(restart_, false);
}

}  // namespace corvanel::desktop
