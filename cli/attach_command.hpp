#pragma once
// `corvanel attach <connection> <mode>`: the argument words turned into the
// way to the computer and what to do there, every wrong use reported in
// words before anything runs.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/relay_way.hpp"
#include "core/result.hpp"

namespace corvanel::cli {

// A command that ends up running `corvaneld stdio`, run through /bin/sh -c.
struct CommandWay {
  std::string command;
};
// RelayWay: through the relay, from a profile or from the relay options.
using AttachConnection = std::variant<CommandWay, RelayWay>;

struct AttachMode {
  bool list = false;
  std::optional<std::string> term;
  std::optional<std::string> new_kind;
  std::string cwd;
};

struct AttachChoice {
  AttachConnection connection;
  AttachMode mode;
};

// The word after the first `name`, or "{name} is required (see `corvanel`
// for usage)".
Result<std::string> option_value(const std::vector<std::string>& words, std::string_view name);

// `ssh_program` is CORVANEL_SSH or "ssh".
Result<AttachChoice> choose_attach(const std::vector<std::string>& words, const std::string& ssh_program);

Result<void> attach_command(const std::vector<std::string>& words);

}  // namespace corvanel::cli
