/*
 * Tells whether an agent is signed in, what its sign-in terminal currently shows, and whether a
 * pasted code is acceptable. The status check chooses by agent name between a file's modification
 * time and the exit status of a child process. The screen reader is plain string work on lines
 * already captured; it takes its link from the word finder, which tests each word's host against
 * the domain list. No state is kept between calls.
 */
#include "daemon/agents/sign_in.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "base/blocking.hpp"
#include "base/process.hpp"
#include "core/ascii.hpp"
#include "daemon/agents/agent_text.hpp"
#include "daemon/terminals/tmux_server.hpp"

namespace corvanel::daemon {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kSaidChars = 300;
constexpr std::size_t kMaxCodeBytes = 4000;

// Where Anthropic (Claude Code) and OpenAI (Codex) show their sign-in and
// device-code pages.
constexpr std::array<std::string_view, 5> kSignInDomains = {"claude.ai", "claude.com", "anthropic.com", "openai.com",
                                                            "chatgpt.com"};

bool code_half(std::string_view text) {
  return text.size() >= 3 && text.size() <= 8 &&
         std::all_of(text.begin(), text.end(), [](char c) { return ascii::is_digit(c) || ascii::is_upper(c); });
}

// The whole line must be the code, split at its first dash: "ABCD-12345" passes with halves of 4
// and 5, while a second dash lands in the right half and fails there.
bool is_device_code_line(std::string_view line) {
  std::size_t dash = line.find('-');
  return dash != std::string_view::npos && code_half(line.substr(0, dash)) && code_half(line.substr(dash + 1));
}

bool is_paste_request(std::string_view line) { return line.size() >= 15 && line.starts_with("Paste code here"); }

// Searches from the bottom, so the newest line that isn't itself a paste request is returned; the
// result is empty when there is none.
std::string last_said(const std::vector<std::string>& lines) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!is_paste_request(*line)) return take_chars(*line, kSaidChars);
  }
  return {};
}

bool codex_signed_in(const std::filesystem::path& home, std::uint64_t since) {
  if (since == 0) return false;
  struct stat info{};
  // A time before 1970 is refused here because the unsigned cast below would turn it into a huge
  // value that counts as later than `since`.
  if (::stat((home / "auth.json").c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return false;
  // Both sides are compared in milliseconds: 1700 s and 250000000 ns give 1700250.
  auto ms = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000;
  return ms > since;
}

asio::awaitable<bool> claude_signed_in(base::Clock& clock) {
  base::ProcessSpec plan{
      .argv = {login_shell(), "-lic", "claude auth status"},
      .env_mode = base::ProcessSpec::Replace,
      .env = terminal_environment(),
  };
  auto executor = co_await asio::this_coro::executor;
  // No pipes: the shell reads and writes nothing of ours. Dropping the
  // child on the time limit kills its whole group.
  auto child = base::Child::start(executor, plan, base::ChildPipes{false, false, false});
  if (!child) co_return false;
  auto ended = co_await base::timeout(clock, kSignInCheckLimit, child->wait());
  // The order matters: each test guards the dereference after it, so a timeout, a failed wait and
  // a non-zero exit all give false.
  co_return ended && *ended && (*ended)->success();
}

}  // namespace

asio::awaitable<bool> agent_sign_in_status(std::string agent, std::filesystem::path codex_home, std::uint64_t since,
                                           base::Clock& clock) {
  if (agent == "codex") {
    // The lambda owns copies of its inputs and runs through run_blocking, which keeps the file
    // lookup out of the coroutine's own execution.
    auto look = [codex_home, since] { return codex_signed_in(codex_home, since); };
    co_return co_await base::run_blocking(std::move(look));
  }
  if (agent == "claude") co_return co_await claude_signed_in(clock);
  co_return false;
}

SignInScreen read_sign_in_screen(const std::vector<std::string>& lines, bool ended, int exit_status) {
  SignInScreen screen;
  // Once the command has ended, the link, code and paste request still on the screen are ignored,
  // and only a failure carries a last line.
  if (ended) {
    if (exit_status == 0) {
      screen.end = "in";
    } else {
      screen.end = "failed";
      screen.said = last_said(lines);
    }
    return screen;
  }
  screen.url = find_sign_in_word(lines).value_or("");
  auto code = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return is_device_code_line(l); });
  if (code != lines.end()) screen.code = *code;
  if (std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return is_paste_request(l); })) {
    screen.asks = true;
    screen.said = last_said(lines);
  }
  return screen;
}

bool is_agent_sign_in_url(std::string_view word) {
  constexpr std::string_view kScheme = "https://";
  if (word.size() <= kScheme.size() || !word.starts_with(kScheme)) return false;
  std::string_view rest = word.substr(kScheme.size());
  // The host stops at the first "/", "?" or "#", so a listed domain appearing only in a path or
  // query doesn't count.
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  return std::any_of(kSignInDomains.begin(), kSignInDomains.end(), [host](std::string_view domain) {
    // The dot before the suffix is required: "auth.openai.com" has it at index 15 - 10 - 1 = 4,
    // while "notopenai.com" has a "t" there and is refused.
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
  });
}

std::optional<std::string> find_sign_in_word(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    for (std::string_view word : split_words(line)) {
      if (is_agent_sign_in_url(word)) return std::string(word);
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_sign_in_code(std::string_view text) {
  std::string_view code = utf8::trim(text);
  if (code.empty() || code.size() > kMaxCodeBytes) return std::nullopt;
  // Spaces and line breaks left inside the code after trimming reject it as a whole; nothing is
  // stripped out.
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= 33 && c <= 126; })) return std::nullopt;
  return std::string(code);
}

}  // namespace corvanel::daemon
