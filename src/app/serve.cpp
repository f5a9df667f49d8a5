#include "app/serve.h"

#include "app/bridge_host.h"
#include "app/bridge_script.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/embedded_assets.h"
#include "app/http/http_server.h"
#include "app/serve_events.h"
#include "app/serve_policy.h"
#include "platform/environment_vars.h"
#include "platform/fs.h"
#include "platform/socket.h"
#include "platform/stop_signal.h"
#include "platform/text.h"

#include <charconv>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>

namespace tarn {

namespace {

// How long a request for events waits for one before it answers with none; the page asks
// again at once. Short enough that no proxy or browser gives up on the request first.
constexpr std::chrono::seconds kEventWait{20};

// The largest message the page sends is a command with a few paths and flags, or a message box
// with a failure's text: some kilobytes; a path of Windows' longest, written with escapes, is
// under 200 KiB.
constexpr std::size_t kMaxBridgeMessageBytes = 1024 * 1024;

// Each connection holds a thread until answered. The page's own connections (a handful of files
// at once, its calls and its one waiting question for events) and the few questions for events
// that EventQueue lets wait leave most of them for connections that are slow or idle.
constexpr std::size_t kServerThreads = 32;
static_assert(EventQueue::kDefaultMaxWaiters * 4 <= kServerThreads);

HttpLimits server_limits() {
  HttpLimits limits;
  limits.max_body_bytes = kMaxBridgeMessageBytes;
  limits.threads = kServerThreads;
  limits.idle_timeout = std::chrono::seconds(5);
  limits.read_timeout = std::chrono::seconds(5);
  limits.write_timeout = std::chrono::seconds(5);
  return limits;
}

// What the request handlers read; fixed once serving starts.
struct Server {
  std::string token;
  std::uint16_t port = 0;
  std::string bridge_script;
  const BridgeHost *host = nullptr;
  // The one thread that runs the bridge's calls and receives the workers' answers, as the
  // window's main loop does: calls that run on the caller never overlap.
  WorkerPool *caller = nullptr;
  EventQueue *events = nullptr;
};

void add_common_headers(HttpResponse &response) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
  // Links to other sites must not carry the token along in the Referer.
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("X-Frame-Options", "DENY");
}

void answer_text(HttpResponse &response, int status, const std::string &text) {
  response.status = status;
  response.set_content(text, "text/plain; charset=utf-8");
}

void handle_bridge(const Server &server, const HttpRequest &request, HttpResponse &response) {
  // The reply may come later, from a worker; this connection's thread waits for it.
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> answered = answer->get_future();
  server.caller->post([&server, body = request.body, answer] {
    // The host answers every message it accepts exactly once, and none it turns away.
    BridgeReply reply([answer](const std::string &text) { answer->set_value(text); });
    if (!server.host->receive(body, reply)) {
      answer->set_value(std::nullopt);
    }
  });
  std::optional<std::string> text = answered.get();
  if (!text) {
    answer_text(response, 400, "the request must be one JSON object");
    return;
  }
  response.status = 200;
  response.set_content(*text, "application/json; charset=utf-8");
}

// GET <base>/__tarn/events?after=<n>: the events after number n, or, with none yet, the next
// one as soon as it comes (up to kEventWait). Without `after`, at once no events and the number
// of the last one: where a new listener starts, so that a command it starts next cannot publish
// before the listener's first wait has reached the server. The answer: {"events":[…],"last":
// <the number to ask after next>}. Each request waits on a thread of the HTTP server's own,
// never on the bridge's caller thread.
void handle_events(const Server &server, const HttpRequest &request, HttpResponse &response) {
  EventQueue::Batch batch;
  if (std::optional<std::string> given = request.query_value("after")) {
    std::uint64_t after = 0;
    const char *end = given->data() + given->size();
    auto [stop, error] = std::from_chars(given->data(), end, after);
    if (given->empty() || error != std::errc() || stop != end) {
      answer_text(response, 400, "after must be an event number");
      return;
    }
    batch = server.events->after(after, kEventWait);
  } else {
    batch.last = server.events->last();
  }
  std::string text = "{\"events\":[";
  for (std::size_t i = 0; i < batch.events.size(); ++i) {
    text += (i == 0 ? "" : ",") + batch.events[i];
  }
  text += "],\"last\":" + std::to_string(batch.last) + "}";
  response.status = 200;
  response.set_content(text, "application/json; charset=utf-8");
}

// A page of another origin may still send a simple request; it has no business here.
bool from_foreign_origin(const HttpRequest &request, const std::string &host) {
  return request.has_header("Origin") &&
         platform::ascii_lower(request.get_header_value("Origin")) !=
             platform::ascii_lower("http://" + host);
}

void handle_asset(const Server &server, const std::string &path, HttpResponse &response) {
  const EmbeddedAsset *asset = find_asset(path);
  if (asset == nullptr) {
    answer_text(response, 404, "not found");
    return;
  }
  std::string content(asset->data);
  if (asset->content_type.starts_with("text/html")) {
    content = inject_script(content, server.bridge_script);
  }
  response.status = 200;
  response.set_content(content, std::string(asset->content_type));
}

// Everything that can be decided before a request's body is read: a request without the token,
// for a foreign host name or from a page of another origin, or with the wrong method, is
// answered here, so that its body is never read. True when answered.
bool screen_request(const Server &server, const HttpRequest &request, HttpResponse &response) {
  add_common_headers(response);
  if (!request.has_header("Host") ||
      !is_allowed_host(request.get_header_value("Host"), server.port)) {
    answer_text(response, 403, "forbidden");
    return true;
  }
  const std::string host = request.get_header_value("Host");
  std::optional<std::string> rest = strip_token(request.path, server.token);
  if (!rest) {
    answer_text(response, 403, "forbidden");
    return true;
  }
  if (rest->empty()) {
    response.set_redirect("/" + server.token + "/", 302);
    return true;
  }
  if (*rest == "/__tarn/bridge" || *rest == "/__tarn/events") {
    const char *method = *rest == "/__tarn/bridge" ? "POST" : "GET";
    if (request.method != method) {
      answer_text(response, 405, std::string(method) + " only");
      return true;
    }
    if (from_foreign_origin(request, host)) {
      answer_text(response, 403, "forbidden");
      return true;
    }
    return false;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    answer_text(response, 405, "GET only");
    return true;
  }
  return false;
}

void handle_request(const Server &server, const HttpRequest &request, HttpResponse &response) {
  if (screen_request(server, request, response)) {
    return;
  }
  const std::string rest = strip_token(request.path, server.token).value_or("");
  if (rest == "/__tarn/bridge") {
    handle_bridge(server, request, response);
  } else if (rest == "/__tarn/events") {
    handle_events(server, request, response);
  } else {
    handle_asset(server, rest, response);
  }
}

} // namespace

struct PageServer::State {
  std::unique_ptr<WorkerPool> pool = std::make_unique<WorkerPool>(2);
  std::unique_ptr<WorkerPool> caller = std::make_unique<WorkerPool>(1);
  EventQueue events;
  Dispatcher dispatcher;
  BridgeHost host;
  bool host_draws_frame = false;
  bool bound = false;
  Server server;
  std::string http_error; // why there is no server
  std::unique_ptr<HttpServer> http;

  explicit State(std::vector<std::string> process_args)
      : dispatcher(
            make_command_table(std::move(process_args)), *pool,
            [caller = caller.get()](std::function<void()> task) { caller->post(std::move(task)); },
            [this](const nlohmann::json &event) {
              events.publish(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            }),
        host(dispatcher), http(make_http_server(http_error)) {}
  // The pools are not destroyed with the server: their destructors would wait for a command
  // still running, which instead ends with the process.
  ~State() {
    (void)pool.release();
    (void)caller.release();
  }
  State(const State &) = delete;
  State &operator=(const State &) = delete;
};

PageServer::PageServer(std::vector<std::string> process_args)
    : state_(std::make_unique<State>(std::move(process_args))) {
  state_->server.token = new_serve_token();
  state_->server.host = &state_->host;
  state_->server.caller = state_->caller.get();
  state_->server.events = &state_->events;
  if (!state_->http) {
    return;
  }
  // Every path and method reaches screen_request before its body is read, and the requests it
  // lets through reach handle_request, which gives each its answer.
  Server *server = &state_->server;
  state_->http->set_handler(
      [server](const HttpRequest &request, HttpResponse &response) {
        return screen_request(*server, request, response);
      },
      [server](const HttpRequest &request, HttpResponse &response) {
        handle_request(*server, request, response);
      });
  state_->http->set_limits(server_limits());
}

PageServer::~PageServer() = default;

BridgeHost &PageServer::host() { return state_->host; }

void PageServer::set_host_draws_frame(bool draws) { state_->host_draws_frame = draws; }

Status PageServer::bind(std::uint16_t port) {
  if (!state_->http) {
    return fail("cannot start the page server: " + state_->http_error);
  }
  const int bound = state_->http->bind(port);
  if (bound < 0) {
    return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                platform::error_text(platform::last_socket_error()));
  }
  state_->server.port = static_cast<std::uint16_t>(bound);
  state_->bound = true;
  return {};
}

std::string PageServer::address() const {
  return "http://127.0.0.1:" + std::to_string(state_->server.port) + "/" + state_->server.token +
         "/";
}

void PageServer::serve() {
  if (!state_->bound) {
    return;
  }
  // The page learns here which operations its host answers; everything else it answers itself.
  state_->server.bridge_script = bridge_script(HttpTransport{
      "/" + state_->server.token, state_->host.operation_names(), state_->host_draws_frame});
  state_->http->listen();
}

bool PageServer::serving() const { return state_->http && state_->http->is_running(); }

void PageServer::stop() {
  // First, or the server would wait for the requests still waiting for an event.
  state_->events.close();
  if (state_->http) {
    state_->http->stop();
  }
}

int run_serve(const std::vector<std::string> &args, const std::string &program_path) {
  Result<ServeOptions> options = parse_serve_args(args);
  if (!options) {
    std::cerr << "tarn serve: " << options.error() << "\n"
              << "usage: tarn serve [--port N] [arguments the page should see...]\n";
    return 2;
  }
  std::vector<std::string> page_args{program_path};
  page_args.insert(page_args.end(), options->page_args.begin(), options->page_args.end());

  PageServer server(std::move(page_args));
  // Test hook: the page as a host that draws the window frame would show it.
  server.set_host_draws_frame(platform::env_text("TARN_SERVE_HOST_FRAME") == "1");
  if (Status bound = server.bind(options->port); !bound) {
    std::cerr << "tarn serve: " << bound.error() << "\n";
    return 1;
  }
  // Ctrl+C and a termination request end the server cleanly, with exit status 0.
  platform::on_stop_request([&server] { server.stop(); });

  const std::string url = server.address();
  std::cout << url << std::endl;
  std::cerr << "tarn serve: open " << url << " in a browser on this machine; Ctrl+C stops.\n";
  server.serve();
  return 0;
}

} // namespace tarn
