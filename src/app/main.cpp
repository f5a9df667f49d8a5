#include "app/invoke_cli.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "tarn: carries a SketchUp user's environment between versions and machines.\n"
    "\n"
    "usage:\n"
    "  tarn                                 open the window\n"
    "  tarn --restore <archive> <version>   open the quick-restore panel\n"
    "  tarn invoke <command> [<json>]       run one command and print its JSON answer\n"
    "  tarn --help                          show this text\n";

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> process_args(argv, argv + argc);
  std::vector<std::string> rest(process_args.begin() + 1, process_args.end());

  if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (!rest.empty() && rest[0] == "invoke") {
    return tarn::run_invoke({rest.begin() + 1, rest.end()}, process_args);
  }
  std::cerr << "tarn: the window is not available in this build yet\n" << kUsage;
  return 1;
}
