#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/blocking.hpp"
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
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find(':', begin);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(begin, end - begin);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (is_executable_file(candidate)) return candidate;
    }
    begin = end + 1;
  }
  return cannot_run(plan, "not found");
}

// Starts the program in a new process group with `stdio` as its 0, 1 and 2.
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
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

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
// so killing the group later never reaches strangers. `flags` adds WNOHANG.
// nullopt: still running (with WNOHANG); an error: errno is set.
std::optional<ExitStatus> peek_exit(pid_t pid, int flags, bool& failed) {
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags);
  } while (r < 0 && errno == EINTR);
  failed = r < 0;
  if (failed || info.si_pid != pid) return std::nullopt;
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

// Kills what is left of the group of a run that ends early, and reaps the
// leader, whatever way run_until returns.
struct GroupReaper {
  pid_t pid;
  bool exited = false;
  ~GroupReaper() {
    if (!exited) ::kill(-pid, SIGKILL);
    reap(pid);
  }
};

bool read_into(UniqueFd& fd, std::string& sink) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < sizeof buffer) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    fd.reset();  // end of output, or an error that ends it
    return false;
  }
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The run loop of run_process: feeds stdin, collects output, watches the
// exit, the time limit and `stop_fd` (readable: kill at once).
Result<ProcessOutput> run_until(const ProcessSpec& plan, int stop_fd) {
  if (plan.argv.empty()) return fail("cannot run a process without a program");
  std::optional<Pipe> in;
  UniqueFd null_in;
  if (!plan.stdin_bytes.empty()) {
    in = make_pipe();
    if (!in) return cannot_run(plan, error_text(errno));
  } else {
    null_in = open_null();
    if (!null_in.is_open()) return cannot_run(plan, error_text(errno));
  }
  auto out = make_pipe();
  if (!out) return cannot_run(plan, error_text(errno));
  auto err = make_pipe();
  if (!err) return cannot_run(plan, error_text(errno));

  const int stdio[3] = {in ? in->read.get() : null_in.get(), out->write.get(), err->write.get()};
  auto spawned = spawn(plan, stdio);
  if (!spawned) return std::move(spawned).error();
  const pid_t pid = *spawned;
  null_in.reset();
  out->write.reset();
  err->write.reset();
  UniqueFd to_child;
  if (in) {
    in->read.reset();
    to_child = std::move(in->write);
    set_nonblocking(to_child.get());
  }
  UniqueFd from_out = std::move(out->read);
  UniqueFd from_err = std::move(err->read);
  set_nonblocking(from_out.get());
  set_nonblocking(from_err.get());
  UniqueFd pidfd(open_pidfd(pid));
  GroupReaper reaper{pid};
  bool& exited = reaper.exited;

  ProcessOutput result;
  std::size_t written = 0;
  bool stopped = false;
  enum class Stage { Running, Terminated, Killed } stage = Stage::Running;
  std::optional<SteadyClock::time_point> deadline;
  if (plan.time_limit) deadline = SteadyClock::now() + *plan.time_limit;
  SteadyClock::time_point next_step{};  // Terminated: SIGKILL; Killed: stop reading

  auto kill_group = [&](int signal, Stage next, SteadyClock::duration wait) {
    ::kill(-pid, signal);
    stage = next;
    next_step = SteadyClock::now() + wait;
  };

  while (from_out.is_open() || from_err.is_open() || !exited) {
    const auto now = SteadyClock::now();
    if (stage == Stage::Running && deadline && now >= *deadline) {
      result.timed_out = true;
      kill_group(SIGTERM, Stage::Terminated, kKillGrace);
    } else if (stage == Stage::Terminated && now >= next_step) {
      kill_group(SIGKILL, Stage::Killed, kDrainAfterKill);
    } else if (stage == Stage::Killed && exited && now >= next_step) {
      break;  // what still holds the pipes has left the group
    }

    std::vector<pollfd> fds;
    auto watch = [&](const UniqueFd& fd, short events) {
      if (fd.is_open()) fds.push_back({fd.get(), events, 0});
    };
    watch(to_child, POLLOUT);
    watch(from_out, POLLIN);
    watch(from_err, POLLIN);
    if (!exited) watch(pidfd, POLLIN);
    if (!stopped && stop_fd >= 0) fds.push_back({stop_fd, POLLIN, 0});

    int wait_ms = -1;
    auto wait_until = [&](SteadyClock::time_point t) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - SteadyClock::now()).count();
      int bounded = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
      if (wait_ms < 0 || bounded < wait_ms) wait_ms = bounded;
    };
    if (stage == Stage::Running && deadline) wait_until(*deadline);
    if (stage != Stage::Running) wait_until(next_step);
    if (!exited && !pidfd.is_open()) wait_until(SteadyClock::now() + std::chrono::milliseconds(20));

    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) {
      kill_group(SIGKILL, Stage::Killed, kDrainAfterKill);
      return cannot_run(plan, error_text(errno));
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == stop_fd) {
        stopped = true;
        kill_group(SIGKILL, Stage::Killed, kDrainAfterKill);
      } else if (p.fd == from_out.get()) {
        read_into(from_out, result.stdout_bytes);
      } else if (p.fd == from_err.get()) {
        read_into(from_err, result.stderr_bytes);
      } else if (p.fd == to_child.get()) {
        const std::string& data = plan.stdin_bytes;
        ssize_t n = ::write(to_child.get(), data.data() + written, std::min<std::size_t>(data.size() - written, 65536));
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == data.size()) to_child.reset();
      }
    }
    if (!exited && (!pidfd.is_open() || std::any_of(fds.begin(), fds.end(), [&](const pollfd& p) {
                      return p.fd == pidfd.get() && p.revents != 0;
                    }))) {
      bool failed = false;
      if (auto status = peek_exit(pid, WNOHANG, failed)) {
        exited = true;
        result.exit_code = status->exit_code;
        result.signal = status->signal;
      } else if (failed) {
        return cannot_run(plan, error_text(errno));
      }
    }
  }
  return result;
}

}  // namespace

Result<ProcessOutput> run_process_blocking(const ProcessSpec& plan) { return run_until(plan, -1); }

namespace {

// The blocking half of run_process. g++ 12 destroys temporaries of a
// co_await expression twice, so this is built as a named local.
struct PoolRun {
  std::shared_ptr<const ProcessSpec> plan;
  std::shared_ptr<UniqueFd> stop;
  Result<ProcessOutput> operator()() const { return run_until(*plan, stop->get()); }
};

// Kills the run's process group unless the run was seen to the end.
struct StopUnlessFinished {
  std::shared_ptr<UniqueFd> stop;
  bool finished = false;
  ~StopUnlessFinished() {
    if (!finished) ::eventfd_write(stop->get(), 1);
  }
};

}  // namespace

asio::awaitable<Result<ProcessOutput>> run_process(ProcessSpec plan) {
  auto stop = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC));
  if (!stop->open()) co_return fail("cannot run a process: " + error_text(errno));
  StopUnlessFinished guard{stop};
  PoolRun job{std::make_shared<const ProcessSpec>(std::move(plan)), stop};
  Result<ProcessOutput> result = co_await run_blocking(job);
  guard.finished = true;
  co_return result;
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
  const int stdio[3] = {in ? in->read.get() : null_fd.get(), out ? out->write.get() : null_fd.get(),
                        err ? err->write.get() : pipes.err_shared ? STDERR_FILENO : null_fd.get()};
  auto spawned = spawn(plan, stdio);
  if (!spawned) return std::move(spawned).error();
  const pid_t pid = *spawned;
  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd.is_open()) {
    int e = errno;
    ::kill(-pid, SIGKILL);
    reap(pid);
    return cannot_run(plan, error_text(e));
  }
  auto parent_end = [&](std::optional<Pipe>& p, bool ours_is_read) {
    asio::posix::stream_descriptor d(executor);
    if (p) d.assign(ours_is_read ? p->read.release() : p->write.release());
    return d;
  };
  return Child(pid, pidfd.release(), parent_end(in, false), parent_end(out, true), parent_end(err, true));
}

Child::Child(int pid, int pidfd, asio::posix::stream_descriptor in, asio::posix::stream_descriptor out,
             asio::posix::stream_descriptor err)
    : pid_(pid),
      exited_(in.get_executor(), pidfd),
      in_(std::move(in)),
      out_(std::move(out)),
      err_(std::move(err)) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      exited_(std::move(other.exited_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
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
  ::kill(-pid_, SIGKILL);
  if (status_) {
    reap(pid_);
  } else {
    detail::submit_blocking([pid = pid_] { reap(pid); });
  }
  pid_ = -1;
}

void Child::kill(int signal) {
  if (pid_ > 0) ::kill(-pid_, signal);
}

asio::awaitable<Result<ExitStatus>> Child::wait() {
  if (status_) co_return *status_;
  if (pid_ <= 0) co_return fail("no child process to wait for");
  boost::system::error_code ec;
  co_await exited_.async_wait(asio::posix::descriptor_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted) detail::throw_cancelled();
  if (ec) co_return fail("cannot wait for process " + std::to_string(pid_) + ": " + ec.message());
  bool failed = false;
  auto status = peek_exit(pid_, 0, failed);
  if (!status) co_return fail("cannot wait for process " + std::to_string(pid_) + ": " + error_text(errno));
  status_ = status;
  co_return *status_;
}

}  // namespace corvanel::base
