/*
 * Adapts cpp-httplib to HttpServer: each request is copied into an HttpRequest, shown to the
 * screen before its body and to the handler after, and the resulting HttpResponse is copied back.
 * Bodies of POST, PUT, PATCH and DELETE are read by the route itself against the limit from
 * set_limits. Each socket is claimed for its port alone, and each connection carries one request.
 */
#include "app/http/http_server.h"
#include "platform/socket.h"

#include <httplib.h>

namespace tarn {

namespace {

// The body is passed in separately so that the screen gets an empty one and the routes get the one
// they read.
HttpRequest request_of(const httplib::Request &request, std::string body) {
  return HttpRequest{request.method,
                     request.path,
                     std::move(body),
                     {request.headers.begin(), request.headers.end()},
                     {request.params.begin(), request.params.end()}};
}

// Content is set only with a type, so an empty content_type leaves the response without a body.
void answer_with(const HttpResponse &out, httplib::Response &response) {
  response.status = out.status;
  for (const auto &[name, value] : out.headers) {
    response.set_header(name.c_str(), value);
  }
  if (!out.content_type.empty()) {
    response.set_content(out.content, out.content_type.c_str());
  }
}

void answer_too_large(httplib::Response &response) {
  response.status = 413;
  response.set_content("the request body is too large", "text/plain; charset=utf-8");
}

class HttplibServer final : public HttpServer {
public:
  // The socket option runs on the listening socket before it binds, so the port is claimed
  // exclusively from the start.
  HttplibServer() {
    http_.set_socket_options([](socket_t socket) {
      platform::claim_port_exclusively(static_cast<std::uintptr_t>(socket));
    });
    // One request per connection (see HttpLimits).
    http_.set_keep_alive_max_count(1);
  }

  void set_handler(Screen screen, Handler handler) override {
    http_.set_pre_routing_handler(
        [screen = std::move(screen)](const httplib::Request &request, httplib::Response &response) {
          HttpResponse out;
          // Unhandled lets the library route the request on; no body has been read yet.
          if (!screen(request_of(request, {}), out)) {
            return httplib::Server::HandlerResponse::Unhandled;
          }
          answer_with(out, response);
          return httplib::Server::HandlerResponse::Handled;
        });
    const auto route = [handler](const httplib::Request &request, httplib::Response &response) {
      HttpResponse out;
      handler(request_of(request, request.body), out);
      answer_with(out, response);
    };
    // Bodies are read here, not by the library, so that a chunked or compressed one stops at the
    // limit too; a declared length beyond it is not read at all.
    const auto route_with_body = [this, handler](const httplib::Request &request,
                                                 httplib::Response &response,
                                                 const httplib::ContentReader &read) {
      // The limit is read when each request arrives; with the default 0, any non-empty body is
      // refused.
      const std::size_t limit = max_body_bytes_;
      if (request.has_header("Content-Length") &&
          request.get_header_value<std::uint64_t>("Content-Length") > limit) {
        answer_too_large(response);
        return;
      }
      std::string body;
      bool too_large = false;
      const bool read_whole = read([&](const char *data, std::size_t size) {
        // Written as size > limit - body.size() so that no sum can overflow; body never grows past
        // limit, so the subtraction cannot wrap. With limit 10, body 8 and a chunk of 3: 3 > 2, so
        // the request is refused.
        too_large = size > limit - body.size();
        if (too_large) {
          return false;
        }
        body.append(data, size);
        return true;
      });
      if (too_large) {
        answer_too_large(response);
        return;
      }
      // A read that stops for any other reason answers 400 without calling the handler.
      if (!read_whole) {
        response.status = 400;
        return;
      }
      HttpResponse out;
      handler(request_of(request, std::move(body)), out);
      answer_with(out, response);
    };
    // This pattern matches every path, so only the method decides which route runs.
    const std::string any_path = ".*";
    http_.Get(any_path, route); // and HEAD
    http_.Options(any_path, route);
    http_.Post(any_path, route_with_body);
    http_.Put(any_path, route_with_body);
    http_.Patch(any_path, route_with_body);
    http_.Delete(any_path, route_with_body);
  }

  void set_limits(const HttpLimits &limits) override {
    max_body_bytes_ = limits.max_body_bytes;
    // What the library reads itself (a body no route takes) has the same bound.
    http_.set_payload_max_length(limits.max_body_bytes);
    http_.set_keep_alive_timeout(limits.idle_timeout.count());
    http_.set_read_timeout(limits.read_timeout);
    http_.set_write_timeout(limits.write_timeout);
    // The pool of that many workers is made from this factory when listening starts.
    http_.new_task_queue = [threads = limits.threads] { return new httplib::ThreadPool(threads); };
  }

  int bind(std::uint16_t port) override {
    if (port == 0) {
      // The library answers the port it chose, or -1 when binding fails.
      return http_.bind_to_any_port("127.0.0.1");
    }
    return http_.bind_to_port("127.0.0.1", port) ? static_cast<int>(port) : -1;
  }

  void listen() override { http_.listen_after_bind(); }
  bool is_running() const override { return http_.is_running(); }
  void stop() override { http_.stop(); }

private:
  httplib::Server http_;
  // Kept apart from the library's payload limit because route_with_body checks it itself.
  std::size_t max_body_bytes_ = 0;
};

} // namespace

std::unique_ptr<HttpServer> make_httplib_server() { return std::make_unique<HttplibServer>(); }

} // namespace tarn

#ifndef _WIN32
// The module's one entry point (kHttpModuleEntry).
extern "C" __attribute__((visibility("default"))) tarn::HttpServer *
tarn_http_server_new(int version) {
  // A caller built against another version gets nullptr, which make_http_server reports as another
  // build.
  if (version != tarn::kHttpModuleVersion) {
    return nullptr;
  }
  // release hands ownership of the server to the caller across the module boundary.
  return tarn::make_httplib_server().release();
}
#endif
