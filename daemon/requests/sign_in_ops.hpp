#pragma once
// `login`, `login-step` and `login-code`: an agent's own sign-in run in a
// terminal of the registry (agent "login"), read from its screen and fed the
// code the person pastes on the phone. None of them takes the send lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "daemon/agents/sign_in.hpp"
#include "daemon/records/request.hpp"
#include "daemon/serving/reply.hpp"
#include "daemon/terminals/lifecycle.hpp"

namespace corvanel::daemon {

struct HostContext;

// A sign-in terminal counts as recent for 899999 ms after it was made.
inline constexpr std::uint64_t kRecentSignInMs = 899999;

boost::asio::awaitable<OpResult> login_op(records::Request request, std::shared_ptr<HostContext> host);
boost::asio::awaitable<OpResult> login_step_op(records::Request request, std::shared_ptr<HostContext> host);
boost::asio::awaitable<OpResult> login_code_op(records::Request request, std::shared_ptr<HostContext> host);

// The first of `terms` whose session is live and which is recent at `now`
// (milliseconds since 1970); none for an agent whose driver reuses no
// sign-in terminal.
std::optional<Term> find_recent_conversation(const std::vector<Term>& terms, const PaneMap& panes,
                                             std::string_view agent, std::uint64_t now);

// The progress object, all five members always present.
boost::json::object sign_in_value(const SignInScreen& screen);

}  // namespace corvanel::daemon
