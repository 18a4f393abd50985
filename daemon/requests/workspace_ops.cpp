/*
 * Answers questions about the folder a terminal is in now, and supplies the bodies of the port and
 * upload streams. Each operation first turns the terminal id into its pane's folder and stops with
 * that error if it can't. The git operations then hand the folder to the workspace code, while
 * ports_op joins a port scan, the process list and process folders before it filters and probes.
 * Slow file system work goes to the blocking pool, so the executor stays free for other
 * coroutines.
 */
#include "daemon/requests/workspace_ops.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "base/blocking.hpp"
#include "daemon/context/host_context.hpp"
#include "daemon/requests/folders.hpp"
#include "daemon/requests/port_rows.hpp"
#include "daemon/requests/pane_readings.hpp"
#include "daemon/serving/error_texts.hpp"
#include "daemon/terminals/lifecycle.hpp"
#include "daemon/terminals/tmux_commands.hpp"
#include "daemon/workspace/git_changes.hpp"
#include "daemon/workspace/port_stream.hpp"
#include "daemon/workspace/uploads.hpp"

namespace corvanel::daemon {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr std::size_t kMostPorts = 20;

// The terminal pane's current folder.
asio::awaitable<Result<std::string>> find_live_terminal(HostContext& host, std::string id) {
  auto live = co_await live_terminals(*host.sessions);
  if (!live) co_return to_error(live.error());
  // Both halves are needed: a record can outlive its session, and a pane can exist without a
  // record. Either way the caller gets the same no_such_term error.
  bool known = std::any_of(live->terms.begin(), live->terms.end(), [&](const Term& term) { return term.id == id; });
  auto pane = live->panes.find(id);
  if (!known || pane == live->panes.end()) co_return to_error(SessionError::no_such_term(id));
  co_return pane->second.live_cwd;
}

workspace::ReviewPlaces review_places(HostContext& host) {
  return workspace::ReviewPlaces{workspace::GitTool{}, host.sessions->home()};
}

// Whether `inner` is `outer` or below it, whole components compared.
bool folder_within(const fs::path& inner, const fs::path& outer) {
  // The walk stops at the first differing component or at the end of the shorter path. For outer
  // /work/app, inner /work/app/web uses up outer and matches, /work/app2 differs at the last
  // component, and /work ends too early. An outer path with a trailing slash ends in an empty
  // component, which the second test accepts.
  auto mismatch = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return mismatch.first == outer.end() || (mismatch.first->empty() && std::next(mismatch.first) == outer.end());
}

std::map<std::uint32_t, std::string> process_folders(const std::vector<std::uint32_t>& pids) {
  std::map<std::uint32_t, std::string> folders;
  for (std::uint32_t pid : pids) {
    std::error_code error;
    fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error);
    // A process may have ended since the scan, or its link may not be readable; it then gets no
    // entry, and terminal_ports treats it as outside the folder.
    if (!error) folders[pid] = cwd.string();
  }
  return folders;
}

}  // namespace

// The request is held by reference across every wait, so the caller must keep it alive until the
// answer is there; the host is kept alive by its shared pointer. The same holds for the other
// operations here.
asio::awaitable<OpResult> changes_op(const records::Request& request, std::shared_ptr<HostContext> host) {
  auto folder = co_await find_live_terminal(*host, request.term);
  if (!folder) co_return folder.error();
  co_return co_await workspace::git_changes(review_places(*host), *folder, request.review_cursor);
}

asio::awaitable<OpResult> diff_op(const records::Request& request, std::shared_ptr<HostContext> host) {
  auto folder = co_await find_live_terminal(*host, request.term);
  if (!folder) co_return folder.error();
  co_return co_await workspace::file_diff(review_places(*host), *folder, request.path, request.review_cursor);
}

asio::awaitable<OpResult> file_op(const records::Request& request, std::shared_ptr<HostContext> host) {
  auto folder = co_await find_live_terminal(*host, request.term);
  if (!folder) co_return folder.error();
  co_return co_await workspace::read_folder_file(review_places(*host), *folder, request.path,
                                                 request.review_cursor);
}

std::vector<workspace::PortEntry> drop_agent_ports(std::vector<workspace::PortEntry> entries,
                                                   const workspace::ProcessTable& processes) {
  std::erase_if(entries, [&](const workspace::PortEntry& entry) {
    if (is_agent_program(entry.program)) return true;
    auto process = processes.find(entry.pid);
    // A pid missing from the table keeps its row, since the scan and the process list are taken
    // separately and may not agree.
    return process != processes.end() && command_is_agent(process->second.command);
  });
  return entries;
}

std::vector<workspace::PortEntry> terminal_ports(std::vector<workspace::PortEntry> entries,
                                                 const std::set<std::int32_t>& tree, const std::string& folder,
                                                 const std::map<std::uint32_t, std::string>& folders) {
  std::erase_if(entries, [&](const workspace::PortEntry& entry) {
    // The process tree is checked first, so a server the terminal started is kept even when it
    // works in another folder or its folder is unknown.
    if (tree.contains(static_cast<std::int32_t>(entry.pid))) return false;
    if (folder.empty()) return true;
    auto cwd = folders.find(entry.pid);
    return cwd == folders.end() || !folder_within(fs::path(cwd->second), fs::path(folder));
  });
  // std::unique removes only neighbours, so equal ports must be brought together first. The stable
  // sort keeps their order, so the first entry given for a port is the one that stays.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const workspace::PortEntry& a, const workspace::PortEntry& b) { return a.port < b.port; });
  auto repeated = std::unique(entries.begin(), entries.end(), [](const workspace::PortEntry& a,
                                                                  const workspace::PortEntry& b) {
    return a.port == b.port;
  });
  entries.erase(repeated, entries.end());
  // Cutting after the sort and the removal of repeats keeps the lowest ports and spends no place
  // on a duplicate.
  if (entries.size() > kMostPorts) entries.resize(kMostPorts);
  return entries;
}

asio::awaitable<OpResult> ports_op(const records::Request& request, std::shared_ptr<HostContext> host) {
  auto pane_folder = co_await find_live_terminal(*host, request.term);
  if (!pane_folder) co_return pane_folder.error();
  std::vector<std::uint32_t> pane_pids = co_await terminal_pane_pids(*host->sessions, request.term);
  // The scan of /proc runs on the blocking pool while ps runs.
  auto executor = co_await asio::this_coro::executor;
  // The scan and this coroutine share the vector, so it stays valid for as long as either uses it.
  // It is passed as an argument, not captured, because the lambda object is gone after this
  // statement while its coroutine still runs, and a capture would dangle.
  auto scanned = std::make_shared<std::vector<workspace::PortEntry>>();
  base::Task scan = base::spawn(executor, [](std::shared_ptr<std::vector<workspace::PortEntry>> into)
                                              -> asio::awaitable<void> {
    try {
      auto job = [] { return workspace::listening_ports(); };
      *into = co_await base::run_blocking(std::move(job));
    } catch (...) {
      // A scan that throws counts as no listening ports, so the operation answers with an empty
      // list instead of an error.
      into->clear();
    }
  }(scanned));
  workspace::ProcessTable processes = co_await workspace::list_processes();
  // The join must come before the entries are moved out, since the scan may still be writing to
  // the vector.
  co_await scan.join();
  auto entries = drop_agent_ports(std::move(*scanned), processes);

  std::vector<ProcessEntry> table;
  for (const auto& [pid, info] : processes) {
    table.push_back(ProcessEntry{static_cast<std::int32_t>(pid), static_cast<std::int32_t>(info.parent)});
  }
  std::vector<std::int32_t> roots(pane_pids.begin(), pane_pids.end());
  std::set<std::int32_t> tree = descendant_pids(roots, table);

  std::string folder = *pane_folder;
  // Nearly anything the user runs could be working below the root or the home folder, so for these
  // two the folder rule is switched off and only the process tree counts.
  if (folder == "/" || fs::path(folder) == fs::path(home_dir_text())) folder.clear();
  // The /proc cwd links give resolved paths, so a folder reached through a symbolic link has to be
  // resolved as well, or no component comparison would match.
  if (!folder.empty()) folder = canonical_path_text(folder);
  std::vector<std::uint32_t> outside;
  for (const workspace::PortEntry& entry : entries) {
    // Folders are looked up only for processes outside the tree, because terminal_ports keeps the
    // others without asking.
    if (!tree.contains(static_cast<std::int32_t>(entry.pid))) outside.push_back(entry.pid);
  }
  std::map<std::uint32_t, std::string> folders;
  if (!folder.empty() && !outside.empty()) {
    auto job = [outside] { return process_folders(outside); };
    folders = co_await base::run_blocking(std::move(job));
  }
  auto kept = terminal_ports(std::move(entries), tree, folder, folders);
  auto rows = co_await workspace::probe_ports(host->sessions->clock(), std::move(kept));
  // Sorted once more by port, so the answer's order does not depend on the order in which the
  // probe returns its rows.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const workspace::PortRow& a, const workspace::PortRow& b) { return a.port < b.port; });
  std::vector<PortRow> answer;
  for (workspace::PortRow& row : rows) {
    answer.push_back(PortRow{row.port, std::move(row.program), row.title.value_or(""), row.page});
  }
  co_return json::value(port_rows_value(std::move(answer)));
}

namespace {

// Only the stream is moved out; the rest of opened stays in this coroutine's frame until
// port_stream ends, and the clock reference is taken from its host.
asio::awaitable<void> serve_port(OpenedStream opened) {
  base::Clock& clock = opened.host->sessions->clock();
  std::uint16_t port = opened.open.port;
  co_await workspace::port_stream(std::move(opened.stream), port, clock);
}

asio::awaitable<void> serve_upload(OpenedStream opened) {
  base::Clock& clock = opened.host->sessions->clock();
  fs::path folder = opened.host->sessions->home() / "uploads";
  // The name and size are taken out before the stream is handed over. The upload permit moves
  // along with it, so its lifetime is then up to receive_upload and not to this frame.
  std::string name = opened.open.name;
  std::uint64_t size = opened.open.size;
  co_await workspace::receive_upload(std::move(opened.stream), std::move(folder), std::move(name), size, clock,
                                     std::move(opened.upload_permit));
}

}  // namespace

StreamBody port_stream_body() { return serve_port; }

StreamBody upload_stream_body() { return serve_upload; }

}  // namespace corvanel::daemon
