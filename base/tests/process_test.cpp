// The child-process runner, with real programs.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/clock.hpp"
#include "base/process.hpp"
#include "base/task.hpp"
#include "base/tests/run_until_done.hpp"

namespace corvanel::base {
namespace {

using testing::run_until_done;
using namespace std::chrono_literals;

// The script is one argument to sh -c, so variables, redirections and & in it are handled by that
// shell and not by the runner.
ProcessSpec shell(std::string script) { return ProcessSpec{.argv = {"/bin/sh", "-c", std::move(script)}}; }

// A process counts as gone once it is reaped or a zombie.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may itself hold spaces or parentheses, so the last ')' is sought and
  // the state letter sits two places on. In "42 (a) b) Z 1" that is index 8, and index 10 holds Z.
  auto close = line.rfind(')');
  // An empty or short line counts as not gone; gone_soon() asks again.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool gone_soon(pid_t pid) {
  // Waits up to 200 times 10 ms, about 2 s: a killed process takes a moment to die, and an orphan
  // is reaped by another process.
  for (int i = 0; i < 200 && !gone(pid); ++i) std::this_thread::sleep_for(10ms);
  return gone(pid);
}

std::vector<pid_t> pids_in(const std::string& text) {
  std::vector<pid_t> pids;
  std::istringstream in(text);
  for (pid_t p; in >> p;) pids.push_back(p);
  return pids;
}

TEST(Process, TimeLimitKillsAChildIgnoringTermWithItsGrandchildren) {
  // The shell ignores SIGTERM, and so do the sleeps it starts.
  auto plan = shell("trap '' TERM; sleep 30 & echo $!; sleep 30 & echo $!; echo $$; wait; wait");
  // An ignored signal stays ignored across exec, so SIGTERM ends none of the three processes and
  // the runner has to go on to SIGKILL.
  plan.time_limit = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto out = run_process_blocking(plan);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->timed_out);
  EXPECT_FALSE(out->success());
  EXPECT_EQ(out->signal, SIGKILL);
  // Well under the 30 s of the sleeps, so a run that merely waited for them fails here.
  EXPECT_LT(took, 10s);
  auto pids = pids_in(out->stdout_bytes);
  ASSERT_EQ(pids.size(), 3u) << out->stdout_bytes;
  for (pid_t p : pids) EXPECT_TRUE(gone_soon(p)) << p;
}

// The limit is timed by the clock the plan names: an hour on a manual clock
// passes when the clock is moved, not on the wall.
TEST(Process, TimeLimitRunsOnThePlansClock) {
  asio::io_context ctx;
  ManualClock clock;
  auto plan = shell("sleep 30");
  plan.time_limit = std::chrono::hours(1);
  // The plan holds only a pointer, so the clock has to outlive the run.
  plan.clock = &clock;
  std::optional<Result<ProcessOutput>> out;
  Task run = spawn(ctx.get_executor(), [](ProcessSpec p, auto& result) -> asio::awaitable<void> {
    result.emplace(co_await run_process(std::move(p)));
  }(std::move(plan), out));
  // The loops below run the context in slices of at most 100 ms, so that the condition and the 10
  // s bound are looked at again even when nothing is ready.
  const auto start = std::chrono::steady_clock::now();
  while (clock.sleepers() == 0 && std::chrono::steady_clock::now() - start < 10s) ctx.run_one_for(100ms);
  ASSERT_EQ(clock.sleepers(), 1u) << "the limit waits on the manual clock";
  // Moved only once the limit is waiting: a limit set after the move would count its hour from the
  // new time.
  clock.advance(std::chrono::hours(1));
  while (!out && std::chrono::steady_clock::now() - start < 10s) ctx.run_one_for(100ms);
  ASSERT_TRUE(out);
  ASSERT_TRUE(*out) << (*out).error().message;
  EXPECT_TRUE((*out)->timed_out);
  // A plain sleep dies from the first signal, so SIGKILL is not needed.
  EXPECT_EQ((*out)->signal, SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Process, OutputLargerThanAPipeBufferIsCapturedWhole) {
  // 1 MiB on stdout and 300 KiB on stderr at once, fed by 1 MiB of stdin.
  std::string input(1 << 20, 'x');
  // Each of the 256 blocks of 4096 bytes starts with a letter that differs from its neighbours',
  // so a lost block shows: block 0 gets a, block 25 gets z and block 26 gets a again.
  for (std::size_t i = 0; i < input.size(); i += 4096) input[i] = static_cast<char>('a' + (i / 4096) % 26);
  // cat writes while it still reads, so a runner that sent all its input before reading any output
  // would block on a full pipe.
  auto plan = shell("cat; head -c 307200 /dev/zero >&2");
  plan.stdin_bytes = input;
  auto out = run_process_blocking(plan);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->success());
  EXPECT_EQ(out->stdout_bytes.size(), input.size());
  EXPECT_TRUE(out->stdout_bytes == input);
  EXPECT_EQ(out->stderr_bytes, std::string(307200, '\0'));
}

TEST(Process, ExitStatusSignalEnvironmentAndFolder) {
  auto tmp = std::filesystem::temp_directory_path() / ("corvanel-process-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp);
  setenv("CORVANEL_TEST_INHERITED", "yes", 1);

  struct Case {
    const char* name;
    ProcessSpec plan;
    int exit_code;
    int signal;
    std::string stdout_bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"exit code", shell("exit 3"), 3, 0, ""});
  // A child ended by a signal reports exit code -1; one that exits reports signal 0.
  cases.push_back({"signal", shell("kill -USR1 $$"), -1, SIGUSR1, ""});
  // No shell runs here: echo gets the two arguments as they are and joins them with a space, so
  // $HOME and the quotes come out unchanged.
  cases.push_back({"argv is not shell text", ProcessSpec{.argv = {"/bin/echo", "$HOME; rm -rf /", "'x'"}}, 0, 0,
                   "$HOME; rm -rf / 'x'\n"});
  {
    auto plan = shell("printf '%s|%s' \"$CORVANEL_TEST_INHERITED\" \"$EXTRA\"");
    plan.env = {{"EXTRA", "added"}};
    cases.push_back({"extended environment", plan, 0, 0, "yes|added"});
  }
  {
    auto plan = shell("printf '%s|%s' \"$CORVANEL_TEST_INHERITED\" \"$EXTRA\"");
    plan.env_mode = ProcessSpec::Replace;
    plan.env = {{"EXTRA", "only"}};
    cases.push_back({"replaced environment", plan, 0, 0, "|only"});
  }
  {
    auto plan = shell("pwd");
    plan.cwd = tmp;
    cases.push_back({"working folder", plan, 0, 0, tmp.string() + "\n"});
  }
  {
    // env runs without a shell, which could add variables of its own, so the output lists the
    // child's whole environment.
    ProcessSpec plan{.argv = {"env"}};
    plan.env_mode = ProcessSpec::Replace;
    plan.env = {{"PATH", "/usr/bin:/bin"}, {"ONLY", "1"}};
    cases.push_back({"program found in the child's PATH", plan, 0, 0, "PATH=/usr/bin:/bin\nONLY=1\n"});
  }
  for (const auto& c : cases) {
    auto out = run_process_blocking(c.plan);
    ASSERT_TRUE(out) << c.name << ": " << out.error().message;
    EXPECT_EQ(out->exit_code, c.exit_code) << c.name;
    EXPECT_EQ(out->signal, c.signal) << c.name;
    EXPECT_EQ(out->stdout_bytes, c.stdout_bytes) << c.name;
    EXPECT_FALSE(out->timed_out) << c.name;
  }
  std::filesystem::remove_all(tmp);
}

TEST(Process, SpawnFailuresAreErrors) {
  struct Case {
    ProcessSpec plan;
    std::string message;
  };
  std::vector<Case> cases;
  // A bare name is searched for in PATH, while a name with a slash is used as a path; the messages
  // differ accordingly.
  cases.push_back({ProcessSpec{.argv = {"corvanel-no-such-program"}}, "cannot run corvanel-no-such-program: not found"});
  cases.push_back({ProcessSpec{.argv = {"/nonexistent/prog"}}, "cannot run /nonexistent/prog: no such file or directory"});
  auto not_executable = std::filesystem::temp_directory_path() / ("corvanel-plain-" + std::to_string(::getpid()));
  std::ofstream(not_executable) << "data\n";
  // With no execute bit at all the start is refused even for root.
  std::filesystem::permissions(not_executable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  cases.push_back({ProcessSpec{.argv = {not_executable.string()}}, "cannot run " + not_executable.string() + ": permission denied"});
  cases.push_back({ProcessSpec{}, "cannot run a process without a program"});
  {
    // The program exists and only the folder is missing; the system would give the same error code
    // for either, so the message must tell them apart.
    ProcessSpec plan{.argv = {"/bin/true"}};
    plan.cwd = "/nonexistent-folder";
    cases.push_back({plan, "cannot run /bin/true: no folder /nonexistent-folder"});
  }
  for (const auto& c : cases) {
    auto out = run_process_blocking(c.plan);
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(out.error().message, c.message);
  }
  std::filesystem::remove(not_executable);
}

// Both ways of running give the same outcome for each kind of ending.
TEST(Process, BothRunnersEndAlike) {
  struct Case {
    const char* name;
    ProcessSpec plan;
    std::string error;  // empty: the run succeeds in starting
    int exit_code = -1;
    int signal = 0;
    bool timed_out = false;
    std::size_t stdout_size = 0;
  };
  std::vector<Case> cases;
  cases.push_back({"success", shell("printf abc"), "", 0, 0, false, 3});
  cases.push_back({"exit code", shell("exit 7"), "", 7, 0, false, 0});
  cases.push_back({"signal", shell("kill -TERM $$"), "", -1, SIGTERM, false, 0});
  {
    // exec puts sleep in the shell's place, and the x written before it shows that output from
    // before the limit is kept.
    auto plan = shell("printf x; exec sleep 30");
    plan.time_limit = 200ms;
    cases.push_back({"time limit ends it with SIGTERM", plan, "", -1, SIGTERM, true, 1});
  }
  {
    // The shell and the sleeps it starts all ignore SIGTERM. Short sleeps in a loop keep it alive
    // until it is killed.
    auto plan = shell("trap '' TERM; printf x; while :; do sleep 1; done");
    plan.time_limit = 200ms;
    cases.push_back({"time limit, then SIGKILL for one ignoring SIGTERM", plan, "", -1, SIGKILL, true, 1});
  }
  {
    // Both pipes reach their end at once while the process lives on, so end of output must not be
    // taken for the end of the child.
    auto plan = shell("exec >&- 2>&-; exec sleep 30");
    plan.time_limit = 200ms;
    cases.push_back({"time limit on one that closed its outputs", plan, "", -1, SIGTERM, true, 0});
  }
  cases.push_back({"missing program", ProcessSpec{.argv = {"corvanel-no-such-program"}},
                   "cannot run corvanel-no-such-program: not found"});
  cases.push_back({"large output", shell("head -c 5000000 /dev/zero"), "", 0, 0, false, 5000000});
  for (const auto& c : cases) {
    asio::io_context ctx;
    Result<ProcessOutput> blocking = run_process_blocking(c.plan);
    Result<ProcessOutput> awaited = run_until_done(ctx, run_process(c.plan));
    for (const Result<ProcessOutput>* out : {&blocking, &awaited}) {
      const char* way = out == &blocking ? "blocking" : "awaited";
      if (!c.error.empty()) {
        ASSERT_FALSE(*out) << c.name << " " << way;
        EXPECT_EQ(out->error().message, c.error) << c.name << " " << way;
        continue;
      }
      ASSERT_TRUE(*out) << c.name << " " << way << ": " << out->error().message;
      EXPECT_EQ((*out)->exit_code, c.exit_code) << c.name << " " << way;
      EXPECT_EQ((*out)->signal, c.signal) << c.name << " " << way;
      EXPECT_EQ((*out)->timed_out, c.timed_out) << c.name << " " << way;
      EXPECT_EQ((*out)->stdout_bytes.size(), c.stdout_size) << c.name << " " << way;
    }
  }
}

// The process group and standard input a child runs with, as it sees them.
std::string group_and_input(bool shares_terminal) {
  // Field 5 of the stat line is the process group; splitting at spaces works as the name is sh.
  // The output is group, pid and then the target of descriptor 0, such as "120 120" and
  // "/dev/null" for a child in its own group.
  ProcessSpec plan = shell("echo $(cut -d' ' -f5 /proc/$$/stat) $$; readlink /proc/$$/fd/0");
  plan.shares_terminal = shares_terminal;
  auto out = run_process_blocking(plan);
  return out ? out->stdout_bytes : out.error().message;
}

TEST(Process, ASharedTerminalKeepsOurGroupAndInputAndKillsOnlyTheChild) {
  std::error_code no_input;
  // If our descriptor 0 cannot be read, no_input is set and the input comparison below is skipped.
  std::string ours = std::filesystem::read_symlink("/proc/self/fd/0", no_input).string();
  std::istringstream shared(group_and_input(true));
  pid_t group = 0, pid = 0;
  std::string input;
  shared >> group >> pid >> input;
  EXPECT_EQ(group, ::getpgrp());
  if (!no_input) {
    EXPECT_EQ(input, ours);
  }

  std::istringstream apart(group_and_input(false));
  apart >> group >> pid >> input;
  EXPECT_EQ(group, pid);
  EXPECT_EQ(input, "/dev/null");

  // A time limit must not reach our own group: this test lives on to see it.
  auto plan = shell("exec sleep 30");
  // With exec the sleep is the child itself, so a signal to that one process leaves nothing
  // behind.
  plan.shares_terminal = true;
  plan.time_limit = 100ms;
  auto out = run_process_blocking(plan);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->signal, SIGTERM);
}

TEST(Process, StartDetachedLeavesItRunningWithBothOutputsAppended) {
  auto folder = std::filesystem::temp_directory_path() / ("corvanel-detached-" + std::to_string(::getpid()));
  // A folder left under the same process id could already hold go or done and let the script or
  // the wait pass early.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  auto log = folder / "out.log";
  auto done = folder / "done";
  std::ofstream(log) << "before\n";
  // It outlives the call: it waits for a file that appears only afterwards.
  auto plan = shell("cat; echo out; echo err >&2; echo $(cut -d' ' -f5 /proc/$$/stat) $$; while [ ! -e " +
                    (folder / "go").string() + " ]; do sleep 0.05; done; echo after; touch " + done.string());
  ASSERT_TRUE(start_detached(plan, log));
  // Created only after start_detached() has returned, so the lines that follow prove that the
  // child is still running.
  std::ofstream(folder / "go") << "";
  // Waits up to 30 s. The script touches done after its last echo, so the log is complete once the
  // file is there.
  for (int i = 0; i < 3000 && !std::filesystem::exists(done); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(done));
  std::ifstream in(log);
  std::string before, out, err, after;
  pid_t group = 0, pid = 0;
  in >> before >> out >> err >> group >> pid >> after;
  EXPECT_EQ(before + out + err + after, "beforeouterrafter");  // cat read /dev/null: nothing
  EXPECT_EQ(group, pid);

  auto failed = start_detached(shell("true"), folder / "missing" / "out.log");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, (folder / "missing" / "out.log").string() + ": no such file or directory");
  std::filesystem::remove_all(folder);
}

TEST(Process, RunProcessAwaitedAndCancellationKillsTheGroup) {
  asio::io_context ctx;
  auto out = run_until_done(ctx, run_process(shell("echo hi")));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "hi\n");

  // Cancelled by a time limit of the caller's own: the child and its
  // grandchild are killed.
  SystemClock clock;
  // A cancelled run returns no output, so the pids go through a file.
  auto pidfile = std::filesystem::temp_directory_path() / ("corvanel-cancel-" + std::to_string(::getpid()));
  // A file left by an earlier run of the same process id would name strangers.
  std::filesystem::remove(pidfile);
  // Long enough for the shell to start and write its file under a loaded machine.
  auto result = run_until_done(ctx, timeout(clock, 1s, run_process(shell("sleep 30 & echo $! > " + pidfile.string() + "; echo $$ >> " + pidfile.string() + "; wait"))));
  // timeout() gave up on the work, so there is no ProcessOutput at all, unlike a run ended by the
  // plan's own limit.
  EXPECT_FALSE(result.has_value());
  std::ifstream in(pidfile);
  std::stringstream text;
  text << in.rdbuf();
  auto pids = pids_in(text.str());
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t p : pids) EXPECT_TRUE(gone_soon(p)) << p;
  std::filesystem::remove(pidfile);
}

TEST(Child, PipesBothWaysAndReportsExit) {
  asio::io_context ctx;
  auto child = Child::start(ctx.get_executor(), shell("read line; echo \"got $line\"; echo err >&2; exit 4"));
  ASSERT_TRUE(child) << child.error().message;
  auto [out, err, status] = run_until_done(ctx, [](Child& c) -> asio::awaitable<std::tuple<std::string, std::string, ExitStatus>> {
    co_await asio::async_write(c.stdin_pipe(), asio::buffer(std::string_view("hello\n")), asio::use_awaitable);
    c.stdin_pipe().close();
    std::string out, err;
    boost::system::error_code ec;
    // Reading to the end finishes with an end-of-file error, which would be thrown without
    // redirect_error; the bytes are in out by then.
    co_await asio::async_read(c.stdout_pipe(), asio::dynamic_buffer(out), asio::redirect_error(asio::use_awaitable, ec));
    // Read only after stdout has ended, which works because the few bytes on stderr fit in its
    // pipe.
    co_await asio::async_read(c.stderr_pipe(), asio::dynamic_buffer(err), asio::redirect_error(asio::use_awaitable, ec));
    auto status = co_await c.wait();
    co_return std::tuple(out, err, *status);
  }(*child));
  EXPECT_EQ(out, "got hello\n");
  EXPECT_EQ(err, "err\n");
  EXPECT_EQ(status.exit_code, 4);
  EXPECT_FALSE(status.success());
}

TEST(Child, DroppingTheHandleKillsTheGroup) {
  asio::io_context ctx;
  auto child = Child::start(ctx.get_executor(), shell("sleep 30 & echo $!; echo $$; wait"), ChildPipes{.in = false, .err = false});
  ASSERT_TRUE(child) << child.error().message;
  std::string out = run_until_done(ctx, [](Child& c) -> asio::awaitable<std::string> {
    std::string text;
    while (pids_in(text).size() < 2) {
      char buf[64];
      std::size_t n = co_await c.stdout_pipe().async_read_some(asio::buffer(buf), asio::use_awaitable);
      text.append(buf, n);
    }
    co_return text;
  }(*child));
  auto pids = pids_in(out);
  ASSERT_EQ(pids.size(), 2u);
  // The shell prints its own pid last, and it is the process the handle names.
  EXPECT_EQ(pids[1], child->pid());
  { auto dropped = std::move(*child); }
  for (pid_t p : pids) EXPECT_TRUE(gone_soon(p)) << p;
}

TEST(Child, KeepsTheGroupIdUntilDroppedAndThenKillsWhatIsLeft) {
  // The leader exits and leaves a member behind. Until the handle goes the
  // leader stays unreaped, so its id (the group's) cannot be handed to an
  // unrelated process that the drop's group kill would then hit.
  asio::io_context ctx;
  auto child = Child::start(ctx.get_executor(), shell("sleep 30 & echo $!"), ChildPipes{.in = false, .err = false});
  ASSERT_TRUE(child) << child.error().message;
  const pid_t leader = child->pid();
  auto [text, status] = run_until_done(ctx, [](Child& c) -> asio::awaitable<std::pair<std::string, ExitStatus>> {
    std::string text;
    // Reads up to the newline, as one read may stop inside the number. Waiting for end of file
    // would take 30 s, because the sleep keeps the pipe open.
    while (text.find('\n') == std::string::npos) {
      char buf[64];
      std::size_t n = co_await c.stdout_pipe().async_read_some(asio::buffer(buf), asio::use_awaitable);
      text.append(buf, n);
    }
    // Returns when the leader exits, though the sleep it started still runs.
    auto status = co_await c.wait();
    co_return std::pair(text, *status);
  }(*child));
  EXPECT_TRUE(status.success());
  auto member = pids_in(text);
  ASSERT_EQ(member.size(), 1u);
  // gone() counts a zombie as gone, so the entry itself is looked up.
  EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(leader)));  // a zombie, still ours
  EXPECT_FALSE(gone(member[0]));
  { auto dropped = std::move(*child); }
  EXPECT_TRUE(gone_soon(member[0]));
  // Checked without polling: the drop itself has to reap the leader.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(leader)));
}

TEST(Child, RefusesInputBytesAndTimeLimit) {
  asio::io_context ctx;
  auto plan = shell("true");
  plan.time_limit = 1s;
  auto child = Child::start(ctx.get_executor(), plan);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message, "cannot run /bin/sh: a long-lived child takes neither input bytes nor a time limit");
}

}  // namespace
}  // namespace corvanel::base
