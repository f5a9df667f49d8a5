// Whether an extension is likely to keep working when it moves to a SketchUp that runs another
// Ruby: native code built for another Ruby does not load, and a method Ruby removed breaks the
// code that calls it. Advice for the user before a restore, never a reason to refuse one.
#pragma once

#include "environment/extension_inventory.h"
#include "environment/pe_imports.h"
#include "platform/message.h"

#include <compare>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// A Ruby's major and minor version: code built for or written against one Ruby runs on another
// of the same major.minor.
struct RubyVersion {
  int major = 0;
  int minor = 0;

  // "3.2"; nothing for anything else.
  static std::optional<RubyVersion> parse(std::string_view text);
  std::string text() const;
  auto operator<=>(const RubyVersion &) const = default;
};

// The Ruby a SketchUp release ships, by its year ("2024", "2030 Beta"), as SketchUp's release
// notes tell; nothing for a release they do not cover, whatever the years around it ship.
std::optional<RubyVersion> sketchup_release_ruby(std::string_view su_version);

// The Ruby of an installed SketchUp: the Ruby DLL in its program folder (x64-ucrt-ruby320.dll
// beside SketchUp.exe). Nothing when the folder holds none, or several for different Rubies.
std::optional<RubyVersion> program_folder_ruby(const std::filesystem::path &program_folder);

// Where a SketchUp version is installed: <Program Files>/SketchUp/SketchUp <V>. Nothing when
// Program Files is unknown or `su_version` is no version name. Existence is not checked.
std::optional<std::filesystem::path> sketchup_program_folder(std::string_view su_version);

// The Ruby a SketchUp version runs: its installed program's, else the release's.
std::optional<RubyVersion> sketchup_ruby_version(std::string_view su_version);

// The check is worth making only between two different SketchUp versions.
bool compatibility_check_applies(std::string_view archive_su_version,
                                 std::string_view target_su_version);

struct IncompatibilityReason {
  enum class Kind {
    NativeCode, // a Windows library built for another Ruby
    RemovedApi, // a method or constant the target's Ruby no longer has
  };
  Kind kind = Kind::NativeCode;
  std::string file; // its path below Plugins, "/" between components
  int line = 0;     // where the removed API is used, from 1; 0 for native code
  // The removed API as Ruby names it ("File.exists?"); for native code the Ruby DLL it imports.
  std::string detail;
  RubyVersion ruby; // the Ruby the library was built for, or the one that removed the API
  RubyVersion target;

  bool operator==(const IncompatibilityReason &) const = default;
};

struct ExtensionVerdict {
  enum class Kind {
    Compatible,
    MaybeIncompatible, // with its reasons
    CannotCheck,       // encrypted Ruby files, nothing found against it in the rest
  };
  Kind kind = Kind::Compatible;
  std::vector<IncompatibilityReason> reasons;

  bool operator==(const ExtensionVerdict &) const = default;
};

// Where the removed APIs a Ruby text uses stand: those removed after `source` up to and
// including `target`, used as code (not in comments, strings or heredocs, not defined by the
// text itself, not someone else's of the same name in another namespace). `file` goes into the
// reasons as given. Reads at most kLoaderReadLimit bytes.
std::vector<IncompatibilityReason> find_removed_ruby_apis(std::string_view text,
                                                          const std::string &file,
                                                          RubyVersion source, RubyVersion target);

// Opens a file of a Plugins folder, given its path as in PluginsFile; an empty function when it
// cannot be opened. The same check so reads a folder on disk or an archive's entries.
using PluginsFileOpener = std::function<ByteSource(const std::string &path)>;

// A Plugins folder on disk, file by file.
PluginsFileOpener plugins_folder_opener(const std::filesystem::path &plugins);

// The files that belong to an extension: its loader and everything in its support folder.
std::vector<PluginsFile> extension_files(const ExtensionRecord &extension,
                                         const std::vector<PluginsFile> &plugins_files);

// The verdict on an extension moving from a SketchUp running `source` to one running `target`
// (nothing: not known). `files` are the extension's own (extension_files). Ruby files are read
// up to kLoaderReadLimit bytes, other files only as far as a Windows library's import table.
// Equal Rubies give no reasons; removed APIs need both Rubies known, native code the target's.
// An extension shipping libraries for several Rubies is fine when one of them is the target's.
ExtensionVerdict check_extension(const ExtensionRecord &extension,
                                 const std::vector<PluginsFile> &files,
                                 const PluginsFileOpener &open, std::optional<RubyVersion> source,
                                 std::optional<RubyVersion> target);

// How a verdict is worded, in either language.
namespace verdict_words {
inline constexpr Message compatible{"兼容", "compatible"};
inline constexpr Message maybe_incompatible{"可能不兼容", "may not work"};
inline constexpr Message cannot_check{"无法检查（加密文件）", "cannot check (encrypted files)"};
inline constexpr Message with_reasons{"{}：{}", "{}: {}"};
inline constexpr Message reason_separator{"；", "; "};
// The library, the Ruby it was built for, the target's Ruby.
inline constexpr Message native_code{"{} 为 Ruby {} 编译（目标为 Ruby {}）",
                                     "{} is built for Ruby {}, not Ruby {}"};
// The file, the line, the Ruby that removed the API, the API.
inline constexpr Message removed_api{"{} 第 {} 行使用了 Ruby {} 已移除的 {}",
                                     "{} line {}: Ruby {} removed {}"};
} // namespace verdict_words

// One reason as the verdict names it: the file, and the Ruby it was built for or the line and
// the removed API it uses.
std::string reason_text(const IncompatibilityReason &reason, Language language = Language::Chinese);

// The verdict without its reasons: "兼容", "可能不兼容" or "无法检查（加密文件）".
const Message &verdict_label(ExtensionVerdict::Kind kind);

// "兼容", "可能不兼容：<reasons>" or "无法检查（加密文件）".
std::string verdict_text(const ExtensionVerdict &verdict, Language language = Language::Chinese);

} // namespace tarn
