// The program's half of the Linux window: the bridge, the commands and the page. The window
// itself (GTK, WebKitGTK) is in tarn-window.so, loaded here when a window opens, so that
// nothing else the program does loads those libraries.
#include "app/gui/window.h"

#include "app/bridge_host.h"
#include "app/bridge_script.h"
#include "app/command_table.h"
#include "app/dialog_operations.h"
#include "app/dispatcher.h"
#include "app/embedded_assets.h"
#include "app/gui/linux/window_module.h"
#include "platform/environment_vars.h"
#include "platform/fs.h"
#include "platform/linux/dynamic_module.h"

#include <iostream>
#include <memory>
#include <optional>
#include <random>

namespace tarn {

namespace {

using nlohmann::json;

std::string new_nonce() {
  std::random_device random;
  std::string nonce;
  for (int i = 0; i < 4; ++i) {
    nonce += std::to_string(random());
  }
  return nonce;
}

void write_probe_report(const std::string &file, const json &message) {
  json report = {{"origin", message.value("origin", json())},
                 {"received", message.value("received", json())}};
  std::error_code ec;
  platform::write_file_atomically(file, report.dump(), ec);
  if (ec) {
    std::cerr << "tarn: cannot write the probe report: " << platform::error_text(ec) << "\n";
  }
}

void set_size(NativeWindow &window, const json &message, const BridgeReply &reply) {
  const json width = message.value("width", json());
  const json height = message.value("height", json());
  if (!width.is_number() || !height.is_number() || width.get<double>() < 1 ||
      height.get<double>() < 1 || width.get<double>() > 10000 || height.get<double>() > 10000) {
    reply.fail("invalid window size");
    return;
  }
  window.set_size(static_cast<int>(width.get<double>()), static_cast<int>(height.get<double>()));
  reply.ok(nullptr);
}

class Program final : public WindowProgram {
public:
  explicit Program(const std::vector<std::string> &process_args) : process_args_(process_args) {
    if (auto probe = platform::env_text("TARN_BRIDGE_PROBE_FILE")) {
      probe_file_ = *probe;
    }
  }

  std::string connect(NativeWindow &window) override {
    window_ = &window;
    // Not destroyed at the end: its destructor would wait for a command still running, which
    // instead ends with the process.
    pool_ = std::make_unique<WorkerPool>(2);
    // The page's script receives events through a function it keeps under a name of this run
    // only, which no other page can know.
    const std::string events_function = "__tarnEvents" + new_nonce();
    dispatcher_.emplace(
        make_command_table(process_args_), *pool_,
        [&window](std::function<void()> task) { window.post(std::move(task)); },
        [&window, events_function](const json &event) {
          // The event as a JSON literal in ASCII: nothing in it (a file's name) can end the
          // literal, and the script never parses text from the page.
          std::string script = "window." + events_function + "?.(" +
                               event.dump(-1, ' ', true, json::error_handler_t::replace) + ");";
          window.post([&window, script = std::move(script)] { window.run_script(script); });
        });
    const std::string nonce = new_nonce();
    host_.emplace(*dispatcher_, nonce);
    add_window_operations(window, *host_);
    return bridge_script(WindowTransport{nonce, !probe_file_.empty(), events_function});
  }

  const EmbeddedAsset *asset(std::string_view path) const override { return find_asset(path); }

  void receive(std::string_view text, bool trusted,
               std::function<void(const std::string &)> send) override {
    BridgeReply reply(std::move(send));
    if (!trusted || !host_ || !host_->receive(text, reply)) {
      BridgeHost::refuse(reply);
    }
  }

  void follow_link(const std::string &url) override {
    if (window_ == nullptr || !is_openable_url(url)) {
      return;
    }
    std::string error = window_->open_url(url);
    if (!error.empty()) {
      std::cerr << "tarn: cannot open " << url << ": " << error << "\n";
    }
  }

  ~Program() { (void)pool_.release(); }
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

private:
  // What the window offers the page beyond commands: native dialogs, the window itself, the
  // default browser, and the probe of the tests.
  void add_window_operations(NativeWindow &window, BridgeHost &host) {
    add_dialog_operations(
        host,
        NativeDialogs{
            [&window](const platform::FileDialogOptions &options, NativeDialogs::PathChosen done) {
              window.file_dialog(options, std::move(done));
            },
            [&window](const std::string &text) { window.message_box(text); },
            [&window](const std::string &text, std::function<void(bool)> done) {
              window.ask(text, std::move(done));
            },
            [&window](const std::string &url) { return window.open_url(url); },
        });
    host.add_operation("window.close", [&window](const json &, const BridgeReply &reply) {
      reply.ok(nullptr);
      window.close();
    });
    host.add_operation("window.minimize", [&window](const json &, const BridgeReply &reply) {
      window.minimize();
      reply.ok(nullptr);
    });
    host.add_operation("window.startDragging", [&window](const json &, const BridgeReply &reply) {
      window.start_move();
      reply.ok(nullptr);
    });
    host.add_operation("window.setSize", [&window](const json &message, const BridgeReply &reply) {
      set_size(window, message, reply);
    });
    if (!probe_file_.empty()) {
      host.add_operation("probe", [this](const json &message, const BridgeReply &reply) {
        write_probe_report(probe_file_, message);
        reply.ok(nullptr);
      });
    }
  }

  const std::vector<std::string> &process_args_;
  std::string probe_file_; // empty: no probe
  NativeWindow *window_ = nullptr;
  std::unique_ptr<WorkerPool> pool_;
  std::optional<Dispatcher> dispatcher_;
  std::optional<BridgeHost> host_;
};

} // namespace

int run_window(const std::vector<std::string> &process_args) {
  std::string error;
  std::optional<platform::DynamicModule> module =
      platform::DynamicModule::load_beside_program(kWindowModuleFile, error);
  if (!module) {
    std::cerr << "tarn: cannot open the window: " << error << "\n";
    return 1;
  }
  auto *entry = reinterpret_cast<WindowEntry *>(module->find(kWindowModuleEntry));
  if (entry == nullptr) {
    std::cerr << "tarn: cannot open the window: " << kWindowModuleFile << " has no "
              << kWindowModuleEntry << "\n";
    return 1;
  }
  Program program(process_args);
  return entry(kWindowModuleVersion, &program);
}

} // namespace tarn
