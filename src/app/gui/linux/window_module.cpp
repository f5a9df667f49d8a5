// The window itself: GTK 3 with a WebKitGTK web view, built as the module tarn-window.so.
#include "app/gui/linux/window_module.h"

#include "app/app_info.h"
#include "platform/linux/glib_util.h"
#include "platform/linux/gui/native_dialogs.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <iostream>
#include <memory>

namespace tarn {

namespace {

using platform::GObjectPtr;

constexpr int kWindowWidth = 860;
constexpr int kWindowHeight = 685;
constexpr const char *kScheme = "tarn";
// Every page address starts with this; it is the one origin allowed to reach the bridge.
constexpr std::string_view kAppOrigin = "tarn://app";
constexpr const char *kStartPage = "tarn://app/index.html";

bool is_app_address(std::string_view uri) {
  return uri.size() > kAppOrigin.size() && uri.starts_with(kAppOrigin) &&
         uri[kAppOrigin.size()] == '/';
}

// The last mouse-button press on the web view, so that a move can start from it.
struct LastPress {
  guint button = 0;
  double x_root = 0;
  double y_root = 0;
  guint32 time = 0;
  bool held = false;
};

// WebKit's handle for answering one message of the page, kept until the answer is ready
// (worker commands, dialogs).
class PendingReply {
public:
  PendingReply(WebKitScriptMessageReply *reply, JSCContext *context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext *>(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply &) = delete;
  PendingReply &operator=(const PendingReply &) = delete;

  void send(const std::string &text) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_, text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

private:
  WebKitScriptMessageReply *reply_;
  JSCContext *context_;
};

void fatal(const std::string &message) {
  std::cerr << "tarn: " << message << "\n";
  std::fflush(nullptr);
  ::_exit(1);
}

// Serves the embedded page under tarn://app/.
void serve_asset(WebKitURISchemeRequest *request, gpointer data) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const WindowProgram &program = *static_cast<const WindowProgram *>(data);
  const EmbeddedAsset *asset =
      is_app_address(uri) ? program.asset(webkit_uri_scheme_request_get_path(request)) : nullptr;
  if (asset == nullptr) {
    platform::GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                          webkit_uri_scheme_request_get_uri(request)));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The assets live as long as the program, so the stream can point at them.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
      asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->data.size())));
  std::string content_type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The user cannot resize the window: its smallest and largest sizes are both the one given,
// which also tells window managers not to offer maximising. (GTK's own "not resizable" would
// pin the window to the web view's natural size, which follows the page, so the page could
// not change it either.)
void fix_window_size(GtkWindow *window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_set_default_size(window, width, height);
  gtk_window_resize(window, width, height);
}

class Shell final : public NativeWindow {
public:
  GtkWidget *window = nullptr;
  WebKitWebView *view = nullptr;
  WindowProgram *program = nullptr;
  LastPress press;

  void post(std::function<void()> task) override { platform::post_to_main_loop(std::move(task)); }
  void close() override { gtk_window_close(gtk_window()); }
  void minimize() override { gtk_window_iconify(gtk_window()); }
  void start_move() override {
    if (!press.held || press.button != 1) {
      return; // the button was released before the page asked: nothing to drag
    }
    gtk_window_begin_move_drag(gtk_window(), static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                               press.time);
  }
  void set_size(int width, int height) override { fix_window_size(gtk_window(), width, height); }
  void file_dialog(const platform::FileDialogOptions &options,
                   std::function<void(std::optional<std::string>)> done) override {
    platform::show_file_dialog(gtk_window(), options, std::move(done));
  }
  void message_box(const std::string &text) override {
    platform::show_message_box(gtk_window(), kProductName, text);
  }
  void ask(const std::string &text, std::function<void(bool)> done) override {
    platform::show_yes_no_box(gtk_window(), kProductName, text, std::move(done));
  }
  std::string open_url(const std::string &url) override {
    return platform::open_in_default_browser(url);
  }
  void run_script(const std::string &script) override {
    // Another page (about:blank while one loads) has no bridge to take it.
    const char *page = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    if (page == nullptr || !is_app_address(page)) {
      return;
    }
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

private:
  GtkWindow *gtk_window() const { return GTK_WINDOW(window); }
};

gboolean on_script_message(WebKitUserContentManager *, JSCValue *value,
                           WebKitScriptMessageReply *raw_reply, gpointer data) {
  Shell &shell = *static_cast<Shell *>(data);
  auto pending = std::make_shared<PendingReply>(raw_reply, jsc_value_get_context(value));
  // Only the program's own page, which alone was given the nonce, may use the bridge.
  const char *page = webkit_web_view_get_uri(shell.view);
  const bool trusted = page != nullptr && is_app_address(page) && jsc_value_is_string(value);
  platform::GCharPtr text(trusted ? jsc_value_to_string(value) : nullptr);
  shell.program->receive(text ? std::string_view(text.get()) : std::string_view(), trusted,
                         [pending](const std::string &answer) { pending->send(answer); });
  return TRUE;
}

// Keeps the web view on the program's own page. Addresses the browser may open go there
// when the user followed a link to them.
gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_address(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action)) {
    static_cast<Shell *>(data)->program->follow_link(uri);
  }
  return TRUE;
}

gboolean on_button_press(GtkWidget *, GdkEventButton *event, gpointer data) {
  Shell &shell = *static_cast<Shell *>(data);
  shell.press = {event->button, event->x_root, event->y_root, event->time, true};
  return FALSE;
}

gboolean on_button_release(GtkWidget *, GdkEventButton *, gpointer data) {
  static_cast<Shell *>(data)->press.held = false;
  return FALSE;
}

// The window cannot be maximised; should a window manager do it anyway, undo it.
gboolean on_window_state(GtkWidget *window, GdkEventWindowState *event, gpointer) {
  if ((event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
    gtk_window_unmaximize(GTK_WINDOW(window));
  }
  return FALSE;
}

void on_web_process_gone(WebKitWebView *, WebKitWebProcessTerminationReason, gpointer) {
  fatal("the web view's process ended unexpectedly");
}

gboolean on_load_failed(WebKitWebView *, WebKitLoadEvent, gchar *uri, GError *error, gpointer) {
  std::cerr << "tarn: cannot load " << uri << ": " << error->message << "\n";
  return FALSE;
}

GtkWidget *make_window(Shell &shell) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow *gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, kWindowTitle);
  gtk_window_set_role(gtk_window, "main");
  gtk_window_set_decorated(gtk_window, FALSE);
  gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  gtk_window_set_skip_taskbar_hint(gtk_window, FALSE);
  fix_window_size(gtk_window, kWindowWidth, kWindowHeight);
  // Transparent: where the page draws nothing, what lies behind the window shows.
  GdkScreen *screen = gtk_widget_get_screen(window);
  if (GdkVisual *visual = gdk_screen_get_rgba_visual(screen)) {
    gtk_widget_set_visual(window, visual);
  }
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &shell);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

WebKitWebView *make_web_view(Shell &shell, const std::string &script) {
  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, shell.program, nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> bridge(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
      webkit_user_script_unref);
  webkit_user_content_manager_add_script(content.get(), bridge.get());
  g_signal_connect(content.get(), "script-message-with-reply-received::tarn",
                   G_CALLBACK(on_script_message), &shell);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "tarn",
                                                                              nullptr)) {
    return nullptr;
  }

  GtkWidget *widget = webkit_web_view_new_with_user_content_manager(content.get());
  if (widget == nullptr) {
    return nullptr;
  }
  WebKitWebView *view = WEBKIT_WEB_VIEW(widget);
  const GdkRGBA transparent = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &transparent);
  WebKitSettings *settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), &shell);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &shell);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &shell);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), &shell);
  return view;
}

gboolean close_on_signal(gpointer data) {
  gtk_window_close(GTK_WINDOW(static_cast<Shell *>(data)->window));
  return G_SOURCE_CONTINUE;
}

int run(WindowProgram &program) {
  g_set_prgname(kAppIdentifier);
  g_set_application_name(kProductName);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "tarn: cannot open the window: no display (is DISPLAY set?). "
                 "Without a display, `tarn serve` serves the page for a browser.\n";
    return 1;
  }

  // Lives as long as the process: a command still running on a worker when the window closes
  // posts its answer through it.
  static Shell shell;
  shell.program = &program;
  const std::string script = program.connect(shell);
  shell.window = make_window(shell);
  shell.view = make_web_view(shell, script);
  if (shell.view == nullptr) {
    std::cerr << "tarn: cannot create the web view (WebKitGTK 4.1 is needed)\n";
    return 1;
  }
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  webkit_web_view_load_uri(shell.view, kStartPage);
  gtk_widget_show_all(shell.window);
  gtk_window_present(GTK_WINDOW(shell.window));

  // Ending the program from outside (logout, kill) closes the window like its close button.
  guint interrupt = g_unix_signal_add(SIGINT, close_on_signal, &shell);
  guint terminate = g_unix_signal_add(SIGTERM, close_on_signal, &shell);
  gtk_main();
  g_source_remove(interrupt);
  g_source_remove(terminate);
  return 0;
}

} // namespace

} // namespace tarn

// The one symbol the program looks up (kWindowModuleEntry).
extern "C" __attribute__((visibility("default"))) int
tarn_window_run(int version, tarn::WindowProgram *program) {
  if (version != tarn::kWindowModuleVersion || program == nullptr) {
    std::cerr << "tarn: cannot open the window: " << tarn::kWindowModuleFile
              << " belongs to another build of the program\n";
    return 1;
  }
  return tarn::run(*program);
}
