// The native dialogs and the default browser, for the window's bridge (GTK 3).
#pragma once

#include "platform/file_dialog.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace tarn::platform {

// Shows a file dialog over parent and returns at once; done gets the chosen path, or nothing
// when the user cancels.
void show_file_dialog(GtkWindow *parent, const FileDialogOptions &options,
                      std::function<void(std::optional<std::string>)> done);

// Shows a message box and returns at once; the box goes away when dismissed.
void show_message_box(GtkWindow *parent, const std::string &title, const std::string &text);

// Shows a yes/no box and returns at once; done gets the answer (closing the box is no).
void show_yes_no_box(GtkWindow *parent, const std::string &title, const std::string &text,
                     std::function<void(bool)> done);

// Opens an address in the user's default program for it. Answers an error text, or "".
std::string open_in_default_browser(const std::string &url);

} // namespace tarn::platform
