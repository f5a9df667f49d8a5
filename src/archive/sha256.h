// SHA-256 (FIPS 180-4), for the digest a backup records of what it holds. None of the libraries
// the program links offers it at every start, and this is all a digest of a few kilobytes of
// text needs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn {

class Sha256 {
public:
  Sha256();
  void add(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits. Ends the hashing: nothing may be added after.
  std::string hex_digest();

private:
  void compress(const unsigned char *block);

  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, 64> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t total_bytes_ = 0;
};

} // namespace tarn
