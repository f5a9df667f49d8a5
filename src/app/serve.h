// The page and its bridge over HTTP on 127.0.0.1, under a per-run token: `tarn serve` (the page
// in any browser, for testing it) and the Windows window (the page in a browser's app window)
// are both this one server, the window adding the operations it answers natively.
#pragma once

#include "app/bridge_host.h"
#include "platform/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn {

class PageServer {
public:
  // process_args: what get_cli_args answers (the program's path first). Nothing listens yet.
  explicit PageServer(std::vector<std::string> process_args);
  ~PageServer();
  PageServer(const PageServer &) = delete;
  PageServer &operator=(const PageServer &) = delete;

  // Where the host adds what it answers itself (dialogs, window operations), before serve().
  // Every operation runs on the one caller thread, as every bridge call does; one that waits
  // for the user answers later, from a thread of its own.
  BridgeHost &host();

  // Whether the host draws the window's frame and title bar, so the page leaves out its own.
  // Set before serve().
  void set_host_draws_frame(bool draws);

  // Takes 127.0.0.1:port (0: any free port). Answers the error text when the port is not free.
  Status bind(std::uint16_t port);

  // The page's address once bound: http://127.0.0.1:<port>/<token>/.
  std::string address() const;

  // Answers requests until stop(); answers at once when bind() has not succeeded.
  void serve();

  // Whether serve() has begun answering; a stop() before that would be missed.
  bool serving() const;

  // Ends serve(), from any thread.
  void stop();

private:
  struct State;
  std::unique_ptr<State> state_;
};

// `tarn serve`. args: what follows "serve". program_path: what get_cli_args answers first.
// Runs until interrupted; answers the exit status.
int run_serve(const std::vector<std::string> &args, const std::string &program_path);

} // namespace tarn
