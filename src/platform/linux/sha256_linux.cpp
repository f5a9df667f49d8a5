// SHA-256 through OpenSSL's libcrypto, loaded by the first digest: linked, it would load with
// the program at every start (cmake/check_start_libraries.cmake refuses that), and most runs
// make no digest. The soname is OpenSSL 3's, the ABI whose EVP calls these are declared by.
#include "platform/sha256_system.h"

#include "platform/linux/dynamic_module.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <optional>

namespace tarn::platform {

namespace {

constexpr const char *libcrypto_file = "libcrypto.so.3";

struct Libcrypto {
  decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  decltype(&::EVP_DigestInit_ex) digest_init = nullptr;
  decltype(&::EVP_DigestUpdate) digest_update = nullptr;
  decltype(&::EVP_DigestFinal_ex) digest_final = nullptr;
  decltype(&::ERR_get_error) get_error = nullptr;
  decltype(&::ERR_error_string_n) error_string = nullptr;
};

// libcrypto's calls, or why it cannot be loaded; tried once, by the first digest.
struct Loaded {
  std::optional<Libcrypto> library;
  std::string error;
};

const Loaded &libcrypto() {
  static const Loaded loaded = [] {
    Loaded answer;
    std::optional<DynamicModule> module =
        DynamicModule::load_system_library(libcrypto_file, answer.error);
    if (!module) {
      return answer;
    }
    Libcrypto calls;
    const bool found = module->find_function("EVP_MD_CTX_new", calls.md_ctx_new) &&
                       module->find_function("EVP_MD_CTX_free", calls.md_ctx_free) &&
                       module->find_function("EVP_sha256", calls.sha256) &&
                       module->find_function("EVP_DigestInit_ex", calls.digest_init) &&
                       module->find_function("EVP_DigestUpdate", calls.digest_update) &&
                       module->find_function("EVP_DigestFinal_ex", calls.digest_final) &&
                       module->find_function("ERR_get_error", calls.get_error) &&
                       module->find_function("ERR_error_string_n", calls.error_string);
    if (found) {
      answer.library = calls;
    } else {
      answer.error = std::string(libcrypto_file) + " lacks the EVP digest calls";
    }
    return answer;
  }();
  return loaded;
}

// Why the named call failed: libcrypto's own reason when it queued one.
std::string call_failed(const Libcrypto &calls, const char *call) {
  std::string reason = std::string(call) + " failed";
  if (const unsigned long code = calls.get_error(); code != 0) {
    char text[256] = {};
    calls.error_string(code, text, sizeof text);
    reason += std::string(": ") + text;
  }
  return reason;
}

} // namespace

struct Sha256::State {
  const Libcrypto &calls;
  EVP_MD_CTX *context;
};

void Sha256::StateDeleter::operator()(State *state) const {
  state->calls.md_ctx_free(state->context);
  delete state;
}

namespace detail {

std::unique_ptr<Sha256::State, Sha256::StateDeleter> start_sha256(std::string &error) {
  const Loaded &loaded = libcrypto();
  if (!loaded.library) {
    error = loaded.error;
    return nullptr;
  }
  const Libcrypto &calls = *loaded.library;
  EVP_MD_CTX *context = calls.md_ctx_new();
  if (context == nullptr) {
    error = call_failed(calls, "EVP_MD_CTX_new");
    return nullptr;
  }
  std::unique_ptr<Sha256::State, Sha256::StateDeleter> state(new Sha256::State{calls, context});
  if (calls.digest_init(context, calls.sha256(), nullptr) != 1) {
    error = call_failed(calls, "EVP_DigestInit_ex");
    return nullptr;
  }
  return state;
}

bool add_to_sha256(Sha256::State &state, std::string_view bytes, std::string &error) {
  if (state.calls.digest_update(state.context, bytes.data(), bytes.size()) != 1) {
    error = call_failed(state.calls, "EVP_DigestUpdate");
    return false;
  }
  return true;
}

bool finish_sha256(Sha256::State &state, unsigned char (&digest)[sha256_size], std::string &error) {
  unsigned int size = 0;
  if (state.calls.digest_final(state.context, digest, &size) != 1 || size != sha256_size) {
    error = call_failed(state.calls, "EVP_DigestFinal_ex");
    return false;
  }
  return true;
}

} // namespace detail

} // namespace tarn::platform
