// `tarn serve`: the page and its bridge over HTTP on 127.0.0.1, for testing the page in a
// real browser.
#pragma once

#include <string>
#include <vector>

namespace tarn {

// args: what follows "serve". program_path: what get_cli_args answers first. Runs until
// interrupted; answers the exit status.
int run_serve(const std::vector<std::string> &args, const std::string &program_path);

} // namespace tarn
