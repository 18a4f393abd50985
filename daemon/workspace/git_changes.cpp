/*
 * Answers three requests about a folder, namely its changes, one diff and one file, by running git
 * or reading the disk and returning a page at a time. git_changes and file_diff first get the top
 * folder and the comparison base from repo_base and run their later git commands from that top, so
 * paths mean the same whichever subfolder was asked about. read_folder_file asks git only where a
 * relative path needs the top folder. Parsing the change list and reading files go through
 * run_blocking.
 */
#include "daemon/workspace/git_changes.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "base/blocking.hpp"
#include "base/process.hpp"
#include "core/utf8.hpp"
#include "daemon/workspace/review_pages.hpp"
#include "daemon/workspace/review_reads.hpp"

namespace corvanel::daemon::workspace {

namespace fs = std::filesystem;
namespace json = boost::json;
using JsonResult = Result<json::value>;

namespace {

// git's output as text: lossy UTF-8 without trailing white space.
std::string git_output_text(std::string_view bytes) {
  std::string text = utf8::decode_lossy(bytes);
  std::string_view trimmed = utf8::trim(text);
  // `trimmed` points into `text`, so the difference is the number of leading blanks. For " repo\n"
  // that is 1, and 1 + 4 bytes keep " repo".
  std::size_t start = static_cast<std::size_t>(trimmed.data() - text.data());
  // Only the end is trimmed; leading blanks belong to the name.
  return text.substr(0, start + trimmed.size());
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  // The "<=" yields a last, empty part after a trailing slash: "a/" gives "a" and "". Even an
  // empty path gives one part, so front() is valid for callers.
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// Whether `inner` is `outer` or lies below it, whole component by component.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  // A plain prefix test would put "/srv/repo-old" inside "/srv/repo"; here "repo-old" and "repo"
  // differ. Both paths must be resolved already, since ".." and links are compared as mere names.
  auto a = inner.begin(), b = outer.begin();
  for (; b != outer.end(); ++a, ++b) {
    if (b->empty() && std::next(b) == outer.end()) return true;  // a trailing "/"
    if (a == inner.end() || *a != *b) return false;
  }
  return true;
}

fs::path real_or_empty(const fs::path& path) {
  std::error_code error;
  // canonical fails for a path that does not exist, and the empty path stands for that.
  fs::path real = fs::canonical(path, error);
  return error ? fs::path() : real;
}

// Resolves symlinks and refuses what lands in the daemon's home or, for a
// relative request, outside its base; then reads the page.
JsonResult read_checked(const fs::path& joined, std::optional<fs::path> base, const fs::path& daemon_home,
                        const std::string& cursor) {
  // Links are resolved before the checks, as a link inside the folder may lead out of it.
  fs::path real = real_or_empty(joined);
  if (real.empty()) return read_file_page(joined, cursor);  // gives the error of a file that is not there
  fs::path home = real_or_empty(daemon_home);
  // This holds for absolute requests too. A daemon home that does not exist skips the check, while
  // a base that cannot be resolved refuses the request below.
  if (!home.empty() && lies_within(real, home)) return fail("not a path inside the folder");
  if (base) {
    fs::path real_base = real_or_empty(*base);
    if (real_base.empty() || !lies_within(real, real_base)) return fail("not a path inside the folder");
  }
  // Reads the resolved path, the one the checks were made on, rather than the requested name.
  return read_file_page(real, cursor);
}

}  // namespace

std::optional<std::string> plain_relative_path(std::string_view path) {
  if (path.empty() || path.starts_with('/')) return std::nullopt;
  auto parts = components(path);
  // read_folder_file gives a leading "." a meaning of its own, the folder instead of the
  // repository top, and strips it before calling here.
  if (parts.front() == ".") return std::nullopt;
  std::string joined;
  // "src//a/./b/" becomes "src/a/b", while "a/../b" is refused outright rather than resolved.
  for (std::string_view part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

boost::asio::awaitable<Result<GitRun>> run_git(GitTool tool, std::string folder, std::vector<std::string> args) {
  base::ProcessSpec plan;
  // These options must precede the subcommand in `args`. quotepath=off leaves non-ASCII names
  // unescaped, and --literal-pathspecs makes a file name containing "*" match only itself.
  plan.argv = {tool.program, "-c", "core.quotepath=off", "-c", "core.fsmonitor=false", "-C", std::move(folder),
               "--literal-pathspecs"};
  for (std::string& arg : args) plan.argv.push_back(std::move(arg));
  // Without optional locks, a status run does not take the index lock and get in the way of a git
  // command the user runs meanwhile. Without prompts, git fails instead of waiting for input.
  plan.env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}};
  plan.time_limit = tool.limit;
  auto ran = co_await base::run_process(std::move(plan));
  if (!ran) {
    const std::string& text = ran.error().message;
    // Strips a prefix the message may already carry, so that "cannot run git: not found" is
    // recognised by its bare reason.
    std::string prefix = "cannot run " + tool.program + ": ";
    std::string why = text.starts_with(prefix) ? text.substr(prefix.size()) : text;
    if (why == "not found") co_return fail("git is not installed on the computer");
    co_return fail("git: " + why);
  }
  if (ran->timed_out) co_return fail("git took too long");
  GitRun run;
  run.stdout_bytes = std::move(ran->stdout_bytes);
  // A failing exit is not an error at this level: callers decide, since some failures are expected
  // answers.
  run.success = ran->success();
  // The -1 keeps a killed git from matching the exit codes 0 and 1 that file_diff accepts.
  run.exit_code = ran->signal != 0 ? -1 : ran->exit_code;
  co_return run;
}

boost::asio::awaitable<Result<RepoBase>> repo_base(GitTool tool, std::string folder) {
  std::vector<std::string> args1 = {"rev-parse", "--show-toplevel"};
  auto top = co_await run_git(tool, folder, std::move(args1));
  if (!top) co_return top.error();
  if (!top->success) co_return fail("Not a git repository: " + folder);
  std::vector<std::string> args2 = {"rev-parse", "--verify", "-q", "HEAD"};
  auto head = co_await run_git(tool, folder, std::move(args2));
  if (!head) co_return head.error();
  RepoBase repo;
  repo.top = git_output_text(top->stdout_bytes);
  // HEAD cannot be resolved before the first commit. Comparing with the empty tree then shows the
  // files in the index as wholly added.
  repo.base = head->success ? std::string("HEAD") : std::string(kEmptyTree);
  co_return repo;
}

boost::asio::awaitable<JsonResult> git_changes(ReviewPlaces places, std::string folder, std::string cursor) {
  const GitTool& git = places.git;
  auto repo = co_await repo_base(git, folder);
  if (!repo) co_return repo.error();
  const std::string& top = repo->top;
  std::vector<std::string> args3 = {"symbolic-ref", "--short", "-q", "HEAD"};
  auto branch_run = co_await run_git(git, top, std::move(args3));
  if (!branch_run) co_return branch_run.error();
  // symbolic-ref names the branch even before its first commit but fails on a detached HEAD, where
  // the short commit id is used instead.
  if (!branch_run->success) {
    std::vector<std::string> args4 = {"rev-parse", "--short", "HEAD"};
    branch_run = co_await run_git(git, top, std::move(args4));
    if (!branch_run) co_return branch_run.error();
  }
  std::string branch = git_output_text(branch_run->stdout_bytes);
  // -z ends names with a NUL byte and leaves them unquoted; -uall lists the files inside an
  // untracked folder instead of just the folder.
  std::vector<std::string> args5 = {"status", "--porcelain=v1", "-z", "-uall"};
  auto status = co_await run_git(git, top, std::move(args5));
  if (!status) co_return status.error();
  if (!status->success) co_return fail("git status failed");
  // Diffing the working tree against the base counts staged and unstaged edits together. With
  // renames off, each record has a single path.
  std::vector<std::string> numstat_args = {"diff",         repo->base,      "--numstat",    "-z",
                                           "--no-renames", "--no-textconv", "--no-ext-diff"};
  auto numstat = co_await run_git(git, top, std::move(numstat_args));
  if (!numstat) co_return numstat.error();
  if (!numstat->success) co_return fail("git diff --numstat failed");
  try {
    // The job owns copies of what it needs, and the two outputs are moved into it, so `status` and
    // `numstat` outside hold nothing useful afterwards.
    auto job = [top, branch, status = std::move(status->stdout_bytes), numstat = std::move(numstat->stdout_bytes),
                cursor] { return read_changes(top, branch, status, numstat, cursor); };
    co_return co_await base::run_blocking(std::move(job));
  } catch (...) {
    co_return fail("cannot read changes");
  }
}

boost::asio::awaitable<JsonResult> file_diff(ReviewPlaces places, std::string folder, std::string path,
                                             std::string cursor) {
  const GitTool& git = places.git;
  auto relative = plain_relative_path(path);
  if (!relative) co_return fail("not a path inside the repository");
  auto repo = co_await repo_base(git, folder);
  if (!repo) co_return repo.error();
  const std::string& top = repo->top;
  std::vector<std::string> args6 = {"status", "--porcelain=v1", "-z", "-uall", "--", *relative};
  auto status = co_await run_git(git, top, std::move(args6));
  if (!status) co_return status.error();
  if (!status->success) co_return fail("git status failed");
  bool untracked = status->stdout_bytes.starts_with("??");
  std::vector<std::string> args = {"diff", "--no-color", "--no-ext-diff", "--no-textconv"};
  // An untracked file has no earlier version in git, so it is compared with /dev/null and shows as
  // all added.
  if (untracked) {
    args.insert(args.end(), {"--no-index", "--", "/dev/null"});
  } else {
    // The base goes right after "diff", giving `diff HEAD --no-color ... -- path`; ahead of the
    // "--" it is read as a revision, not a file.
    args.insert(args.begin() + 1, repo->base);
    args.push_back("--");
  }
  args.push_back(*relative);
  auto diff = co_await run_git(git, top, std::move(args));
  if (!diff) co_return diff.error();
  // --no-index exits with 1 when the two sides differ, which is the normal outcome here. In the
  // tracked case 1 counts as a failure.
  bool accepted = diff->exit_code == 0 || (untracked && diff->exit_code == 1);
  if (!accepted) co_return fail("git diff failed");
  const std::string& output = diff->stdout_bytes;
  // Each page runs git again, so the revision, made from the current output, is what the cursor is
  // checked against.
  std::string revision = diff_revision(top, *relative, output);
  auto start = parse_review_cursor(cursor, revision, output.size());
  if (!start) co_return start.error();
  std::string_view rest = std::string_view(output).substr(*start);
  std::size_t length = page_cut_point(rest, kDiffPage);
  // Offsets count git's raw bytes, not the decoded text, whose length may differ. For 100000
  // bytes, a start at 48000 and a cut after 48000, the end is 96000 and `cut` is true.
  std::uint64_t end = *start + length;
  bool cut = end < output.size();
  json::object reply;
  reply["cut"] = cut;
  reply["text"] = utf8::decode_lossy(rest.substr(0, length));
  add_page_keys(reply, revision, end, cut);
  co_return json::value(std::move(reply));
}

boost::asio::awaitable<JsonResult> read_folder_file(ReviewPlaces places, std::string folder, std::string path,
                                                    std::string cursor) {
  fs::path joined;
  std::optional<fs::path> base;
  // An absolute path sets no base, so read_checked then applies only the check on the daemon's
  // home.
  if (path.starts_with('/')) {
    joined = path;
  } else if (!path.empty() && components(path).front() == ".") {
    std::string_view after = std::string_view(path).substr(1);
    while (after.starts_with('/')) after.remove_prefix(1);
    // For a bare "." or "./" nothing is left, and the request is refused.
    auto rest = plain_relative_path(after);
    if (!rest) co_return fail("not a path inside the folder");
    joined = fs::path(folder) / *rest;
    base = fs::path(folder);
  } else {
    auto relative = plain_relative_path(path);
    if (!relative) co_return fail("not a path inside the folder");
    auto repo = co_await repo_base(places.git, folder);
    // Any repo_base error falls back to the folder itself, so files can be read outside a
    // repository too.
    base = repo ? fs::path(repo->top) : fs::path(folder);
    joined = *base / *relative;
  }
  try {
    auto job = [joined, base, home = places.daemon_home, cursor] { return read_checked(joined, base, home, cursor); };
    co_return co_await base::run_blocking(std::move(job));
  } catch (...) {
    co_return fail("cannot read the file");
  }
}

}  // namespace corvanel::daemon::workspace
