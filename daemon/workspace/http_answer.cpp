/*
 * Sorts an HTTP answer by its status line and content type, and separately picks the title out of
 * an HTML answer. Both work on a lossy UTF-8 copy, so bytes that are not valid text do not stop
 * them. Both use plain searches instead of a full parser, and html_title takes the first title
 * element it finds.
 */
#include "daemon/workspace/http_answer.hpp"

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace corvanel::daemon::workspace {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string join_blanks(std::string_view text) {
  std::string out;
  bool pending = false;
  for (char c : text) {
    if (is_blank(c)) {
      // A blank is only noted and written before the next visible character, which drops it at
      // both ends: "  My \n page " becomes "My page".
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on after the inserted text, so a replacement is not itself replaced.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Controls and escapes gone, at most `limit` bytes cut on a character, "…" when cut.
std::string clean_title(std::string_view text, std::size_t limit) {
  std::string clean = utf8::without_controls(text);
  if (clean.size() <= limit) return clean;
  // The "…" comes on top of the limit, adding three bytes in UTF-8.
  return std::string(utf8::prefix_within(clean, limit)) + "…";
}

}  // namespace

HttpHead classify_http_head(std::string_view answer) {
  std::string text = utf8::decode_lossy(answer);
  std::string_view head(text);
  // Without the blank line the whole text counts as the head, so an answer cut off early can still
  // be sorted.
  if (std::size_t end = head.find("\r\n\r\n"); end != std::string_view::npos) head = head.substr(0, end);
  std::size_t line_end = head.find('\n');
  std::string_view status = head.substr(0, line_end);
  if (status.ends_with('\r')) status.remove_suffix(1);
  if (status.size() < 7 || !status.starts_with("HTTP/1.")) return HttpHead::NotHttp;
  std::string_view code;
  if (std::size_t first = status.find(' '); first != std::string_view::npos) {
    std::size_t second = status.find(' ', first + 1);
    // In "HTTP/1.1 200 OK" the spaces are at 8 and 12, giving the three characters from 9, "200".
    // With no second space, the rest of the line is the code.
    code = status.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  }
  bool html = false;
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 1);
  while (!rest.empty() && !html) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || ascii::lowered(line.substr(0, colon)) != "content-type") continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    // A prefix test accepts "text/html; charset=utf-8" and ignores the "\r" still at the end of
    // the line.
    html = value.starts_with("text/html");
  }
  bool redirect = code.starts_with('3');
  // HTML with a 2xx or 3xx code is a page, and so is a redirect of another type or none; an HTML
  // 404 is only an answer.
  if (html) return !code.empty() && (code.starts_with('2') || redirect) ? HttpHead::Page : HttpHead::Answer;
  return redirect ? HttpHead::Page : HttpHead::Answer;
}

std::optional<std::string> html_title(std::string_view answer) {
  std::string text = utf8::decode_lossy(answer);
  // Positions found in the lowered copy are used on `text`, so lowering must keep every byte in
  // place.
  std::string lower = ascii::lowered(text);
  // The ">" is left out and searched for separately, so a tag with attributes matches too.
  std::size_t open = lower.find("<title");
  if (open == std::string::npos) return std::nullopt;
  std::size_t start = lower.find('>', open);
  if (start == std::string::npos) return std::nullopt;
  ++start;
  std::size_t stop = lower.find("</title", start);
  if (stop == std::string::npos) return std::nullopt;
  std::string title = join_blanks(std::string_view(text).substr(start, stop - start));
  replace_all(title, "&lt;", "<");
  replace_all(title, "&gt;", ">");
  replace_all(title, "&quot;", "\"");
  replace_all(title, "&#39;", "'");
  // This must come last: "&amp;lt;" has to end as "&lt;", but decoding "&amp;" first would turn it
  // into "<".
  replace_all(title, "&amp;", "&");
  return clean_title(title, kTitleLimit);
}

}  // namespace corvanel::daemon::workspace
