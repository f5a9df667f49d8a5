// The window on Windows: the page served over HTTP on 127.0.0.1 (the server `tarn serve` uses)
// and shown in a Microsoft Edge app window, Google Chrome's when Edge is missing. WebView2
// would need its SDK; every Windows 10 and 11 has Edge. Edge draws the frame; the program
// answers the page's dialogs with the system's own and ends when Edge's window is closed.
#include "app/gui/window.h"

#include "app/app_info.h"
#include "app/dialog_operations.h"
#include "app/serve.h"
#include "platform/environment_vars.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/stop_signal.h"
#include "platform/windows/gui/app_browser.h"
#include "platform/windows/gui/native_dialogs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

namespace tarn {

namespace {

using nlohmann::json;

constexpr int kWindowWidth = 860;
constexpr int kWindowHeight = 685;
// The page keeps its settings in the browser's storage for its origin, of which the port is a
// part: the same port on every run keeps them. Any free port when it is taken.
constexpr std::uint16_t kPreferredPort = 47821;

struct Browser {
  const wchar_t *exe;
  const wchar_t *folder; // below Program Files or the user's local application data
};
constexpr std::array<Browser, 2> kBrowsers = {{
    {L"msedge.exe", L"Microsoft\\Edge\\Application"},
    {L"chrome.exe", L"Google\\Chrome\\Application"},
}};

constexpr const char *kNoBrowser =
    "找不到 Microsoft Edge，也找不到 Google Chrome。\n\n"
    "松禾的窗口由 Microsoft Edge 显示（Windows 10 和 11 自带）。"
    "请安装或修复 Microsoft Edge（或安装 Google Chrome）后再打开松禾。";

// The browser keeps its own profile, apart from the user's: no other window of the user's
// shares its processes, and it keeps the page's settings between runs. A browser started on a
// profile already in use hands its window to the one running there and ends, which would end
// this program at once; so a second window at the same time gets a profile of its own, removed
// again when it closes.
class PrivateProfile {
public:
  explicit PrivateProfile(const std::filesystem::path &local_appdata)
      : claim_(std::string(kAppIdentifier) + ".browser-profile"),
        path_(local_appdata / L"tarn" /
              (claim_.first() ? std::wstring(L"browser")
                              : L"browser-" + std::to_wstring(platform::current_process_id()))) {}
  ~PrivateProfile() {
    if (!claim_.first()) {
      std::error_code ignored; // files the browser still holds stay; nothing else reads them
      std::filesystem::remove_all(path_, ignored);
    }
  }
  PrivateProfile(const PrivateProfile &) = delete;
  PrivateProfile &operator=(const PrivateProfile &) = delete;

  const std::filesystem::path &path() const { return path_; }

private:
  platform::SessionClaim claim_;
  std::filesystem::path path_;
};

void fail_with_box(const std::string &text) {
  std::cerr << "tarn: " << text << "\n";
  platform::show_error_box_and_wait(kProductName, text);
}

std::optional<std::filesystem::path> find_browser() {
  for (const Browser &browser : kBrowsers) {
    if (auto found = platform::find_installed_program(browser.exe, browser.folder)) {
      return found;
    }
  }
  return std::nullopt;
}

std::vector<std::string> browser_arguments(const std::string &address,
                                           const std::filesystem::path &profile) {
  const platform::WorkArea area = platform::primary_work_area();
  const int x = area.left + std::max(0, (area.width - kWindowWidth) / 2);
  const int y = area.top + std::max(0, (area.height - kWindowHeight) / 2);
  return {
      "--app=" + address,
      "--user-data-dir=" + platform::path_text(profile),
      "--window-size=" + std::to_string(kWindowWidth) + "," + std::to_string(kWindowHeight),
      "--window-position=" + std::to_string(x) + "," + std::to_string(y),
      "--no-first-run",
      "--no-default-browser-check",
  };
}

// What the window answers itself: the system's dialogs, owned by Edge's window so that they
// stay above it, closing that window, and the default browser. browser: the running browser,
// once there is one.
void add_window_operations(BridgeHost &host,
                           const std::atomic<const platform::AppProcessGroup *> &browser) {
  auto owner = [&browser]() -> HWND {
    const platform::AppProcessGroup *group = browser.load();
    return group == nullptr ? nullptr : group->main_window();
  };
  add_dialog_operations(
      host,
      NativeDialogs{
          [owner](const platform::FileDialogOptions &options, NativeDialogs::PathChosen done) {
            platform::show_file_dialog(owner(), options, std::move(done));
          },
          [owner](const std::string &text) {
            platform::show_message_box(owner(), kProductName, text);
          },
          [owner](const std::string &text, std::function<void(bool)> done) {
            platform::show_yes_no_box(owner(), kProductName, text, std::move(done));
          },
          platform::open_in_default_browser,
      });
  host.add_operation("window.close", [&browser](const json &, const BridgeReply &reply) {
    reply.ok(nullptr);
    if (const platform::AppProcessGroup *group = browser.load()) {
      group->close();
    }
  });
}

} // namespace

int run_window(const std::vector<std::string> &process_args) {
  const std::optional<std::filesystem::path> browser_exe = find_browser();
  if (!browser_exe) {
    fail_with_box(kNoBrowser);
    return 1;
  }
  const std::optional<std::filesystem::path> local_appdata = platform::local_appdata_folder();
  if (!local_appdata) {
    fail_with_box("找不到本地应用数据文件夹，无法打开窗口。");
    return 1;
  }

  PageServer server(process_args);
  server.set_host_draws_frame(true);
  std::atomic<const platform::AppProcessGroup *> browser{nullptr};
  add_window_operations(server.host(), browser);
  if (!server.bind(kPreferredPort)) {
    if (Status bound = server.bind(0); !bound) {
      fail_with_box("无法在本机提供页面：" + bound.error());
      return 1;
    }
  }
  std::atomic<bool> serve_ended{false};
  std::thread serving([&server, &serve_ended] {
    server.serve();
    serve_ended = true;
  });
  // The browser's first request must find the server answering, and a stop() must not come
  // before it does.
  while (!server.serving() && !serve_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  const PrivateProfile profile(*local_appdata);
  Result<std::unique_ptr<platform::AppProcessGroup>> group = platform::AppProcessGroup::start(
      *browser_exe, browser_arguments(server.address(), profile.path()));
  if (!group) {
    server.stop();
    serving.join();
    fail_with_box(group.error());
    return 1;
  }
  // Shared with the stop request's handler, which stays in place after this returns.
  std::shared_ptr<const platform::AppProcessGroup> running = std::move(*group);
  browser = running.get();
  // Ctrl+C in a console, or the console closing, closes the window like its close button.
  platform::on_stop_request([running] { running->close(); });

  running->wait_until_all_ended();
  browser = nullptr;
  // Every request under way is answered before this returns, a question still open included.
  server.stop();
  serving.join();
  return 0;
}

} // namespace tarn
