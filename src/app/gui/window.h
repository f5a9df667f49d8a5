// The main window showing the embedded page, and the bridge that carries the page's calls to
// the command dispatcher: on Linux GTK 3 with a WebKitGTK web view, on Windows a Microsoft Edge
// app window on the page served over HTTP on 127.0.0.1.
#pragma once

#include <string>
#include <vector>

namespace tarn {

// Opens the window and runs until it is closed: 0 then. Non-zero, with a message on stderr,
// when there is no display or the web view cannot be made (on Windows also in a message box,
// when neither Edge nor Chrome is installed). process_args: what get_cli_args answers.
//
// Test hook (Linux): with TARN_BRIDGE_PROBE_FILE set, the injected bridge calls get_cli_args once
// at start through the ordinary message path and reports what it received; the window writes that
// report ({"origin", "received"}) as JSON to the named file.
int run_window(const std::vector<std::string> &process_args);

} // namespace tarn
