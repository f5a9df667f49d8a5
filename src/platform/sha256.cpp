#include "platform/sha256.h"

#include "platform/sha256_system.h"

#include <mutex>
#include <optional>

namespace tarn::platform {

namespace {

constexpr Message kDigestEnded{"摘要已经完成，不能再添加内容",
                               "the digest is finished; nothing more can be added"};

std::mutex failure_mutex;
std::optional<std::string> test_failure;

std::optional<std::string> failure_for_test() {
  std::lock_guard lock(failure_mutex);
  return test_failure;
}

} // namespace

ScopedDigestFailure::ScopedDigestFailure(std::string reason) {
  std::lock_guard lock(failure_mutex);
  test_failure = std::move(reason);
}

ScopedDigestFailure::~ScopedDigestFailure() {
  std::lock_guard lock(failure_mutex);
  test_failure.reset();
}

Result<Sha256> Sha256::start() {
  if (std::optional<std::string> reason = failure_for_test()) {
    return fail(kDigestFailed, {*reason});
  }
  std::string error;
  std::unique_ptr<State, StateDeleter> state = detail::start_sha256(error);
  if (!state) {
    return fail(kDigestFailed, {error});
  }
  return Sha256(std::move(state));
}

Status Sha256::add(std::string_view bytes) {
  if (!state_) {
    return fail(kDigestFailed, {kDigestEnded});
  }
  std::string error;
  if (!detail::add_to_sha256(*state_, bytes, error)) {
    state_.reset();
    return fail(kDigestFailed, {error});
  }
  return {};
}

Result<std::string> Sha256::hex_digest() {
  if (!state_) {
    return fail(kDigestFailed, {kDigestEnded});
  }
  unsigned char digest[detail::sha256_size];
  std::string error;
  const bool finished = detail::finish_sha256(*state_, digest, error);
  state_.reset();
  if (!finished) {
    return fail(kDigestFailed, {error});
  }
  constexpr std::string_view digits = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0xf];
  }
  return hex;
}

Result<std::string> sha256_hex(std::string_view bytes) {
  Result<Sha256> hash = Sha256::start();
  if (!hash) {
    return hash.failure();
  }
  if (Status added = hash->add(bytes); !added) {
    return added.failure();
  }
  return hash->hex_digest();
}

} // namespace tarn::platform
