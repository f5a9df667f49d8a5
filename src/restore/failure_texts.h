// The words the restore's failures begin with, by what was being done. Each step always says
// the same thing, so a user (or a support answer) can tell from the first words where a run
// stopped; the system's or the reader's own description follows.
#pragma once

#include "zip/zip_reader.h"

#include <string_view>

namespace tarn::failure_texts {

// Opening an archive file: the file could not be opened, or it is not a readable ZIP archive.
// Describing an archive the user picked.
inline constexpr ArchiveOpenTexts describing{"无法打开文件: ", "不是有效的压缩包格式: "};
// Reading an archive's records before anything is changed.
inline constexpr ArchiveOpenTexts planning{"无法打开档案: ", "无法解析档案: "};
// Writing an archive's folders out.
inline constexpr ArchiveOpenTexts extracting{"打开档案失败: ", "解析档案失败: "};
// The downloaded manager extension's package.
inline constexpr ArchiveOpenTexts package{"无法打开安装包: ", "解析安装包失败: "};

// Writing entries into a folder: an entry that cannot be read (followed by its name), a file
// that cannot be created, content that cannot be copied. `names_file` puts the file's path
// after the words.
struct Extraction {
  std::string_view cannot_read_entry;
  std::string_view cannot_create;
  std::string_view cannot_copy;
  bool names_file;
};
// A folder replaced by the archive's.
inline constexpr Extraction deploying{"无法读取档案条目 ",
                                      "写入文件失败: ", "拷贝文件内容失败: ", true};
// The older format's folders.
inline constexpr Extraction legacy_subtree{"无法读取档案条目 ",
                                           "解压文件失败: ", "写入文件失败: ", false};
inline constexpr Extraction package_entries{"无法读取安装包条目 ",
                                            "创建文件失败: ", "写入内容失败: ", false};

// An entry the restore cannot write where it would go (its name, or a clash with an earlier
// entry), found before anything is changed; the entry's path and the reason follow.
inline constexpr std::string_view unwritable_entry = "无法写入档案条目 ";

// A preference file that cannot be read, parsed or written.
struct PreferenceFile {
  std::string_view cannot_read;
  std::string_view cannot_parse;
  std::string_view cannot_write;
};
inline constexpr PreferenceFile private_prefs{
    "读取 Private 失败: ", "解析 Private 失败: ", "写入 PrivatePreferences 失败: "};
inline constexpr PreferenceFile shared_prefs{
    "读取 Shared 失败: ", "解析 Shared 失败: ", "写入 SharedPreferences 失败: "};
// The older format's restore of the shortcut settings.
inline constexpr PreferenceFile legacy_shared_prefs{
    "读取配置失败: ", "解析旧版配置失败: ", "写入 SharedPreferences 失败: "};

} // namespace tarn::failure_texts
