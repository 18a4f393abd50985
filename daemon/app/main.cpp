// corvaneld: the daemon's entry point.
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "daemon/agent_io/agent_intake.hpp"
#include "daemon/agents/claude/settings.hpp"
#include "daemon/agents/codex/start_script.hpp"
#include "daemon/app/command_line.hpp"
#include "daemon/app/host_services.hpp"
#include "daemon/chat/chat_stream.hpp"
#include "daemon/requests/request_services.hpp"
#include "daemon/requests/tick.hpp"

int main(int argc, char** argv) {
  using namespace corvanel::daemon;
  // OpenSSL frees each thread's state from its exit handler, which runs in
  // reverse order of set-up: set it up before the blocking pool exists, so
  // the pool's threads are joined (and their state freed) before OpenSSL
  // shuts down.
  corvanel::crypto::provider();
  ServingServices served = request_services();
  served.chat = chat_stream_body();
  auto serving = std::make_shared<const ServingServices>(std::move(served));
  HostServices services = serving_host_services(serving);
  services.tick = background_steps();
  services.take_agent_event = agent_event_intake;
  services.agents.push_back(claude_installer());
  services.agents.push_back(opencode_agent());
  services.agents.push_back(codex_installer());
  return corvaneld_main(std::vector<std::string>(argv + 1, argv + argc), std::move(services));
}
