/*
 * Maps command names to plain functions or coroutines in one sorted table, and dispatches calls
 * through it. invoke_handler looks the name up with find_command, then either runs the function
 * and answers before it returns, or moves the call into a task spawned on the context's runtime.
 * Table bodies hand the work to the interfaces in CommandContext and turn the outcome into an
 * Answer. Task bodies that need a window queue a function with on_window_thread and wait on a
 * oneshot. The tasks hold references into the context, so the Commands object has to outlive them.
 */
#include "desktop/src/commands/commands.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <boost/json/serialize.hpp>

#include "base/oneshot.hpp"
#include "base/task.hpp"
#include "desktop/src/commands/arguments.hpp"
#include "desktop/src/commands/folder.hpp"
#include "desktop/src/local/local_pipes.hpp"
#include "desktop/src/prefs/prefs.hpp"
#include "desktop/texts/ui_text.hpp"

namespace corvanel::desktop {

namespace {

namespace json = boost::json;

Answer refused(const Error& error) { return Answer::failure(json::string(error.message)); }

Answer from(const Result<void>& done) { return done ? Answer::success() : refused(done.error()); }

// Reads one argument into `name`, or ends the body with its refusal.
#define CORVANEL_ARG(name, read)                      \
  auto name = (read);                                 \
  if (!name) return refused(name.error());
// The same for coroutine bodies, where a plain return does not compile. Both macros leave `name`
// as the whole Result, so the body reads the value as `*name`.
#define CORVANEL_CO_ARG(name, read)                   \
  auto name = (read);                                 \
  if (!name) co_return refused(name.error());

using Now = Answer (*)(CommandContext&, const Call&);
using Later = asio::awaitable<Answer> (*)(CommandContext&, const Call&);

// Exactly one of `now` and `task` is set in an entry: invoke_handler tests `now` and otherwise
// calls `task` without a check. Lambdas in the table must capture nothing, or they would not
// convert to these function pointers.
struct Entry {
  std::string_view name;
  Now now = nullptr;
  Later task = nullptr;
};

// Runs on the runtime, but the window has to be opened on the window thread, so the work is queued
// there and the coroutine waits for its Result without blocking a thread.
asio::awaitable<Answer> new_window(CommandContext& c, const Call& call) {
  CORVANEL_CO_ARG(view, Arguments(call).any("view"));
  auto [sender, receiver] = base::make_oneshot<Result<void>>();
  // std::function copies what it holds.
  auto shared = std::make_shared<decltype(sender)>(std::move(sender));
  // The source label is copied and the view moved in, so the queued function owns both. It is
  // `mutable` because the view is moved out again when it runs.
  c.on_window_thread([&c, source = call.window, view = std::move(*view), shared = std::move(shared)]() mutable {
    shared->send(c.windows.open_window(source, std::move(view)));
  });
  auto opened = co_await receiver.recv();
  // Two layers: `opened` is empty when the queued function went away without sending, and
  // `*opened` is what open_window itself returned.
  co_return opened ? from(*opened) : refused(fail("the window could not be opened"));
}

// One dialog at a time: a call while one is open answers null at once.
asio::awaitable<Answer> pick_folder(CommandContext& c, const Call&) {
  // The token marks the dialog as open for as long as this coroutine holds it.
  auto picking = c.picking.take();
  if (!picking) co_return Answer::success();
  auto [sender, receiver] = base::make_oneshot<std::optional<std::string>>();
  // Held by the dialog alone: a dialog that goes without answering drops it.
  auto shared = std::make_shared<decltype(sender)>(std::move(sender));
  // Moved, not copied: a copy left in this coroutine would keep the sender alive, and recv would
  // then wait forever on a dialog that was dropped.
  c.on_window_thread([&c, shared = std::move(shared)] {
    c.windows.pick_folder([shared](std::optional<std::string> url) { shared->send(std::move(url)); });
  });
  auto chosen = co_await receiver.recv();
  // Gives the token back as soon as the outcome is in, before the URL is converted, so the next
  // call can open a dialog whatever this one answers.
  picking.reset();
  // Three outcomes: no value means the sender was dropped, an empty optional means that no folder
  // was chosen, and a string is the folder's URL.
  if (!chosen) co_return refused(fail("the window closed without answering"));
  if (!*chosen) co_return Answer::success();
  auto folder = folder_from_url(**chosen);
  co_return folder ? Answer::success(json::string(*folder)) : refused(folder.error());
}

// What a page needs to start: its saved view, the interface language and the event held for it, if
// there is one.
Answer window_state(CommandContext& c, const Call& call) {
  json::object start;
  start["view"] = c.book.view(call.window);
  start["lang"] = language_code(ui_language());
  // Taking removes the event, so a second window_state from the same window gets null for it.
  auto pending = c.pending.take_pending_event(call.window);
  start["pending"] = pending ? pending_event_json(*pending) : json::value(nullptr);
  return Answer::success(std::move(start));
}

// A window's layout is a few kilobytes; windows.json is read whole at start.
constexpr std::size_t kMostView = 1024 * 1024;

Answer save_view(CommandContext& c, const Call& call) {
  CORVANEL_ARG(view, Arguments(call).any("view"));
  // The limit is on the serialized text, quotes and braces included; exactly 1,048,576 bytes still
  // passes. The check comes before set_view, so a refused view leaves the stored one as it was.
  if (json::serialize(*view).size() > kMostView) return Answer::failure(json::string("the view is larger than 1 MiB"));
  c.book.set_view(call.window, std::move(*view));
  return Answer::success();
}

// Calls the window directly, without on_window_thread, because entries with a plain function
// already run on the window thread.
Answer close_window(CommandContext& c, const Call& call) {
  c.windows.close_window(call.window);
  return Answer::success();
}

// The table, in name order for the look-up.
constexpr std::array kCommands = std::to_array<Entry>({
    {"account_check", nullptr, [](CommandContext& c, const Call&) { return c.account.account_check(); }},
    {"account_state", nullptr, [](CommandContext& c, const Call&) { return c.account.account_state(); }},
    {"agents_here", nullptr, [](CommandContext& c, const Call&) { return c.host.agents_here(); }},
    {"close_window", close_window},
    {"device_remove",
     [](CommandContext& c, const Call& call) {
       CORVANEL_ARG(key, Arguments(call).text("key"));
       return c.host.device_remove(std::move(*key));
     }},
    {"enable", nullptr,
     [](CommandContext& c, const Call& call) -> asio::awaitable<Answer> {
       CORVANEL_CO_ARG(linked, Arguments(call).boolean("linked"));
       co_return co_await c.host.enable(*linked);
     }},
    {"local_close",
     [](CommandContext& c, const Call& call) {
       CORVANEL_ARG(id, Arguments(call).u32("id"));
       // The calling window's label goes along with the number. A number that names no open pipe
       // is answered with success too.
       c.pipes.close_pipe(call.window, *id);
       return Answer::success();
     }},
    {"local_host", [](CommandContext& c, const Call&) { return c.host.local_host(); }},
    {"local_open", nullptr,
     [](CommandContext& c, const Call& call) -> asio::awaitable<Answer> {
       CORVANEL_CO_ARG(bytes, Arguments(call).channel("bytes"));
       auto number = co_await local_open(c.pipes, call.window, *bytes);
       co_return number ? Answer::success(*number) : refused(number.error());
     }},
    // The raw body and its `pipe` header; a JSON call has neither.
    {"local_send", nullptr,
     [](CommandContext& c, const Call& call) -> asio::awaitable<Answer> {
       // Both stay empty for a JSON call, and local_send then refuses it. A `pipe` key among JSON
       // arguments is not looked at.
       std::optional<std::string> header;
       std::optional<std::string> body;
       if (const auto* bytes = std::get_if<BytesPayload>(&call.payload)) {
         if (const std::string* pipe = bytes->header("pipe")) header = *pipe;
         body = bytes->body;
       }
       co_return from(co_await local_send(c.pipes, call.window, std::move(header), std::move(body)));
     }},
    {"local_start", nullptr,
     [](CommandContext& c, const Call&) -> asio::awaitable<Answer> {
       co_return from(co_await local_start(c.one, c.start_job));
     }},
    {"login_item", [](CommandContext& c, const Call&) { return c.host.login_item(); }},
    {"new_window", nullptr, new_window},
    {"open_account_page", [](CommandContext& c, const Call&) { return c.account.open_account_page(); }},
    {"open_link",
     [](CommandContext& c, const Call& call) {
       CORVANEL_ARG(url, Arguments(call).text("url"));
       return c.host.open_link(std::move(*url));
     }},
    {"pair_begin", [](CommandContext& c, const Call& call) { return c.pairing.pair_begin(call.window); }},
    {"pair_current", [](CommandContext& c, const Call& call) { return c.pairing.pair_current(call.window); }},
    {"pair_end", [](CommandContext& c, const Call& call) { return c.pairing.pair_end(call.window); }},
    {"pair_renew", [](CommandContext& c, const Call& call) { return c.pairing.pair_renew(call.window); }},
    {"pair_revoke",
     [](CommandContext& c, const Call& call) {
       CORVANEL_ARG(url, Arguments(call).text("url"));
       return c.pairing.pair_revoke(call.window, std::move(*url));
     }},
    {"pick_folder", nullptr, pick_folder},
    {"preview_open", nullptr,
     [](CommandContext& c, const Call& call) -> asio::awaitable<Answer> {
       Arguments args(call);
       // Each argument is read in a statement of its own, because C++ leaves the order of
       // evaluation inside one call's argument list open, and that order decides which refusal the
       // page sees.
       CORVANEL_CO_ARG(pipe, args.u32("pipe"));
       CORVANEL_CO_ARG(host, args.text("host"));
       CORVANEL_CO_ARG(url, args.text("url"));
       co_return co_await c.previews.preview_open(call.window, *pipe, std::move(*host), std::move(*url));
     }},
    {"remote_account", nullptr, [](CommandContext& c, const Call&) { return c.account.remote_account(); }},
    {"remote_add", nullptr,
     [](CommandContext& c, const Call& call) -> asio::awaitable<Answer> {
       CORVANEL_CO_ARG(code, Arguments(call).text("code"));
       co_return co_await c.account.remote_add(std::move(*code));
     }},
    {"remote_list", nullptr, [](CommandContext& c, const Call&) { return c.account.remote_list(); }},
    {"remote_open", nullptr,
     [](CommandContext& c, const Call& call) -> asio::awaitable<Answer> {
       Arguments args(call);
       // The id comes before the channels because reading a channel also opens it: a call without
       // a usable id opens none.
       CORVANEL_CO_ARG(id, args.text("id"));
       CORVANEL_CO_ARG(route, args.channel("route"));
       CORVANEL_CO_ARG(bytes, args.channel("bytes"));
       co_return co_await c.account.remote_open(call.window, std::move(*id), *route, *bytes);
     }},
    // A task: removing a computer syncs machines.json and the secret store.
    {"remote_remove", nullptr,
     [](CommandContext& c, const Call& call) -> asio::awaitable<Answer> {
       CORVANEL_CO_ARG(id, Arguments(call).text("id"));
       co_return co_await c.account.remote_remove(std::move(*id));
     }},
    {"remote_take", nullptr,
     [](CommandContext& c, const Call& call) -> asio::awaitable<Answer> {
       CORVANEL_CO_ARG(id, Arguments(call).text("id"));
       co_return co_await c.account.remote_take(std::move(*id));
     }},
    {"reregister", nullptr, [](CommandContext& c, const Call&) { return c.host.reregister(); }},
    {"save_view", save_view},
    {"send_code", nullptr,
     [](CommandContext& c, const Call& call) -> asio::awaitable<Answer> {
       CORVANEL_CO_ARG(email, Arguments(call).text("email"));
       co_return co_await c.account.send_code(std::move(*email));
     }},
    {"set_awake",
     [](CommandContext& c, const Call& call) {
       CORVANEL_ARG(awake, Arguments(call).awake("awake"));
       return c.host.set_awake(*awake);
     }},
    {"set_login_item",
     [](CommandContext& c, const Call& call) {
       CORVANEL_ARG(on, Arguments(call).boolean("on"));
       return c.host.set_login_item(*on);
     }},
    {"shell_state", nullptr, [](CommandContext& c, const Call&) { return c.host.shell_state(); }},
    {"sign_in", nullptr,
     [](CommandContext& c, const Call& call) -> asio::awaitable<Answer> {
       Arguments args(call);
       CORVANEL_CO_ARG(email, args.text("email"));
       CORVANEL_CO_ARG(code, args.text("code"));
       co_return co_await c.account.sign_in(std::move(*email), std::move(*code));
     }},
    {"sign_out", nullptr, [](CommandContext& c, const Call&) { return c.account.sign_out(); }},
    {"skip_sign_in", [](CommandContext& c, const Call&) { return from(skip_sign_in(c.app_folder)); }},
    {"take_over", nullptr, [](CommandContext& c, const Call&) { return c.host.take_over(); }},
    {"update_check", [](CommandContext& c, const Call&) { return c.updates.update_check(); }},
    {"update_restart", nullptr, [](CommandContext& c, const Call&) { return c.updates.update_restart(); }},
    {"update_state", [](CommandContext& c, const Call&) { return c.updates.update_state(); }},
    {"window_state", window_state},
});

// Adding or removing a command means changing this number, and the list of names in the commands
// test with it.
static_assert(kCommands.size() == 42);
// find_command searches by halves and would miss entries that stand out of order. The order is by
// character: `remote_take` comes before `reregister` because `m` is less than `r`.
static_assert(std::is_sorted(kCommands.begin(), kCommands.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; }));

// {event, payload, to}: to "front" as a tray entry does, else to every app
// window.
Answer automation_emit(CommandContext& c, const Call& call) {
  Arguments args(call);
  CORVANEL_ARG(event, args.text("event"));
  CORVANEL_ARG(payload, args.any("payload"));
  CORVANEL_ARG(to, args.text("to"));
  // Any text other than "front" means all windows; an unknown target is not refused.
  if (*to == "front") {
    c.automation->deliver_to_front(std::move(*event), std::move(*payload));
  } else {
    c.automation->send_to_all(*event, *payload);
  }
  return Answer::success();
}

// Kept out of kCommands so that command_names and the count above stay the same with and without
// automation.
constexpr Entry kAutomationEntry{"automation_emit", automation_emit};

// The result points into constants with static storage, so a task may keep using it.
const Entry* find_command(const CommandContext& c, std::string_view name) {
  if (c.automation != nullptr && name == kAutomationEntry.name) return &kAutomationEntry;
  auto it = std::lower_bound(kCommands.begin(), kCommands.end(), name,
                             [](const Entry& e, std::string_view n) { return e.name < n; });
  // lower_bound only gives the first name that is not less, so equality must be checked: `sign_i`
  // lands on `sign_in` and is turned down here. `window_states` sorts after the last entry and
  // gives end, which must not be dereferenced.
  return it != kCommands.end() && it->name == name ? &*it : nullptr;
}

}  // namespace

// The views refer to the string literals of the table and stay valid for the whole run.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const Entry& entry : kCommands) names.push_back(entry.name);
  return names;
}

// Has to be called on the window thread, since plain entries run right here and touch the windows
// and the book.
bool Commands::invoke_handler(Call call) {
  const Entry* entry = find_command(context_, call.name);
  if (entry == nullptr) return false;
  if (entry->now != nullptr) {
    Answer answer = entry->now(context_, call);
    call.answer(std::move(answer));
    return true;
  }
  // Captures nothing and takes all it needs as parameters. Parameters are kept in the coroutine's
  // frame, while captures would die with this lambda when invoke_handler returns. The Call is
  // taken by value, so the `const Call&` that the task sees stays valid until the answer is given.
  auto body = [](CommandContext& c, Later task, Call call) -> asio::awaitable<void> {
    Answer answer = co_await task(c, call);
    call.answer(std::move(answer));
  };
  // Nothing waits for the task; its outcome reaches the page through `call.answer` alone.
  base::spawn(context_.runtime, body(context_, entry->task, std::move(call))).detach();
  return true;
}

}  // namespace corvanel::desktop
