#include "platform/child_process.h"

#include "platform/interrupted.h"
#include "platform/unique_fd.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char **environ;

namespace tarn::platform {

namespace {

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Close-on-exec from the start, so that a child started meanwhile by another thread does not
// inherit an end and keep the pipe open.
std::optional<Pipe> make_pipe(int &error) {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    error = errno;
    return std::nullopt;
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnActions {
public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions &) = delete;
  SpawnActions &operator=(const SpawnActions &) = delete;
  posix_spawn_file_actions_t *get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes &) = delete;
  SpawnAttributes &operator=(const SpawnAttributes &) = delete;
  posix_spawnattr_t *get() { return &attributes_; }

private:
  posix_spawnattr_t attributes_{};
};

// Reads both pipes until the child has closed them, without letting one fill up while the
// other is waited on.
void drain(UniqueFd &out, UniqueFd &err, std::string &out_text, std::string &err_text) {
  std::array<char, 4096> buffer{};
  while (out.get() >= 0 || err.get() >= 0) {
    std::array<pollfd, 2> watched{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
    if (retry_if_interrupted([&] { return ::poll(watched.data(), watched.size(), -1); }) < 0) {
      return;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) {
        continue;
      }
      UniqueFd &source = i == 0 ? out : err;
      std::string &text = i == 0 ? out_text : err_text;
      ssize_t got =
          retry_if_interrupted([&] { return ::read(source.get(), buffer.data(), buffer.size()); });
      if (got > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(got));
      } else {
        source.reset();
      }
    }
  }
}

} // namespace

ChildOutcome run_child_process(const std::string &program,
                               const std::vector<std::string> &arguments, ChildOutput output) {
  ChildOutcome outcome;
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::optional<Pipe> out_pipe;
  std::optional<Pipe> err_pipe;
  if (output == ChildOutput::Capture) {
    int error = 0;
    out_pipe = make_pipe(error);
    err_pipe = out_pipe ? make_pipe(error) : std::nullopt;
    if (!out_pipe || !err_pipe) {
      outcome.failure = system_text(error);
      return outcome;
    }
    ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write_end.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write_end.get(), STDERR_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  }

  // The child starts with no blocked signals and the usual SIGPIPE, whatever this process
  // has set up for itself.
  SpawnAttributes attributes;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  ::posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char *> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char *>(program.c_str()));
  for (const std::string &argument : arguments) {
    argv.push_back(const_cast<char *>(argument.c_str()));
  }
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawn_error =
      ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (spawn_error != 0) {
    outcome.failure = system_text(spawn_error);
    return outcome;
  }

  if (output == ChildOutput::Capture) {
    out_pipe->write_end.reset();
    err_pipe->write_end.reset();
    drain(out_pipe->read_end, err_pipe->read_end, outcome.captured_stdout, outcome.captured_stderr);
  }

  int status = 0;
  pid_t waited = retry_if_interrupted([&] { return ::waitpid(pid, &status, 0); });
  if (waited < 0) {
    outcome.failure = system_text(errno);
  } else if (WIFEXITED(status)) {
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.failure = std::string("ended by signal ") + ::strsignal(WTERMSIG(status));
  } else {
    outcome.failure = "ended abnormally";
  }
  return outcome;
}

std::string download_program() { return "curl"; }

} // namespace tarn::platform
