/*
 * Keeps the list of phones that want notifications and turns a terminal event into one relay
 * message for each phone that should hear of it. load_push_state reads the list and makes the
 * channel; push_register changes the list, and push_compose prunes it and queues messages on the
 * channel. Results come back through apply_push_results, which drops addresses reported gone. The
 * coroutines share PushState: regs is touched only under regs_lock, and slow reading of the device
 * list happens outside it.
 */
#include "daemon/push/push.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/json/object.hpp>

#include "base/blocking.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"
#include "daemon/host/devices.hpp"
#include "base/files.hpp"
#include "daemon/terminals/registry.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Both limits are applied after the names are filled in. kBodyLimit also decides whether a request
// can be attached for answering, see push_message.
constexpr std::size_t kTitleLimit = 100;
constexpr std::size_t kBodyLimit = 300;

// kLanguages fills these by position, so a new or moved field must be changed in all its rows at
// once. In titles "{}" takes the agent or the computer and terminal, in bodies the computer.
struct Texts {
  std::string_view approval_title;
  std::string_view question_title;
  std::string_view reply_title;
  std::string_view stopped_title;
  std::string_view error_title;
  std::string_view terminal_word;
  std::string_view approval_body;
  std::string_view question_body;
  std::string_view reply_body;
  std::string_view go_on_body;
};

struct Language {
  std::string_view lang;
  Texts texts;
};

// English first: it stands for every other language.
constexpr std::array<Language, 10> kLanguages = {{
    {"", {"{} wants your OK to go on", "{} is waiting for your answer", "{} has replied", "{} stopped before it was done", "{} encountered an error", "A terminal", "On {} · tap to allow or deny", "On {} · tap to answer", "On {} · tap to read it", "On {} · tap to go on"}},
    {"ru", {"{}: нужно ваше разрешение", "{}: ждёт вашего ответа", "{}: ответ готов", "{}: работа прервалась", "Ошибка в {}", "Терминал", "На {} · нажмите, чтобы разрешить или запретить", "На {} · нажмите, чтобы ответить", "На {} · нажмите, чтобы прочитать", "На {} · нажмите, чтобы продолжить"}},
    {"ja", {"{} が操作の許可を求めています", "{} が返事を待っています", "{} が返信しました", "{} が途中で止まりました", "{} でエラーが発生しました", "ターミナル", "{} で・タップして許可か拒否", "{} で・タップして答える", "{} で・タップして読む", "{} で・タップして続ける"}},
    {"ko", {"{}: 작업 승인이 필요합니다", "{}: 답을 기다립니다", "{}: 답변을 마쳤습니다", "{}: 도중에 멈췄습니다", "{}에서 오류 발생", "터미널", "{}에서 · 눌러서 허용 또는 거부", "{}에서 · 눌러서 답하기", "{}에서 · 눌러서 보기", "{}에서 · 눌러서 이어가기"}},
    {"es", {"{} pide permiso para seguir", "{} espera tu respuesta", "{} ha respondido", "{} se ha detenido a medias", "Error en {}", "Un terminal", "En {} · toca para permitir o denegar", "En {} · toca para responder", "En {} · toca para leerlo", "En {} · toca para continuar"}},
    {"fr", {"{} demande votre accord pour continuer", "{} attend votre réponse", "{} a répondu", "{} s’est arrêté en cours de route", "Erreur dans {}", "Un terminal", "Sur {} · touchez pour autoriser ou refuser", "Sur {} · touchez pour répondre", "Sur {} · touchez pour lire", "Sur {} · touchez pour reprendre"}},
    {"de", {"{} braucht deine Freigabe", "{} wartet auf deine Antwort", "{} hat geantwortet", "{} hat mittendrin aufgehört", "Fehler bei {}", "Ein Terminal", "Auf {} · zum Erlauben oder Ablehnen tippen", "Auf {} · zum Antworten tippen", "Auf {} · zum Lesen tippen", "Auf {} · zum Fortsetzen tippen"}},
    {"zh-CN", {"{} 要你批准一个操作", "{} 在等你回答", "{} 回复完了", "{} 中途停下了", "{} 出错了", "终端", "{} 上，点开查看后批准或拒绝", "{} 上，点开回答", "{} 上，点开看回复", "{} 上，点开可以继续"}},
    {"zh-TW", {"{} 要你核准一個操作", "{} 在等你回答", "{} 回覆完了", "{} 中途停下了", "{} 發生錯誤", "終端機", "{} 上，點開查看後核准或拒絕", "{} 上，點開回答", "{} 上，點開看回覆", "{} 上，點開可以繼續"}},
    {"pt-BR", {"{} pede sua permissão para continuar", "{} espera sua resposta", "{} respondeu", "{} parou no meio", "Erro em {}", "Um terminal", "Em {} · toque para permitir ou negar", "Em {} · toque para responder", "Em {} · toque para ler", "Em {} · toque para continuar"}}
}};

// The match is exact and case-sensitive: "pt-BR" is found, while "pt" and "pt-br" get English.
const Texts& texts_for(std::string_view lang) {
  for (const Language& language : kLanguages) {
    if (!language.lang.empty() && language.lang == lang) return language.texts;
  }
  return kLanguages.front().texts;
}

// Inserted text is not scanned again, so a computer that has "{}" in its name does no harm. "On
// {}" with "studio" gives "On studio".
std::string fill(std::string_view pattern, std::string_view value) {
  std::string out;
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern.substr(at, 2) == "{}") {
      out += value;
      at += 2;
    } else {
      out += pattern[at++];
    }
  }
  return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool valid_subscription(std::string_view subscription) {
  return subscription.size() == 64 && std::all_of(subscription.begin(), subscription.end(), is_hex_digit);
}

// Both ends of the range are allowed: 16 and 512 characters pass, 15 and 513 do not.
bool valid_token(std::string_view token) {
  if (token.size() < 16 || token.size() > 512) return false;
  return std::all_of(token.begin(), token.end(), [](char c) {
    return is_ascii_alnum(c) || c == ':' || c == '.' || c == '_' || c == '-';
  });
}

// Drops what does not fit instead of refusing the request, and counts only kept characters towards
// the 12. "pt_BR" becomes "ptBR", which matches no table row and so gets English texts.
std::string clean_lang(std::string_view lang) {
  std::string out;
  for (char c : lang) {
    if (out.size() == 12) break;
    if (is_ascii_alnum(c) || c == '-') out += c;
  }
  return out;
}

// A list taken under the registrations lock, written after it is let go; a
// failure is logged by the saver and otherwise let go: the list in memory is
// what counts until the next write.
struct PendingSave {
  std::uint64_t number = 0;
  std::string text;
};

// Call with regs_lock held: the number and the text must belong to the same state of the list, and
// numbers must follow the order of the changes even if the writes overlap.
PendingSave pretty_save(PushState& state) {
  return PendingSave{state.saver.next_number(), records::write_pretty(state.regs)};
}

// The save is taken by value, so the coroutine owns its text while it is suspended. Without a save
// it does nothing.
asio::awaitable<void> write_save(PushState& state, std::optional<PendingSave> save) {
  if (save) (void)co_await state.saver.write(save->number, std::move(save->text));
}

}  // namespace

LoadedPush load_push_state(HomePaths paths, bool timed_entries_count, std::string computer, base::Clock& clock,
                           std::shared_ptr<const DevicePresence> presence) {
  auto [sender, receiver] = base::make_channel<net::QueuedRelayText>();
  std::vector<Reg> regs;
  std::optional<std::string> on_disk;
  // A missing or unreadable push.json means an empty list, not an error.
  base::TextRead read = base::read_text_file(paths.file("push.json"));
  if (read.ok()) {
    // Text that does not parse also leaves the list empty, but is still handed on as what is on
    // disk. The parse has to come before the move below, which empties read.text.
    if (auto loaded = records::read<std::vector<Reg>>(read.text)) regs = std::move(*loaded);
    on_disk = std::move(read.text);
  }
  auto state = std::make_shared<PushState>(std::move(paths), timed_entries_count, std::move(computer), clock,
                                           std::move(sender), std::move(regs), std::move(on_disk), std::move(presence));
  return LoadedPush{std::move(state), std::move(receiver)};
}

// An empty token asks for removal, any other for registration. All checks that can fail come
// before the list is touched, so on an error regs is unchanged.
Result<void> apply_registration(std::vector<Reg>& regs, const Key& device, const PushRequest& request) {
  if (!request.subscription.empty() && !valid_subscription(request.subscription)) {
    return fail("invalid push registration");
  }
  std::string lang = clean_lang(request.lang);
  std::string device_text = hex::encode(device);
  if (request.token.empty()) {
    // Without a subscription everything of this device goes. With one, entries under another
    // subscription stay: a request for A removes entries with A or with none, but not one with B.
    std::erase_if(regs, [&](const Reg& reg) {
      if (reg.device != device_text) return false;
      return request.subscription.empty() || reg.subscription.empty() || reg.subscription == request.subscription;
    });
    return {};
  }
  if (request.os != "ios" && request.os != "android") return fail("notifications are for iOS and Android");
  if (!valid_token(request.token)) return fail("that is not an address notifications can be sent to");
  // Removing by device and by token keeps at most one entry for each. A phone that registers again
  // replaces its entry, and a token that turns up under a new device key leaves the old one, so it
  // is not notified twice.
  std::erase_if(regs, [&](const Reg& reg) { return reg.device == device_text || reg.token == request.token; });
  regs.push_back(Reg{.subscription = request.subscription,
                     .device = std::move(device_text),
                     .token = request.token,
                     .os = request.os,
                     .detail = request.detail,
                     .lang = std::move(lang)});
  return {};
}

// Looks only at the public key, not at how long an entry is valid; push_compose asks device_listed
// for that. The result tells the caller whether anything was removed.
bool prune_registrations(std::vector<Reg>& regs, const std::vector<Device>& devices) {
  auto listed = [&](const Reg& reg) {
    return std::any_of(devices.begin(), devices.end(), [&](const Device& d) { return d.public_key == reg.device; });
  };
  return std::erase_if(regs, [&](const Reg& reg) { return !listed(reg); }) > 0;
}

// Both must match, so a token reported gone for one subscription does not remove an entry that
// holds it under another.
bool drop_target(std::vector<Reg>& regs, std::string_view token, std::string_view subscription) {
  return std::erase_if(regs, [&](const Reg& reg) { return reg.token == token && reg.subscription == subscription; }) > 0;
}

std::string push_message(const Reg& reg, const PushEvent& event, std::string_view computer) {
  const Texts& texts = texts_for(reg.lang);
  std::string_view title = texts.reply_title;
  std::string_view body = texts.reply_body;
  // The order decides when several flags are set: error before stopped before blocked, and with
  // none of them the agent has replied.
  if (event.error) {
    title = texts.error_title;
    body = texts.go_on_body;
  } else if (event.stopped) {
    title = texts.stopped_title;
    body = texts.go_on_body;
  } else if (event.blocked) {
    // A blocked terminal that carries an ask waits for approval; without one it waits for an
    // answer.
    title = event.ask ? texts.approval_title : texts.question_title;
    body = event.ask ? texts.approval_body : texts.question_body;
  }
  std::string filled_title;
  std::string filled_body;
  if (reg.detail) {
    // The title names computer and terminal, and the body is the event's own message. With
    // "studio", "build" and the reply title this reads "studio · build has replied". Both names
    // are shortened first so that a long one cannot push the other out of the title.
    filled_title = fill(title, utf8::shorten_text(computer, 36) + " \u00b7 " + utf8::shorten_text(event.name, 40));
    filled_body = event.message;
  } else {
    // Without detail neither the terminal's name nor its message is sent, only the agent, or the
    // word for a terminal, and the computer.
    std::string agent = event.agent_name.empty() ? std::string(texts.terminal_word) : event.agent_name;
    filled_title = fill(title, agent);
    filled_body = fill(body, computer);
  }
  json::object message;
  message["t"] = "push";
  message["to"] = reg.token;
  message["os"] = reg.os;
  message["title"] = utf8::shorten_text(filled_title, kTitleLimit);
  message["body"] = utf8::shorten_text(filled_body, kBodyLimit);
  message["term"] = event.term;
  // Left out when empty; gone_target reads a missing subscription back as empty, so drop_target
  // still finds the entry.
  if (!reg.subscription.empty()) message["subscription"] = reg.subscription;
  // The request is attached only when the body can show the whole message: 300 characters pass,
  // 301 do not. Otherwise a person could allow something seen only in part, or not at all if it is
  // blank.
  bool message_fits = !utf8::trim(event.message).empty() && utf8::char_count(event.message) <= kBodyLimit;
  if (reg.detail && event.ask && message_fits) message["ask"] = *event.ask;
  return records::write_compact(json::value(std::move(message)));
}

asio::awaitable<Result<void>> push_register(PushState& state, const Key& device, PushRequest request) {
  auto held = co_await state.regs_lock.lock();
  // Works on a copy and puts it in place only after the write succeeded, so list and file agree
  // and a failure leaves the old registrations working. The lock stays held across the write, so
  // no other change can slip in between and be overwritten by the copy.
  std::vector<Reg> changed = state.regs;
  if (auto applied = apply_registration(changed, device, request); !applied) co_return applied;
  auto written = co_await state.saver.write(state.saver.next_number(), records::write_compact(changed));
  // What could not be written is not kept: the phone is told and may try again.
  if (!written) co_return written;
  state.regs = std::move(changed);
  co_return Result<void>();
}

// Works in three steps: copy the list under the lock, read the devices from disk without it, then
// lock again to prune and compose. Messages are queued only after the second lock is released.
asio::awaitable<void> push_compose(PushState& state, PushEvent event) {
  std::vector<Reg> before;
  {
    auto held = co_await state.regs_lock.lock();
    before = state.regs;
  }
  if (before.empty()) co_return;
  // The paths are copied into the callable, so the blocking read does not depend on state.
  auto read = [paths = state.paths] { return load_devices(paths); };
  auto devices = co_await base::run_blocking(std::move(read));
  // A list that cannot be read prunes nothing, and admits nobody to be told.
  if (!devices) co_return;
  std::vector<Reg> listed = before;
  prune_registrations(listed, *devices);
  std::vector<Reg> gone;
  for (const Reg& reg : before) {
    // Whole entries are compared, so one that was registered again with a new token meanwhile no
    // longer equals the gone one and is kept.
    if (std::find(listed.begin(), listed.end(), reg) == listed.end()) gone.push_back(reg);
  }
  std::vector<std::string> messages;
  std::optional<PendingSave> save;
  {
    auto held = co_await state.regs_lock.lock();
    // Only what was there when the device list was read is pruned: a
    // registration made meanwhile may be of a device listed since.
    bool pruned = std::erase_if(state.regs, [&](const Reg& reg) {
      return std::find(gone.begin(), gone.end(), reg) != gone.end();
    }) > 0;
    if (pruned) save = pretty_save(state);
    // Goes through the current list, not the copy, so entries changed or dropped during the disk
    // read are treated as they are now.
    for (const Reg& reg : state.regs) {
      auto key = hex::decode_key(reg.device);
      // An entry whose key cannot be decoded is skipped, and so is a device that presence reports
      // as here.
      if (!key || state.presence->here(*key)) continue;
      // Being in the device list is not enough: timed entries are judged by the same flag that was
      // given at load time.
      if (!device_listed(*devices, *key, state.timed_entries_count)) continue;
      messages.push_back(push_message(reg, event, state.computer));
    }
  }
  // A failed write is ignored here, so the messages still go out.
  co_await write_save(state, std::move(save));
  // A gone receiver (no relay connection any more) drops the messages.
  for (std::string& message : messages) (void)state.outbox.send(net::QueuedRelayText{state.clock->now(), std::move(message)});
}

// Token and subscription are taken by value because the coroutine may wait for the lock after the
// caller's strings are gone. An unknown target changes nothing and causes no write.
asio::awaitable<void> forget_push_target(PushState& state, std::string token, std::string subscription) {
  std::optional<PendingSave> save;
  {
    auto held = co_await state.regs_lock.lock();
    if (drop_target(state.regs, token, subscription)) save = pretty_save(state);
  }
  co_await write_save(state, std::move(save));
}

// Accepts only a message like {"t":"pushed","sent":"gone","to":"<token>"}. Any other shape or
// outcome gives nothing, so a successful or temporarily failed delivery never removes a
// registration.
std::optional<PushTarget> gone_target(const json::value& message) {
  const json::object* object = message.if_object();
  if (object == nullptr) return std::nullopt;
  // A missing key and a value that is not a string both give null, so malformed input ends in
  // nullopt, not in an exception.
  auto text_at = [object](std::string_view key) -> const json::string* {
    const json::value* value = object->if_contains(key);
    return value != nullptr ? value->if_string() : nullptr;
  };
  const json::string* kind = text_at("t");
  const json::string* sent = text_at("sent");
  const json::string* to = text_at("to");
  if (kind == nullptr || *kind != "pushed" || sent == nullptr || *sent != "gone" || to == nullptr) return std::nullopt;
  PushTarget target{.token = std::string(*to)};
  if (const json::string* subscription = text_at("subscription")) target.subscription = std::string(*subscription);
  return target;
}

// message is held by reference and must outlive the call; the strings passed on are copies made by
// gone_target.
asio::awaitable<void> apply_push_result(PushState& state, const json::value& message) {
  std::optional<PushTarget> gone = gone_target(message);
  if (!gone) co_return;
  co_await forget_push_target(state, std::move(gone->token), std::move(gone->subscription));
}

// The shared pointer keeps the state alive as long as results may arrive. They are handled one
// after another, and the loop ends when recv yields nothing.
asio::awaitable<void> apply_push_results(std::shared_ptr<PushState> state, base::Receiver<json::value> results) {
  while (std::optional<json::value> message = co_await results.recv()) co_await apply_push_result(*state, *message);
}

}  // namespace corvanel::daemon
