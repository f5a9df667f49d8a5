#include "platform/process.h"

#include "platform/fs.h"
#include "platform/linux/glib_util.h"

#include <gio/gio.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>
#include <unistd.h>

namespace tarn::platform {

namespace {

std::optional<std::string> read_small_file(const fs::path &path) {
  std::error_code ec;
  std::optional<std::string> text = read_file(path, ec);
  return ec ? std::nullopt : text;
}

// A zombie or dead process has ended already, though it still has an entry under /proc.
bool has_ended(const fs::path &proc_entry) {
  std::optional<std::string> stat = read_small_file(proc_entry / "stat");
  if (!stat) {
    return true; // gone while we looked
  }
  std::size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) {
    return false;
  }
  char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X' || state == 'x';
}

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
GObjectPtr<GDBusConnection> session_bus() {
  bool configured = has_text("DBUS_SESSION_BUS_ADDRESS");
  if (!configured && has_text("XDG_RUNTIME_DIR")) {
    configured = path_exists(fs::path(std::getenv("XDG_RUNTIME_DIR")) / "bus");
  }
  if (!configured) {
    return nullptr;
  }
  GErrorSlot error;
  return GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
}

constexpr const char *kFileManagerName = "org.freedesktop.FileManager1";

// Whether a program serves the file manager interface now or can be started to.
bool file_manager_service_exists(GDBusConnection *bus) {
  for (const char *method : {"NameHasOwner", "ListActivatableNames"}) {
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        std::string_view(method) == "NameHasOwner" ? g_variant_new("(s)", kFileManagerName)
                                                   : nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, error.out()));
    if (!reply) {
      continue;
    }
    if (std::string_view(method) == "NameHasOwner") {
      gboolean owned = FALSE;
      g_variant_get(reply.get(), "(b)", &owned);
      if (owned) {
        return true;
      }
    } else {
      GVariantPtr names(g_variant_get_child_value(reply.get(), 0));
      gsize count = g_variant_n_children(names.get());
      for (gsize i = 0; i < count; ++i) {
        const gchar *name = nullptr;
        g_variant_get_child(names.get(), i, "&s", &name);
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
bool ask_file_manager(GDBusConnection *bus, const fs::path &path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) {
    return false;
  }
  GObjectPtr<GDBusMessage> message(g_dbus_message_new_method_call(
      kFileManagerName, "/org/freedesktop/FileManager1", kFileManagerName, "ShowItems"));
  const gchar *uris[] = {uri.get(), nullptr};
  g_dbus_message_set_body(message.get(), g_variant_new("(^ass)", uris, ""));
  g_dbus_message_set_flags(message.get(), G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
  GErrorSlot error;
  if (!g_dbus_connection_send_message(bus, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                      error.out())) {
    return false;
  }
  return g_dbus_connection_flush_sync(bus, nullptr, nullptr) != FALSE;
}

std::error_code spawn_error_code(const GError *error) {
  if (error->domain != G_SPAWN_ERROR) {
    return std::make_error_code(std::errc::io_error);
  }
  switch (error->code) {
  case G_SPAWN_ERROR_NOENT:
    return std::make_error_code(std::errc::no_such_file_or_directory);
  case G_SPAWN_ERROR_ACCES:
    return std::make_error_code(std::errc::permission_denied);
  case G_SPAWN_ERROR_PERM:
    return std::make_error_code(std::errc::operation_not_permitted);
  case G_SPAWN_ERROR_NOEXEC:
    return std::make_error_code(std::errc::executable_format_error);
  case G_SPAWN_ERROR_NOMEM:
    return std::make_error_code(std::errc::not_enough_memory);
  case G_SPAWN_ERROR_NOTDIR:
    return std::make_error_code(std::errc::not_a_directory);
  case G_SPAWN_ERROR_LOOP:
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  case G_SPAWN_ERROR_TOO_BIG:
    return std::make_error_code(std::errc::argument_list_too_long);
  case G_SPAWN_ERROR_NAMETOOLONG:
    return std::make_error_code(std::errc::filename_too_long);
  case G_SPAWN_ERROR_ISDIR:
    return std::make_error_code(std::errc::is_a_directory);
  case G_SPAWN_ERROR_TXTBUSY:
    return std::make_error_code(std::errc::text_file_busy);
  default:
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  }
}

} // namespace

std::vector<int> find_processes_by_image_name(std::string_view image_name, std::error_code &ec) {
  std::vector<int> found;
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
    if (matches(entry.path, image_name) && !has_ended(entry.path)) {
      found.push_back(std::atoi(name.c_str()));
    }
  }
  return found;
}

void kill_processes_by_image_name(std::string_view image_name, std::error_code &ec) {
  std::vector<int> targets = find_processes_by_image_name(image_name, ec);
  if (ec) {
    return;
  }
  for (int pid : targets) {
    ::kill(pid, SIGKILL); // one that cannot be ended stays; the caller looks again
  }
  // SIGKILL is delivered at once but takes effect a moment later; like taskkill, answer
  // only when the processes have gone, so that a check right after sees them gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!targets.empty() && std::chrono::steady_clock::now() < deadline) {
    std::erase_if(targets,
                  [](int pid) { return has_ended(fs::path("/proc") / std::to_string(pid)); });
    if (!targets.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

int current_process_id() { return static_cast<int>(::getpid()); }

bool process_is_alive(int pid) {
  if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM)) {
    return false;
  }
  // A killed process stays in the table until its parent reaps it; it writes nothing more.
  std::error_code ec;
  std::optional<std::string> stat =
      read_file(std::filesystem::path("/proc") / std::to_string(pid) / "stat", ec);
  if (!stat) {
    return true;
  }
  const std::size_t name_end = stat->rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat->size() ||
         (*stat)[name_end + 2] != 'Z';
}

void start_detached(const std::vector<std::string> &argv, std::error_code &ec) {
  ec.clear();
  if (argv.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return;
  }
  std::vector<gchar *> raw;
  for (const std::string &arg : argv) {
    raw.push_back(const_cast<gchar *>(arg.c_str()));
  }
  raw.push_back(nullptr);
  // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib starts the program through an intermediate
  // process that it reaps at once, so the program is nobody's zombie when it ends.
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                               G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL);
  GErrorSlot error;
  GError **out = error.out();
  if (!g_spawn_async(nullptr, raw.data(), nullptr, flags, nullptr, nullptr, nullptr, out)) {
    ec = *out != nullptr ? spawn_error_code(*out) : std::make_error_code(std::errc::io_error);
  }
}

void show_in_file_manager(const fs::path &path, std::error_code &ec) {
  ec.clear();
  std::error_code cwd_error;
  fs::path absolute = path.is_absolute() ? path : fs::absolute(path, cwd_error);
  if (cwd_error) {
    absolute = path;
  }
  if (GObjectPtr<GDBusConnection> bus = session_bus()) {
    if (file_manager_service_exists(bus.get()) && ask_file_manager(bus.get(), absolute)) {
      return;
    }
  }
  fs::path folder = absolute.parent_path();
  if (folder.empty()) {
    folder = "/";
  }
  start_detached({"xdg-open", folder.string()}, ec);
}

} // namespace tarn::platform
