// entry_relative_path on any stored name: whatever the name, the path it gives stays inside
// the destination folder.
#include "fuzz_support.h"
#include "restore/entry_path.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char *>(data), size);
  tarn::fuzz::check_entry_path(name, tarn::entry_relative_path(name));
  return 0;
}
