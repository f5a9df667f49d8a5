// What the portable part of the digests (sha256.cpp) asks of each system's back end
// (linux/sha256_linux.cpp, windows/sha256_windows.cpp). The portable part words the failures
// and checks for a test's ScopedDigestFailure; these call the system only. For platform/ itself,
// not for the layers above.
#pragma once

#include "platform/sha256.h"

#include <memory>
#include <string>
#include <string_view>

namespace tarn::platform::detail {

inline constexpr std::size_t sha256_size = 32;

// Each answers nothing (or false) with the system's reason in `error` when it fails.
std::unique_ptr<Sha256::State, Sha256::StateDeleter> start_sha256(std::string &error);
bool add_to_sha256(Sha256::State &state, std::string_view bytes, std::string &error);
bool finish_sha256(Sha256::State &state, unsigned char (&digest)[sha256_size], std::string &error);

} // namespace tarn::platform::detail
