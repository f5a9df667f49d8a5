// Digests from the system's library (libcrypto on Linux, BCrypt on Windows): the published
// vectors and a large input, however it is cut, and the failures a caller must pass on. Built
// into the Linux tests and into the Windows ones run under Wine, so both back ends answer the
// same digests.
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::platform {
namespace {

std::string digest_in_pieces(const std::string &input, std::size_t piece) {
  Result<Sha256> hash = Sha256::start();
  EXPECT_TRUE(hash.ok()) << hash.error();
  if (!hash) {
    return {};
  }
  for (std::size_t at = 0; at < input.size(); at += piece) {
    Status added = hash->add(std::string_view(input).substr(at, piece));
    EXPECT_TRUE(added.ok()) << added.error();
  }
  Result<std::string> digest = hash->hex_digest();
  EXPECT_TRUE(digest.ok()) << digest.error();
  return digest ? *digest : std::string();
}

// 5 MiB and 7 bytes that repeat only every 251 bytes, so that no block equals the one before.
std::string large_input() {
  std::string bytes(5 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(i * 31 % 251);
  }
  return bytes;
}

// Includes the lengths where the padding spills into a block of its own (55, 56 and 64 bytes).
TEST(Sha256, MatchesKnownDigestsHoweverTheInputIsCut) {
  const struct {
    std::string input;
    const char *digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {large_input(), "b143b71e346610ee633c61897742ea34fe65dce066098fdc943db8e993e94876"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(sha256_hex(c.input).value(), c.digest) << c.input.size() << " bytes whole";
    for (const std::size_t piece : {std::size_t{7}, std::size_t{1'048'583}}) {
      EXPECT_EQ(digest_in_pieces(c.input, piece), c.digest)
          << c.input.size() << " bytes by " << piece;
    }
  }
}

TEST(Sha256, AFinishedDigestTakesNothingMore) {
  Result<Sha256> hash = Sha256::start();
  ASSERT_TRUE(hash.ok()) << hash.error();
  ASSERT_TRUE(hash->add("abc").ok());
  ASSERT_TRUE(hash->hex_digest().ok());
  Status added = hash->add("d");
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.failure().kind(), kDigestFailed);
  EXPECT_FALSE(hash->hex_digest().ok());
}

// What a caller meets when the system cannot hash: a failure that says why, never a digest.
TEST(Sha256, ASystemThatCannotHashFailsEveryDigestWithItsReason) {
  {
    ScopedDigestFailure failure("libcrypto.so.3: cannot open shared object file");
    Result<Sha256> hash = Sha256::start();
    ASSERT_FALSE(hash.ok());
    EXPECT_EQ(hash.failure().kind(), kDigestFailed);
    EXPECT_EQ(hash.failure().text(Language::English),
              "cannot compute a SHA-256 digest: libcrypto.so.3: cannot open shared object file");
    EXPECT_FALSE(sha256_hex("abc").ok());
  }
  EXPECT_TRUE(sha256_hex("abc").ok());
}

} // namespace
} // namespace tarn::platform
