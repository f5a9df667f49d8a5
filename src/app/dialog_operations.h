// The bridge operations a window answers with the system's own dialogs and browser: the file
// dialogs, the message and yes/no boxes, and opening an address. Each system's window supplies
// how they are shown; what the page sends and gets back is decided here, once.
#pragma once

#include "app/bridge_host.h"
#include "platform/file_dialog.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tarn {

struct NativeDialogs {
  using PathChosen = std::function<void(std::optional<std::string> path)>;
  // Each returns at once and answers later, when the user has: the path, or nothing when
  // cancelled; yes or no (closing the box is no).
  std::function<void(const platform::FileDialogOptions &options, PathChosen done)> file;
  std::function<void(const std::string &text)> message; // the box stays until dismissed
  std::function<void(const std::string &text, std::function<void(bool yes)> done)> ask;
  // Opens an address the scheme rule allows in its default program; answers an error text, or
  // "".
  std::function<std::string(const std::string &url)> open_url;
};

// The page's options for dialog.save / dialog.open / dialog.folder; fields of another type are
// left out.
platform::FileDialogOptions file_dialog_options(const nlohmann::json &options,
                                                platform::FileDialogKind kind);

// Adds dialog.save, dialog.open, dialog.folder, dialog.message, dialog.ask and openUrl to host.
void add_dialog_operations(BridgeHost &host, NativeDialogs dialogs);

} // namespace tarn
