// The command verbs for people and scripts: `tarn versions | backup | info | verify | preview |
// restore`, each on the page's own commands, with its own --help, human-readable output or
// --json, a progress bar on a terminal, and exit status 0 (done), 1 (the work failed or was
// refused) or 2 (a usage error).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// Whether word names a verb.
bool is_verb(std::string_view word);

// Whether a word given alone, which would open the window on it as an archive, is rather a verb
// typed wrong: a bare word (no folder in it, not named .tarn) that names no file. A file manager
// always passes a path with its folder.
bool is_mistyped_verb(std::string_view word);

// args: the verb and what follows it; process_args: the program's own arguments.
int run_verb(const std::vector<std::string> &args, const std::vector<std::string> &process_args);

// The verbs, one line each, for the program's usage text.
std::string verbs_usage();

} // namespace tarn
