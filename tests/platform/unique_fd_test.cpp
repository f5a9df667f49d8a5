// Ownership of file descriptors: each one closed once, by its last owner only.
#include "platform/unique_fd.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarn::platform {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

std::array<int, 2> make_pipe() {
  std::array<int, 2> fds{};
  EXPECT_EQ(::pipe(fds.data()), 0);
  return fds;
}

TEST(UniqueFd, TheLastOwnerClosesAndAMovedFromOwnerHoldsNothing) {
  auto [first, second] = make_pipe();
  {
    UniqueFd owner(first);
    UniqueFd moved(std::move(owner));
    EXPECT_FALSE(owner.is_open());
    EXPECT_EQ(moved.get(), first);

    UniqueFd replaced(second);
    replaced = std::move(moved);
    EXPECT_FALSE(is_open(second)) << "the descriptor it held before is closed";
    EXPECT_TRUE(is_open(first));
  }
  EXPECT_FALSE(is_open(first));
}

TEST(UniqueFd, ADescriptorGivenUpStaysOpen) {
  auto [first, second] = make_pipe();
  {
    UniqueFd owner(first);
    EXPECT_EQ(owner.release(), first);
    EXPECT_FALSE(owner.is_open());
  }
  EXPECT_TRUE(is_open(first));
  ::close(first);
  ::close(second);
}

} // namespace
} // namespace tarn::platform
