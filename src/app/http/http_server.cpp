/*
 * Makes the HTTP server: built in on Windows; on Linux taken from the module beside the program,
 * whose entry point must accept kHttpModuleVersion.
 */
#include "app/http/http_server.h"

#ifndef _WIN32
#include "platform/linux/dynamic_module.h"
#endif

namespace tarn {

std::unique_ptr<HttpServer> make_http_server(std::string &error) {
#ifdef _WIN32
  (void)error;
  return make_httplib_server();
#else
  std::optional<platform::DynamicModule> module =
      platform::DynamicModule::load_beside_program(kHttpModuleFile, error);
  if (!module) {
    return nullptr;
  }
  auto *entry = reinterpret_cast<HttpServerEntry *>(module->find(kHttpModuleEntry));
  // A missing entry point and a refused version both give nullptr, reported as another build.
  std::unique_ptr<HttpServer> server(entry != nullptr ? entry(kHttpModuleVersion) : nullptr);
  if (!server) {
    error = std::string(kHttpModuleFile) + " belongs to another build of the program";
  }
  return server;
#endif
}

} // namespace tarn
