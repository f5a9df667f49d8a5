// `child_process_probe <program> [<argument>...]` runs the program through tarn's own
// run_child_process with its output captured, the arguments read as tarn reads its own, and
// prints what came back: the exit status (or the failure), the size of what was written to
// stderr, then stdout as it was captured.
#include "platform/child_process.h"
#include "platform/program_start.h"

#include <iostream>

int main(int argc, char **argv) {
  tarn::platform::StandardStreams streams;
  std::vector<std::string> arguments = tarn::platform::program_arguments(argc, argv);
  if (arguments.size() < 2) {
    std::cerr << "usage: child_process_probe <program> [<argument>...]\n";
    return 2;
  }
  tarn::platform::ChildOutcome outcome = tarn::platform::run_child_process(
      arguments[1], {arguments.begin() + 2, arguments.end()}, tarn::platform::ChildOutput::Capture);
  if (outcome.exit_code) {
    std::cout << "exit " << *outcome.exit_code << "\n";
  } else {
    std::cout << "failed: " << outcome.failure << "\n";
  }
  std::cout << "stderr " << outcome.captured_stderr.size() << " bytes\n"
            << outcome.captured_stdout << std::flush;
  return 0;
}
