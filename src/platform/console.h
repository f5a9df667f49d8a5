// What the program knows of the console it was started from: whether its standard streams are
// terminals, how wide the terminal is, and which language the user reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarn::platform {

enum class StandardStream { Input, Output, Error };

// Whether the stream is an interactive terminal (a console on Windows), not a file or a pipe.
bool is_terminal(StandardStream stream);

// The width in columns of the terminal standard error writes to; 0 when it is not known.
int terminal_columns();

// Whether messages are to be written in Chinese: the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty names a Chinese locale ("zh…"). With none of them set, Windows
// asks the user's display language; Linux and the C locale answer no.
bool prefers_chinese();

// The system's own answer when no locale variable is set (see above).
bool system_language_is_chinese();

// The text as one argument of a command line for the user to paste into the system's shell,
// taken back byte for byte and never acting as anything but that argument. Linux: POSIX single
// quotes, or bash's $'…' with escapes when the text holds characters a terminal would act on.
// Windows: double quotes, which cmd and PowerShell both read literally unless the text holds
// %, $ or `; for such a text no quoting is safe in both, and nothing is answered.
std::optional<std::string> quote_for_shell(std::string_view text);

} // namespace tarn::platform
