// What a Ruby extension's loader registers with SketchUp, read from its text without running
// Ruby: the `SketchupExtension.new(name, path)` calls and the properties set on their objects.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// One value a loader gives an extension.
struct LoaderValue {
  enum class State {
    Absent,  // never set in the loader
    Known,   // a literal, or a name assigned a literal earlier in the same file
    Unknown, // something only running Ruby would tell (a method call, interpolation, a name
             // from another file)
  };
  State state = State::Absent;
  // The value on one line: line breaks and tabs as spaces, characters a terminal would act on
  // and bytes that are not UTF-8 written as escapes (\xNN, \uNNNN). Empty unless Known.
  std::string text;

  bool known() const { return state == State::Known; }
  bool operator==(const LoaderValue &) const = default;
};

struct LoaderRegistration {
  LoaderValue name;
  LoaderValue path;
  LoaderValue version;
  LoaderValue creator;
  LoaderValue description;
  LoaderValue copyright;
  int line = 0; // where `SketchupExtension.new` stands, from 1

  bool operator==(const LoaderRegistration &) const = default;
};

// How much of a loader is read; a registration further down is not found.
inline constexpr std::size_t kLoaderReadLimit = std::size_t{1} << 20;

// Fills the span it is given with the file's next bytes and answers how many it put there (0 at
// the end of the file), or nothing when the file cannot be read on.
using NextPiece = std::function<std::optional<std::size_t>(std::span<std::byte>)>;

// The first kLoaderReadLimit bytes of a file, read piece by piece from a file, an archive entry
// or any other stream; nothing when a piece cannot be read.
std::optional<std::string> read_loader_text(const NextPiece &next);

// Every extension the loader's text registers, in the order of their `SketchupExtension.new`.
// Only the first kLoaderReadLimit bytes are read; a leading byte-order mark is skipped. Calls
// and assignments inside comments, strings and heredocs do not count. Never fails: text that is
// not Ruby gives fewer registrations or unknown values.
std::vector<LoaderRegistration> read_loader_registrations(std::string_view text);

} // namespace tarn
