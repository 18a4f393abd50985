#include "net/ways.hpp"

#include <algorithm>
#include <utility>

namespace corvanel::net {
namespace {

void put_u64(Bytes& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

std::uint64_t get_u64(const Bytes& in, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | in[at + i];
  return value;
}

Error out_of_count() { return fail(kOutOfCount); }

}  // namespace

Bytes resume_message(std::uint64_t next_in, std::uint64_t oldest_unacked) {
  Bytes out;
  out.reserve(kResumeSize);
  out.push_back(kResumeMark);
  put_u64(out, next_in);
  put_u64(out, oldest_unacked);
  return out;
}

Bytes path_data_message(std::uint64_t number, const Bytes& message) {
  Bytes out;
  out.reserve(kPathHeader + message.size());
  out.push_back(kPathData);
  put_u64(out, number);
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

Bytes path_ack_message(std::uint64_t next_in, std::uint64_t received_count) {
  Bytes out;
  out.reserve(kAckSize);
  out.push_back(kPathAck);
  put_u64(out, next_in);
  put_u64(out, received_count);
  return out;
}

Ways::Ways(std::shared_ptr<const std::atomic<bool>> refused, Instant now)
    : refused_(std::move(refused)),
      last_heard_(now),
      last_from_peer_(now),
      next_keepalive_(now),
      next_tick_(now) {}

Result<void> Ways::send(Bytes message, Instant now) {
  const std::uint64_t number = next_out_++;
  if (!path_) {
    if (!has_first_) return fail(kConnectionClosed);
    act(WaysAction::Kind::ToFirst, std::move(message));
    return {};
  }
  if (path_->send_times.empty()) next_tick_ = now + kPathCheckEvery;
  path_->send_times.push_back(now);
  act(WaysAction::Kind::ToPath, path_data_message(number, message));
  unacked_.emplace_back(number, std::move(message));
  return {};
}

Result<void> Ways::deliver(std::uint64_t number, Bytes message) {
  if (number < next_in_) return {};
  if (number > next_in_) {
    if (!has_first_) return fail(kConnectionClosed);
    reorder_bytes_ += message.size() + kReorderEntryCost;
    if (reorder_bytes_ > kReorderLimit) return out_of_count();
    auto [it, inserted] = reorder_.try_emplace(number);
    if (!inserted) reorder_bytes_ -= it->second.size() + kReorderEntryCost;
    it->second = std::move(message);
    return {};
  }
  const bool held = !reorder_.empty();
  delivered_.push_back(std::move(message));
  ++next_in_;
  // Every held entry is above next_in, so the smallest is the only candidate.
  while (!reorder_.empty() && reorder_.begin()->first == next_in_) {
    auto node = reorder_.extract(reorder_.begin());
    reorder_bytes_ -= node.mapped().size() + kReorderEntryCost;
    delivered_.push_back(std::move(node.mapped()));
    ++next_in_;
  }
  if (held) send_ack();
  return {};
}

void Ways::send_ack() {
  if (!path_) return;
  act(WaysAction::Kind::ToPath, path_ack_message(next_in_, path_->received_count));
}

Result<void> Ways::first_received(Bytes message, Instant now) {
  last_heard_ = now;
  last_from_peer_ = now;
  if (message.size() == kResumeSize && message[0] == kResumeMark) {
    const std::uint64_t peer_next_in = get_u64(message, 1);
    const std::uint64_t peer_oldest = get_u64(message, 9);
    if (next_in_ < peer_oldest || next_out_ < peer_next_in) return out_of_count();
    first_seq_ = peer_oldest;
    while (!unacked_.empty() && unacked_.front().first < peer_next_in) unacked_.pop_front();
    return drop_path();
  }
  if (message.empty()) {
    peer_keeps_alive_ = true;
    return {};
  }
  auto delivered = deliver(first_seq_, std::move(message));
  ++first_seq_;
  return delivered;
}

void Ways::first_hop_heard(Instant now) { last_heard_ = now; }

Result<void> Ways::first_failed(const std::string& text, Instant now) {
  if (!has_first_) return {};
  return first_carrier_lost(text, now);
}

Result<void> Ways::path_received(Bytes message) {
  if (!path_ || message.empty()) return {};
  if (message.size() < kPathHeader) return out_of_count();
  if (message[0] == kPathData) {
    ++path_->received_count;
    const std::uint64_t number = get_u64(message, 1);
    message.erase(message.begin(), message.begin() + kPathHeader);
    auto delivered = deliver(number, std::move(message));
    if (!delivered) return delivered;
    send_ack();
    return {};
  }
  if (message[0] == kPathAck && message.size() >= kAckSize) {
    const std::uint64_t peer_next_in = get_u64(message, 1);
    const std::uint64_t peer_received = get_u64(message, 9);
    if (next_out_ < peer_next_in) return out_of_count();
    while (!unacked_.empty() && unacked_.front().first < peer_next_in) unacked_.pop_front();
    while (path_->acked_count < peer_received && !path_->send_times.empty()) {
      path_->send_times.pop_front();
      ++path_->acked_count;
    }
    return {};
  }
  return out_of_count();
}

Result<void> Ways::path_failed() { return drop_path(); }

Result<void> Ways::first_carrier_lost(const std::string& text, Instant now) {
  has_first_ = false;
  act(WaysAction::Kind::DropFirst);
  const bool refused = refused_ && refused_->load();
  if (!path_ || refused || !reorder_.empty()) return fail(text);
  last_heard_ = now;
  send_ack();
  next_tick_ = now + kPathCheckEvery;
  path_->last_progress = path_->probe->progress();
  path_->last_progress_at = now;
  path_->lost_at = now;
  publish({.on_path = true, .first_lost = true});
  return {};
}

Result<void> Ways::tick(Instant now) {
  if (has_first_) {
    // A peer that keeps alive end to end is judged by its own word: the
    // relay answers pings while the peer behind it may be long gone.
    const Instant heard = peer_keeps_alive_ ? last_from_peer_ : last_heard_;
    if (now > heard + kSilenceLimit) return first_carrier_lost(kPeerStoppedResponding, now);
    if (now >= next_keepalive_) {
      act(WaysAction::Kind::ToFirst);
      next_keepalive_ = now + kKeepAliveEvery;
    }
  } else if (now >= last_heard_ + kSilenceLimit) {
    return fail(kConnectionClosed);
  }
  if (!path_) return {};
  Path& path = *path_;
  next_tick_ = now + kPathCheckEvery;
  const std::uint64_t progress = path.probe->progress();
  if (progress != path.last_progress) {
    path.last_progress = progress;
    path.last_progress_at = now;
    path.lost_at.reset();
  }
  std::optional<Instant> since = path.lost_at;
  if (!path.send_times.empty()) since = path.send_times.front();
  if (!since) return {};
  if (now - *since > path.stuck_threshold && now - path.last_progress_at > path.stuck_threshold) {
    return drop_path();
  }
  return {};
}

bool Ways::add_path(std::unique_ptr<PathProbe> probe, Duration stuck_threshold, Instant now) {
  if (path_ || !has_first_) return false;
  const std::uint64_t progress = probe->progress();
  path_.emplace(Path{.probe = std::move(probe),
                     .stuck_threshold = stuck_threshold,
                     .send_times = {},
                     .last_progress = progress,
                     .last_progress_at = now,
                     .lost_at = std::nullopt,
                     .acked_count = 0,
                     .received_count = 0});
  ++path_epoch_;
  send_ack();
  publish({.on_path = true, .first_lost = false});
  return true;
}

Result<void> Ways::drop_path() {
  if (!path_) return {};
  path_.reset();
  act(WaysAction::Kind::DropPath);
  ++path_epoch_;
  if (!has_first_) return fail(kConnectionClosed);
  // The peer numbers what follows from the second value and skips what it has.
  act(WaysAction::Kind::ToFirst, resume_message(next_in_, oldest_unacked()));
  for (auto& entry : unacked_) act(WaysAction::Kind::ToFirst, std::move(entry.second));
  unacked_.clear();
  publish({.on_path = false, .first_lost = false});
  return {};
}

std::uint64_t Ways::oldest_unacked() const { return unacked_.empty() ? next_out_ : unacked_.front().first; }

std::optional<Bytes> Ways::take_delivered() {
  if (delivered_.empty()) return std::nullopt;
  Bytes message = std::move(delivered_.front());
  delivered_.pop_front();
  return message;
}

std::vector<WaysAction> Ways::take_actions() { return std::exchange(actions_, {}); }

Instant Ways::deadline() const {
  Instant at = has_first_ ? next_keepalive_ : last_heard_ + kSilenceLimit;
  if (path_ && (!path_->send_times.empty() || path_->lost_at)) at = std::min(at, next_tick_);
  return at;
}

void Ways::publish(WaysStatus status) {
  if (status == published_) return;
  published_ = status;
  act(WaysAction::Kind::Publish, {});
  actions_.back().status = status;
}

void Ways::act(WaysAction::Kind kind, Bytes bytes) {
  actions_.push_back(WaysAction{.kind = kind, .bytes = std::move(bytes), .status = {}});
}

}  // namespace corvanel::net
