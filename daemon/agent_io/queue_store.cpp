#include "daemon/agent_io/queue_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <unicode/uchar.h>

#include "base/blocking.hpp"
#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/shell_quote.hpp"
#include "core/utf8.hpp"
#include "daemon/context/host_context.hpp"
#include "base/files.hpp"
#include "daemon/records/json.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::string_view kJobFailed = "background task failed";
constexpr std::string_view kUnreadable = "cannot read saved queue";
constexpr std::string_view kFull = "the queue is full";
constexpr std::string_view kBadAttachments = "invalid attachments";
constexpr std::string_view kNotNormal = "only normal messages can be queued";
constexpr std::string_view kBadId = "invalid queue id";
constexpr std::string_view kOtherConversation = "the queue belongs to another conversation";

Error error_of(std::string_view text) { return fail(std::string(text)); }

// What the blocking read found.
struct QueueRead {
  bool missing = false;
  std::string text;
  std::optional<Error> failure;
};

QueueRead read_queue_file(const fs::path& path) {
  base::TextRead read = base::read_text_file(path, base::Links::refuse);
  if (read.failure == base::ReadFailure::missing) return {.missing = true};
  // Bytes that are not text do not parse as a list either.
  if (read.failure == base::ReadFailure::not_utf8) return {.text = "\xff"};
  if (!read.ok()) return {.failure = read.error};
  return {.text = std::move(read.text)};
}

bool is_queue_word_char(char32_t c) {
  static constexpr std::string_view kPlain = "/._-+,:@%~";
  if (c < 0x80 && kPlain.find(static_cast<char>(c)) != std::string_view::npos) return true;
  return u_isUAlphabetic(static_cast<UChar32>(c)) || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

bool is_plain_word(std::string_view path) {
  for (std::size_t at = 0; at < path.size();) {
    utf8::CodePoint point = utf8::next(path, at);
    if (!point.valid || !is_queue_word_char(point.value)) return false;
    at += point.length;
  }
  return true;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    utf8::CodePoint point = utf8::next(text, 0);
    if (!point.valid || !utf8::is_white_space(point.value)) break;
    text.remove_prefix(point.length);
  }
  return text;
}

bool has_control_char(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    utf8::CodePoint point = utf8::next(text, at);
    char32_t c = point.value;
    bool allowed = c == '\t' || c == '\n' || c == '\r';
    if (!allowed && utf8::is_control(c)) return true;
    at += point.length;
  }
  return false;
}

Result<void> resume_queue(QueueList& copy, const std::optional<records::Target>& target) {
  records::List& list = copy.list;
  if (list.paused == "unsure" || list.sending) return error_of(kCheckQueueFirst);
  if (!target) return error_of(kOtherConversation);
  for (const records::Item& item : list.items) {
    const records::Target& was = item.target;
    bool same = was.agent == target->agent && was.cwd == target->cwd &&
                (was.session.empty() || was.session == target->session);
    if (!same) return error_of(kOtherConversation);
  }
  for (records::Item& item : list.items) item.target = *target;
  list.paused.clear();
  copy.sent_mark.reset();
  copy.screen_wait.reset();
  return {};
}

// up, down, edit and cancel on the item named by `once`.
Result<void> change_item(QueueList& copy, const records::Request& request) {
  records::List& list = copy.list;
  auto found = find_item(list, request.once);
  if (!found) return error_of(kQueueChanged);
  std::size_t at = *found;
  const std::string& action = request.action;
  // The first item may be on its way into the terminal.
  bool first_locked = list.sending || list.paused == "unsure";
  if (at == 0 && list.sending) return error_of(kQueueChanged);
  if (at == 0 && first_locked && action != "cancel") return error_of(kQueueChanged);
  if (action == "up") {
    if (at == 0 || (at == 1 && first_locked)) return error_of(kQueueChanged);
    std::swap(list.items[at], list.items[at - 1]);
    return {};
  }
  if (action == "down") {
    if (at + 1 == list.items.size()) return error_of(kQueueChanged);
    std::swap(list.items[at], list.items[at + 1]);
    return {};
  }
  if (action == "edit") {
    if (auto checked = check_queue_text(request.text, list.items[at].paths.size()); !checked) return checked;
    list.items[at].text = request.text;
    return {};
  }
  list.items.erase(list.items.begin() + static_cast<std::ptrdiff_t>(at));
  if (list.items.empty()) {
    list.paused.clear();
    copy.sent_mark.reset();
  } else if (at == 0 && list.paused == "unsure") {
    list.paused = "manual";
  }
  return {};
}

Result<void> add_item(QueueList& copy, const records::Request& request, const std::optional<records::Target>& target) {
  auto paths = parse_attachments(request.paths);
  if (!paths) return std::move(paths).error();
  if (auto checked = check_queue_text(request.text, paths->size()); !checked) return checked;
  if (request.once.empty() || request.once.size() > 256) return error_of(kBadId);
  if (!target) return error_of(kOtherConversation);
  if (find_item(copy.list, request.once)) return error_of(kQueueChanged);
  copy.list.items.push_back(records::Item{request.once, request.text, std::move(*paths), *target});
  return {};
}

}  // namespace

std::optional<std::size_t> find_item(const records::List& list, std::string_view id) {
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    if (list.items[i].id == id) return i;
  }
  return std::nullopt;
}

std::optional<fs::path> codex_live_socket(HostContext& host, std::string_view term) {
  bool hex_id = term.size() == 8 && std::all_of(term.begin(), term.end(), [](char c) {
                  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                });
  if (!hex_id) return std::nullopt;
  auto found = find_terminal(*host.sessions, term);
  if (!found || found->agent != "codex") return std::nullopt;
  return host.sessions->home() / "codex-live" / (std::string(term) + ".sock");
}

std::shared_ptr<QueueEntry> queue_registry_entry(HostContext& host, std::string_view term) {
  std::lock_guard lock(host.terminals.mutex);
  TerminalRecord& record = host.terminals.value.of(term);
  if (!record.queue) {
    record.queue = std::make_shared<QueueEntry>();
    record.queue->path = host.sessions->home() / records::queue_file_name(term);
  }
  return record.queue;
}

void normalise_loaded(records::List& list) {
  if (list.items.empty()) return;
  list.paused = list.sending || list.paused == "unsure" ? "unsure" : "restarted";
  list.sending = false;
}

asio::awaitable<Result<base::AsyncMutex::Guard>> load_queue(std::shared_ptr<QueueEntry> entry) {
  base::AsyncMutex::Guard guard = co_await entry->mutex.lock();
  if (entry->slot) co_return std::move(guard);
  auto reader = [path = entry->path] { return read_queue_file(path); };
  auto read = co_await base::run_blocking_or_fail(std::move(reader), kJobFailed);
  if (!read) co_return std::move(read).error();
  records::List list;
  if (read->failure) co_return std::move(*read->failure);
  if (!read->missing) {
    auto parsed = records::read<records::List>(read->text);
    if (!parsed) co_return error_of(kUnreadable);
    list = std::move(*parsed);
    normalise_loaded(list);
  }
  auto revision = random_hex_id();
  if (!revision) co_return std::move(revision).error();
  list.revision = std::move(*revision);
  entry->slot = QueueList{std::move(list), std::nullopt};
  co_return std::move(guard);
}

asio::awaitable<Result<void>> save_queue(std::shared_ptr<QueueEntry> entry, QueueList list) {
  auto revision = random_hex_id();
  if (!revision) co_return std::move(revision).error();
  list.list.revision = std::move(*revision);
  std::string text = queue_file_text(list.list);
  if (text.size() > kMaxQueueFile) co_return error_of(kFull);
  auto writer = [path = entry->path, text = std::move(text)] { return base::write_atomic(path, text, 0600); };
  auto written = co_await base::run_blocking_or_fail(std::move(writer), kJobFailed);
  if (!written) co_return std::move(written).error();
  if (!*written) co_return std::move(*written).error();
  entry->slot = std::move(list);
  co_return Result<void>();
}

asio::awaitable<Result<bool>> open_queue(HostContext& host, std::string term) {
  auto entry = queue_registry_entry(host, term);
  auto locked = co_await load_queue(entry);
  if (!locked) co_return std::move(locked).error();
  const std::optional<QueueList>& slot = entry->slot;
  co_return !slot || slot->list.sending || !slot->list.items.empty();
}

asio::awaitable<void> drop_queue(HostContext& host, std::string term) {
  std::shared_ptr<QueueEntry> entry;
  {
    std::lock_guard lock(host.terminals.mutex);
    if (TerminalRecord* record = host.terminals.value.find(term)) entry = std::exchange(record->queue, nullptr);
  }
  std::optional<base::AsyncMutex::Guard> guard;
  if (entry) {
    guard.emplace(co_await entry->mutex.lock());
    entry->slot.reset();
  }
  fs::path path = host.sessions->home() / records::queue_file_name(term);
  auto remover = [path] {
    std::error_code ignored;
    fs::remove(path, ignored);
    return true;
  };
  (void)co_await base::run_blocking_or_fail(std::move(remover), kJobFailed);
}

Result<void> queue_request(QueueList& copy, const records::Request& request,
                           const std::optional<records::Target>& target) {
  const std::string& action = request.action;
  if (action == "add") return add_item(copy, request, target);
  if (request.revision != copy.list.revision || copy.list.items.empty()) return error_of(kQueueChanged);
  if (action == "resume") return resume_queue(copy, target);
  if (action == "pause") {
    if (copy.list.paused.empty()) copy.list.paused = "manual";
    return {};
  }
  if (action == "up" || action == "down" || action == "edit" || action == "cancel") return change_item(copy, request);
  return error_of(kQueueChanged);
}

Result<std::vector<std::string>> parse_attachments(std::string_view paths) {
  if (paths.empty()) return std::vector<std::string>{};
  boost::system::error_code failed;
  json::value value = json::parse(paths, failed);
  if (failed || !value.is_array()) return error_of(kBadAttachments);
  std::vector<std::string> list;
  for (const json::value& path : value.get_array()) {
    if (!path.is_string()) return error_of(kBadAttachments);
    list.emplace_back(path.get_string());
  }
  return list;
}

Result<void> check_queue_text(std::string_view text, std::size_t attachments) {
  bool blank = attachments == 0 && utf8::trim(text).empty();
  if (blank || trim_start(text).starts_with('/') || has_control_char(text)) return error_of(kNotNormal);
  return {};
}

bool attachments_in_uploads(const records::Item& item, const fs::path& uploads) {
  for (const std::string& text : item.paths) {
    fs::path path(text);
    fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return false;
    fs::path parent = path.parent_path();
    if (parent.native() != uploads.native() && parent != uploads) return false;
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return false;
  }
  return true;
}

std::vector<std::string> shell_quote_words(const std::vector<std::string>& paths) {
  std::vector<std::string> words;
  words.reserve(paths.size());
  for (const std::string& path : paths) {
    if (path.empty() || is_plain_word(path)) {
      words.push_back(path);
    } else {
      words.push_back(shell_quote(path));
    }
  }
  return words;
}

namespace {

std::string joined_words(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& word : shell_quote_words(paths)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace

std::string queued_message_text(const records::Item& item) {
  if (item.paths.empty()) return std::string(utf8::trim(item.text));
  std::string text = joined_words(item.paths) + " " + item.text;
  return std::string(utf8::trim(text));
}

json::value queue_answer(const records::List& list) {
  json::array items;
  for (const records::Item& item : list.items) {
    items.push_back(json::object{{"id", item.id}, {"paths", joined_words(item.paths)}, {"text", item.text}});
  }
  return json::object{
      {"items", std::move(items)}, {"paused", list.paused}, {"revision", list.revision}, {"sending", list.sending}};
}

std::string queue_file_text(const records::List& list) { return records::write_compact(list); }

records::Target queue_target(const LiveConversation& conversation, const std::optional<Key>& device) {
  records::Target target;
  target.agent = std::string(agent_key(conversation.agent));
  target.cwd = conversation.cwd;
  target.session = conversation.session;
  target.since = conversation.since;
  target.managed_codex = conversation.managed;
  if (!target.managed_codex) target.topic = conversation.topic;
  target.device = device;
  return target;
}

Result<std::string> random_hex_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (!crypto::provider().random(bytes)) return fail("the system's random source failed");
  return hex::encode(ByteView(bytes));
}

}  // namespace corvanel::daemon
