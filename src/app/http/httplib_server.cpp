#include "app/http/http_server.h"
#include "platform/socket.h"

#include <httplib.h>

namespace tarn {

namespace {

class HttplibServer final : public HttpServer {
public:
  HttplibServer() {
    http_.set_socket_options([](socket_t socket) {
      platform::claim_port_exclusively(static_cast<std::uintptr_t>(socket));
    });
  }

  void set_handler(Handler handler) override {
    // Routes, not a pre-routing handler, so that a request's body has been read by then.
    const auto route = [handler = std::move(handler)](const httplib::Request &request,
                                                      httplib::Response &response) {
      HttpRequest in{request.method,
                     request.path,
                     request.body,
                     {request.headers.begin(), request.headers.end()},
                     {request.params.begin(), request.params.end()}};
      HttpResponse out;
      handler(in, out);
      response.status = out.status;
      for (const auto &[name, value] : out.headers) {
        response.set_header(name.c_str(), value);
      }
      if (!out.content_type.empty()) {
        response.set_content(out.content, out.content_type.c_str());
      }
    };
    const std::string any_path = ".*";
    http_.Get(any_path, route); // and HEAD
    http_.Post(any_path, route);
    http_.Put(any_path, route);
    http_.Patch(any_path, route);
    http_.Delete(any_path, route);
    http_.Options(any_path, route);
  }

  int bind(std::uint16_t port) override {
    if (port == 0) {
      return http_.bind_to_any_port("127.0.0.1");
    }
    return http_.bind_to_port("127.0.0.1", port) ? static_cast<int>(port) : -1;
  }

  void listen() override { http_.listen_after_bind(); }
  bool is_running() const override { return http_.is_running(); }
  void stop() override { http_.stop(); }

private:
  httplib::Server http_;
};

} // namespace

std::unique_ptr<HttpServer> make_httplib_server() { return std::make_unique<HttplibServer>(); }

} // namespace tarn

#ifndef _WIN32
// The module's one entry point (kHttpModuleEntry).
extern "C" __attribute__((visibility("default"))) tarn::HttpServer *
tarn_http_server_new(int version) {
  if (version != tarn::kHttpModuleVersion) {
    return nullptr;
  }
  return tarn::make_httplib_server().release();
}
#endif
