#include "daemon/chat/chat_stream.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>

#include "base/blocking.hpp"
#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/inbox.hpp"
#include "base/notify.hpp"
#include "base/task.hpp"
#include "daemon/agent_io/agent_intake.hpp"
#include "daemon/agent_io/agent_drivers.hpp"
#include "daemon/agent_io/paste_typing.hpp"
#include "daemon/agent_io/codex/update.hpp"
#include "daemon/agent_io/live_conversation.hpp"
#include "daemon/agent_io/model_menus.hpp"
#include "daemon/agent_io/screen_reads.hpp"
#include "daemon/agent_io/window_hold.hpp"
#include "daemon/chat/agent_state.hpp"
#include "daemon/chat/shared_chat_view.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/history/chat_pages.hpp"
#include "daemon/history/chat_search.hpp"
#include "daemon/history/conversation_state.hpp"
#include "daemon/history/read_conversation.hpp"
#include "daemon/history/screen_readers.hpp"
#include "daemon/terminals/registry.hpp"
#include "daemon/terminals/tmux_commands.hpp"
#include "net/pace.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kPassEvery = 700ms;
// How long a question read whole stands after text was typed into it.
constexpr auto kQuestionTypedHold = 1500ms;
constexpr std::size_t kPieceRoom = history::kPageRowBytes;
// Above this a page goes in continuation pieces, like long control replies.
constexpr std::size_t kWholePageLimit = 60000;
// A device message larger than any more or search message is not read.
constexpr std::size_t kMaxDeviceMessage = 64 * 1024;
constexpr net::PaceSettings kLatestPace{32768, 8192, std::chrono::seconds(90)};
constexpr std::string_view kTooMuchHistory = "too much chat history open on this connection; close another chat";

struct Tick {};
struct FlowMoved {
  bool open = true;
};
struct StreamGone {};
using ChatEvent = std::variant<net::StreamEvent, StreamGone, Tick, FlowMoved>;

asio::awaitable<void> forward_stream(net::StreamReader reader, base::Sender<ChatEvent> inbox) {
  auto next = [reader = std::move(reader)]() mutable -> asio::awaitable<std::optional<ChatEvent>> {
    std::optional<net::StreamEvent> event = co_await reader.reader_recv();
    if (!event) co_return std::nullopt;
    co_return ChatEvent(std::move(*event));
  };
  co_await base::forward_to_inbox(std::move(next), std::move(inbox), ChatEvent(StreamGone{}));
}

// The next tick waits for the pass to end: a pass that overruns delays it.
asio::awaitable<void> forward_ticks(base::Sender<ChatEvent> inbox, std::shared_ptr<base::Notify> pass_done,
                                    base::Clock& clock) {
  for (;;) {
    const auto started = clock.now();
    if (!inbox.send(Tick{})) co_return;
    co_await pass_done->notified();
    const auto due = started + kPassEvery;
    if (clock.now() < due) co_await clock.sleep_until(due);
  }
}

asio::awaitable<void> forward_flow(base::WatchReceiver<net::FlowStatus> flow, base::Sender<ChatEvent> inbox) {
  for (;;) {
    const bool open = co_await flow.changed();
    if (!inbox.send(FlowMoved{open}) || !open) co_return;
  }
}

class ChatStream {
 public:
  ChatStream(OpenedStream opened, base::Clock& clock, std::size_t view_limit)
      : host_(opened.host),
        term_(opened.open.term),
        latest_(opened.open.latest),
        read_only_(opened.read_only),
        stream_(std::move(opened.stream)),
        writer_(stream_.writer()),
        clock_(clock),
        pace_(latest_ ? kLatestPace : net::kControlPace, stream_.flow(), clock),
        shared_(shared_chat_view(*host_, term_)),
        held_views_(opened.held_views ? std::move(opened.held_views) : std::make_shared<HeldViews>()),
        view_limit_(view_limit) {}
  ChatStream(const ChatStream&) = delete;
  ChatStream& operator=(const ChatStream&) = delete;
  ~ChatStream() {
    if (held_) held_views_->give_back(shared_->bytes);
  }

  asio::awaitable<void> run() {
    auto executor = co_await asio::this_coro::executor;
    auto [sender, inbox] = base::make_channel<ChatEvent>();
    auto pass_done = std::make_shared<base::Notify>();
    base::TaskSet forwarders;
    forwarders.spawn(executor, forward_stream(stream_.take_reader(), sender));
    forwarders.spawn(executor, forward_ticks(sender, pass_done, clock_));
    forwarders.spawn(executor, forward_flow(stream_.flow(), sender));
    for (;;) {
      // The loop keeps a sender: the inbox does not end while it runs.
      ChatEvent event = std::move(*co_await inbox.recv());
      bool going = true;
      if (std::holds_alternative<StreamGone>(event)) co_return;
      if (auto* message = std::get_if<net::StreamEvent>(&event)) {
        going = co_await take_message(std::move(*message));
      } else if (std::holds_alternative<Tick>(event)) {
        going = co_await refresh_pass();
        // A long conversation's first read gave only its end; the rest follows at once.
        if (going && tail_only_) going = co_await refresh_pass();
        pass_done->notify_one();
      } else if (!std::get<FlowMoved>(event).open) {
        co_return;
      }
      if (!going || !co_await send_earlier_pieces()) co_return;
    }
  }

 private:
  asio::awaitable<bool> send_page(const std::string& page) {
    if (page.size() > kWholePageLimit) {
      ByteView bytes(reinterpret_cast<const std::uint8_t*>(page.data()), page.size());
      co_return co_await net::send_in_pieces(pace_, writer_, bytes) == net::PaceOutcome::Sent;
    }
    Bytes bytes(page.begin(), page.end());
    co_return co_await net::paced_send(pace_, writer_, std::move(bytes)) == net::PaceOutcome::Sent;
  }

  // Earlier pieces go while the window has room; a window that stays full
  // for the wait limit ends the stream.
  asio::awaitable<bool> send_earlier_pieces() {
    while (paging_.pending() > 0) {
      if (!pace_.control.has_room(pace_.flow.borrow(), kPieceRoom, clock_.now())) {
        if (!room_wait_since_) room_wait_since_ = clock_.now();
        co_return clock_.now() - *room_wait_since_ < pace_.wait_limit;
      }
      room_wait_since_.reset();
      std::string piece;
      {
        auto guard = co_await shared_->lock.lock();
        // Another stream's read started the view over or moved its rows:
        // this stream's next pass takes that first.
        if (!history::cursor_current(shared_->news, cursor_)) co_return true;
        piece = history::earlier_piece(paging_, shared_->view->state.rows);
      }
      if (!co_await send_page(piece)) co_return false;
    }
    room_wait_since_.reset();
    co_return true;
  }

  asio::awaitable<bool> take_message(net::StreamEvent event) {
    auto* data = std::get_if<net::StreamData>(&event);
    if (data == nullptr) co_return false;
    stream_.ack(data->bytes.size());
    if (data->bytes.size() > kMaxDeviceMessage) co_return true;
    boost::system::error_code error;
    json::value message =
        json::parse(std::string_view(reinterpret_cast<const char*>(data->bytes.data()), data->bytes.size()), error);
    if (error) co_return true;
    if (auto search = history::parse_search(message)) {
      std::string answer = co_await search_shared_view(shared_, std::move(*search));
      co_return co_await send_page(answer);
    }
    if (history::is_more(message)) {
      if (auto page = history::take_more(paging_)) co_return co_await send_page(*page);
    }
    co_return true;
  }

  void forget_sent() {
    agent_state_.forget_sent();
    record_doing_.clear();
  }

  asio::awaitable<std::optional<Question>> question_on(AgentKind agent, std::string screen, std::string detail) {
    auto read = co_await read_question_screen(host_, term_, std::move(screen), std::move(detail), agent);
    if (!read) co_return std::nullopt;
    Question question = std::move(read->shown);
    question.answerable = read->answerable;
    co_return question;
  }

  bool typed_into_lately() {
    auto now = host_->sessions->clock().now();
    std::lock_guard records(host_->terminals.mutex);
    const TerminalRecord* record = host_->terminals.value.find(term_);
    if (record == nullptr || !record->question_typed_at) return false;
    return now >= *record->question_typed_at && now - *record->question_typed_at < kQuestionTypedHold;
  }

  std::optional<QuestionCache> cached_question() {
    std::lock_guard records(host_->terminals.mutex);
    const TerminalRecord* record = host_->terminals.value.find(term_);
    return record != nullptr ? record->question_cache : std::nullopt;
  }


  // A question status is read whole under the terminal's answer lock, the
  // window enlarged while choices are cut off; the result is cached by
  // screen so later passes and other streams of the terminal find it.
  asio::awaitable<std::optional<Question>> read_question(AgentKind agent, std::string screen, TermStatus status) {
    if (read_only_) co_return co_await question_on(agent, std::move(screen), status.detail);
    const bool menu_open = driver_of(*host_, agent).model_menu_open(screen);
    if (!menu_open && status.kind != std::optional<std::string>("question"))
      co_return co_await question_on(agent, std::move(screen), status.detail);
    if (auto cache = cached_question(); cache && cache->screen == screen) co_return cache->question;
    // Text typed into a question that goes on changes its screen with every
    // key: the question read whole stands a moment after.
    if (!menu_open && driver_of(*host_, agent).more_choices(screen) && typed_into_lately()) {
      if (auto cache = cached_question()) co_return cache->question;
    }

    std::shared_ptr<base::AsyncMutex> lock = answer_lock_for(*host_, term_);
    std::optional<base::AsyncMutex::Guard> guard = lock->try_lock();
    const bool waited = !guard;
    if (waited) guard = co_await lock->lock();
    // A question read only in colours is not told by this screen.
    if (!waited && !driver_of(*host_, agent).question_in_colours && !is_question_status(*host_, agent, term_, screen))
      co_return co_await question_on(agent, std::move(screen), status.detail);

    auto again = co_await capture_screen(*host_->sessions, term_);
    if (!again.ok()) co_return std::nullopt;
    std::string now = std::move(again).value();
    if (!is_question_status(*host_, agent, term_, now))
      co_return co_await question_on(agent, std::move(now), status.detail);
    if (auto cache = cached_question(); cache && cache->screen == now) co_return cache->question;
    std::optional<WindowHold> hold = co_await read_full_question(host_, term_, agent, std::move(*guard));
    auto whole = co_await capture_screen(*host_->sessions, term_);
    if (!whole.ok()) co_return std::nullopt;
    std::string drawn = std::move(whole).value();
    std::optional<Question> question = co_await question_on(agent, drawn, status.detail);
    // Kept under the screen seen before the window grew: that is what the
    // next passes capture while nothing changes, and the enlarged one they
    // never see again.
    if (question && !question_goes_on(agent_drivers_of(*host_), agent, drawn)) {
      std::lock_guard records(host_->terminals.mutex);
      host_->terminals.value.of(term_).question_cache = QuestionCache{std::move(now), question};
    }
    co_return question;
  }

  // The question this stream sends, with when it was first seen; a question
  // whose check boxes alone changed keeps its time.
  void note_question_seen(const std::optional<Question>& question) {
    std::lock_guard records(host_->terminals.mutex);
    TerminalRecord& record = host_->terminals.value.of(term_);
    if (!question) {
      record.question_seen.reset();
      return;
    }
    auto since = std::chrono::steady_clock::now();
    if (record.question_seen && history::same_ignoring_checkmarks(record.question_seen->question, *question))
      since = record.question_seen->since;
    record.question_seen = QuestionSeen{*question, since};
  }

  TermAgentRecord stored_agent_record() {
    std::lock_guard records(host_->terminals.mutex);
    const TerminalRecord* record = host_->terminals.value.find(term_);
    return record != nullptr ? record->agent : TermAgentRecord{};
  }

  void start_none(std::string_view text, std::string_view why, bool new_view) {
    if (none_shown_) return;
    none_shown_ = true;
    fresh_ = true;
    if (new_view) cursor_ = history::ViewCursor{};
    paging_ = history::ChatPaging{};
    forget_sent();
    outbox_.push_back(history::none_page(text, why));
  }

  // The agent-state pages of the pass, into the outbox.
  void finish_pass(AgentPass pass) {
    pass.fresh = fresh_;
    pass.pending = paging_.pending();
    pass.now_ms = base::wall_ms(clock_);
    pass.now = clock_.now();
    if (agent_state_.pass(std::move(pass), outbox_) && !read_only_) note_question_seen(agent_state_.last_question());
  }

  bool refuse() {
    stream_.reset_stream(std::string(kTooMuchHistory));
    return false;
  }

  asio::awaitable<bool> refresh_pass() {
    auto live = co_await agent_typing_of(*host_).current_conversation(host_, term_);
    if (!live) {
      // A lookup that fails while the terminal is there is passed over.
      if (find_terminal(*host_->sessions, term_)) co_return true;
      stream_.reset_stream(live.error().message);
      co_return false;
    }
    auto captured = co_await capture_screen(*host_->sessions, term_);
    std::string screen = captured.ok() ? std::move(captured).value() : std::string();
    fresh_ = false;
    const bool found = live.value().has_value();
    const bool shown = captured.ok();
    bool updating = false;
    if (found && agent_drivers_of(*host_).of(live.value()->agent).updates_itself && shown)
      updating = co_await codex_is_updating(*host_, term_, screen);
    if (updating != codex_updating_) {
      // Entering or leaving the update starts the conversation afresh.
      codex_updating_ = updating;
      none_shown_ = false;
      cursor_ = history::ViewCursor{};
    }
    AgentPass pass;
    pass.updating = updating;
    pass.screen = shown ? std::optional<std::string>(screen) : std::nullopt;
    if (found && !updating) {
      none_shown_ = false;
      history::ConversationHint hint = conversation_hint(*live.value());
      const history::ConversationHint kept = hint;
      pass.agent = kept.agent;
      pass.status = terminal_status(host_->terminals, term_);
      if (shown) pass.question = co_await read_question(kept.agent, screen, pass.status);
      // Until its view was read whole, a stream takes its place before
      // each read and is checked after it: a long record's first read is
      // only its end, and the whole record comes with the next.
      std::optional<base::Semaphore::Permit> turn;
      if (!settled_) {
        turn = co_await held_views_->reads.acquire();
        if (!held_) {
          if (!held_views_->take(shared_->bytes, view_limit_)) co_return refuse();
          held_ = true;
        }
      }
      co_await read_shared_view(shared_, screen, std::move(hint), data_paths_of(*host_));
      // The view is held while the pass takes what it needs of it; the
      // pages go out after.
      auto guard = co_await shared_->lock.lock();
      history::ConversationView& view = *shared_->view;
      tail_only_ = view.tail_rows.has_value();
      if (turn) {
        if (!held_views_->within(view_limit_)) co_return refuse();
        settled_ = !tail_only_;
        turn.reset();
      }
      history::FollowedRead taken = history::follow_view(shared_->news, view.state, cursor_);
      std::optional<std::string> doing = taken.doing;
      history::RowPages pages = history::row_pages(paging_, view.state.rows, taken, latest_);
      if (pages.fresh) {
        fresh_ = true;
        forget_sent();
      }
      if (doing) record_doing_ = std::move(*doing);
      for (auto& page : pages.pages) outbox_.push_back(std::move(page));

      pass.snapshot = build_agent_snapshot(stored_agent_record(), kept, view.state, screen);
      const AgentDriver& driver = agent_drivers_of(*host_).of(kept.agent);
      if (!read_only_) {
        auto menu = driver.model_menu(screen, pass.question);
        std::lock_guard records(host_->terminals.mutex);
        update_model_menu_record(host_->terminals.value.of(term_), driver, *live.value(), std::move(menu),
                                 pass.question, pass.snapshot, new_terminal_id, host_->sessions->clock().now());
      }
      if (driver.styled_model && pass.snapshot.model) {
        auto styled = co_await capture_screen_styled(*host_->sessions, term_);
        if (styled) {
          if (auto model = driver.styled_model(*styled)) pass.snapshot.model = std::move(*model);
        }
      }
      if (kept.session_current && !read_only_) add_live_target(term_, kept, screen, pass.snapshot);
      pass.conversation = &view.state;
      pass.record_doing = record_doing_;
      finish_pass(std::move(pass));
    } else {
      if (updating) {
        start_none("codex is updating itself.", "updating", false);
      } else {
        start_none("No agent is running in this terminal.", "no-agent", true);
      }
      if (!read_only_) {
        std::lock_guard records(host_->terminals.mutex);
        if (TerminalRecord* record = host_->terminals.value.find(term_)) forget_model_menu(*record);
      }
      finish_pass(std::move(pass));
    }
    std::vector<std::string> pages = std::move(outbox_);
    outbox_.clear();
    for (const auto& page : pages) {
      if (!co_await send_page(page)) co_return false;
    }
    co_return true;
  }

  std::shared_ptr<HostContext> host_;
  std::string term_;
  bool latest_;
  bool read_only_;
  net::SessionStream stream_;
  net::StreamWriter writer_;
  base::Clock& clock_;
  net::Pace pace_;
  std::shared_ptr<SharedChatView> shared_;
  std::shared_ptr<HeldViews> held_views_;
  std::size_t view_limit_;
  // Counted in the connection's held views.
  bool held_ = false;
  // The view was read whole within the connection's limit once: it grows
  // from here as the conversation does, and the stream keeps it.
  bool settled_ = false;
  // The view gave only its record's end so far.
  bool tail_only_ = false;
  history::ViewCursor cursor_;
  history::ChatPaging paging_;
  std::vector<std::string> outbox_;
  bool none_shown_ = false;
  bool codex_updating_ = false;
  bool fresh_ = false;
  AgentStatePages agent_state_;
  std::string record_doing_;
  std::optional<base::Clock::time_point> room_wait_since_;
};

asio::awaitable<void> serve_chat_stream(OpenedStream opened, std::size_t view_limit) {
  static base::SystemClock clock;
  auto chat = std::make_unique<ChatStream>(std::move(opened), clock, view_limit);
  co_await chat->run();
}

}  // namespace

StreamBody chat_stream_body(std::size_t view_limit) {
  return [view_limit](OpenedStream opened) { return serve_chat_stream(std::move(opened), view_limit); };
}

}  // namespace corvanel::daemon
