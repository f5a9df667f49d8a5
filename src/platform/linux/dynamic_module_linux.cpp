#include "platform/linux/dynamic_module.h"

#include "platform/fs.h"

#include <dlfcn.h>

namespace tarn::platform {

std::optional<DynamicModule> DynamicModule::load_beside_program(std::string_view file_name,
                                                                std::string &error) {
  std::error_code ec;
  const fs::path program = read_link("/proc/self/exe", ec);
  if (ec) {
    error = "cannot find the program's own file: " + error_text(ec);
    return std::nullopt;
  }
  const fs::path path = program.parent_path() / fs::path(file_name);
  void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char *reason = ::dlerror();
    error = reason != nullptr ? reason : "cannot load " + path_text(path);
    return std::nullopt;
  }
  return DynamicModule(handle);
}

void *DynamicModule::find(const char *name) const { return ::dlsym(handle_, name); }

} // namespace tarn::platform
