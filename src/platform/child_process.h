// Running another program and waiting for it, without a shell in between.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarn::platform {

enum class ChildOutput {
  Discard, // stdout and stderr go to the null device
  Capture, // stdout and stderr are collected into the outcome
};

struct ChildOutcome {
  // The exit status when the program ran and exited normally; nothing when it could not be
  // started, could not be waited for, or was ended by a signal (see failure).
  std::optional<int> exit_code;
  // The system's description of why there is no exit status.
  std::string failure;
  std::string captured_stdout;
  std::string captured_stderr;
};

// Starts `program` with `arguments` passed as they stand (argv[0] is the program name), stdin
// from the null device and the caller's environment, and waits until it ends. A bare program
// name is looked up as the system does (PATH on Linux); a path is run as it stands. Runs
// without a console window on Windows.
ChildOutcome run_child_process(const std::string &program,
                               const std::vector<std::string> &arguments,
                               ChildOutput output = ChildOutput::Discard);

// The program that downloads over HTTPS (curl's command line): "curl" on PATH on Linux, the
// one Windows ships in its system folder there, so that no other curl on PATH runs instead.
std::string download_program();

// A Windows command line (UTF-8) that CommandLineToArgvW and the C runtime split back into
// exactly argv: argv[0] in plain quotes (a program path holds no quote), every other argument
// quoted when empty or holding blanks or quotes, with backslashes doubled where they come
// before a quote.
std::string windows_command_line(const std::vector<std::string> &argv);

} // namespace tarn::platform
