// `tarn invoke <command> [<json-object>]`: one call through the same dispatcher as the page.
#pragma once

#include <string>
#include <vector>

namespace tarn {

// args: what follows "invoke". Exit 0 with the result on stdout, 1 with the command's error
// text on stderr, 2 for a usage error.
int run_invoke(const std::vector<std::string> &args, const std::vector<std::string> &process_args);

} // namespace tarn
