// A shared library loaded while the program runs, for parts whose libraries only some runs
// need (the window's GTK and WebKitGTK, the page server's cpp-httplib, GIO for the session
// bus, libcrypto for digests): a run that needs none of them loads none of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarn::platform {

class DynamicModule {
public:
  // Loads file_name from the folder that holds the running program, resolving all its symbols
  // at once. Nothing, with the reason (which names the file) in error, when it is missing or
  // cannot be loaded. The module is never unloaded: threads may still run its code when the
  // program ends.
  static std::optional<DynamicModule> load_beside_program(std::string_view file_name,
                                                          std::string &error);

  // Loads a library of the system by its file name (as "libgio-2.0.so.0"), found where the
  // system's libraries are. As load_beside_program otherwise.
  static std::optional<DynamicModule> load_system_library(std::string_view file_name,
                                                          std::string &error);

  // The address of an exported symbol; nullptr when the module has none of that name.
  void *find(const char *name) const;

  // Points slot at the exported function of that name; false when the module has none.
  template <typename Function> bool find_function(const char *name, Function &slot) const {
    slot = reinterpret_cast<Function>(find(name));
    return slot != nullptr;
  }

private:
  explicit DynamicModule(void *handle) : handle_(handle) {}
  void *handle_;
};

} // namespace tarn::platform
