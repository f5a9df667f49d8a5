#include "restore/inspect.h"

#include "archive/archive_format.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "restore/archive_extensions.h"
#include "restore/failure_texts.h"
#include "zip/zip_reader.h"
#include "json/json_parse.h"

#include <optional>

namespace tarn {

Result<nlohmann::json> parse_description(std::string_view text) {
  static constexpr Message kNotUtf8{"描述文件不是有效的 UTF-8 文本",
                                    "the archive's description is not UTF-8 text"};
  static constexpr Message kNotJson{"解析 JSON 失败: {}",
                                    "the archive's description is not JSON: {}"};
  if (!platform::is_valid_utf8(text)) {
    return fail(kNotUtf8);
  }
  Result<nlohmann::json> data = parse_json_strict(text);
  if (!data) {
    return fail(kNotJson, {data.failure()});
  }
  return data;
}

Result<nlohmann::json> read_backup_info(const std::string &file_path) {
  Result<ZipArchive> archive =
      open_archive(platform::path_from_utf8(file_path), failure_texts::describing);
  if (!archive) {
    return archive.failure();
  }

  namespace format = archive_format;
  // A manifest that cannot be opened for any reason counts as absent.
  std::optional<format::FormatRecord> record =
      format::find_format_record(*archive, format::ProbeOrder::ManifestFirst);
  if (!record) {
    static constexpr Message kNoDescription{
        "档案损坏或格式不支持: 未找到 {} 或 {}",
        "the archive is damaged or of a format this program does not know: it holds no {} or {}"};
    return fail(kNoDescription, {format::manifest_entry, format::legacy_metadata_entry});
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
  // The list a backup recorded, else the one its entries give (older archives have none).
  std::optional<std::vector<ExtensionRecord>> recorded = manifest_extensions(*data);
  answer["extensions"] = extensions_to_json(recorded ? ExtensionInventory{std::move(*recorded), {}}
                                                     : archive_plugins_extensions(*archive));
  answer["data"] = std::move(*data);
  answer["engine"] = record->engine == format::Engine::Current ? "v2" : "v1";
  return answer;
}

} // namespace tarn
