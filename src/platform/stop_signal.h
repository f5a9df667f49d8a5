// Asking a long-running command-line program to stop: Ctrl+C, or a termination request
// (SIGTERM on Linux; Ctrl+Break or the console window closing on Windows).
#pragma once

#include <functional>

namespace tarn::platform {

// From now on, an interrupt (Ctrl+C) or a termination request calls `stop` once, on a thread
// of its own, instead of ending the process at once. Called once per process.
void on_stop_request(std::function<void()> stop);

} // namespace tarn::platform
