#include "base/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/blocking.hpp"
#include "base/task.hpp"
#include "base/unique_fd.hpp"
#include "core/ascii.hpp"

extern char** environ;

namespace corvanel::base {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Time between SIGTERM and SIGKILL when a time limit runs out.
constexpr auto kKillGrace = std::chrono::seconds(1);
// How long output is still read after SIGKILL, for processes that left the
// group but hold its pipes.
constexpr auto kDrainAfterKill = std::chrono::seconds(1);

std::string error_text(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = ascii::to_lower(text[0]);
  return text;
}

Error cannot_run(const ProcessSpec& plan, const std::string& why) {
  return fail("cannot run " + plan.argv.front() + ": " + why);
}

// Writing to a pipe whose reader is gone must give EPIPE, not end us.
void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close on exec; the child's end is placed above 2 so that the
// dup2 onto 0-2 always makes a fresh descriptor.
std::optional<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  Pipe p{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd* end : {&p.read, &p.write}) {
    if (end->get() <= 2) {
      int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
      if (moved < 0) return std::nullopt;
      end->reset(moved);
    }
  }
  return p;
}

UniqueFd open_null() {
  UniqueFd fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (fd.is_open() && fd.get() <= 2) fd.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
  return fd;
}

std::vector<std::string> child_environment(const ProcessSpec& plan) {
  std::vector<std::string> env;
  auto overridden = [&](std::string_view entry) {
    for (const auto& [key, value] : plan.env) {
      if (entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 && entry[key.size()] == '=') {
        return true;
      }
    }
    return false;
  };
  if (plan.env_mode == ProcessSpec::Extend) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      if (!overridden(*e)) env.emplace_back(*e);
    }
  }
  for (const auto& [key, value] : plan.env) env.push_back(key + "=" + value);
  return env;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// argv[0] with a '/' is taken as it is; otherwise it is looked up in the
// PATH the child will have.
Result<std::string> find_program(const ProcessSpec& plan, const std::vector<std::string>& env) {
  const std::string& name = plan.argv.front();
  if (name.empty()) return cannot_run(plan, "not found");
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& entry : env) {
    if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
  }
  if (auto found = find_in_path(name, path)) return std::move(*found);
  return cannot_run(plan, "not found");
}

// Starts the program with `stdio` as its 0, 1 and 2, in a new process group
// unless it shares our terminal.
Result<pid_t> spawn(const ProcessSpec& plan, const int (&stdio)[3]) {
  if (plan.argv.empty()) return fail("cannot run a process without a program");
  ignore_sigpipe();
  if (plan.cwd) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*plan.cwd, ec)) {
      return cannot_run(plan, "no folder " + plan.cwd->string());
    }
  }
  std::vector<std::string> env = child_environment(plan);
  auto program = find_program(plan, env);
  if (!program) return std::move(program).error();

  std::vector<char*> argv;
  for (const auto& a : plan.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&actions, stdio[i], i);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (plan.cwd) posix_spawn_file_actions_addchdir_np(&actions, plan.cwd->c_str());
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (!plan.shares_terminal) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int err = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return cannot_run(plan, error_text(err));
  return pid;
}

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The leader's exit, read without reaping it: while it is an unreaped
// zombie its id, which is also the group's, cannot pass to another process,
// so killing the group later never reaches strangers. Called once the
// pidfd said it ended; nullopt with errno set on an error.
std::optional<ExitStatus> peek_exit(pid_t pid) {
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::nullopt;
  ExitStatus s;
  if (info.si_code == CLD_EXITED) {
    s.exit_code = info.si_status;
  } else {
    s.signal = info.si_status;
  }
  return s;
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Feeds the child what is left of its input; the pipe is closed once all is
// written or the child stopped reading. A cancelled feed can start again.
asio::awaitable<void> feed(asio::posix::stream_descriptor& pipe, const std::string& input, std::size_t& written) {
  boost::system::error_code ec;
  while (pipe.is_open() && written < input.size() && !ec) {
    std::size_t n = 0;
    auto chunk = asio::buffer(input.data() + written, std::min<std::size_t>(input.size() - written, 65536));
    std::tie(ec, n) = co_await pipe.async_write_some(chunk, asio::as_tuple(asio::use_awaitable));
    written += n;
  }
  if (ec != asio::error::operation_aborted) pipe.close();
}

// Collects one output of the child until its end (then the pipe is closed).
// A cancelled drain keeps what it read and can start again.
asio::awaitable<void> drain(asio::posix::stream_descriptor& pipe, std::string& sink) {
  std::array<char, 65536> buffer;
  while (pipe.is_open()) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    sink.append(buffer.data(), n);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) pipe.close();
  }
}

// The standard streams of a run until both outputs have ended.
asio::awaitable<void> move_streams(Child& child, const std::string& input, std::size_t& written,
                                   ProcessOutput& output) {
  auto executor = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, feed(child.stdin_pipe(), input, written), asio::deferred),
      asio::co_spawn(executor, drain(child.stdout_pipe(), output.stdout_bytes), asio::deferred),
      asio::co_spawn(executor, drain(child.stderr_pipe(), output.stderr_bytes), asio::deferred));
  auto ended = co_await group.async_wait(asio::experimental::wait_for_all(), asio::deferred);
  (void)ended;
}

// The run to its end: both outputs ended and the child exited (its status
// stays with the child).
asio::awaitable<void> run_to_end(Child& child, const std::string& input, std::size_t& written,
                                 ProcessOutput& output) {
  co_await move_streams(child, input, written, output);
  auto status = co_await child.wait();
  (void)status;
}

// Whether the run ends within `limit` on `clock`.
asio::awaitable<bool> ends_within(Clock& clock, SteadyClock::duration limit, Child& child, const std::string& input,
                                  std::size_t& written, ProcessOutput& output) {
  auto run = run_to_end(child, input, written, output);
  auto timeout = clock.sleep_for(limit);
  auto first = co_await race(std::move(run), std::move(timeout));
  co_return first.index() == 0;
}

asio::awaitable<void> keep_result(ProcessSpec plan, std::optional<Result<ProcessOutput>>& result) {
  result.emplace(co_await run_process(std::move(plan)));
}

}  // namespace

std::optional<std::string> find_in_path(std::string_view name, std::string_view path) {
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find(':', begin);
    if (end == std::string_view::npos) end = path.size();
    std::string_view dir = path.substr(begin, end - begin);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      if (is_executable_file(candidate)) return candidate;
    }
    begin = end + 1;
  }
  return std::nullopt;
}

Result<ProcessOutput> run_process_blocking(const ProcessSpec& plan) {
  asio::io_context io;
  std::optional<Result<ProcessOutput>> result;
  std::exception_ptr failure;
  asio::co_spawn(io, keep_result(plan, result), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

asio::awaitable<Result<ProcessOutput>> run_process(ProcessSpec plan) {
  std::string input = std::exchange(plan.stdin_bytes, {});
  auto limit = std::exchange(plan.time_limit, std::nullopt);
  SystemClock system;
  Clock& clock = plan.clock != nullptr ? *plan.clock : system;
  auto executor = co_await asio::this_coro::executor;
  const ChildPipes pipes{.in = !input.empty()};
  auto started = Child::start(executor, plan, pipes);
  if (!started) co_return std::move(started).error();
  Child& child = *started;
  ProcessOutput output;
  std::size_t written = 0;
  if (!limit) {
    co_await run_to_end(child, input, written, output);
  } else {
    const bool in_time = co_await ends_within(clock, *limit, child, input, written, output);
    if (!in_time) {
      output.timed_out = true;
      child.kill(SIGTERM);
      const bool after_term = co_await ends_within(clock, kKillGrace, child, input, written, output);
      if (!after_term) {
        child.kill(SIGKILL);
        // Past this, what still holds the pipes has left the group.
        const bool drained = co_await ends_within(clock, kDrainAfterKill, child, input, written, output);
        (void)drained;
      }
    }
  }
  auto status = co_await child.wait();
  if (!status) co_return std::move(status).error();
  output.exit_code = status->exit_code;
  output.signal = status->signal;
  co_return output;
}

Result<Child> Child::start(asio::any_io_executor executor, const ProcessSpec& plan, ChildPipes pipes) {
  if (plan.argv.empty()) return fail("cannot run a process without a program");
  if (!plan.stdin_bytes.empty() || plan.time_limit) {
    return cannot_run(plan, "a long-lived child takes neither input bytes nor a time limit");
  }
  UniqueFd null_fd = open_null();
  if (!null_fd.is_open()) return cannot_run(plan, error_text(errno));
  std::optional<Pipe> in, out, err;
  if (pipes.in && !(in = make_pipe())) return cannot_run(plan, error_text(errno));
  if (pipes.out && !(out = make_pipe())) return cannot_run(plan, error_text(errno));
  if (pipes.err && !(err = make_pipe())) return cannot_run(plan, error_text(errno));
  const int no_input = plan.shares_terminal ? STDIN_FILENO : null_fd.get();
  const int stdio[3] = {in ? in->read.get() : no_input, out ? out->write.get() : null_fd.get(),
                        err ? err->write.get() : pipes.err_shared ? STDERR_FILENO : null_fd.get()};
  auto spawned = spawn(plan, stdio);
  if (!spawned) return std::move(spawned).error();
  const pid_t pid = *spawned;
  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd.is_open()) {
    int e = errno;
    ::kill(plan.shares_terminal ? pid : -pid, SIGKILL);
    reap(pid);
    return cannot_run(plan, error_text(e));
  }
  auto parent_end = [&](std::optional<Pipe>& p, bool ours_is_read) {
    asio::posix::stream_descriptor d(executor);
    if (p) d.assign(ours_is_read ? p->read.release() : p->write.release());
    return d;
  };
  return Child(pid, !plan.shares_terminal, pidfd.release(), parent_end(in, false), parent_end(out, true),
               parent_end(err, true));
}

Result<void> start_detached(const ProcessSpec& plan, const std::filesystem::path& output) {
  if (plan.argv.empty()) return fail("cannot run a process without a program");
  UniqueFd null_in = open_null();
  if (!null_in.is_open()) return cannot_run(plan, error_text(errno));
  UniqueFd log(::open(output.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!log.is_open()) return fail(output.string() + ": " + error_text(errno));
  const int stdio[3] = {null_in.get(), log.get(), log.get()};
  auto spawned = spawn(plan, stdio);
  if (!spawned) return std::move(spawned).error();
  // Reaped by a thread of its own, not the blocking pool: the program may
  // outlive us, and the pool is joined at exit.
  std::thread([pid = *spawned] { reap(pid); }).detach();
  return {};
}

Child::Child(int pid, bool own_group, int pidfd, asio::posix::stream_descriptor in,
             asio::posix::stream_descriptor out, asio::posix::stream_descriptor err)
    : pid_(pid),
      own_group_(own_group),
      exited_(in.get_executor(), pidfd),
      in_(std::move(in)),
      out_(std::move(out)),
      err_(std::move(err)) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      status_(other.status_),
      exited_(std::move(other.exited_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    status_ = other.status_;
    exited_ = std::move(other.exited_);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (pid_ <= 0) return;
  // wait() leaves the leader unreaped, so the group id is still ours here.
  kill(SIGKILL);
  if (status_) {
    reap(pid_);
  } else {
    post_blocking([pid = pid_] { reap(pid); });
  }
  pid_ = -1;
}

void Child::kill(int signal) {
  if (pid_ > 0) ::kill(own_group_ ? -pid_ : pid_, signal);
}

asio::awaitable<Result<ExitStatus>> Child::wait() {
  if (status_) co_return *status_;
  if (pid_ <= 0) co_return fail("no child process to wait for");
  boost::system::error_code ec;
  co_await exited_.async_wait(asio::posix::descriptor_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) detail::throw_cancelled();
  if (ec) co_return fail("cannot wait for process " + std::to_string(pid_) + ": " + ec.message());
  auto status = peek_exit(pid_);
  if (!status) co_return fail("cannot wait for process " + std::to_string(pid_) + ": " + error_text(errno));
  status_ = status;
  co_return *status_;
}

}  // namespace corvanel::base
