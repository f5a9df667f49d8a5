// The HTTP server under `tarn serve` (and the Windows window): requests in, answers out. It is
// behind this interface so that the library it comes from, cpp-httplib (on Linux built with
// OpenSSL and Brotli), is loaded only by a run that serves: on Linux the server is the module
// tarn-http.so beside the program, which needs none of the program's symbols.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

// Header names compare without letter case, as HTTP has them.
inline bool same_header_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

struct HttpRequest {
  std::string method;
  std::string path; // decoded, without the query
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers; // as received, in order
  std::vector<std::pair<std::string, std::string>> query;   // decoded, in order

  // The first value of a query parameter; nothing without one.
  std::optional<std::string> query_value(std::string_view name) const {
    for (const auto &[key, value] : query) {
      if (key == name) {
        return value;
      }
    }
    return std::nullopt;
  }

  bool has_header(std::string_view name) const { return find_header(name) != nullptr; }
  // The first value of a header; "" without one.
  std::string get_header_value(std::string_view name) const {
    const std::string *value = find_header(name);
    return value != nullptr ? *value : std::string();
  }

private:
  const std::string *find_header(std::string_view name) const {
    for (const auto &[key, value] : headers) {
      if (same_header_name(key, name)) {
        return &value;
      }
    }
    return nullptr;
  }
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content;
  std::string content_type; // empty: no content

  void set_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
  void set_content(std::string text, std::string type) {
    content = std::move(text);
    content_type = std::move(type);
  }
  void set_redirect(std::string location, int redirect_status) {
    status = redirect_status;
    set_header("Location", std::move(location));
  }
};

// What one server lets a client take. Every connection carries one request and is closed after
// its answer, so that a body left unread by a refusal is never taken for the next request and no
// thread waits on an idle connection.
struct HttpLimits {
  // Bodies beyond this are answered 413 (Payload Too Large) without reaching the handler, and
  // without being read when their length is declared.
  std::size_t max_body_bytes = 0;
  // Connections answered at once: each holds a thread from its first byte to its answer.
  std::size_t threads = 0;
  // How long a connection may wait before its request begins, and each read or write after.
  std::chrono::seconds idle_timeout{0};
  std::chrono::seconds read_timeout{0};
  std::chrono::seconds write_timeout{0};
};

class HttpServer {
public:
  using Handler = std::function<void(const HttpRequest &request, HttpResponse &response)>;
  // Sees a request before its body is read (its body is empty here). True: the response is the
  // answer, and the body is never read.
  using Screen = std::function<bool(const HttpRequest &request, HttpResponse &response)>;

  virtual ~HttpServer() = default;
  // Every request, whatever its method and path, goes first to screen and then, unless screen
  // answered it, to handler once its body has been read (HEAD as GET, the content left out).
  // Set both before listen.
  virtual void set_handler(Screen screen, Handler handler) = 0;
  // Set before listen; until then no request may have a body.
  virtual void set_limits(const HttpLimits &limits) = 0;
  // Takes 127.0.0.1:port (0: any free port) so that no other program may share it: the port
  // taken, or -1 with the socket error left for platform::last_socket_error.
  virtual int bind(std::uint16_t port) = 0;
  // Answers requests until stop, on threads of its own.
  virtual void listen() = 0;
  virtual bool is_running() const = 0;
  // Ends listen, from any thread.
  virtual void stop() = 0;
};

// Nothing, with the reason in error, when the server cannot be had (its module is missing).
std::unique_ptr<HttpServer> make_http_server(std::string &error);

// Linux: the module's file and its one entry point, which answers a new server (the caller
// owns it) or nullptr when the module belongs to another version of this interface.
inline constexpr int kHttpModuleVersion = 3;
inline constexpr const char *kHttpModuleFile = "tarn-http.so";
inline constexpr const char *kHttpModuleEntry = "tarn_http_server_new";
using HttpServerEntry = HttpServer *(int version);

// The server itself, on cpp-httplib: what the module's entry point answers on Linux and what
// make_http_server answers on Windows.
std::unique_ptr<HttpServer> make_httplib_server();

} // namespace tarn
