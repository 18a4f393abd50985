/*
 * Builds diff text with its added and removed counts from recorded file changes, and shortens
 * recorded user texts and answers for display. file_change_text walks the changed paths and hands
 * whole contents to whole_file_hunk and patches to append_unified_diff; both append to the Diff
 * they are given, so several files add up in one text and one pair of counts. The remaining
 * functions work on plain text and keep no state.
 */
#include "daemon/history/diff_text.hpp"

#include <algorithm>

#include <boost/json.hpp>

#include "core/utf8.hpp"
#include "daemon/history/json_get.hpp"

namespace corvanel::history {
namespace json = boost::json;

namespace {

// Calls `fn` for each line without its line feed (and a carriage return
// before it); a final line feed starts no further line.
template <class F>
void for_each_line(std::string_view text, F fn) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    fn(line);
    // On the last line `nl` is npos and `nl + 1` wraps to 0, so without this break nothing would
    // be removed and the loop would not end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

void add_line(Diff& diff, std::string_view line) {
  diff.text += line;
  diff.text += '\n';
  if (line.starts_with('+')) ++diff.added;
  if (line.starts_with('-')) ++diff.removed;
}

}  // namespace

void append_unified_diff(Diff& diff, std::string_view text) {
  bool started = false;
  for_each_line(text, [&](std::string_view line) {
    // File headers such as "---" and "+++" stand before the first "@@". add_line counts by the
    // first character alone, so they must be skipped here.
    if (!started && line.starts_with("@@")) started = true;
    if (started) add_line(diff, line);
  });
}

void whole_file_hunk(Diff& diff, char mark, std::string_view content) {
  // The header states the line count ahead of the lines, so the content is walked twice: "a\nb"
  // with '+' gives "@@ -0,0 +1,2 @@", then "+a" and "+b".
  std::size_t n = 0;
  for_each_line(content, [&](std::string_view) { ++n; });
  diff.text += mark == '+' ? "@@ -0,0 +1," + std::to_string(n) + " @@\n" : "@@ -1," + std::to_string(n) + " +0,0 @@\n";
  for_each_line(content, [&](std::string_view line) {
    diff.text += mark;
    diff.text += line;
    diff.text += '\n';
    if (mark == '+')
      ++diff.added;
    else
      ++diff.removed;
  });
}

Diff file_change_text(const json::value& item, std::vector<std::string>& names) {
  Diff diff;
  const auto* changes = member(item, "changes");
  if (changes == nullptr || !changes->is_object()) return diff;
  std::vector<std::pair<std::string_view, const json::value*>> entries;
  for (const auto& [path, change] : changes->get_object()) entries.emplace_back(std::string_view(path), &change);
  // Sorted by path, so the text does not depend on the member order of the record.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [path, change] : entries) {
    const std::string_view moved = str(*change, "move_path");
    const std::string_view shown = moved.empty() ? path : moved;
    // Hunks carry no file name, so a name line separates the files once there are several.
    if (entries.size() > 1) diff.text += path_file_name(shown) + "\n";
    const std::string_view type = str(*change, "type");
    if (type == "delete")
      whole_file_hunk(diff, '-', str(*change, "content"));
    else if (type == "add")
      whole_file_hunk(diff, '+', str(*change, "content"));
    else
      append_unified_diff(diff, str(*change, "unified_diff"));
    // Deleted files stay out of `names`, and the cap also counts what the caller had already put
    // there.
    if (type != "delete" && names.size() < 24) names.emplace_back(shown);
  }
  return diff;
}

namespace {

// "[...-mode]" followed by a line feed.
bool starts_with_mode_marker(std::string_view text) {
  if (!text.starts_with('[')) return false;
  const auto close = text.find("]\n");
  return close != std::string_view::npos && text.substr(0, close).ends_with("-mode");
}

}  // namespace

std::optional<std::string> opencode_user_text(std::string_view text) {
  text = utf8::trim_start(text);
  // Several marker blocks may follow each other. Each round drops one through its "\n---\n" rule
  // (5 characters); a marker without a rule stays in the text.
  while (starts_with_mode_marker(text)) {
    const auto rule = text.find("\n---\n");
    if (rule == std::string_view::npos) break;
    text = utf8::trim_start(text.substr(rule + 5));
  }
  if (text.size() >= 17 && (text.starts_with("<system-reminder>") || text.starts_with("[SYSTEM DIRECTIVE")))
    return std::nullopt;
  return std::string(text);
}

std::string answered_question_text(std::string_view question, std::string_view answer) {
  std::string_view first = question.substr(0, question.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  std::string line(utf8::trim(answer));
  // A line feed inside the answer would leave the quote and split the bold marks.
  for (char& c : line)
    if (c == '\n') c = ' ';
  return "> " + std::string(first) + "\n>\n> **" + line + "**";
}

std::string answer_line(std::string_view text) {
  // "Yes user_note: later" becomes "Yes: later", while "None of the above user_note: later"
  // becomes just "later". Without the mark the whole text is the choice.
  const auto split = text.find("user_note:");
  const std::string_view choice = utf8::trim(text.substr(0, split));
  const std::string_view note = split == std::string_view::npos ? std::string_view() : utf8::trim(text.substr(split + 10));
  std::string out;
  if (note.empty())
    out = choice;
  else if (choice.empty() || choice == "None of the above")
    out = note;
  else
    out = std::string(choice) + ": " + std::string(note);
  for (char& c : out)
    if (c == '\n') c = ' ';
  return out;
}

}  // namespace corvanel::history
