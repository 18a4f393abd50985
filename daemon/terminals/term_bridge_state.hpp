#pragma once
// The decisions of one term stream, apart from its I/O: what to write to the
// viewer's tmux control-mode client, which frames to queue for the viewer,
// when to take or give back the window size, when to redraw, and when the
// stream ends and why. The stream task feeds it the control client's
// events, the viewer's messages, changes of the terminal's hold flag and
// the frame queue's drained wake-up, and carries out each step it answers.

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "daemon/terminals/control_mode.hpp"
#include "daemon/terminals/term_frames.hpp"
#include "daemon/terminals/term_input.hpp"
#include "daemon/terminals/tmux_commands.hpp"
#include "daemon/terminals/tmux_link.hpp"
#include "daemon/terminals/viewer_sizes.hpp"

namespace corvanel::daemon {

// The reasons a term stream is reset with; a stream the viewer closes gets none.
inline constexpr std::string_view kTerminalEnded = "terminal ended";
inline constexpr std::string_view kPasteTooLong = "the paste is too long";
std::string cannot_reach_terminal(std::string_view error);     // the control client did not start
std::string terminal_connection_failed(std::string_view error);  // writing to the control client failed

// Kinds of the viewer's messages (the first byte).
enum class ViewerMessage : std::uint8_t { Input = 0, Resize = 1, PasteEnd = 2, PastePart = 3 };

// Window sizes from a viewer's resize are kept within these.
inline constexpr TermSize kMinViewerSize{tmux::kMinColumns, tmux::kMinRows};
inline constexpr TermSize kMaxViewerSize{tmux::kMaxColumns, tmux::kMaxRows};

struct TermBridgeOptions {
  std::string viewer_key;   // viewer_key(tmux socket, terminal id)
  std::string pane_target;  // tmux::pane_target(id), named by every command
  TermSize size;           // from the stream's open record
  bool readonly = false;   // by the open record or by the connection
  bool sizes = false;      // the viewer reads size notices
  bool held = false;       // the hold flag when the stream starts
};

// What the stream does after a step, in this order.
struct TermBridgeStep {
  Bytes typed;                     // hand to the stream's input hook, when not empty
  std::string commands;            // write to the control client
  std::optional<std::string> end;  // then end the stream with this reason
};

class TermBridgeState {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  TermBridgeState(ViewerSizes& table, std::shared_ptr<FrameQueue> queue, TermBridgeOptions options);
  TermBridgeState(const TermBridgeState&) = delete;
  TermBridgeState& operator=(const TermBridgeState&) = delete;
  // A stream cut short (its task cancelled) still gives its viewer's place up.
  ~TermBridgeState();

  // Registers the viewer, asks for its size and sends the first pane query.
  // Its commands go out once the control client is attached.
  TermBridgeStep start(Instant now);

  TermBridgeStep on_event(TmuxEvent event, Instant now);

  // One message from the viewer; the stream acknowledges its bytes after it.
  TermBridgeStep on_message(ByteView message, Instant now);

  TermBridgeStep on_hold(bool held, Instant now);

  // The queue's drained wake-up; the stream waits for it only while this holds.
  bool resync_wanted() const { return resync_wanted_; }
  TermBridgeStep on_drained(Instant now);

  // The stream ended: gives the viewer's place up. Answers the size to
  // resize the terminal to when another viewer now holds it.
  std::optional<TermSize> finish();

  const TmuxLink& link() const { return link_; }
  TermSize viewer_size() const { return viewer_size_; }
  bool refreshing() const { return refreshing_; }

 private:
  void send_query(TermBridgeStep& step, std::uint32_t depth, Instant now);
  std::uint32_t window_depth() const;
  void resize(TermBridgeStep& step, TermSize size, bool take, Instant now);
  bool request_size(TermBridgeStep& step, TermSize size, bool apply);
  void claim_size(TermBridgeStep& step);
  void take_output(TermBridgeStep& step, Bytes bytes, Instant now);
  void take_replay(PaneReplay replay);
  void take_layout(TermBridgeStep& step, TermSize size, Instant now);
  std::optional<std::pair<TermSize, bool>> notice() const;

  ViewerSizes& table_;
  std::shared_ptr<FrameQueue> queue_;
  TermBridgeOptions options_;
  std::optional<ViewerHandle> handle_;
  TmuxLink link_;
  TermSize viewer_size_;
  PasteBuffer paste_;
  bool notice_due_ = false;
  bool resync_wanted_ = false;
  bool refreshing_ = false;
  bool held_ = false;
  // A size this viewer asked for while the window was held, applied after.
  std::optional<TermSize> waiting_size_;
  std::deque<bool> hold_marks_;  // per query in flight: sent while held, or crossed a hold change
  std::optional<Instant> last_query_;
};

}  // namespace corvanel::daemon
