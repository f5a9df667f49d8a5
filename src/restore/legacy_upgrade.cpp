#include "restore/legacy_upgrade.h"

#include "platform/child_process.h"
#include "platform/environment_vars.h"
#include "platform/fs.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "restore/deploy.h"
#include "restore/entry_path.h"
#include "restore/prefs_merge.h"
#include "zip/zip_reader.h"
#include "json/json_parse.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#ifndef TARN_DOWNLOAD_BASE
#define TARN_DOWNLOAD_BASE "https://tallpine-sync-tools.app"
#endif

namespace tarn {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kPackagePath = "/downloads/Tallpine_Manager_latest.rbz";
constexpr std::string_view kSuccess = "旧版环境升级并部署完毕！";
constexpr std::string_view kDownloadFailed =
    "联网下载最新版 Tallpine Manager 失败，请检查网络连接 (下载超时)。";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char &c : lowered) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lowered;
}

// "host" or "host:port" naming this machine's loopback interface. Anything else in the
// authority (user information with "@", a longer host name that merely begins like a
// loopback one) is not loopback.
bool is_loopback_authority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) {
        return false;
      }
      port = rest.substr(1);
      if (port.empty()) {
        return false;
      }
    }
  } else if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) {
      return false;
    }
  }
  if (port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const std::string lowered = lower_ascii(host);
  return lowered == "127.0.0.1" || lowered == "[::1]" || lowered == "localhost";
}

// What a run writes out of an archive, and the words for each way it can fail.
struct ExtractionTexts {
  const char *cannot_create;
  const char *cannot_copy;
  const char *cannot_read_entry;
};

constexpr ExtractionTexts kSubtreeTexts{"解压文件失败: ", "写入文件失败: ", "无法读取档案条目 "};
constexpr ExtractionTexts kPackageTexts{"创建文件失败: ", "写入内容失败: ", "无法读取安装包条目 "};

// Writes the archive's entries into `destination` under their whole safe path; with a prefix,
// only those whose path begins with it.
std::optional<std::string> write_entries(ZipArchive &archive, std::string_view prefix,
                                         const fs::path &destination,
                                         const ExtractionTexts &texts) {
  std::error_code ec;
  std::string error;
  const std::uint64_t count = archive.entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::string stored_name = archive.raw_name(index);
    std::optional<EntryPath> path = entry_relative_path(stored_name);
    if (!path || !path->relative.starts_with(prefix)) {
      continue;
    }
    const fs::path target = entry_destination(destination, path->relative);
    if (path->is_folder) {
      platform::make_directories(target, ec);
      continue;
    }
    // Only entries that are written get opened, so an unreadable entry elsewhere in the
    // archive does not stop the run.
    std::optional<ZipEntryReader> entry = archive.open_entry(index, error);
    if (!entry) {
      return texts.cannot_read_entry + platform::utf8_or_replacement(stored_name) + ": " + error;
    }
    if (!platform::is_folder(target.parent_path())) {
      platform::make_directories(target.parent_path(), ec);
    }
    platform::OutputFile out = platform::OutputFile::create(target, false, ec);
    if (ec) {
      return texts.cannot_create + platform::error_text(ec);
    }
    if (!copy_entry_to_file(*entry, out, error)) {
      return texts.cannot_copy + error;
    }
    out.close(ec);
    if (ec) {
      return texts.cannot_copy + platform::error_text(ec);
    }
  }
  return std::nullopt;
}

std::vector<std::string> curl_arguments(const PackageSource &source, const fs::path &package) {
  return {
      // Ignore the user's .curlrc, which could otherwise switch certificate checks off or
      // widen the protocols allowed below.
      "-q",
      "--proto",
      source.allows_plain_http ? "=http,https" : "=https",
      "--proto-redir",
      "=https",
      "-sL",
      "-m",
      "60",
      "-o",
      platform::path_text(package),
      source.url,
  };
}

// The archive's plugins, overlaid by the freshly downloaded manager package, with the
// manager's archived data folder put back. The old Plugins folder comes back on any failure
// after it was set aside.
std::optional<std::string> upgrade_plugins(const fs::path &archive_path, const fs::path &roaming) {
  std::string refusal;
  std::optional<PackageSource> source = package_source(download_base(), refusal);
  if (!source) {
    return refusal;
  }

  // The package is code SketchUp will run: it is kept where no other account can replace it
  // between the download and its installation.
  std::error_code ec;
  std::optional<platform::PrivateTempFolder> download_folder =
      platform::PrivateTempFolder::create("manager", ec);
  if (!download_folder) {
    return "无法创建临时文件夹: " + platform::error_text(ec);
  }
  const fs::path package_file = download_folder->path() / "Tallpine_Manager_latest.zip";

  platform::ChildOutcome download =
      platform::run_child_process("curl", curl_arguments(*source, package_file));
  if (!download.exit_code || *download.exit_code != 0) {
    return std::string(kDownloadFailed);
  }

  const fs::path plugins = roaming / "Plugins";
  FolderSetAside set_aside(plugins);
  if (auto failure = set_aside.begin()) {
    return failure;
  }

  if (auto failure = extract_subtree(archive_path, "Plugins", roaming)) {
    return failure;
  }

  {
    std::string error;
    std::optional<ZipArchive> package =
        open_archive_file(package_file, "无法打开安装包: ", "解析安装包失败: ", error);
    if (!package) {
      return error;
    }
    // Every entry of the package is laid out as it stands inside a Plugins folder.
    if (auto failure = write_entries(*package, "", plugins, kPackageTexts)) {
      return failure;
    }
  }
  std::error_code ignored;
  platform::remove_tree(package_file, ignored);

  if (auto failure = extract_subtree(archive_path, "data", plugins / "Tallpine_Manager")) {
    return failure;
  }
  return set_aside.commit().failure;
}

// The root entry shortcuts_settings.json: empty when absent; when a read fails part way,
// what was read stands if it is valid UTF-8.
std::optional<std::string> read_shortcut_settings(const fs::path &archive_path, std::string &text) {
  std::string error;
  std::optional<ZipArchive> archive =
      open_archive_file(archive_path, "无法打开档案: ", "无法解析档案: ", error);
  if (!archive) {
    return error;
  }
  std::optional<ZipEntryReader> entry = archive->open_entry("shortcuts_settings.json", error);
  if (!entry) {
    text.clear();
    return std::nullopt;
  }
  EntryContent content = read_entry_content(*entry);
  text = platform::is_valid_utf8(content.text) ? std::move(content.text) : std::string();
  return std::nullopt;
}

// The archived shortcut settings become "Windows Only" → "Settings" as a whole.
std::optional<std::string> restore_shortcuts(const fs::path &archive_path,
                                             const fs::path &roaming) {
  std::string text;
  if (auto failure = read_shortcut_settings(archive_path, text)) {
    return failure;
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::optional<json> settings = parse_json_lenient(text);
  if (!settings) {
    return std::nullopt;
  }

  const fs::path shared_file = roaming / "SharedPreferences.json";
  json preferences = json::object();
  if (platform::path_exists(shared_file)) {
    std::error_code ec;
    std::optional<std::string> current = platform::read_file(shared_file, ec);
    if (!current) {
      return "读取配置失败: " + platform::error_text(ec);
    }
    if (!platform::is_valid_utf8(*current)) {
      return "读取配置失败: 文件内容不是有效的 UTF-8 文本";
    }
    std::string parse_error;
    std::optional<json> parsed = parse_json_lenient(*current, &parse_error);
    if (!parsed) {
      return "解析旧版配置失败: " + parse_error;
    }
    if (parsed->is_object()) {
      preferences = std::move(*parsed);
    }
  }

  json &windows_only = preferences["Windows Only"];
  if (!windows_only.is_object()) {
    windows_only = json::object();
  }
  windows_only["Settings"] = std::move(*settings);

  std::error_code ec;
  write_preference_file(shared_file, preferences, ec);
  if (ec) {
    return "写入 SharedPreferences 失败: " + platform::error_text(ec);
  }
  return std::nullopt;
}

} // namespace

std::string download_base() {
  if (std::optional<std::string> from_env = platform::env_text("TARN_DOWNLOAD_BASE");
      from_env && !from_env->empty()) {
    return *from_env;
  }
  return TARN_DOWNLOAD_BASE;
}

std::optional<PackageSource> package_source(std::string_view base, std::string &error) {
  std::string_view trimmed = base;
  while (trimmed.ends_with('/')) {
    trimmed.remove_suffix(1);
  }
  const std::string url = std::string(trimmed) + std::string(kPackagePath);
  constexpr std::string_view https = "https://";
  constexpr std::string_view http = "http://";
  if (starts_with_ignoring_case(trimmed, https) && trimmed.size() > https.size()) {
    return PackageSource{url, false};
  }
  if (starts_with_ignoring_case(trimmed, http)) {
    std::string_view rest = trimmed.substr(http.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (is_loopback_authority(authority)) {
      return PackageSource{url, true};
    }
  }
  error = "下载地址不安全，已拒绝: " + platform::utf8_or_replacement(base) +
          " (只接受 https 地址；http 仅限本机地址 127.0.0.1、[::1] 或 localhost)，未做任何更改";
  return std::nullopt;
}

std::optional<std::string> extract_subtree(const fs::path &archive_path,
                                           const std::string &top_folder,
                                           const fs::path &destination) {
  std::string error;
  std::optional<ZipArchive> archive =
      open_archive_file(archive_path, "打开档案失败: ", "解析档案失败: ", error);
  if (!archive) {
    return error;
  }
  return write_entries(*archive, top_folder + "/", destination, kSubtreeTexts);
}

CommandResult deploy_legacy_archive(const RestoreRequest &request, const SuFolders &folders) {
  // Nothing of the environment part is carried by an archive of this format, so restoreEnv
  // has nothing to act on here.
  const fs::path archive_path = request.file_path;
  const fs::path &roaming = *folders.roaming;
  if (request.restore_plugins) {
    if (auto failure = upgrade_plugins(archive_path, roaming)) {
      return CommandResult::failure(*failure);
    }
  }
  if (request.restore_shortcuts) {
    if (auto failure = restore_shortcuts(archive_path, roaming)) {
      return CommandResult::failure(*failure);
    }
  }
  return CommandResult::success(std::string(kSuccess));
}

} // namespace tarn
