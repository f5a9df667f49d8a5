// Reads and compresses the files of an archive on worker threads, ahead of the one thread that
// writes the archive, and hands their data over in archive order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarn {

// One file to be packed, as large as it was when it was chosen. Archives of many thousands of
// files keep one of these per file until the end: the folder is shared with the folder's
// other files, and most names are short enough to need no memory of their own.
struct PackFile {
  const std::filesystem::path::string_type *folder = nullptr;
  std::filesystem::path::string_type name;
  std::uint64_t size = 0;
  bool compress = false; // one Deflate stream, else the bytes as they are
};

// A stretch of one file's data, ready to be written: the bytes themselves when the file is
// not compressed, else its part of one raw Deflate stream. Pieces of a file follow one another in
// order; concatenated, they are the entry's data.
struct PackedPiece {
  std::size_t file = 0;
  bool deflated = false;      // the same for every piece of a file
  bool last = false;          // the file's last piece
  std::uint64_t raw_size = 0; // bytes of the file this piece holds
  std::uint32_t crc = 0;      // CRC-32 of those bytes
  std::vector<std::byte> data;
  std::string failure; // the reason the file could not be read; then nothing else is set
};

// Packs the files in the order given. A file of up to piece_size bytes is one piece, deflated
// as a whole when compressing; a larger one is cut into pieces of piece_size, deflated in
// parallel as one stream, each piece primed with the 32 KiB before it. Data that does not
// shrink (a large file's first piece decides for the file) goes into the stream as stored
// blocks, which costs no more than copying it. The workers run only as far ahead of the
// writer as a bounded amount of memory allows.
class FilePacker {
public:
  static constexpr std::uint64_t piece_size = 1u << 20;

  explicit FilePacker(const std::deque<PackFile> &files);
  // Stops the workers, whatever they were doing.
  ~FilePacker();
  FilePacker(const FilePacker &) = delete;
  FilePacker &operator=(const FilePacker &) = delete;

  // The next piece in order, waiting for it if need be. Stays valid until pop().
  PackedPiece &front();
  void pop();

private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// The CRC-32 of two stretches of bytes one after the other, from the CRC-32 of each; the
// second is one piece long at most.
std::uint32_t combine_crc(std::uint32_t crc_before, std::uint32_t crc_after,
                          std::uint64_t after_size);

} // namespace tarn
