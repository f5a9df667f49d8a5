// The native dialogs and the default browser, for the Windows window's bridge. Each dialog runs
// on a thread of its own with COM initialised for it, so the bridge's thread goes on answering
// the page while the user decides.
#pragma once

#include "platform/file_dialog.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace tarn::platform {

// owner: the window the dialog belongs to, which it stays above; nullptr when there is none, in
// which case the boxes are kept above every window instead. Each returns at once.

// done gets the chosen path, or nothing when the user cancels or the dialog cannot be shown.
void show_file_dialog(HWND owner, FileDialogOptions options,
                      std::function<void(std::optional<std::string>)> done);

// The box goes away when dismissed.
void show_message_box(HWND owner, std::string title, std::string text);

// done gets the answer (closing the box is no).
void show_yes_no_box(HWND owner, std::string title, std::string text,
                     std::function<void(bool)> done);

// A box that waits until dismissed, for when the program cannot go on.
void show_error_box_and_wait(const std::string &title, const std::string &text);

// Opens an address in the user's default program for it. Answers an error text, or "".
std::string open_in_default_browser(const std::string &url);

} // namespace tarn::platform
