// Feeds arbitrary bytes to every Codex screen reader, to the pane-title
// watch as a title, and to the rollout reader as a record line; none may
// crash, and a context share never passes 100.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/json/parse.hpp>

#include "daemon/agents/codex/rollout.hpp"
#include "daemon/agents/codex/screen.hpp"
#include "daemon/agents/codex/title.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel::daemon;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)is_codex_menu_footer(text);
  (void)codex_banner_visible(text);
  (void)codex_update_banner_shown(text);
  (void)codex_is_working(text);
  (void)codex_input_has_text(text);
  (void)is_none_of_the_above(text);
  (void)codex_cursor_in_input(text, size == 0 ? 0 : data[0]);
  (void)read_codex_model_menu(text, text.substr(0, size / 2));
  AgentSnapshot snapshot;
  read_codex_reasoning_menu(text, snapshot);
  (void)read_codex_working_line(text);
  (void)read_codex_prompt(text);
  (void)read_codex_recent_output(text);
  (void)codex_questions_waiting(text);
  (void)read_codex_question(text);
  (void)read_codex_approval(text, text);
  (void)codex_approval_question(text, text);
  CodexTitleWatch watch;
  (void)codex_title_status(watch, text, 0);
  (void)codex_title_status(watch, text, 10000);
  (void)codex_title_topic(text);
  boost::system::error_code bad;
  auto record = boost::json::parse(text, bad);
  if (!bad) {
    read_codex_token_count(record, snapshot, 1);
    if (snapshot.context_percent && *snapshot.context_percent > 100) std::abort();
  }
  return 0;
}
