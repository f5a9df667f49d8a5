#include "fuzz_support.h"

#include "platform/fs.h"
#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tarn::fuzz {

namespace {

std::filesystem::path scratch_folder() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) {
    return "/dev/shm";
  }
  return std::filesystem::temp_directory_path();
}

} // namespace

InputFile::InputFile(std::string_view target_name)
    : path_(scratch_folder() / ("tarn-fuzz-" + std::string(target_name) + "-" +
                                std::to_string(::getpid()) + ".input")) {}

InputFile::~InputFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

const std::filesystem::path &InputFile::write(const std::uint8_t *data, std::size_t size) {
  std::error_code ec;
  platform::OutputFile out = platform::OutputFile::create(path_, false, ec);
  if (!ec) {
    out.write(std::as_bytes(std::span(data, size)), ec);
  }
  if (!ec) {
    out.close(ec);
  }
  // Not a finding about the input: the fuzz run itself cannot go on.
  check(!ec, "the input file can be written", ec.message());
  return path_;
}

void check(bool holds, std::string_view promise, std::string_view detail) {
  if (holds) {
    return;
  }
  std::fprintf(stderr, "\nbroken promise: %.*s\n", static_cast<int>(promise.size()),
               promise.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

void check_entry_path(std::string_view stored_name, const std::optional<EntryPath> &path) {
  const std::string shown = platform::utf8_or_replacement(stored_name);
  if (stored_name.find('\0') != std::string_view::npos) {
    check(!path, "a name holding a NUL gives no path", shown);
    return;
  }
  if (!path) {
    return;
  }
  const std::string &relative = path->relative;
  const std::string detail = shown + " -> " + relative;
  check(!relative.empty(), "the path is not empty", detail);
  check(platform::is_valid_utf8(relative), "the path is valid UTF-8", detail);
  check(relative.find('\\') == std::string::npos, "the path has no backslash", detail);
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) {
      end = relative.size();
    }
    const std::string_view part = std::string_view(relative).substr(start, end - start);
    check(!part.empty(), "no empty component (so no root)", detail);
    check(part != "." && part != "..", "no \".\" or \"..\" component", detail);
    start = end + 1;
  }
  // A first component such as "C:" ("/C:/x" and "a/../C:/x" give "C:/x") is harmless only
  // because the destination is joined as text, component by component, below the folder.
  const std::filesystem::path folder = "/target/Plugins";
  check(entry_destination(folder, relative).native() == folder.native() + "/" + relative,
        "the destination lies inside the folder", detail);
}

} // namespace tarn::fuzz
