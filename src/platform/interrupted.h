// System calls that a signal handler can cut short.
#pragma once

#include <cerrno>

namespace tarn::platform {

// Makes the call again for as long as it fails with EINTR: a signal arriving meanwhile is no
// failure of the operation. Answers the call's last result; errno holds its error.
template <typename Call> auto retry_if_interrupted(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) {
      return result;
    }
  }
}

} // namespace tarn::platform
