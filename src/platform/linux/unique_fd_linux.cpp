#include "platform/unique_fd.h"

#include <unistd.h>

namespace tarn::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

} // namespace tarn::platform
