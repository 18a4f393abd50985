/*
 * Reads control-mode output as a state machine driven by lines. feed cuts the bytes into lines and
 * keeps an unfinished one in partial_; take_line then goes by in_block_: outside a block the line
 * is a notification, inside one it is block text until the closing line with the same key. An exit
 * sets ended_, after which feed and finish add no more events, so finish belongs after the last
 * feed. The free functions decode pane data, find the size in a layout, and quote arguments for
 * the commands going the other way.
 */
#include "daemon/terminals/control_mode.hpp"

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "daemon/terminals/plain_text.hpp"

namespace corvanel::daemon {

namespace {

constexpr std::string_view kBegin = "%begin ";
constexpr std::string_view kEnd = "%end ";
constexpr std::string_view kError = "%error ";
constexpr std::string_view kOutput = "%output ";
constexpr std::string_view kExtendedOutput = "%extended-output ";
constexpr std::string_view kLayoutChange = "%layout-change ";
// No trailing blank, unlike the others: the line matches bare as well as with text after it.
constexpr std::string_view kExit = "%exit";
constexpr std::string_view kSessionChanged = "%session-changed ";


// The n-th piece of `text` split at `separator` (empty pieces count).
std::optional<std::string_view> nth_piece(std::string_view text, char separator, std::size_t n) {
  // n counts from 0: "a,b,c" split at a comma gives "b" for n = 1 and none for n = 3.
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + 1);
  }
  return text.substr(0, text.find(separator));
}

// "%begin <time> <number> <flags>": flag 1 marks a command of this client.
bool answers_this_client(std::string_view key) {
  // The key no longer holds "%begin ", so the flags are piece 2: "100 7 1" is ours, "100 7 0" is
  // not. Missing or unreadable flags count as not ours.
  auto flags = nth_piece(key, ' ', 2);
  if (!flags) return false;
  auto value = parse_u32(*flags);
  return value && (*value & 1) != 0;
}

}  // namespace

Bytes unescape_octal(std::string_view text) {
  Bytes out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\' && i + 3 < text.size() && ascii::is_octal(text[i + 1]) && ascii::is_octal(text[i + 2]) &&
        ascii::is_octal(text[i + 3])) {
      // "\101" is 1*64 + 0*8 + 1 = 65, an "A". Three digits can reach 511, so "\777" keeps only
      // its low byte, 255.
      unsigned value = (text[i + 1] - '0') * 64u + (text[i + 2] - '0') * 8u + (text[i + 3] - '0');
      out.push_back(static_cast<std::uint8_t>(value & 0xFF));
      i += 4;
    } else {
      out.push_back(static_cast<std::uint8_t>(c));
      ++i;
    }
  }
  return out;
}

std::optional<TermSize> layout_window_size(std::string_view text) {
  if (!utf8::is_valid(text)) return std::nullopt;
  // For "@1 b25f,80x24,0,0,2" the blank gives the layout, its second comma field is "80x24", and
  // the result is 80 columns by 24 rows.
  auto layout = nth_piece(text, ' ', 1);
  if (!layout) return std::nullopt;
  auto dimensions = nth_piece(*layout, ',', 1);
  if (!dimensions) return std::nullopt;
  std::size_t x = dimensions->find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto cols = parse_u16(dimensions->substr(0, x));
  auto rows = parse_u16(dimensions->substr(x + 1));
  if (!cols || !rows) return std::nullopt;
  return TermSize{*cols, *rows};
}

std::string quote_tmux_argument(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    // Unsigned, so that bytes from 0x80 up (UTF-8 text) do not count as below 0x20 where char is
    // signed.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '$' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += '\\';
      // Two bits, then three and three: a line feed, 0x0a, gives 0, 1, 2 and is written "\012".
      out += static_cast<char>('0' + (byte >> 6));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

void ControlReader::feed(ByteView bytes, std::vector<TmuxEvent>& events) {
  std::string_view rest = as_text(bytes);
  while (!ended_ && !rest.empty()) {
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(rest);
      return;
    }
    if (partial_.empty()) {
      take_line(rest.substr(0, end), events);
    } else {
      partial_.append(rest.substr(0, end));
      // Moved to a local first: an exit line makes take_notification clear partial_, which must
      // not be the text being read.
      std::string line = std::move(partial_);
      partial_.clear();
      take_line(line, events);
    }
    rest.remove_prefix(end + 1);
  }
}

void ControlReader::finish(std::vector<TmuxEvent>& events) {
  if (ended_) return;
  if (!partial_.empty()) {
    std::string line = std::move(partial_);
    partial_.clear();
    take_line(line, events);
  }
  // An unfinished last line may itself have been "%exit"; then the event is there already and must
  // not come twice.
  if (!ended_) {
    events.emplace_back(TmuxExit{});
    ended_ = true;
  }
}

void ControlReader::take_line(std::string_view line, std::vector<TmuxEvent>& events) {
  if (!in_block_) {
    take_notification(line, events);
    return;
  }
  bool closes = false;
  bool failed = false;
  for (std::string_view word : {kEnd, kError}) {
    // The whole line must match, key included, so a command that prints an "%end " line with
    // another key does not close the block.
    if (line.size() == word.size() + block_key_.size() && line.starts_with(word) &&
        line.substr(word.size()) == block_key_) {
      closes = true;
      failed = word == kError;
    }
  }
  if (!closes) {
    if (block_is_ours_) block_lines_.emplace_back(line);
    return;
  }
  in_block_ = false;
  // The one block that answers no command of ours is the attach command's.
  if (!block_is_ours_) {
    attached_ = true;
    attach_failed_ = failed;
  }
  // A block closed by "%error" becomes a reply too, so a failed command keeps its place in the
  // order; the event does not tell the two apart.
  if (block_is_ours_) events.emplace_back(TmuxReply{std::move(block_lines_)});
  block_lines_.clear();
}

void ControlReader::take_notification(std::string_view line, std::vector<TmuxEvent>& events) {
  if (line.starts_with(kBegin)) {
    in_block_ = true;
    // Copied, because the line is a view that does not outlive this call and the key is needed
    // until the block closes.
    block_key_.assign(line.substr(kBegin.size()));
    block_is_ours_ = answers_this_client(block_key_);
    block_lines_.clear();
  } else if (line.starts_with(kOutput)) {
    std::string_view rest = line.substr(kOutput.size());
    std::size_t space = rest.find(' ');
    if (space != std::string_view::npos) events.emplace_back(TmuxOutput{unescape_octal(rest.substr(space + 1))});
  } else if (line.starts_with(kExtendedOutput)) {
    // "%extended-output <pane> <age> <flags...> : <data>"
    std::string_view rest = line.substr(kExtendedOutput.size());
    if (rest.size() < 3) return;
    // The first " : " ends the header; a later one belongs to the pane's data.
    std::size_t colon = rest.find(" : ");
    if (colon != std::string_view::npos) events.emplace_back(TmuxOutput{unescape_octal(rest.substr(colon + 3))});
  } else if (line.starts_with(kLayoutChange)) {
    if (auto size = layout_window_size(line.substr(kLayoutChange.size()))) {
      events.emplace_back(TmuxWindowSize{*size});
    }
  } else if (line.starts_with(kSessionChanged)) {
    attached_ = true;
  } else if (line.starts_with(kExit)) {
    events.emplace_back(TmuxExit{});
    ended_ = true;
    partial_.clear();
  }
}

}  // namespace corvanel::daemon
