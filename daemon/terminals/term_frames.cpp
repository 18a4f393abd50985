#include "daemon/terminals/term_frames.hpp"

#include <algorithm>
#include <string>

namespace corvanel::daemon {

namespace {

bool is_control(const Bytes& frame) {
  return !frame.empty() && frame[0] != static_cast<std::uint8_t>(FrameKind::Output);
}

void wake(const std::function<void()>& wakeup) {
  if (wakeup) wakeup();
}

}  // namespace

Bytes size_notice(TermSize size, bool mine) {
  std::string text = "{\"cols\":" + std::to_string(size.cols) + ",\"mine\":" + (mine ? "true" : "false") +
                     ",\"rows\":" + std::to_string(size.rows) + "}";
  return Bytes(text.begin(), text.end());
}

FrameQueue::FrameQueue(Wakeups wakeups) : wakeups_(std::move(wakeups)) {}

void FrameQueue::queue_bridge_frames(FrameKind kind, ByteView bytes) {
  if (bytes.empty()) return;
  std::lock_guard lock(mutex_);
  // tmux hands output on in pieces as small as 32 bytes when its client
  // reads slowly; output still queued takes the next output in, so frames
  // (each a session message) stay near full however tmux cut it.
  if (kind == FrameKind::Output && !frames_.empty() && !is_control(frames_.back())) {
    Bytes& last = frames_.back();
    std::size_t length = std::min(bytes.size(), kMaxFramePayload + 1 - last.size());
    last.insert(last.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    output_bytes_ += length;
    bytes = bytes.subspan(length);
  }
  while (!bytes.empty()) {
    std::size_t length = std::min(bytes.size(), kMaxFramePayload);
    Bytes frame;
    // An output frame may be filled up later.
    frame.reserve(kind == FrameKind::Output ? kMaxFramePayload + 1 : length + 1);
    frame.push_back(static_cast<std::uint8_t>(kind));
    frame.insert(frame.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    bytes = bytes.subspan(length);
    if (kind == FrameKind::Output) {
      output_bytes_ += frame.size();
    } else {
      ++control_frames_;
    }
    frames_.push_back(std::move(frame));
  }
  // One wakeup for the whole batch: the writer takes every frame it can per wakeup.
  wake(wakeups_.ready);
}

std::optional<Bytes> FrameQueue::pop_frame() {
  std::lock_guard lock(mutex_);
  if (frames_.empty()) return std::nullopt;
  Bytes frame = std::move(frames_.front());
  frames_.pop_front();
  if (is_control(frame)) {
    if (control_frames_.fetch_sub(1) == 1) wake(wakeups_.drained);
  } else {
    output_bytes_ -= frame.size();
  }
  if (has_room()) wake(wakeups_.room);
  return frame;
}

bool FrameQueue::drop_output_frames() {
  std::lock_guard lock(mutex_);
  std::erase_if(frames_, [](const Bytes& frame) { return !is_control(frame); });
  output_bytes_ = 0;
  return !frames_.empty();
}

void FrameQueue::clear_frames() {
  std::lock_guard lock(mutex_);
  frames_.clear();
  output_bytes_ = 0;
  control_frames_ = 0;
}

void FrameQueue::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  wake(wakeups_.ready);
}

}  // namespace corvanel::daemon
