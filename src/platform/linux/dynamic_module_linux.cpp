#include "platform/linux/dynamic_module.h"

#include "platform/fs.h"

#include <dlfcn.h>

namespace tarn::platform {

namespace {

// A path with a "/" is loaded as it is; a bare file name is looked for as the system does.
std::optional<void *> load(const fs::path &path, std::string &error) {
  void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char *reason = ::dlerror();
    error = reason != nullptr ? reason : "cannot load " + path_text(path);
    return std::nullopt;
  }
  return handle;
}

} // namespace

std::optional<DynamicModule> DynamicModule::load_beside_program(std::string_view file_name,
                                                                std::string &error) {
  std::error_code ec;
  const fs::path program = read_link("/proc/self/exe", ec);
  if (ec) {
    error = "cannot find the program's own file: " + error_text(ec);
    return std::nullopt;
  }
  std::optional<void *> handle = load(program.parent_path() / fs::path(file_name), error);
  return handle ? std::optional<DynamicModule>(DynamicModule(*handle)) : std::nullopt;
}

std::optional<DynamicModule> DynamicModule::load_system_library(std::string_view file_name,
                                                                std::string &error) {
  std::optional<void *> handle = load(fs::path(file_name), error);
  return handle ? std::optional<DynamicModule>(DynamicModule(*handle)) : std::nullopt;
}

void *DynamicModule::find(const char *name) const { return ::dlsym(handle_, name); }

} // namespace tarn::platform
