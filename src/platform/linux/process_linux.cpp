#include "platform/process.h"

#include "platform/fs.h"
#include "platform/interrupted.h"
#include "platform/linux/dynamic_module.h"
#include "platform/unique_fd.h"

// For GIO's types only: the library itself is loaded when the session bus is wanted.
#include <gio/gio.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace tarn::platform {

namespace {

std::optional<std::string> read_small_file(const fs::path &path) {
  std::error_code ec;
  std::optional<std::string> text = read_file(path, ec);
  return ec ? std::nullopt : text;
}

// What /proc/<pid>/stat tells of a process: whether it has ended (a zombie or dead process
// has, though it still has an entry under /proc) and when it started, which tells it from a
// later process given the same id.
struct ProcessStat {
  bool ended = true;
  std::uint64_t start_time = 0;
};

ProcessStat read_stat(const fs::path &proc_entry) {
  std::optional<std::string> stat = read_small_file(proc_entry / "stat");
  if (!stat) {
    return {}; // gone while we looked
  }
  // The command name in parentheses may hold spaces; the fields after it do not.
  std::size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) {
    return {false, 0};
  }
  std::istringstream fields(stat->substr(close + 2));
  char state = 0;
  fields >> state;
  // The start time is the stat file's 22nd field; the state is its 3rd.
  std::string skipped;
  for (int field = 4; field < 22 && fields; ++field) {
    fields >> skipped;
  }
  std::uint64_t start_time = 0;
  fields >> start_time;
  return {state == 'Z' || state == 'X' || state == 'x', start_time};
}

fs::path proc_entry(int pid) { return fs::path("/proc") / std::to_string(pid); }

bool matches(const fs::path &proc_entry, std::string_view image_name) {
  std::string comm = read_small_file(proc_entry / "comm").value_or("");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) {
    comm.pop_back();
  }
  std::error_code ec;
  std::string exe = read_link(proc_entry / "exe", ec).string();
  const std::string_view deleted = " (deleted)";
  if (exe.ends_with(deleted)) {
    exe.resize(exe.size() - deleted.size());
  }
  std::string cmdline = read_small_file(proc_entry / "cmdline").value_or("");
  std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  return process_has_image_name(comm, exe, argv0, image_name);
}

bool is_process_id(const std::string &name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

bool has_text(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The session bus, only where one is set up: GLib would otherwise try to start one of its
// own through X11, which is not ours to do.
bool session_bus_configured() {
  if (has_text("DBUS_SESSION_BUS_ADDRESS")) {
    return true;
  }
  return has_text("XDG_RUNTIME_DIR") &&
         path_exists(fs::path(std::getenv("XDG_RUNTIME_DIR")) / "bus");
}

// The part of GIO that asks the file manager to show a file. GIO is loaded by the first call
// that needs it, not linked: with the libraries it brings along it cost every run of the
// program a third of its start.
struct Gio {
  decltype(&::g_bus_get_sync) bus_get_sync = nullptr;
  decltype(&::g_dbus_connection_call_sync) connection_call_sync = nullptr;
  decltype(&::g_dbus_connection_send_message) connection_send_message = nullptr;
  decltype(&::g_dbus_connection_flush_sync) connection_flush_sync = nullptr;
  decltype(&::g_dbus_message_new_method_call) message_new_method_call = nullptr;
  decltype(&::g_dbus_message_set_body) message_set_body = nullptr;
  decltype(&::g_dbus_message_set_flags) message_set_flags = nullptr;
  decltype(&::g_variant_new) variant_new = nullptr;
  decltype(&::g_variant_get) variant_get = nullptr;
  decltype(&::g_variant_get_child_value) variant_get_child_value = nullptr;
  decltype(&::g_variant_n_children) variant_n_children = nullptr;
  decltype(&::g_variant_get_child) variant_get_child = nullptr;
  decltype(&::g_variant_unref) variant_unref = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
  decltype(&::g_filename_to_uri) filename_to_uri = nullptr;
  decltype(&::g_free) free = nullptr;
};

// Nothing when GIO cannot be loaded.
const Gio *gio() {
  static const std::optional<Gio> loaded = []() -> std::optional<Gio> {
    std::string error;
    std::optional<DynamicModule> library =
        DynamicModule::load_system_library("libgio-2.0.so.0", error);
    if (!library) {
      return std::nullopt;
    }
    Gio gio;
    const DynamicModule &lib = *library;
    const bool found =
        lib.find_function("g_bus_get_sync", gio.bus_get_sync) &&
        lib.find_function("g_dbus_connection_call_sync", gio.connection_call_sync) &&
        lib.find_function("g_dbus_connection_send_message", gio.connection_send_message) &&
        lib.find_function("g_dbus_connection_flush_sync", gio.connection_flush_sync) &&
        lib.find_function("g_dbus_message_new_method_call", gio.message_new_method_call) &&
        lib.find_function("g_dbus_message_set_body", gio.message_set_body) &&
        lib.find_function("g_dbus_message_set_flags", gio.message_set_flags) &&
        lib.find_function("g_variant_new", gio.variant_new) &&
        lib.find_function("g_variant_get", gio.variant_get) &&
        lib.find_function("g_variant_get_child_value", gio.variant_get_child_value) &&
        lib.find_function("g_variant_n_children", gio.variant_n_children) &&
        lib.find_function("g_variant_get_child", gio.variant_get_child) &&
        lib.find_function("g_variant_unref", gio.variant_unref) &&
        lib.find_function("g_object_unref", gio.object_unref) &&
        lib.find_function("g_error_free", gio.error_free) &&
        lib.find_function("g_filename_to_uri", gio.filename_to_uri) &&
        lib.find_function("g_free", gio.free);
    return found ? std::optional<Gio>(gio) : std::nullopt;
  }();
  return loaded ? &*loaded : nullptr;
}

// Owners of what GIO hands out, freed through the loaded library.
struct GioObjectUnref {
  void operator()(gpointer object) const { gio()->object_unref(object); }
};
template <typename T> using GioObject = std::unique_ptr<T, GioObjectUnref>;

struct GioVariantUnref {
  void operator()(GVariant *value) const { gio()->variant_unref(value); }
};
using GioVariant = std::unique_ptr<GVariant, GioVariantUnref>;

struct GioFree {
  void operator()(gpointer memory) const { gio()->free(memory); }
};
using GioText = std::unique_ptr<gchar, GioFree>;

// An error out-parameter whose error, if any, is freed.
class GioErrorSlot {
public:
  GioErrorSlot() = default;
  ~GioErrorSlot() {
    if (raw_ != nullptr) {
      gio()->error_free(raw_);
    }
  }
  GioErrorSlot(const GioErrorSlot &) = delete;
  GioErrorSlot &operator=(const GioErrorSlot &) = delete;
  GError **out() { return &raw_; }

private:
  GError *raw_ = nullptr;
};

GioObject<GDBusConnection> session_bus(const Gio &gio) {
  GioErrorSlot error;
  return GioObject<GDBusConnection>(gio.bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
}

constexpr const char *kFileManagerName = "org.freedesktop.FileManager1";

// Whether a program serves the file manager interface now or can be started to.
bool file_manager_service_exists(const Gio &gio, GDBusConnection *bus) {
  for (const char *method : {"NameHasOwner", "ListActivatableNames"}) {
    GioErrorSlot error;
    GioVariant reply(gio.connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        std::string_view(method) == "NameHasOwner" ? gio.variant_new("(s)", kFileManagerName)
                                                   : nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, error.out()));
    if (!reply) {
      continue;
    }
    if (std::string_view(method) == "NameHasOwner") {
      gboolean owned = FALSE;
      gio.variant_get(reply.get(), "(b)", &owned);
      if (owned) {
        return true;
      }
    } else {
      GioVariant names(gio.variant_get_child_value(reply.get(), 0));
      gsize count = gio.variant_n_children(names.get());
      for (gsize i = 0; i < count; ++i) {
        const gchar *name = nullptr;
        gio.variant_get_child(names.get(), i, "&s", &name);
        if (name != nullptr && std::string_view(name) == kFileManagerName) {
          return true;
        }
      }
    }
  }
  return false;
}

// Sends ShowItems without waiting for the file manager to answer (it may first have to
// start). False when the message could not be sent.
bool ask_file_manager(const Gio &gio, GDBusConnection *bus, const fs::path &path) {
  GioText uri(gio.filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) {
    return false;
  }
  GioObject<GDBusMessage> message(gio.message_new_method_call(
      kFileManagerName, "/org/freedesktop/FileManager1", kFileManagerName, "ShowItems"));
  const gchar *uris[] = {uri.get(), nullptr};
  gio.message_set_body(message.get(), gio.variant_new("(^ass)", uris, ""));
  gio.message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  GioErrorSlot error;
  if (!gio.connection_send_message(bus, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   error.out())) {
    return false;
  }
  return gio.connection_flush_sync(bus, nullptr, nullptr) != FALSE;
}

// Whether the desktop's file manager service was asked to show path.
bool shown_through_session_bus(const fs::path &path) {
  if (!session_bus_configured()) {
    return false;
  }
  const Gio *loaded = gio();
  if (loaded == nullptr) {
    return false;
  }
  GioObject<GDBusConnection> bus = session_bus(*loaded);
  return bus && file_manager_service_exists(*loaded, bus.get()) &&
         ask_file_manager(*loaded, bus.get(), path);
}

// Writes errno to the pipe; for a child process between fork and exec, so async-signal-safe.
void report_errno(int fd) {
  const int error = errno;
  [[maybe_unused]] const ssize_t written = ::write(fd, &error, sizeof error);
}

} // namespace

namespace {

// The live processes named image_name with their start times, this one left out.
std::vector<std::pair<int, std::uint64_t>> live_processes(std::string_view image_name,
                                                          std::error_code &ec) {
  std::vector<std::pair<int, std::uint64_t>> found;
  std::vector<DirEntry> entries = list_directory("/proc", ec);
  if (ec) {
    return found;
  }
  const int self = static_cast<int>(::getpid());
  for (const DirEntry &entry : entries) {
    std::string name = entry.path.filename().string();
    if (!is_process_id(name) || std::atoi(name.c_str()) == self) {
      continue;
    }
    if (!matches(entry.path, image_name)) {
      continue;
    }
    if (ProcessStat stat = read_stat(entry.path); !stat.ended) {
      found.emplace_back(std::atoi(name.c_str()), stat.start_time);
    }
  }
  return found;
}

} // namespace

std::vector<int> find_processes_by_image_name(std::string_view image_name, std::error_code &ec) {
  std::vector<int> ids;
  for (const auto &[pid, start_time] : live_processes(image_name, ec)) {
    ids.push_back(pid);
  }
  return ids;
}

struct ProcessSet::Member {
  int pid = 0;
  std::uint64_t start_time = 0;

  bool running() const {
    const ProcessStat stat = read_stat(proc_entry(pid));
    return !stat.ended && stat.start_time == start_time;
  }
  // False when the signal could not be sent, or the process has gone.
  bool signal(ProcessOp op, int number) const {
    return !process_fault_injected(op, pid) && running() && ::kill(pid, number) == 0;
  }
};

ProcessSet::ProcessSet() = default;
ProcessSet::~ProcessSet() = default;
ProcessSet::ProcessSet(ProcessSet &&) noexcept = default;
ProcessSet &ProcessSet::operator=(ProcessSet &&) noexcept = default;

ProcessSet ProcessSet::find(std::string_view image_name, std::error_code &ec) {
  ProcessSet set;
  for (const auto &[pid, start_time] : live_processes(image_name, ec)) {
    set.members_.push_back({pid, start_time});
  }
  return set;
}

std::vector<int> ProcessSet::ask_to_close() {
  std::vector<int> asked;
  for (const Member &member : members_) {
    if (member.signal(ProcessOp::AskToClose, SIGTERM)) {
      asked.push_back(member.pid);
    }
  }
  return asked;
}

std::vector<int> ProcessSet::end_by_force() {
  std::vector<int> ended;
  for (const Member &member : members_) {
    if (member.signal(ProcessOp::EndByForce, SIGKILL)) {
      ended.push_back(member.pid);
    }
  }
  return ended;
}

std::vector<int> ProcessSet::drop_ended() {
  std::erase_if(members_, [](const Member &member) { return !member.running(); });
  std::vector<int> ids;
  for (const Member &member : members_) {
    ids.push_back(member.pid);
  }
  return ids;
}

int current_process_id() { return static_cast<int>(::getpid()); }

void start_detached(const std::vector<std::string> &argv, std::error_code &ec) {
  ec.clear();
  if (argv.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return;
  }
  // Everything the children need is made before fork: between fork and exec only
  // async-signal-safe calls are allowed, as other threads may hold the allocator's locks.
  std::vector<char *> raw;
  for (const std::string &arg : argv) {
    raw.push_back(const_cast<char *>(arg.c_str()));
  }
  raw.push_back(nullptr);
  UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  std::array<int, 2> report{};
  if (!null_device.is_open() || ::pipe2(report.data(), O_CLOEXEC) != 0) {
    ec = std::error_code(errno, std::generic_category());
    return;
  }
  UniqueFd report_read(report[0]);
  UniqueFd report_write(report[1]);
  sigset_t all_signals;
  ::sigemptyset(&all_signals);
  // The program is started through an intermediate process that ends at once and is reaped
  // here, so the program is nobody's zombie when it ends.
  const pid_t intermediate = ::fork();
  if (intermediate == 0) {
    const pid_t program = ::fork();
    if (program == 0) {
      ::dup2(null_device.get(), STDIN_FILENO);
      ::dup2(null_device.get(), STDOUT_FILENO);
      ::dup2(null_device.get(), STDERR_FILENO);
      // None of this process's other files goes along; the report pipe closes on exec.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::sigprocmask(SIG_SETMASK, &all_signals, nullptr);
      ::execvp(raw[0], raw.data());
      report_errno(report_write.get());
      ::_exit(127);
    }
    if (program < 0) {
      report_errno(report_write.get());
    }
    ::_exit(0);
  }
  if (intermediate < 0) {
    ec = std::error_code(errno, std::generic_category());
    return;
  }
  report_write.reset();
  retry_if_interrupted([&] { return ::waitpid(intermediate, nullptr, 0); });
  // Closed without a word when the program has started: its copy closes on exec.
  int error = 0;
  const ssize_t got =
      retry_if_interrupted([&] { return ::read(report_read.get(), &error, sizeof error); });
  if (got == static_cast<ssize_t>(sizeof error)) {
    ec = std::error_code(error, std::generic_category());
  }
}

void show_in_file_manager(const fs::path &path, std::error_code &ec) {
  ec.clear();
  std::error_code cwd_error;
  fs::path absolute = path.is_absolute() ? path : fs::absolute(path, cwd_error);
  if (cwd_error) {
    absolute = path;
  }
  if (shown_through_session_bus(absolute)) {
    return;
  }
  fs::path folder = absolute.parent_path();
  if (folder.empty()) {
    folder = "/";
  }
  start_detached({"xdg-open", folder.string()}, ec);
}

} // namespace tarn::platform
