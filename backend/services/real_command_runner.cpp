/*
 * Runs external tools with posix_spawnp, searching PATH and passing the installer's environment.
 * runTool builds argv, sets the child's standard descriptors through SpawnFileActions and resets
 * SIGPIPE through SpawnAttributes. When output is wanted, it reads the pipe to its end before
 * waiting for the child, then turns the wait status into a Result. Run discards output and keeps
 * only the status; RunOutput also returns the combined output. The RAII wrappers release spawn
 * objects and descriptors on every return.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "backend/services/command_runner.hpp"

extern char** environ;

namespace zovra {

namespace {

// Where the child's standard output and standard error go.
enum class OutputSink { Discard, Pipe };

class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // Only SIGPIPE is put back to its default action in the child.
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

class Fd {
 public:
  Fd() = default;
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

Error systemError(const std::string& what, int err) { return Error(what + ": " + std::strerror(err)); }

// ENOENT for a bare name means the PATH search found nothing. With a slash, the given path itself
// is missing, and that is reported as a plain system error.
Error startError(const std::string& tool, int err) {
  if (err == ENOENT && tool.find('/') == std::string::npos) {
    return Error("exec: \"" + tool + "\": executable file not found in $PATH");
  }
  return systemError("fork/exec " + tool, err);
}

Result<void> exitResult(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    // Without a description the signal number is printed; the temporary string lives to the end of
    // the full expression, so its c_str stays valid.
    const char* name = ::sigdescr_np(WTERMSIG(status));
    return fail(std::string("signal: ") + (name ? name : std::to_string(WTERMSIG(status)).c_str()));
  }
  return fail("wait: unexpected child status " + std::to_string(status));
}

Result<void> waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(systemError("wait", errno));
  }
  return exitResult(status);
}

// Read errors other than EINTR end the loop just as end-of-file does, so the output gathered so
// far is kept and no error is reported.
void readAll(int fd, std::string& out) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

// Starts the tool, with stdin from /dev/null and stdout+stderr either
// discarded or sent into one pipe, so that the output keeps its write order.
CommandOutput runTool(const std::string& tool, const std::vector<std::string>& args, OutputSink sink) {
  CommandOutput result;
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnFileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  Fd readEnd, writeEnd;
  if (sink == OutputSink::Pipe) {
    // Close-on-exec, so a tool started at the same moment by another thread
    // never inherits this pipe and keeps it open past this tool's end.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      result.status = std::unexpected(systemError("pipe", errno));
      return result;
    }
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    // dup2 gives the child copies without close-on-exec, so only its standard output and error
    // keep the pipe open across exec.
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // File actions run in the order added, so stderr becomes a copy of the /dev/null stdout opened
    // just before.
    posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  }

  // The installer ignores SIGPIPE for its own writes; tools start with the
  // default disposition, as they would from a shell.
  SpawnAttributes attributes;

  pid_t pid = 0;
  const int err = ::posix_spawnp(&pid, tool.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  // The parent's write end must close before reading, or the pipe never reports end-of-file and
  // readAll would wait forever after the child exits.
  writeEnd.reset();
  if (err != 0) {
    result.status = std::unexpected(startError(tool, err));
    return result;
  }
  // Draining before waiting keeps a child with much output from blocking on a full pipe while this
  // thread waits for its exit.
  if (sink == OutputSink::Pipe) readAll(readEnd.get(), result.output);
  result.status = waitFor(pid);
  return result;
}

}  // namespace

Result<void> realCommandRunner::Run(const std::string& tool, const std::vector<std::string>& args) {
  return runTool(tool, args, OutputSink::Discard).status;
}

CommandOutput realCommandRunner::RunOutput(const std::string& tool, const std::vector<std::string>& args) {
  return runTool(tool, args, OutputSink::Pipe);
}

}  // namespace zovra
