#include "restore/inspect.h"

#include "archive/archive_format.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "restore/failure_texts.h"
#include "zip/zip_reader.h"
#include "json/json_parse.h"

#include <optional>

namespace tarn {

Result<nlohmann::json> parse_description(std::string_view text) {
  if (!platform::is_valid_utf8(text)) {
    return fail("描述文件不是有效的 UTF-8 文本");
  }
  Result<nlohmann::json> data = parse_json_strict(text);
  if (!data) {
    return fail("解析 JSON 失败: " + data.error());
  }
  return data;
}

Result<nlohmann::json> read_backup_info(const std::string &file_path) {
  Result<ZipArchive> archive =
      open_archive_file(platform::path_from_utf8(file_path), failure_texts::describing);
  if (!archive) {
    return archive.failure();
  }

  namespace format = archive_format;
  // A manifest that cannot be opened for any reason counts as absent.
  std::optional<format::FormatRecord> record =
      format::find_format_record(*archive, format::ProbeOrder::ManifestFirst);
  if (!record) {
    return fail("档案损坏或格式不支持: 未找到 " + std::string(format::manifest_entry) + " 或 " +
                std::string(format::legacy_metadata_entry));
  }

  EntryContent content = read_entry_content(record->record);
  if (!content.error.empty()) {
    return fail(content.error);
  }
  Result<nlohmann::json> data = parse_description(content.text);
  if (!data) {
    return data.failure();
  }
  nlohmann::json answer = nlohmann::json::object();
  answer["data"] = std::move(*data);
  answer["engine"] = record->engine == format::Engine::Current ? "v2" : "v1";
  return answer;
}

} // namespace tarn
