#include "platform/scheduler.h"

#include "platform/environment_vars.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarn::platform {

namespace {

// An XDG base folder: the variable when it holds an absolute path (the XDG rules ignore a
// relative one), else the fallback under the home folder.
std::optional<std::filesystem::path> xdg_folder(const char *variable, const char *fallback) {
  if (auto value = env_text(variable); value && !value->empty() && value->front() == '/') {
    return path_from_utf8(*value);
  }
  if (auto home = env_text("HOME"); home && !home->empty()) {
    return path_from_utf8(*home) / fallback;
  }
  return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> scheduled_program() {
  std::error_code ec;
  std::filesystem::path program = read_link("/proc/self/exe", ec);
  if (ec) {
    return std::nullopt;
  }
  return program;
}

std::optional<std::filesystem::path> schedule_log_file() {
  const auto state = xdg_folder("XDG_STATE_HOME", ".local/state");
  if (!state) {
    return std::nullopt;
  }
  return *state / "tarn" / "schedule.log";
}

void append_to_file(const std::filesystem::path &path, std::string_view text, std::error_code &ec) {
  ec.clear();
  make_directories(path.parent_path(), ec);
  if (ec) {
    return;
  }
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.is_open()) {
    ec = std::error_code(errno, std::generic_category());
    return;
  }
  const ssize_t written = ::write(fd.get(), text.data(), text.size());
  if (written < 0) {
    ec = std::error_code(errno, std::generic_category());
  } else if (static_cast<std::size_t>(written) != text.size()) {
    ec = std::make_error_code(std::errc::no_space_on_device);
  }
}

std::optional<std::filesystem::path> systemd_user_unit_folder() {
  const auto config = xdg_folder("XDG_CONFIG_HOME", ".config");
  if (!config) {
    return std::nullopt;
  }
  return *config / "systemd" / "user";
}

ChildOutcome run_systemctl(const std::vector<std::string> &arguments) {
  std::string program = "systemctl";
  if (auto stand_in = env_text("TARN_SYSTEMCTL"); stand_in && !stand_in->empty()) {
    program = *stand_in;
  }
  std::vector<std::string> argv{"--user"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_child_process(program, argv, ChildOutput::Capture);
}

bool systemd_user_session_available() {
  const auto runtime = env_text("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) {
    return false;
  }
  const ChildOutcome outcome = run_systemctl({"show-environment"});
  return outcome.exit_code == 0;
}

ChildOutcome run_schtasks(const std::vector<std::string> &) {
  ChildOutcome outcome;
  outcome.failure = "the Task Scheduler is a Windows service";
  return outcome;
}

ChildOutcome create_scheduled_task(const std::string &, const std::string &) {
  return run_schtasks({});
}

std::optional<std::filesystem::path> schedule_record_folder() { return std::nullopt; }

} // namespace tarn::platform
