#include "app/serve.h"

#include "app/bridge_host.h"
#include "app/bridge_script.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/embedded_assets.h"
#include "app/serve_policy.h"
#include "platform/gui/glib_util.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <iostream>
#include <memory>

namespace tarn {

namespace {

using platform::GObjectPtr;

struct Server {
  std::string token;
  std::uint16_t port = 0;
  std::string bridge_script;
  const BridgeHost *host = nullptr;
};

void add_common_headers(SoupServerMessage *message) {
  SoupMessageHeaders *headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  // Links to other sites must not carry the token along in the Referer.
  soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
  soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
}

void answer_text(SoupServerMessage *message, unsigned status, const std::string &text) {
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY,
                                   text.data(), text.size());
}

void answer_json(SoupServerMessage *message, const std::string &text) {
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(message, "application/json; charset=utf-8", SOUP_MEMORY_COPY,
                                   text.data(), text.size());
}

// A call that may be answered after the handler has returned: the message is paused until
// then, and kept alive by its own reference.
struct PendingAnswer {
  GObjectPtr<SoupServerMessage> message;
  bool paused = false;
};

void handle_bridge(const Server &server, SoupServerMessage *message) {
  auto pending = std::make_shared<PendingAnswer>();
  pending->message = platform::add_ref(message);
  BridgeReply reply([pending](const std::string &text) {
    answer_json(pending->message.get(), text);
    add_common_headers(pending->message.get());
    if (pending->paused) {
      soup_server_message_unpause(pending->message.get());
    }
    pending->message.reset();
  });
  SoupMessageBody *body = soup_server_message_get_request_body(message);
  GBytes *flattened = soup_message_body_flatten(body);
  gsize size = 0;
  const char *data = static_cast<const char *>(g_bytes_get_data(flattened, &size));
  bool received = server.host->receive(std::string_view(data, size), reply);
  g_bytes_unref(flattened);
  if (!received) {
    pending->message.reset();
    answer_text(message, SOUP_STATUS_BAD_REQUEST, "the request must be one JSON object");
    return;
  }
  if (pending->message) {
    pending->paused = true;
    soup_server_message_pause(message);
  }
}

void handle_asset(const Server &server, SoupServerMessage *message, const std::string &path) {
  const EmbeddedAsset *asset = find_asset(path);
  if (asset == nullptr) {
    answer_text(message, SOUP_STATUS_NOT_FOUND, "not found");
    return;
  }
  std::string content(asset->data);
  if (asset->content_type.starts_with("text/html")) {
    content = inject_script(content, server.bridge_script);
  }
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(message, std::string(asset->content_type).c_str(),
                                   SOUP_MEMORY_COPY, content.data(), content.size());
}

void handle_request(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *,
                    gpointer user_data) {
  const Server &server = *static_cast<const Server *>(user_data);
  add_common_headers(message);
  SoupMessageHeaders *headers = soup_server_message_get_request_headers(message);
  const char *host = soup_message_headers_get_one(headers, "Host");
  if (host == nullptr || !is_allowed_host(host, server.port)) {
    answer_text(message, SOUP_STATUS_FORBIDDEN, "forbidden");
    return;
  }
  std::optional<std::string> rest = strip_token(path == nullptr ? "" : path, server.token);
  if (!rest) {
    answer_text(message, SOUP_STATUS_FORBIDDEN, "forbidden");
    return;
  }
  std::string method = soup_server_message_get_method(message);
  if (rest->empty()) {
    std::string target = "/" + server.token + "/";
    soup_server_message_set_redirect(message, SOUP_STATUS_FOUND, target.c_str());
    return;
  }
  if (*rest == "/__tarn/bridge") {
    if (method != "POST") {
      answer_text(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "POST only");
      return;
    }
    // A page of another origin could still send a simple POST; it has no business here.
    const char *origin = soup_message_headers_get_one(headers, "Origin");
    if (origin != nullptr) {
      std::string expected = "http://" + std::string(host);
      if (g_ascii_strcasecmp(origin, expected.c_str()) != 0) {
        answer_text(message, SOUP_STATUS_FORBIDDEN, "forbidden");
        return;
      }
    }
    handle_bridge(server, message);
    return;
  }
  if (method != "GET" && method != "HEAD") {
    answer_text(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "GET only");
    return;
  }
  handle_asset(server, message, *rest);
}

} // namespace

int run_serve(const std::vector<std::string> &args, const std::string &program_path) {
  Result<ServeOptions> options = parse_serve_args(args);
  if (!options) {
    std::cerr << "tarn serve: " << options.error() << "\n"
              << "usage: tarn serve [--port N] [arguments the page should see...]\n";
    return 2;
  }
  std::vector<std::string> page_args{program_path};
  page_args.insert(page_args.end(), options->page_args.begin(), options->page_args.end());

  // Not destroyed at the end: its destructor would wait for a command still running, which
  // instead ends with the process.
  auto pool = std::make_unique<WorkerPool>(2);
  Dispatcher dispatcher(make_command_table(page_args), *pool, platform::post_to_main_loop);

  Server server;
  BridgeHost host(dispatcher);
  server.token = new_serve_token();
  server.bridge_script = bridge_script(HttpTransport{"/" + server.token});
  server.host = &host;

  GObjectPtr<SoupServer> soup(soup_server_new("server-header", "tarn", nullptr));
  soup_server_add_handler(soup.get(), nullptr, handle_request, &server, nullptr);
  GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  GObjectPtr<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), options->port));
  platform::GErrorSlot listen_error;
  if (!soup_server_listen(soup.get(), address.get(), static_cast<SoupServerListenOptions>(0),
                          listen_error.out())) {
    std::cerr << "tarn serve: cannot listen on 127.0.0.1:" << options->port << ": "
              << listen_error.message() << "\n";
    return 1;
  }
  GSList *uris = soup_server_get_uris(soup.get());
  if (uris != nullptr) {
    server.port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri *>(uris->data)));
  }
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/" + server.token + "/";
  std::cout << url << std::endl;
  std::cerr << "tarn serve: open " << url << " in a browser on this machine; Ctrl+C stops.\n";

  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                g_main_loop_unref);
  auto quit = [](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop *>(data));
    return G_SOURCE_CONTINUE;
  };
  guint interrupt = g_unix_signal_add(SIGINT, quit, loop.get());
  guint terminate = g_unix_signal_add(SIGTERM, quit, loop.get());
  g_main_loop_run(loop.get());
  g_source_remove(interrupt);
  g_source_remove(terminate);
  soup_server_disconnect(soup.get());
  (void)pool.release();
  return 0;
}

} // namespace tarn
