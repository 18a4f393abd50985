/*
 * Tracks context use and model from transcript lines by changing a ClaudeTranscriptState in place.
 * One entry point takes compactions and the /clear, /compact and /context commands, the other
 * takes assistant lines and the output of a model change. Command output is matched strictly, and
 * all parsing is finished before the first field is written, so a line that does not fit leaves
 * the state as it was. A new /context reading or model change clears the old context use first, so
 * figures from two readings do not mix.
 */
#include "daemon/agents/claude/transcript.hpp"

#include <algorithm>

#include <boost/json/value.hpp>

#include "core/ascii.hpp"
#include "daemon/agents/claude/payload.hpp"
#include "daemon/agents/agent_text.hpp"

namespace corvanel::daemon {
namespace {

namespace json = boost::json;

constexpr std::string_view kStdoutOpen = "<local-command-stdout>";
constexpr std::string_view kStdoutClose = "</local-command-stdout>";
constexpr std::string_view kTokensMarker = " tokens (";
constexpr std::size_t kMaxFigureBytes = 36;
constexpr std::size_t kTokensLinesLooked = 6;

const json::value* member(const json::value& value, std::string_view key) {
  return value.is_object() ? value.get_object().if_contains(key) : nullptr;
}

bool is_true(const json::value& value, std::string_view key) {
  const json::value* found = member(value, key);
  return found && found->is_bool() && found->get_bool();
}

// Trims white space by code point, since a byte-wise trim would miss multi-byte spaces. It steps
// back over continuation bytes to the lead byte, decodes there and cuts the whole character.
// Invalid UTF-8 ends the trimming and stays in the text.
std::string_view right_trimmed(std::string_view text) {
  while (!text.empty()) {
    std::size_t last = text.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
    auto point = utf8::next(text, last);
    if (!point.valid || !utf8::is_white_space(point.value)) break;
    text.remove_suffix(text.size() - last);
  }
  return text;
}

// "+" and digits, at most 100.
std::optional<std::uint64_t> small_percent(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Three digits at most keep the sum below far from overflow; "+7" gives 7 and "100" gives 100,
  // while "101", "+" and "1000" give nothing.
  if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), ascii::is_digit)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  if (value > 100) return std::nullopt;
  return value;
}

// Takes the last word before " tokens (", so "52.3k/200k" is found even with other text in front
// of it. A second slash ends up in the size part, where is_size_figure refuses it.
std::optional<std::string> context_figure(std::string_view before) {
  auto words = split_words(before);
  if (words.empty()) return std::nullopt;
  std::string_view word = words.back();
  if (word.size() > kMaxFigureBytes) return std::nullopt;
  std::size_t slash = word.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view used = word.substr(0, slash);
  std::string_view size = word.substr(slash + 1);
  if (!is_size_figure(used) || !is_size_figure(size)) return std::nullopt;
  // A size without a digit from 1 to 9, as in "5k/0", is refused because use cannot be measured
  // against a limit of zero.
  if (std::none_of(size.begin(), size.end(), [](char c) { return c >= '1' && c <= '9'; })) return std::nullopt;
  return std::string(word);
}

// Reads the /context command's output into the state.
void read_context_output(const json::value& line, std::string_view content, ClaudeTranscriptState& state,
                         std::uint64_t time) {
  const json::value* run = member(line, "commandRun");
  const json::value* command = run ? member(*run, "command") : nullptr;
  std::string session = json_str_or_empty(line, "sessionId");
  if (!is_true(line, "isDisplayOnly") || !command || !command->is_string() || command->get_string() != "context" ||
      session.empty()) {
    return;
  }
  // The length check keeps the opening and closing tags from overlapping, without which the length
  // passed to substr below could wrap around.
  if (content.size() < kStdoutOpen.size() + kStdoutClose.size() || !content.starts_with(kStdoutOpen) ||
      !content.ends_with(kStdoutClose)) {
    return;
  }
  std::string_view output =
      utf8::trim(content.substr(kStdoutOpen.size(), content.size() - kStdoutOpen.size() - kStdoutClose.size()));
  auto lines = split_lines(output);
  if (lines.empty() || utf8::trim(lines[0]) != "Context usage") return;
  std::optional<std::string> name = lines.size() > 1 ? label_check(lines[1]) : std::nullopt;
  std::optional<std::string> confirmed;
  // The model is kept when the line after the display name confirms it. Without that the reading
  // still counts, but context_model stays empty.
  if (name && lines.size() > 2) confirmed = claude_model_matches_line(name, lines[2]);
  // Drops the heading, so the search covers up to six lines after it.
  std::vector<std::string_view> following(lines.begin() + 1, lines.end());
  auto tokens = find_tokens_line(following, kTokensLinesLooked);
  if (!tokens) return;
  std::string_view after = tokens->second;
  // For "52.3k/200k tokens (26%)" the split leaves "26%)" here; cutting the last two bytes gives
  // "26".
  if (after.size() < 2 || !after.ends_with("%)")) return;
  auto percent = small_percent(after.substr(0, after.size() - 2));
  if (!percent) return;
  auto figure = context_figure(tokens->first);
  if (!figure) return;
  // Clearing has to come first, because it also wipes the percent, the figure and the session that
  // are set below.
  clear_context_use(state);
  state.percent = percent;
  state.context_display = std::move(figure);
  state.context_model = std::move(confirmed);
  state.context_at = time;
  state.session = std::move(session);
}

// The parts around the first "` for this session only".
std::optional<std::pair<std::string_view, std::string_view>> split_session_only(std::string_view text) {
  constexpr std::string_view kMarker = "` for this session only";
  std::size_t at = text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + kMarker.size())};
}

}  // namespace

// Leaves reset_at, model, effort and model_at alone. Callers that mark a reset set reset_at
// themselves.
void clear_context_use(ClaudeTranscriptState& state) {
  state.percent.reset();
  state.used.reset();
  state.limit.reset();
  state.usage_at.reset();
  state.context_display.reset();
  state.context_model.reset();
  state.context_at.reset();
  state.session.clear();
}

bool is_size_figure(std::string_view text) {
  // One unit letter is cut before the digits are checked: "200k" and "52.3k" pass, while "k",
  // ".5k" and "5.k" do not.
  if (!text.empty() && std::string_view("kKmM").find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < text.size() && ascii::is_digit(text[digits])) ++digits;
  if (digits == 0) return false;
  if (digits == text.size()) return true;
  if (text[digits] != '.') return false;
  std::string_view fraction = text.substr(digits + 1);
  return !fraction.empty() && std::all_of(fraction.begin(), fraction.end(), ascii::is_digit);
}

std::optional<std::string> claude_model_matches_line(const std::optional<std::string>& display,
                                                     std::string_view line) {
  if (!display) return std::nullopt;
  std::string key;
  // Brings the display name into the form of a model id: "Opus 4.1" becomes "opus-4-1".
  for (char c : *display) key += (c == ' ' || c == '.') ? '-' : ascii::to_lower(c);
  if (key.starts_with("claude-")) key.erase(0, 7);
  std::string_view named = utf8::trim(line);
  if (!named.starts_with("claude-")) return std::nullopt;
  named.remove_prefix(7);
  // The added hyphen makes the match end at a whole part: "claude-opus-4-1-x" matches the key
  // "opus-4-1", but "claude-opus-4-10" does not.
  if (named == key || named.starts_with(key + "-")) return display;
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> find_tokens_line(const std::vector<std::string_view>& lines,
                                                                    std::size_t count) {
  for (std::size_t i = 0; i < lines.size() && i < count; ++i) {
    std::string_view line = right_trimmed(lines[i]);
    std::size_t at = line.find(kTokensMarker);
    if (at != std::string_view::npos) {
      // Returns copies, so the result does not depend on the lines staying alive.
      return std::pair{std::string(line.substr(0, at)), std::string(line.substr(at + kTokensMarker.size()))};
    }
  }
  return std::nullopt;
}

void claude_transcript_special(const json::value& line, ClaudeTranscriptState& state, bool has_time,
                               std::uint64_t time) {
  // Side conversations have a context of their own, so their lines must not change this state.
  if (is_true(line, "isSidechain")) return;
  std::string type = json_str_or_empty(line, "type");
  std::string subtype = json_str_or_empty(line, "subtype");
  if (is_true(line, "isCompactSummary") || (type == "system" && subtype == "compact_boundary")) {
    // The fallback times have to be read before the clear below wipes them. A compaction without a
    // time takes the time of the last usage, else that of the last /context reading, else none.
    state.reset_at = has_time ? std::optional(time) : state.usage_at ? state.usage_at : state.context_at;
    clear_context_use(state);
    return;
  }
  if (type != "system" || subtype != "local_command") return;
  std::string raw = json_str_or_empty(line, "content");
  std::string_view content = utf8::trim(raw);
  for (std::string_view command : {"clear", "compact"}) {
    if (content.starts_with("<command-name>/" + std::string(command) + "</command-name>")) {
      // Unlike a compaction, a command without a time leaves no reset time at all, and an older
      // one is dropped.
      state.reset_at = has_time ? std::optional(time) : std::nullopt;
      clear_context_use(state);
      return;
    }
  }
  constexpr std::string_view kContextEcho = "<command-name>/context</command-name>";
  if (content.size() > 36 && content.starts_with(kContextEcho)) {
    // The echo comes ahead of the command's output, so an earlier /context reading is dropped
    // here. Use that came from assistant lines alone is kept until the output has been read.
    if (state.context_at) clear_context_use(state);
    return;
  }
  // A reading needs a time for context_at, so output without one is ignored.
  if (has_time) read_context_output(line, content, state, time);
}

void claude_transcript_model(const json::value& line, ClaudeTranscriptState& state, std::uint64_t time,
                             const UsageOfLine& add_usage) {
  std::string type = json_str_or_empty(line, "type");
  const json::value* message = member(line, "message");
  if (type == "assistant" && !is_true(line, "isApiErrorMessage")) {
    std::optional<std::string> model;
    if (message) model = label_check(json_str_or_empty(*message, "model"));
    // A line whose model is missing or starts with '<' changes nothing, and its usage is not added
    // either.
    if (!model || model->starts_with('<')) return;
    // The callback still sees the previous model and model_at, so it can compare them with this
    // line.
    if (add_usage) add_usage(line, state, time);
    state.model = std::move(model);
    state.model_at = time;
    return;
  }
  if (type != "user" || json_str_or_empty(line, "rowSource") != "local" || !message) return;
  std::string content = json_str_or_empty(*message, "content");
  constexpr std::string_view kOpen = "<local-command-stdout>Set model to `";
  // 59 is the length of the opening text (36) plus the closing tag (23), so the two cannot overlap
  // and the substr length below cannot wrap around.
  if (content.size() < 59 || !content.starts_with(kOpen) || !content.ends_with(kStdoutClose)) return;
  std::string_view inner =
      std::string_view(content).substr(kOpen.size(), content.size() - kOpen.size() - kStdoutClose.size());
  // From "opus` for this session only with `high` effort" this gives "opus" and " with `high`
  // effort"; the code below then takes "high" as the effort.
  auto parts = split_session_only(inner);
  if (!parts) return;
  auto model = label_check(parts->first);
  if (!model) return;
  std::string_view rest = parts->second;
  std::optional<std::string> effort;
  if (!rest.empty()) {
    constexpr std::string_view kWith = " with `";
    constexpr std::string_view kEffort = "` effort";
    // 15 is the length of both fixed parts together. Any other ending rejects the whole line, the
    // model included.
    if (rest.size() < 15 || !rest.starts_with(kWith) || !rest.ends_with(kEffort)) return;
    effort = label_check(rest.substr(kWith.size(), rest.size() - kWith.size() - kEffort.size()));
    if (!effort) return;
  }
  // The old figures belong to the previous model, so they go and the reset time is set. The effort
  // is overwritten too, and becomes empty when the output names none.
  clear_context_use(state);
  state.reset_at = time;
  state.model = std::move(model);
  state.effort = std::move(effort);
  state.model_at = time;
}

}  // namespace corvanel::daemon
