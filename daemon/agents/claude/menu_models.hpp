#pragma once
// Which models Claude Code's own model menu offers: its rows' display names
// (the default row and bare family rows read through their second line)
// mapped to model ids by a fixed table.

#include <string>
#include <vector>

#include "daemon/agents/question.hpp"

namespace corvanel::daemon {

// In menu order, each id once; empty for any other question.
std::vector<std::string> claude_model_menu(const Question& question);

}  // namespace corvanel::daemon
