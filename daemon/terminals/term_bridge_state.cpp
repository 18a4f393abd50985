#include "daemon/terminals/term_bridge_state.hpp"

#include <algorithm>
#include <utility>

#include "daemon/records/streams.hpp"

namespace corvanel::daemon {

namespace {

constexpr auto kQuickRequery = std::chrono::seconds(3);

TermSize clamp_viewer_size(TermSize size) {
  return TermSize{std::clamp(size.cols, kMinViewerSize.cols, kMaxViewerSize.cols),
                  std::clamp(size.rows, kMinViewerSize.rows, kMaxViewerSize.rows)};
}

}  // namespace

std::string cannot_reach_terminal(std::string_view error) {
  return "cannot reach the terminal: " + std::string(error);
}

std::string terminal_connection_failed(std::string_view error) {
  return "the connection to the terminal failed: " + std::string(error);
}

TermBridgeState::TermBridgeState(ViewerSizes& table, std::shared_ptr<FrameQueue> queue, TermBridgeOptions options)
    : table_(table), queue_(std::move(queue)), options_(std::move(options)), held_(options_.held) {
  // The open record's size is held to the same bounds as a resize: tmux
  // would otherwise be asked for windows of any size a device names.
  viewer_size_ = clamp_viewer_size(options_.size);
  link_.target = options_.pane_target;
}

TermBridgeState::~TermBridgeState() {
  if (handle_) table_.drop_viewer(*handle_);
}

TermBridgeStep TermBridgeState::start(Instant now) {
  TermBridgeStep step;
  bool apply = false;
  if (!options_.readonly) {
    ViewerRegistration registration = table_.register_viewer(options_.viewer_key, viewer_size_, options_.sizes);
    handle_ = std::move(registration.handle);
    apply = registration.holds;
  }
  request_size(step, viewer_size_, apply);
  send_query(step, kFullReplayDepth, now);
  return step;
}

TermBridgeStep TermBridgeState::on_event(TmuxEvent event, Instant now) {
  TermBridgeStep step;
  TmuxStep taken = take_tmux_event(link_, std::move(event));
  if (auto* output = std::get_if<TmuxOutput>(&taken)) {
    take_output(step, std::move(output->bytes), now);
  } else if (auto* replay = std::get_if<PaneReplay>(&taken)) {
    take_replay(std::move(*replay));
  } else if (auto* size = std::get_if<TmuxWindowSize>(&taken)) {
    take_layout(step, size->size, now);
  } else if (std::holds_alternative<TmuxExit>(taken)) {
    step.end = std::string(kTerminalEnded);
  }
  return step;
}

TermBridgeStep TermBridgeState::on_message(ByteView message, Instant now) {
  TermBridgeStep step;
  if (message.empty() || options_.readonly) return step;
  ByteView payload = message.subspan(1);
  switch (static_cast<ViewerMessage>(message[0])) {
    case ViewerMessage::Input:
      step.typed.assign(payload.begin(), payload.end());
      if (counts_as_typing(payload)) claim_size(step);
      step.commands += send_keys_commands(link_, payload);
      break;
    case ViewerMessage::PastePart:
      if (!paste_.append(payload)) step.end = std::string(kPasteTooLong);
      break;
    case ViewerMessage::PasteEnd: {
      // The last part is held to the same limit: it must not carry a paste past it.
      if (!paste_.append(payload)) {
        step.end = std::string(kPasteTooLong);
        break;
      }
      std::string text = paste_.take_text();
      if (text.empty()) break;
      step.typed.assign(text.begin(), text.end());
      claim_size(step);
      step.commands += paste_commands(link_, text, next_paste_buffer());
      break;
    }
    case ViewerMessage::Resize:
      // A size that cannot be read is ignored.
      if (auto size = records::parse_resize(as_text(payload))) {
        resize(step, TermSize{size->cols, size->rows}, size->take, now);
      }
      break;
    default:
      break;
  }
  return step;
}

void TermBridgeState::resize(TermBridgeStep& step, TermSize size, bool take, Instant now) {
  viewer_size_ = clamp_viewer_size(size);
  bool apply = handle_ ? table_.set_viewer_size(*handle_, viewer_size_, take) : false;
  // Before tmux has reported a size, the window is this viewer's own ask:
  // a layout change it brings is taken as expected and redraws nothing.
  bool was_mine = !link_.foreign.has_value();
  // Held: the size waits, and the hold's end redraws.
  if (apply && held_) {
    waiting_size_ = viewer_size_;
    return;
  }
  if (request_size(step, viewer_size_, apply)) {
    if (options_.sizes) notice_due_ = true;
    send_query(step, window_depth(), now);
  } else if (!apply || was_mine) {
    // No layout change will come to redraw after this resize: redraw now
    // when the last replay is recent, as the viewer may have reflowed it.
    if (last_query_ && now - *last_query_ < kQuickRequery) send_query(step, kFullReplayDepth, now);
  }
}

TermBridgeStep TermBridgeState::on_hold(bool held, Instant now) {
  TermBridgeStep step;
  held_ = held;
  std::fill(hold_marks_.begin(), hold_marks_.end(), true);
  if (held_) return step;
  // The size asked for meanwhile is applied now, with its notice as after
  // any resize.
  if (auto waiting = std::exchange(waiting_size_, std::nullopt); waiting && request_size(step, *waiting, true)) {
    if (options_.sizes) notice_due_ = true;
  }
  send_query(step, window_depth(), now);
  return step;
}

TermBridgeStep TermBridgeState::on_drained(Instant now) {
  TermBridgeStep step;
  if (resync_wanted_ && queue_->control_frames() == 0) {
    resync_wanted_ = false;
    send_query(step, window_depth(), now);
  }
  return step;
}

std::optional<TermSize> TermBridgeState::finish() {
  if (!handle_) return std::nullopt;
  std::optional<TermSize> size = table_.drop_viewer(*handle_);
  handle_.reset();
  return size;
}

void TermBridgeState::send_query(TermBridgeStep& step, std::uint32_t depth, Instant now) {
  step.commands += request_replay(link_, depth);
  refreshing_ = true;
  last_query_ = now;
  hold_marks_.push_back(held_);
}

std::uint32_t TermBridgeState::window_depth() const { return replay_depth(queue_->window(), viewer_size_.cols); }

bool TermBridgeState::request_size(TermBridgeStep& step, TermSize size, bool apply) {
  // The question reader has the window enlarged and puts it back itself.
  if (apply && held_) {
    waiting_size_ = size;
    return false;
  }
  SizeRequest request = apply_viewer_size(link_, size, apply);
  step.commands += request.commands;
  return request.changed;
}

void TermBridgeState::claim_size(TermBridgeStep& step) {
  if (!handle_) return;
  if (auto size = table_.claim_viewer_size(*handle_)) request_size(step, *size, true);
}

void TermBridgeState::take_output(TermBridgeStep& step, Bytes bytes, Instant now) {
  // The replay on its way holds this output already.
  if (refreshing_ || resync_wanted_) return;
  queue_->queue_bridge_frames(FrameKind::Output, bytes);
  if (!queue_->output_lags()) return;
  if (queue_->drop_output_frames()) {
    resync_wanted_ = true;  // redraw once the control frames still queued are taken
  } else {
    send_query(step, window_depth(), now);
  }
}

void TermBridgeState::take_replay(PaneReplay replay) {
  queue_->clear_frames();
  resync_wanted_ = false;
  bool marked = true;
  if (!hold_marks_.empty()) {
    marked = hold_marks_.front();
    hold_marks_.pop_front();
  }
  // A size read while the window was enlarged for a question is not the window's own.
  if (!marked && !held_ && replay.size && take_requested_size(link_, *replay.size) && options_.sizes) {
    notice_due_ = true;
  }
  if (notice_due_) {
    if (auto content = notice()) queue_->queue_bridge_frames(FrameKind::SizeNotice, size_notice(content->first, content->second));
  }
  queue_->queue_bridge_frames(FrameKind::Replay, replay.bytes);
  refreshing_ = false;
}

void TermBridgeState::take_layout(TermBridgeStep& step, TermSize size, Instant now) {
  if (held_) return;
  if (!take_requested_size(link_, size)) return;
  bool mine = !link_.foreign.has_value();
  if (!options_.sizes && !mine) return;
  if (options_.sizes) notice_due_ = true;
  send_query(step, window_depth(), now);
}

std::optional<std::pair<TermSize, bool>> TermBridgeState::notice() const {
  if (link_.foreign && link_.window) return std::pair{*link_.window, false};
  if (!link_.requested.empty()) return std::pair{link_.requested.back(), true};
  return std::nullopt;
}

}  // namespace corvanel::daemon
