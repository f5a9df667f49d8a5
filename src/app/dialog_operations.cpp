#include "app/dialog_operations.h"

#include "app/bridge_script.h"

#include <memory>
#include <utility>

namespace tarn {

using nlohmann::json;

platform::FileDialogOptions file_dialog_options(const json &options,
                                                platform::FileDialogKind kind) {
  platform::FileDialogOptions result;
  result.kind = kind;
  if (!options.is_object()) {
    return result;
  }
  if (options.contains("title") && options["title"].is_string()) {
    result.title = options["title"].get<std::string>();
  }
  if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
    result.default_path = options["defaultPath"].get<std::string>();
  }
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const json &filter : options["filters"]) {
      if (!filter.is_object()) {
        continue;
      }
      platform::FileFilter entry;
      if (filter.contains("name") && filter["name"].is_string()) {
        entry.name = filter["name"].get<std::string>();
      }
      if (filter.contains("extensions") && filter["extensions"].is_array()) {
        for (const json &extension : filter["extensions"]) {
          if (extension.is_string()) {
            entry.extensions.push_back(extension.get<std::string>());
          }
        }
      }
      result.filters.push_back(std::move(entry));
    }
  }
  return result;
}

void add_dialog_operations(BridgeHost &host, NativeDialogs dialogs) {
  auto shared = std::make_shared<const NativeDialogs>(std::move(dialogs));
  using Kind = platform::FileDialogKind;
  const std::pair<const char *, Kind> file_dialogs[] = {
      {"dialog.save", Kind::Save}, {"dialog.open", Kind::Open}, {"dialog.folder", Kind::Folder}};
  for (const auto &file_dialog : file_dialogs) {
    const Kind kind = file_dialog.second;
    host.add_operation(file_dialog.first,
                       [shared, kind](const json &message, const BridgeReply &reply) {
                         shared->file(file_dialog_options(message.value("options", json()), kind),
                                      [reply](std::optional<std::string> path) {
                                        reply.ok(path ? json(*path) : json(nullptr));
                                      });
                       });
  }
  host.add_operation("dialog.message", [shared](const json &message, const BridgeReply &reply) {
    shared->message(message.value("text", std::string()));
    reply.ok(nullptr); // the page goes on while the box is open
  });
  host.add_operation("dialog.ask", [shared](const json &message, const BridgeReply &reply) {
    shared->ask(message.value("text", std::string()), [reply](bool yes) { reply.ok(yes); });
  });
  host.add_operation("openUrl", [shared](const json &message, const BridgeReply &reply) {
    const std::string url = message.value("url", std::string());
    if (!is_openable_url(url)) {
      reply.fail("只能打开 http、https、mailto 或 tel 地址");
      return;
    }
    std::string error = shared->open_url(url);
    if (error.empty()) {
      reply.ok(nullptr);
    } else {
      reply.fail(error);
    }
  });
}

} // namespace tarn
