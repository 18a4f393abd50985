// A Claude Code settings file from outside, read as the model catalogue
// reads it, standing for both the managed and the user's file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/agents/claude/models.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel::daemon;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = corvanel::records::parse_claude_settings(text);
  if (!record) return 0;
  auto catalog = claude_catalog({*record, *record}, {"claude-opus-4-8", "claude-sonnet-4-6"});
  for (const ModelChoice& choice : catalog) (void)serialize_model_choice(choice);
  return 0;
}
