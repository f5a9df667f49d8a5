#include "restore/inspect.h"

#include "platform/fs.h"
#include "platform/text.h"
#include "zip/zip_reader.h"
#include "json/json_parse.h"

#include <optional>

namespace tarn {

CommandResult read_backup_info(const std::string &file_path) {
  std::string error;
  std::optional<ZipArchive> archive =
      open_archive_file(file_path, "无法打开文件: ", "不是有效的压缩包格式: ", error);
  if (!archive) {
    return CommandResult::failure(error);
  }

  // A manifest that cannot be opened for any reason counts as absent.
  const char *engine = "v2";
  std::optional<ZipEntryReader> entry = archive->open_entry("manifest.json", error);
  if (!entry) {
    engine = "v1";
    entry = archive->open_entry("metadata.json", error);
  }
  if (!entry) {
    return CommandResult::failure("档案损坏或格式不支持: 未找到 manifest.json 或 metadata.json");
  }

  EntryContent content = read_entry_content(*entry);
  if (!content.error.empty()) {
    return CommandResult::failure(content.error);
  }
  if (!platform::is_valid_utf8(content.text)) {
    return CommandResult::failure("描述文件不是有效的 UTF-8 文本");
  }
  std::optional<nlohmann::json> data = parse_json_strict(content.text, &error);
  if (!data) {
    return CommandResult::failure("解析 JSON 失败: " + error);
  }
  nlohmann::json answer = nlohmann::json::object();
  answer["data"] = std::move(*data);
  answer["engine"] = engine;
  return CommandResult::success(std::move(answer));
}

} // namespace tarn
