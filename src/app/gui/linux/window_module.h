// The Linux window comes in two halves. The program keeps the page's bridge, the commands and
// the page itself; the window module (tarn-window.so beside the program, linked with GTK and
// WebKitGTK) shows them, and is loaded only when a window opens. The halves meet only through
// the interfaces below, so the module needs none of the program's symbols.
#pragma once

#include "app/embedded_assets.h"
#include "platform/file_dialog.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

// Both halves come from one build; a module built against another version of these interfaces
// is refused rather than called.
inline constexpr int kWindowModuleVersion = 2;
inline constexpr const char *kWindowModuleFile = "tarn-window.so";
inline constexpr const char *kWindowModuleEntry = "tarn_window_run";

// What the window offers the program. Called on the window's main loop, except post.
class NativeWindow {
public:
  // Runs task on the window's main loop soon; callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  virtual void close() = 0;
  virtual void minimize() = 0;
  // Starts moving the window with the mouse, when the button that was pressed last is held.
  virtual void start_move() = 0;
  // The one size the window takes; the user cannot resize it.
  virtual void set_size(int width, int height) = 0;
  // Each returns at once and answers later: the chosen path, or nothing when cancelled; yes or
  // no (closing the box is no).
  virtual void file_dialog(const platform::FileDialogOptions &options,
                           std::function<void(std::optional<std::string>)> done) = 0;
  virtual void message_box(const std::string &text) = 0;
  virtual void ask(const std::string &text, std::function<void(bool)> done) = 0;
  // Opens an address in the user's default program for it. Answers an error text, or "".
  virtual std::string open_url(const std::string &url) = 0;
  // Runs a script of the program's own in the page, when the program's page is the one shown;
  // its result is not awaited.
  virtual void run_script(const std::string &script) = 0;

protected:
  ~NativeWindow() = default;
};

// What the program offers the window. Called on the window's main loop.
class WindowProgram {
public:
  // Once the window exists, before its page loads: answers the script to inject into the page.
  virtual std::string connect(NativeWindow &window) = 0;
  // The page's file for a request path; nullptr when there is none.
  virtual const EmbeddedAsset *asset(std::string_view path) const = 0;
  // One message of the page, answered through send now or later. trusted: it comes from the
  // program's own page as text; any other message is refused.
  virtual void receive(std::string_view text, bool trusted,
                       std::function<void(const std::string &)> send) = 0;
  // The user followed a link away from the program's page.
  virtual void follow_link(const std::string &url) = 0;

protected:
  ~WindowProgram() = default;
};

// The module's one entry point: opens the window and runs until it is closed, as run_window.
using WindowEntry = int(int version, WindowProgram *program);

} // namespace tarn
