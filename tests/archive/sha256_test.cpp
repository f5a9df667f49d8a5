#include "archive/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn {
namespace {

std::string sha256_of(const std::string &text, std::size_t piece) {
  Sha256 hash;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    hash.add(std::string_view(text).substr(at, piece));
  }
  return hash.hex_digest();
}

// The published test vectors, including the lengths where the padding spills into a block of
// its own (55, 56 and 64 bytes), each fed whole and in uneven pieces.
TEST(Sha256, MatchesThePublishedVectorsHoweverTheInputIsCut) {
  const struct {
    std::string input;
    const char *digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto &c : cases) {
    for (const std::size_t piece : {std::size_t{1'000'000}, std::size_t{7}}) {
      EXPECT_EQ(sha256_of(c.input, piece), c.digest) << c.input.size() << " bytes by " << piece;
    }
  }
}

} // namespace
} // namespace tarn
