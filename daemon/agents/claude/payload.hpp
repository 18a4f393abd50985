#pragma once
// Pieces of Claude Code hook payloads: the question of an AskUserQuestion
// call as a blocked status, the one-line summary of a plan, the full detail
// of a permission request, question option texts and string members.

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "daemon/agents/status_map.hpp"

namespace corvanel::daemon {

// The keys that answer a Claude Code permission prompt: "1", Escape.
PromptKeys claude_prompt_keys();

// Blocked question of the first entry of tool_input.questions; detail is the
// compact JSON of `questions`.
TermStatus claude_question_status(const boost::json::value& payload);
// The questions a status made by claude_question_status asks, in order
// (a form of several shows one at a time); none for any other status.
std::vector<std::string> claude_question_texts(const TermStatus& status);

// "Plan: {first line with text, leading # removed}", at most 200 characters.
std::string claude_plan_summary(std::string_view plan);

// A Write's numbered content lines, a Bash command, else empty.
std::string claude_permission_detail(std::string_view tool, const boost::json::value& input);

std::string json_str_or_empty(const boost::json::value& value, std::string_view key);

// The string labels of a question's options, in order.
std::vector<std::string> question_option_labels(const std::vector<boost::json::value>& options);

// "{label}\n{description}" for every option of every question, in order.
std::vector<std::string> question_option_texts(const std::vector<boost::json::value>& questions);

}  // namespace corvanel::daemon
