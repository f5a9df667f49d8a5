// Running another program and waiting for it, without a shell in between.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarn::platform {

enum class ChildOutput {
  Discard, // stdout and stderr go to /dev/null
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

// Starts `program`, looked up on PATH when it holds no "/", with `arguments` passed as they
// stand (argv[0] is the program name), stdin from /dev/null and the caller's environment,
// and waits until it ends.
ChildOutcome run_child_process(const std::string &program,
                               const std::vector<std::string> &arguments,
                               ChildOutput output = ChildOutput::Discard);

} // namespace tarn::platform
