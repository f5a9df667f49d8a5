// SHA-256 through the system's BCrypt (Windows 10 and Wine both have it): no library to ship.
#include "platform/sha256_system.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <limits>

namespace tarn::platform {

namespace {

std::string call_failed(const char *call, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return std::string(call) + " failed (NTSTATUS " + code + ")";
}

struct ProviderCloser {
  void operator()(void *provider) const { ::BCryptCloseAlgorithmProvider(provider, 0); }
};
using Provider = std::unique_ptr<void, ProviderCloser>;

struct HashDestroyer {
  void operator()(void *hash) const { ::BCryptDestroyHash(hash); }
};
using Hash = std::unique_ptr<void, HashDestroyer>;

} // namespace

// Members end last first: the hash before the provider it was made with.
struct Sha256::State {
  Provider provider;
  Hash hash;
};

void Sha256::StateDeleter::operator()(State *state) const { delete state; }

namespace detail {

std::unique_ptr<Sha256::State, Sha256::StateDeleter> start_sha256(std::string &error) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  NTSTATUS status = ::BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) {
    error = call_failed("BCryptOpenAlgorithmProvider", status);
    return nullptr;
  }
  std::unique_ptr<Sha256::State, Sha256::StateDeleter> state(
      new Sha256::State{Provider(provider), nullptr});
  BCRYPT_HASH_HANDLE hash = nullptr;
  // No buffer for the hash object: the system keeps it, and frees it with the hash.
  status = ::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) {
    error = call_failed("BCryptCreateHash", status);
    return nullptr;
  }
  state->hash.reset(hash);
  return state;
}

bool add_to_sha256(Sha256::State &state, std::string_view bytes, std::string &error) {
  // BCryptHashData counts in ULONG, 32 bits.
  constexpr std::size_t most = std::numeric_limits<ULONG>::max();
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, most);
    const NTSTATUS status = ::BCryptHashData(
        state.hash.get(), reinterpret_cast<PUCHAR>(const_cast<char *>(piece.data())),
        static_cast<ULONG>(piece.size()), 0);
    if (!BCRYPT_SUCCESS(status)) {
      error = call_failed("BCryptHashData", status);
      return false;
    }
    bytes.remove_prefix(piece.size());
  }
  return true;
}

bool finish_sha256(Sha256::State &state, unsigned char (&digest)[sha256_size], std::string &error) {
  const NTSTATUS status = ::BCryptFinishHash(state.hash.get(), digest, sha256_size, 0);
  if (!BCRYPT_SUCCESS(status)) {
    error = call_failed("BCryptFinishHash", status);
    return false;
  }
  return true;
}

} // namespace detail

} // namespace tarn::platform
