/*
 * Runs one queue request against the terminal's stored queue. Adding and resuming first settle
 * which conversation the queue is for; then the queue is loaded, and a `list` is answered at once.
 * Other actions change a copy, which replaces the stored list only through `save_queue`. An `add`
 * also reserves a receipt before the save and commits it afterwards, so a repeated message id does
 * not queue the text twice.
 */
#include "daemon/requests/queue_op.hpp"

#include <filesystem>
#include <utility>

#include <boost/json/value.hpp>

#include "base/blocking.hpp"
#include "daemon/agent_io/paste_typing.hpp"
#include "daemon/agent_io/queue_store.hpp"
#include "daemon/agent_io/receipts.hpp"
#include "daemon/context/host_context.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::string_view kClosed = "the terminal was closed";
constexpr std::string_view kCodexBusy = "Codex input is busy; check the current model before queueing";
constexpr std::string_view kJobFailed = "background task failed";
constexpr std::string_view kAttachmentGone = "an attachment is no longer available on this computer";

Error error_of(std::string_view text) { return fail(std::string(text)); }

}  // namespace

asio::awaitable<OpResult> queue_op(records::Request request, std::shared_ptr<HostContext> host,
                                   std::optional<Key> device) {
  HostContext& ctx = *host;
  const std::string term = request.term;
  if (!find_terminal(*ctx.sessions, term)) co_return error_of(kClosed);
  std::shared_ptr<QueueEntry> entry = queue_registry_entry(ctx, term);
  const AgentTyping& typing = agent_typing_of(ctx);

  std::optional<base::AsyncMutex::Guard> send_guard;
  std::optional<records::Target> target;
  const std::string& action = request.action;
  if (action == "add" || action == "resume") {
    if (auto socket = codex_live_socket(ctx, term)) {
      auto look = [path = *socket] {
        std::error_code ignored;
        return fs::exists(path, ignored);
      };
      auto there = co_await base::run_blocking_or_fail(std::move(look), kJobFailed);
      if (there && *there) {
        // Does not wait: if the send lock is taken, the request fails at once. Once obtained, the
        // guard is kept until the function returns, so other holders of this lock stay out during
        // the change.
        send_guard = send_lock_for(ctx, term)->try_lock();
        if (!send_guard) co_return error_of(kCodexBusy);
        typing.forget_codex_live(ctx, term);
      }
    }
    auto conversation = co_await typing.current_conversation(host, term);
    if (!conversation) co_return std::move(conversation).error();
    if (*conversation) target = queue_target(**conversation, device);
  }

  auto locked = co_await load_queue(entry);
  if (!locked) co_return std::move(locked).error();
  // Checked again because the terminal may have closed during the awaits above.
  if (!find_terminal(*ctx.sessions, term)) co_return error_of(kClosed);
  if (!entry->slot) co_return error_of(kQueueChanged);
  if (action == "list") {
    // Null tells a caller that already has this revision that nothing changed.
    if (request.revision == entry->slot->list.revision) co_return json::value(nullptr);
    co_return queue_answer(entry->slot->list);
  }

  // Work goes on in a copy, so a refused request or a missing attachment leaves the stored list as
  // it was.
  QueueList copy = *entry->slot;
  if (action == "add") {
    // An item with the same id is a retry. Equal text and paths get the current list back;
    // different content under that id is refused.
    if (auto known = find_item(copy.list, request.once)) {
      auto paths = parse_attachments(request.paths);
      if (!paths) co_return std::move(paths).error();
      const records::Item& item = copy.list.items[*known];
      if (item.text == request.text && item.paths == *paths) co_return queue_answer(copy.list);
      co_return error_of(kQueueChanged);
    }
  }
  if (auto applied = queue_request(copy, request, target); !applied) co_return std::move(applied).error();

  std::optional<Receipt> receipt;
  if (action == "add") {
    auto check = [item = copy.list.items.back(), uploads = ctx.sessions->home() / "uploads"] {
      return attachments_in_uploads(item, uploads);
    };
    auto usable = co_await base::run_blocking_or_fail(std::move(check), kJobFailed);
    if (!usable || !*usable) co_return error_of(kAttachmentGone);
    std::string message = "queue";
    // The zero byte keeps the parts apart: paths "a" with text "bc" must not give the same message
    // as "ab" with "c". It is appended as a `char`, because the literal "\0" would add nothing.
    message += '\0';
    message += request.paths;
    message += '\0';
    message += request.text;
    receipt = receipt_for(ctx.sessions->home(), term, request.once, message);
    auto reserved = co_await reserve_receipt(*receipt);
    if (!reserved) co_return std::move(reserved).error();
    // The id is committed but its item was not found above, so it was added earlier and has since
    // left the list. It is not added again.
    if (*reserved == ReceiptState::committed) co_return queue_answer(entry->slot->list);
    if (*reserved == ReceiptState::taken) co_return error_of(kCheckQueueFirst);
  }

  auto saved = co_await save_queue(entry, std::move(copy));
  if (!saved) {
    // Gives the reservation up, as nothing was queued under this id.
    if (receipt) co_await abandon_receipt(*receipt);
    co_return std::move(saved).error();
  }
  if (receipt) {
    auto committed = co_await commit_receipt(*receipt);
    if (!committed) co_return std::move(committed).error();
  }
  co_return queue_answer(entry->slot->list);
}

}  // namespace corvanel::daemon
